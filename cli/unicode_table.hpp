#pragma once

#include <algorithm>
#include <span>

namespace ijvm {

/// The code points from `first` to `last`, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

/// Code points that do not show on their own: categories Cc, Cf, Co, Cs, Cn, Zl, Zp, Zs but
/// U+0020, default ignorables and U+2800. Sorted, disjoint and never adjacent; built from the
/// Unicode character database by cli/unicode_table.awk.
std::span<const CodePointRange> invisibleRanges();

/// Combining marks (categories Mn, Mc, Me), sorted, disjoint and never adjacent.
std::span<const CodePointRange> combiningMarkRanges();

/// Whether `code` lies in one of `ranges`, which are sorted and disjoint.
inline bool inRanges(std::span<const CodePointRange> ranges, char32_t code) {
  const auto after =
      std::partition_point(ranges.begin(), ranges.end(),
                           [code](const CodePointRange& range) { return range.last < code; });
  return after != ranges.end() && after->first <= code;
}

} // namespace ijvm
