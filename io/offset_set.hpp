#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace ijvm {

/// A set of offsets into a run of bytes, one bit each, grown as offsets are inserted.
class OffsetSet {
public:
  OffsetSet() = default;
  OffsetSet(OffsetSet&& other) noexcept
      : words_(std::move(other.words_)), limit_(std::exchange(other.limit_, 0)),
        ranks_(std::move(other.ranks_)) {}
  OffsetSet& operator=(OffsetSet&& other) noexcept {
    words_ = std::move(other.words_);
    limit_ = std::exchange(other.limit_, 0);
    ranks_ = std::move(other.ranks_);
    return *this;
  }

  /// Makes room for the offsets below `size` at once.
  void reserve(std::uint64_t size) { growTo(size); }

  void insert(std::uint64_t offset) {
    if (offset >= limit_) [[unlikely]] {
      growTo(offset + 1);
    }
    words_[static_cast<std::size_t>(offset / 64)] |= std::uint64_t{1} << (offset % 64);
  }

  /// Removes `offset`, if the set holds it.
  void erase(std::uint64_t offset) {
    if (offset < limit_) {
      words_[static_cast<std::size_t>(offset / 64)] &= ~(std::uint64_t{1} << (offset % 64));
    }
  }

  bool contains(std::uint64_t offset) const {
    return offset < limit_ &&
           (words_[static_cast<std::size_t>(offset / 64)] >> (offset % 64) & 1U) != 0;
  }

  /// The smallest offset in the set from `from` on, or UINT64_MAX when there is none.
  std::uint64_t next(std::uint64_t from) const {
    for (std::uint64_t word = from / 64; from < limit_; ++word, from = word * 64) {
      const std::uint64_t bits = words_[static_cast<std::size_t>(word)] >> (from % 64);
      if (bits != 0) {
        return from + static_cast<std::uint64_t>(std::countr_zero(bits));
      }
    }
    return UINT64_MAX;
  }

  /// Answers `next` for a set that no longer changes, remembering its last answer: a query at or
  /// after the one before, and not past its answer, takes one step, so queries that only move
  /// forward read each word of the set at most twice in all.
  class Cursor {
  public:
    explicit Cursor(const OffsetSet& set) : set_(&set) {}

    /// What `next(from)` of the set gives.
    std::uint64_t next(std::uint64_t from) {
      // No offset lies in [from_, found_), so an answer from there on still holds.
      if (from < from_ || from > found_) {
        found_ = set_->next(from);
      }
      from_ = from;
      return found_;
    }

  private:
    const OffsetSet* set_;
    std::uint64_t from_ = UINT64_MAX; ///< the last query, past every query before the first
    std::uint64_t found_ = 0;         ///< its answer
  };

  /// A set's words at hand, for a loop that reads many offsets of a set that no longer changes
  /// while it writes elsewhere: it need not read the set's fields again each time, as it would
  /// have to in case a write changed them. Offsets from `limit()` on are in no set of its room.
  class Lookup {
  public:
    explicit Lookup(const OffsetSet& set) : words_(set.words_.data()), limit_(set.limit_) {}

    std::uint64_t limit() const { return limit_; }

    /// `contains`, for an offset below `limit()`.
    bool containsBelowLimit(std::uint64_t offset) const {
      return (words_[static_cast<std::size_t>(offset / 64)] >> (offset % 64) & 1U) != 0;
    }

  private:
    const std::uint64_t* words_;
    std::uint64_t limit_;
  };

  /// A set's words at hand, as `Lookup` holds them, for a loop that inserts many offsets within
  /// the room that `reserve` made. The set must not change otherwise while it is in use.
  class Inserter {
  public:
    explicit Inserter(OffsetSet& set) : words_(set.words_.data()), limit_(set.limit_) {}

    std::uint64_t limit() const { return limit_; }

