#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ijvm {

/// A 128-bit SipHash key: its first eight bytes and its last eight, each read little-endian.
using SipKey = std::array<std::uint64_t, 2>;

/// SipHash-2-4 of `data` under `key`.
std::uint64_t sipHash24(const SipKey& key, std::string_view data);

/// The labels of one source, by name: each name kept once, back to back in one string, and
/// found through an open-addressing index, so that a label costs little more than its name. The
/// index hashes names under a key of the table's own, so no source can choose names that pile
/// into one run of slots.
class LabelTable {
public:
  struct Label {
    std::uint64_t nameStart;
    std::uint32_t nameLength;
    bool defined;
    std::uint64_t offset; ///< where it stands, once defined
    std::uint64_t line;   ///< the line that defined it
  };

  /// An empty table, its key drawn from std::random_device.
  LabelTable();

  /// The number of the label called `name`, added (not yet defined) when it is new; labels are
  /// numbered from 0 in the order they were added.
  std::uint32_t intern(std::string_view name);
  /// The number of the label called `name`, or nothing when no label has that name; adds none.
  std::optional<std::uint32_t> find(std::string_view name) const;

  /// Forgets every label, keeping the key and the room: for a new scope of names.
  void clear();

  Label& operator[](std::uint32_t id) { return labels_[id]; }
  /// The number of labels added, defined or not.
  std::uint32_t size() const { return static_cast<std::uint32_t>(labels_.size()); }

  std::string_view name(std::uint32_t id) const {
    return std::string_view(names_).substr(labels_[id].nameStart, labels_[id].nameLength);
  }

private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  /// The slot that holds `name`, or the empty one where it would go.
  std::size_t slotOf(std::string_view name) const;
  void grow();

  SipKey key_;
  std::string names_;
  std::vector<Label> labels_;
  std::vector<std::uint32_t> slots_;
};

} // namespace ijvm
