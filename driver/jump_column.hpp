#pragma once

#include "driver/driver_only.hpp"
#include "io/offset_set.hpp"
#include "listing/fields.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

/// What `--visualize-jumps=MODES` asks for.
struct JumpModes {
  enum class Colour { Auto, Always, Never };
  bool off = false;   ///< no column at all
  bool ascii = false; ///< ASCII characters in place of Unicode box drawing
  Colour colour = Colour::Auto;
};

/// Reads MODES, a comma list of `unicode`, `ascii`, `color`, `nocolor`, `auto` and `off`, each
/// word as often as wanted; nullopt for an empty or unknown word, for `off` with any other word,
/// for both `unicode` and `ascii`, and for two of `color`, `nocolor` and `auto`.
std::optional<JumpModes> parseJumpModes(std::string_view modes);

/// How the jump column is drawn.
struct JumpColumnStyle {
  bool ascii = false;  ///< ASCII characters in place of Unicode box drawing
  bool colour = false; ///< each lane in a colour of its own, with ANSI SGR codes
};

/// The lines a drawn jump passes, given by their offsets: from `first` to `last()`, with its
/// target, a line start, among them.
struct JumpSpan {
  std::uint64_t first = 0;
  std::uint32_t length = 0;   ///< how far `last()` lies past `first`
  std::uint32_t targetAt = 0; ///< how far the target lies past `first`

  std::uint64_t last() const { return first + length; }
  std::uint64_t target() const { return first + targetAt; }
};

/// A JumpSpan in twelve bytes: its first line below 2^62, and its target at the first line, at the
/// last, or (only for a span that several jumps share) kept apart, by the span's position.
class PackedSpan {
public:
  enum class Target : std::uint32_t { AtFirst, AtLast, Apart };
  static constexpr std::uint64_t kFirstLimit = std::uint64_t{1} << 62;

  PackedSpan() = default;
  /// `first` must lie below kFirstLimit.
  PackedSpan(std::uint64_t first, std::uint32_t length, Target target)
      : firstLow_(static_cast<std::uint32_t>(first)),
        firstHighAndTarget_(static_cast<std::uint32_t>(first >> 32) |
                            static_cast<std::uint32_t>(target) << 30),
        length_(length) {}

  std::uint64_t first() const {
    return std::uint64_t{firstHighAndTarget_ & 0x3fffffffU} << 32 | firstLow_;
  }
  std::uint32_t length() const { return length_; }
  std::uint64_t last() const { return first() + length_; }
  Target target() const { return static_cast<Target>(firstHighAndTarget_ >> 30); }
  /// How far past `first()` the target lies, when it lies at an end.
  std::optional<std::uint32_t> targetAtEnd() const {
    switch (target()) {
    case Target::AtFirst:
      return 0;
    case Target::AtLast:
      return length_;
    default:
      return std::nullopt;
    }
  }

private:
  std::uint32_t firstLow_ = 0;
  std::uint32_t firstHighAndTarget_ = 0;
  std::uint32_t length_ = 0;
};

/// PackedSpans in blocks of a fixed size, found by position with a shift and a mask: growing
/// never copies them, so they are never held twice.
class PackedSpans {
public:
  std::size_t size() const { return size_; }
  PackedSpan& operator[](std::size_t position) {
    return blocks_[position >> kBlockShift][position & kBlockMask];
  }
  const PackedSpan& operator[](std::size_t position) const {
    return blocks_[position >> kBlockShift][position & kBlockMask];
  }
  void push_back(const PackedSpan& span);
  /// Keeps the first `size` spans, and only the blocks that hold them.
  void shrink(std::size_t size);

private:
  static constexpr unsigned kBlockShift = 12;
  static constexpr std::size_t kBlockMask = (std::size_t{1} << kBlockShift) - 1;

  std::vector<std::unique_ptr<PackedSpan[]>> blocks_;
  std::size_t size_ = 0;
};

/// The branches that a survey reads whole, gathered into one span for each target, spanning
/// every branch to it, for the lanes. A branch reaches at most kReach bytes from its opcode, so
/// once the survey is that far past a target, its span is whole: it is kept then, when the
/// target starts a line, and the spans come out in target order.
class JumpSurvey {
public:
  static constexpr std::uint64_t kReach = std::uint64_t{1} << 15;

  /// Notes the branch whose opcode at `opcode`, on the line at `line`, goes to `target`, at most
  /// kReach bytes from `opcode`; branches in input order. `lineStarts` holds every line start up
  /// to `line`.
  void note(std::uint64_t line, std::uint64_t opcode, std::int64_t target,
            const OffsetSet& lineStarts);
  /// Keeps the spans not kept yet whose target starts a line of `lineStarts`, which holds every
  /// line start, or is `end`.
  void finish(const OffsetSet& lineStarts, std::uint64_t end);