    /// `insert`, for an offset below `limit()`.
    void insertBelowLimit(std::uint64_t offset) {
      words_[static_cast<std::size_t>(offset / 64)] |= std::uint64_t{1} << (offset % 64);
    }

  private:
    std::uint64_t* words_;
    std::uint64_t limit_;
  };

  /// Keeps only the offsets that `other` holds too.
  void keepCommon(const OffsetSet& other) {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      words_[word] &= word < other.words_.size() ? other.words_[word] : 0;
    }
  }

  /// The largest offset in the set up to `from`, or UINT64_MAX when there is none.
  std::uint64_t previous(std::uint64_t from) const {
    if (limit_ == 0) {
      return UINT64_MAX;
    }
    from = std::min(from, limit_ - 1);
    for (std::uint64_t word = from / 64;; from = --word * 64 + 63) {
      const std::uint64_t bits = words_[static_cast<std::size_t>(word)] << (63 - from % 64);
      if (bits != 0) {
        return from - static_cast<std::uint64_t>(std::countl_zero(bits));
      }
      if (word == 0) {
        return UINT64_MAX;
      }
    }
  }

  /// Removes every offset from `from` on.
  void eraseFrom(std::uint64_t from) {
    for (std::uint64_t word = from / 64; word < words_.size(); ++word, from = word * 64) {
      words_[static_cast<std::size_t>(word)] &= ~(~std::uint64_t{0} << (from % 64));
    }
  }

  /// Counts, once the set stops changing, the offsets below each block of words, so that `rank`
  /// takes a few steps; an insertion after it leaves `rank` wrong until it is called again.
  void countRanks() {
    ranks_.assign(words_.size() / kRankBlock + 1, 0);
    std::uint64_t count = 0;
    for (std::size_t word = 0; word < words_.size(); ++word) {
      if (word % kRankBlock == 0) {
        ranks_[word / kRankBlock] = count;
      }
      count += static_cast<std::uint64_t>(bitCount(words_[word]));
    }
    ranks_.back() = words_.size() % kRankBlock == 0 ? count : ranks_.back();
  }

  /// How many offsets of the set lie below `offset`, as counted by the last `countRanks`.
  std::uint64_t rank(std::uint64_t offset) const {
    const std::uint64_t end = offset < limit_ ? offset : limit_;
    const std::size_t lastWord = static_cast<std::size_t>(end / 64);
    std::size_t word = lastWord / kRankBlock * kRankBlock;
    std::uint64_t count = ranks_[word / kRankBlock];
    for (; word < lastWord; ++word) {
      count += static_cast<std::uint64_t>(bitCount(words_[word]));
    }
    if (end % 64 != 0) {
      count += static_cast<std::uint64_t>(
          bitCount(words_[lastWord] & ~(~std::uint64_t{0} << (end % 64))));
    }
    return count;
  }

private:
  // A count for every word (a bit per offset): a rank is one table read and one count of a
  // word's bits, which the check asks for at every join it reaches.
  static constexpr std::size_t kRankBlock = 1; ///< words per counted block

  // The bits set in `word`, counted in place: without a population-count instruction in the
  // target, std::popcount is a call into the runtime library.
  static int bitCount(std::uint64_t word) {
    word -= word >> 1 & 0x5555555555555555U;
    word = (word & 0x3333333333333333U) + (word >> 2 & 0x3333333333333333U);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<int>(word * 0x0101010101010101U >> 56);
  }

  [[gnu::noinline]] void growTo(std::uint64_t size) {
    if (size > limit_) {
      words_.resize(static_cast<std::size_t>((size + 63) / 64));
      limit_ = std::uint64_t{words_.size()} * 64;
    }
  }

  std::vector<std::uint64_t> words_;
  std::uint64_t limit_ = 0;          ///< the offsets below this have a bit
  std::vector<std::uint64_t> ranks_; ///< offsets below each block of kRankBlock words
};

} // namespace ijvm
