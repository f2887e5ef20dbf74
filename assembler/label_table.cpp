/*
 * Keyed SipHash-2-4 hashes label names into a slot array whose size is a power of two, so masking
 * stands in for a modulus, and collisions are resolved by linear probing. `intern` and `find` both
 * reach a label's number through `slotOf`. `intern` calls `grow` first so the array stays at most
 * half full, which also ensures probing meets an empty slot. Names sit back to back in one string.
 */
#include "assembler/label_table.hpp"

#include <algorithm>
#include <bit>
#include <random>

namespace ijvm {

namespace {

// SipHash's four words of state and the round that mixes them.
class SipState {
public:
  explicit SipState(const SipKey& key)
      : v0_(key[0] ^ 0x736f6d6570736575ULL), v1_(key[1] ^ 0x646f72616e646f6dULL),
        v2_(key[0] ^ 0x6c7967656e657261ULL), v3_(key[1] ^ 0x7465646279746573ULL) {}

  /// Takes one eight-byte word of the message.
  void compress(std::uint64_t word) {
    // The word enters v3 before the two rounds, the "2" of SipHash-2-4, and v0 after them.
    v3_ ^= word;
    round();
    round();
    v0_ ^= word;
  }

  std::uint64_t finish() {
    // SipHash's finalization marker, followed by the four rounds that make the "4".
    v2_ ^= 0xFF;
    for (int i = 0; i < 4; ++i) {
      round();
    }
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
};

// Up to eight bytes as a little-endian word, whatever the machine's byte order.
std::uint64_t littleEndian(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

} // namespace

std::uint64_t sipHash24(const SipKey& key, std::string_view data) {
  SipState state(key);
  // The size rounded down to a multiple of eight: for 11 bytes, one whole word, leaving 3.
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    state.compress(littleEndian(data.data() + i, 8));
  }
  // The last word carries the length's low byte on top of the bytes left over.
  const std::uint64_t lengthByte = std::uint64_t{data.size()} << 56;
  // For 11 bytes this word holds the last 3 bytes low and 11 in its top byte; it is taken even
  // when no bytes are left over.
  state.compress(littleEndian(data.data() + whole, data.size() - whole) | lengthByte);
  return state.finish();
}

LabelTable::LabelTable() {
  std::random_device device;
  for (std::uint64_t& half : key_) {
    // Each half joins two draws, the first shifted up 32 bits.
    half = std::uint64_t{device()} << 32 | device();
  }
}

std::size_t LabelTable::slotOf(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = sipHash24(key_, name) & mask;
  while (slots_[slot] != kEmpty && this->name(slots_[slot]) != name) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

std::uint32_t LabelTable::intern(std::string_view name) {
  // With 64 slots the 32nd label still fits, but the 33rd doubles the array first; the very first
  // call turns the empty array into 64 slots.
  if ((labels_.size() + 1) * 2 > slots_.size()) {
    grow();
  }
  const std::size_t slot = slotOf(name);
  if (slots_[slot] == kEmpty) {
    slots_[slot] = static_cast<std::uint32_t>(labels_.size());
    labels_.push_back({names_.size(), static_cast<std::uint32_t>(name.size()), false, 0, 0});
    names_.append(name);
  }
  return slots_[slot];
}

std::optional<std::uint32_t> LabelTable::find(std::string_view name) const {
  if (slots_.empty()) {
    return std::nullopt;
  }
  const std::uint32_t id = slots_[slotOf(name)];
  return id == kEmpty ? std::nullopt : std::optional<std::uint32_t>(id);
}

void LabelTable::clear() {
  names_.clear();
  labels_.clear();
  std::fill(slots_.begin(), slots_.end(), kEmpty);
}

void LabelTable::grow() {
  // Names are already unique, so each label's probe only looks for an empty slot.
  std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id < labels_.size(); ++id) {
    std::size_t slot = sipHash24(key_, name(id)) & mask;
    while (slots[slot] != kEmpty) {
      slot = (slot + 1) & mask;
    }
    slots[slot] = id;
  }
  slots_.swap(slots);
}

} // namespace ijvm