  bool sawBranch() const { return sawBranch_; }

private:
  friend class JumpLanes;

  /// Keeps the spans of the targets below `limit` not kept yet whose target starts a line of
  /// `lineStarts` or is `end`, and forgets the others.
  void settleBelow(std::uint64_t limit, const OffsetSet& lineStarts, std::uint64_t end);

  /// How far the branches to one target reach before and after it.
  struct Reach {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
  };
  /// The targets that branches can still reach, each in the slot of its offset modulo kWindow
  /// (1 MiB of reaches while the survey runs): they lie less than 3 kReach apart.
  static constexpr std::size_t kWindow = 4 * kReach;
  std::vector<Reach> reaches_;
  std::vector<std::uint64_t> reached_; ///< a bit for each slot a branch reached
  std::uint64_t settled_ = 0;          ///< every target below it is kept or forgotten
  std::uint64_t unsettled_ = 0;        ///< no target from here on was reached
  PackedSpans spans_;
  /// Of each span kept whose target lies between its ends, in order: how far past its first.
  std::deque<std::uint32_t> targetsApart_;
  bool sawBranch_ = false;
};

/// A set of positions below a size fixed at its making, a bit each, with a bit for each word
/// that holds one at every level above: finding the next or the previous position takes a step
/// per level.
class PositionSet {
public:
  static constexpr std::size_t kNone = SIZE_MAX;

  explicit PositionSet(std::size_t size = 0);

  void insert(std::size_t position);
  /// The first position at or after `position`, or kNone.
  std::size_t next(std::size_t position) const;
  /// The last position at or before `position`, or kNone.
  std::size_t previous(std::size_t position) const;

private:
  std::vector<std::vector<std::uint64_t>> levels_; ///< the positions' own bits first
};

/// Lanes for the jumps, lane 0 next to the text: all jumps to one target share one span, and
/// the shorter a span the nearer the text it goes; at most `kMaxLanes`. Spans in one lane share
/// no line. A span that finds no lane, or ends on its own line, is left out. Holds each span once,
/// in target order, and for each lane the positions of its spans in a PositionSet.
///
/// While the lanes are handed out, each block of 2^kBlockShift offsets notes the lanes whose spans
/// reach into it: a lane with a span in a block that a new span covers whole is taken there, and
/// one with none in the blocks that the span reaches is free, so only the lanes met in its end
/// blocks alone are looked up span by span.
class JumpLanes {
public:
  static constexpr int kMaxLanes = 16;

  JumpLanes() = default;
  /// Lays out the spans of `survey` whose target `targetLines` holds.
  JumpLanes(JumpSurvey survey, const OffsetSet& targetLines);

  /// The number of lanes that hold a span.
  int count() const { return count_; }
  /// The span at `position` of every span laid out, in target order: in any one lane, input
  /// order too.
  JumpSpan span(std::size_t position) const;
  /// The positions in `spans()` of the spans of lane `lane`, below kMaxLanes.
  const PositionSet& lane(int lane) const { return lanes_[static_cast<std::size_t>(lane)]; }

private:
  /// Hands out the lanes, shortest span first, to the spans of `end` offsets; `Index` holds every
  /// position in `spans_`.
  template <typename Index> void layOut(std::uint64_t end);
  /// Whether lane `lane` holds no span that shares a line with the span at `position`.
  bool laneFree(int lane, std::size_t position) const;

  /// Offsets per block of the lanes' reach while they are handed out.
  static constexpr unsigned kBlockShift = 6;
  using LaneMask = std::uint16_t;
  static_assert(kMaxLanes <= 16, "a lane mask holds every lane");

  /// A position below 2^24 in three bytes.
  class ThreeBytePosition {
  public:
    ThreeBytePosition() = default;
    explicit ThreeBytePosition(std::size_t position)
        : bytes_{static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(position >> 8),
                 static_cast<std::uint8_t>(position >> 16)} {}
    explicit operator std::size_t() const {
      return std::size_t{bytes_[0]} | std::size_t{bytes_[1]} << 8 | std::size_t{bytes_[2]} << 16;
    }

  private:
    std::array<std::uint8_t, 3> bytes_{};
  };
  static constexpr std::size_t kThreeBytePositions = std::size_t{1} << 24;
  static constexpr std::size_t kFewSpans = std::size_t{1} << 20;

  /// A span whose target lies between its ends, by its position in `spans_`.
  struct TargetApart {
    std::size_t position;
    std::uint32_t targetAt;
  };

