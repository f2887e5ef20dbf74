#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace ijvm {

/// A set of input offsets, one bit each.
class OffsetSet {
public:
  OffsetSet() = default;
  OffsetSet(OffsetSet&& other) noexcept
      : words_(std::move(other.words_)), limit_(std::exchange(other.limit_, 0)) {}
  OffsetSet& operator=(OffsetSet&& other) noexcept {
    words_ = std::move(other.words_);
    limit_ = std::exchange(other.limit_, 0);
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

  /// Keeps only the offsets that `other` holds too.
  void keepCommon(const OffsetSet& other) {
    for (std::size_t word = 0; word < words_.size(); ++word) {
      words_[word] &= word < other.words_.size() ? other.words_[word] : 0;
    }
  }

private:
  [[gnu::noinline]] void growTo(std::uint64_t size) {
    if (size > limit_) {
      words_.resize(static_cast<std::size_t>((size + 63) / 64));
      limit_ = std::uint64_t{words_.size()} * 64;
    }
  }

  std::vector<std::uint64_t> words_;
  std::uint64_t limit_ = 0; ///< the offsets below this have a bit
};

} // namespace ijvm