  PackedSpans spans_;
  std::deque<TargetApart> targetsApart_; ///< by position
  std::array<PositionSet, kMaxLanes> lanes_;
  int count_ = 0;
};

/// Writes the jump column of each listing line: the lanes, then a mark for the line's own branch,
/// an arrowhead where a jump lands, and a space. Lines must be given in input order.
class JumpColumn {
public:
  /// `targetLines`, which must outlive the column, holds the offsets that a jump lands on; with
  /// `anyBranch` false the column has no width.
  JumpColumn(JumpLanes lanes, const OffsetSet& targetLines, bool anyBranch, JumpColumnStyle style);

  /// The number of characters of every line's column.
  int width() const { return width_; }
  /// Writes the column of the line at `offset`, whose branch, when read whole, goes to `target`.
  void writeLine(std::ostream& out, std::uint64_t offset, std::optional<std::int64_t> target) {
    if (target) {
      writeMarkedLine(out, offset, target);
    } else {
      writeLine(out, offset);
    }
  }
  /// Writes the column of the line at `offset`, which has no branch read whole. Inlined where it
  /// is called: most lines, with no jump landing on them and no span starting or ending there,
  /// take only its first steps.
  [[gnu::always_inline]] void writeLine(std::ostream& out, std::uint64_t offset) {
    if (offset >= nextEvent_) [[unlikely]] {
      writeMarkedLine(out, offset, std::nullopt);
      return;
    }
    printPaddedText(out, {lanesText_.data(), plainSize_});
  }
  /// Writes the column of a label line that comes just before the line at `offset`: only the
  /// lanes that pass it.
  void writeBefore(std::ostream& out, std::uint64_t offset);

private:
  // What a cell of the column shows; each has one character in each style.
  enum Glyph : std::uint8_t {
    kBlank,
    kVertical,
    kHorizontal,
    kCrossing,  ///< a horizontal over a lane that goes on
    kTop,       ///< a span's first line
    kBottom,    ///< a span's last line
    kMiddle,    ///< a line of a span between its first and last
    kTopJoined, ///< kTop with a horizontal from farther out
    kBottomJoined,
    kMiddleJoined,
    kArrowhead, ///< a jump lands on this line
    kElsewhere, ///< the line's branch goes to a line start, drawn with no lane
    kNowhere,   ///< the line's branch goes to no line start
    kItself,    ///< the line's branch goes to the line itself, drawn with no lane
    kGlyphCount
  };
  static constexpr int kNoColour = -1;
  static constexpr int kNowhereColour = -2;

  struct Cell {
    Glyph glyph;
    int colour; ///< a lane, kNoColour or kNowhereColour
  };

  /// Passes over the spans that end before `offset`, in every lane, and notes in `passes_`
  /// whether the span of each lane passes `offset`; offsets must not decrease, and `offset` must
  /// have reached `nextChange_`. `nextSpan_` holds each lane's first span not passed over, or
  /// PositionSet::kNone.
  void advanceTo(std::uint64_t offset);
  void addCell(Glyph glyph, int colour) { cells_[cellCount_++] = {glyph, colour}; }
  /// The lane whose passing span goes to `target`, or -1 for none or kNotAsked.
  int laneGoingTo(std::uint64_t target) const;
  /// The glyph of lane `lane` on the line at `offset`, where the spans of lanes `landing` and
  /// `leaving` land and leave (or -1 for none).
  Glyph laneGlyph(std::uint64_t offset, int lane, int landing, int leaving) const;
  /// Sets the cells of the line at `offset`: the lanes, with `landing` and `leaving` as for
  /// laneGlyph, then `mark` and `head`.
  void layCells(std::uint64_t offset, int landing, int leaving, Cell mark, Cell head);
  /// Writes the column of the line at `offset`, whose branch, when read whole, goes to `target`,
  /// as writeLine does for every line.
  [[gnu::noinline]] void writeMarkedLine(std::ostream& out, std::uint64_t offset,
                                         std::optional<std::int64_t> target);
  /// Writes the column of the line at `offset`, whose branch goes to `target`, looking for the
  /// lanes whose spans land at `landsAt` and leave for `leavesFor` (or kNotAsked).
  [[gnu::noinline]] void writeLanes(std::ostream& out, std::uint64_t offset,
                                    std::optional<std::int64_t> target, std::uint64_t landsAt,
                                    std::uint64_t leavesFor);
  /// Writes the column of the line at `offset` without colour, from the stretch's lanes.
  void writeUncoloured(std::ostream& out, std::uint64_t offset, int landing, int leaving,
                       Glyph mark, Glyph head);
  /// The cells as text, in colour when the style asks for it; valid until the next call.
  std::string_view render();

  JumpLanes lanes_;
  const OffsetSet& targetLines_;
  JumpColumnStyle style_;
  /// Each glyph's character in the style, at most three bytes, its size in the fourth.
  const std::array<char, 4>* characters_;
  OffsetSet::Cursor targetCursor_; ///< finds the target lines in turn
  int width_ = 0;
  std::array<std::size_t, JumpLanes::kMaxLanes> nextSpan_{};
  /// The span of `lane` that passes the offset given last, or null.
  const JumpSpan* passingSpan(int lane) const {
    const auto at = static_cast<std::size_t>(lane);
    return passes_[at] ? &nextSpans_[at] : nullptr;
  }

  std::array<JumpSpan, JumpLanes::kMaxLanes> nextSpans_{}; ///< the span at each `nextSpan_`
  std::array<bool, JumpLanes::kMaxLanes> passes_{};        ///< whether it passes that offset
  /// Two values above every span's target: for a lane that no span passes, and for a line that
  /// looks for no span.
  static constexpr std::uint64_t kNotPassing = UINT64_MAX;
  static constexpr std::uint64_t kNotAsked = UINT64_MAX - 1;
  /// The target of the span at each `nextSpan_` that passes that offset, or kNotPassing.
  std::array<std::uint64_t, JumpLanes::kMaxLanes> passingTargets_{};
  /// For each lane, the first offset where its span starts or ends, from the last.
  std::array<std::uint64_t, JumpLanes::kMaxLanes> laneChanges_{};
  std::uint64_t nextChange_ = 0; ///< the first offset where a span starts or ends, from the last
  /// The first offset where a line may differ from the last one that had no branch: a span starts
  /// or ends, or a jump lands; 0 where every line is drawn on its own (in colour).
  std::uint64_t nextEvent_ = 0;
  /// The size of the column of a line that nothing marks: the lanes in `lanesText_`, a blank mark
  /// and arrowhead and a space after them.
  std::size_t plainSize_ = 0;
  /// Counts the stretches between offsets where a span starts or ends.
  std::uint64_t stretch_ = 0;
  /// A bit of 64 for `value`: a set of values as the bits of theirs, which tells most values
  /// that are not among them with one test.
  static std::uint64_t filterBit(std::uint64_t value) {
    return std::uint64_t{1} << (value * 0x9E3779B97F4A7C15U >> 58);
  }
  /// The bits of the targets in `passingTargets_`, as `filterBit` gives them.
  std::uint64_t passingFilter_ = 0;
  /// Room for every cell's character and colour, the reset after them, and a byte too many; at
  /// least as much as printPaddedText copies.
  using ColumnText = std::array<char, (JumpLanes::kMaxLanes + 3) * 8 + 5>;
  static_assert(std::tuple_size_v<ColumnText> <= UINT8_MAX, "a column's size fits in a byte");
  static_assert(std::tuple_size_v<ColumnText> >= kPaddedTextRoom,
                "a column is copied from its room at a fixed size");
  /// The marks that a line no lane touches can have: none, or its branch's to itself, to a line
  /// start with no lane, or to no line start.
  enum Untouched : std::uint8_t { kNoMark, kMarkItself, kMarkElsewhere, kMarkNowhere, kMarkCount };
  /// In colour, the column of a line that no lane touches, as written in the stretch `stretch`:
  /// the lanes that pass it change only where a span starts or ends, so most lines look like one
  /// before them. By mark, and whether a jump lands on the line.
  struct UntouchedLine {
    std::uint64_t stretch = UINT64_MAX;
    std::uint8_t size = 0;
    ColumnText text{};
  };
  std::array<std::array<UntouchedLine, 2>, kMarkCount> untouchedLines_{};
  /// The lanes of a line that no lane touches, without colour, as the stretch has them, and
  /// after them the ending of a line that nothing marks; where each lane's character starts in
  /// it, and the lanes' size.
  ColumnText lanesText_{};
  std::array<std::uint8_t, JumpLanes::kMaxLanes> laneStarts_{};
  std::uint8_t lanesSize_ = 0;
  /// What follows the lanes of a line that no lane touches, without colour: its mark, its
  /// arrowhead and a space, by mark and whether a jump lands on the line.
  struct Ending {
    std::array<char, 8> text;
    std::uint8_t size;
  };
  std::array<std::array<Ending, 2>, kMarkCount> endings_{};

  std::array<Cell, JumpLanes::kMaxLanes + 3> cells_{};
  int cellCount_ = 0;
  ColumnText text_{};
};

} // namespace ijvm
