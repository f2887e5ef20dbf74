#include "driver/jump_column.hpp"

#include "listing/fields.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace ijvm {

std::optional<JumpModes> parseJumpModes(std::string_view modes) {
  JumpModes parsed;
  std::optional<bool> ascii;
  std::optional<JumpModes::Colour> colour;
  for (std::size_t start = 0;;) {
    const std::size_t comma = modes.find(',', start);
    const std::string_view word = modes.substr(start, comma - start);
    std::optional<bool> wordAscii;
    std::optional<JumpModes::Colour> wordColour;
    if (word == "unicode" || word == "ascii") {
      wordAscii = word == "ascii";
    } else if (word == "color") {
      wordColour = JumpModes::Colour::Always;
    } else if (word == "nocolor") {
      wordColour = JumpModes::Colour::Never;
    } else if (word == "auto") {
      wordColour = JumpModes::Colour::Auto;
    } else if (word == "off") {
      parsed.off = true;
    } else {
      return std::nullopt;
    }
    if ((wordAscii && ascii && *wordAscii != *ascii) ||
        (wordColour && colour && *wordColour != *colour)) {
      return std::nullopt;
    }
    ascii = wordAscii ? wordAscii : ascii;
    colour = wordColour ? wordColour : colour;
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  // `off` leaves nothing for another word to choose.
  if (parsed.off && (ascii || colour)) {
    return std::nullopt;
  }
  parsed.ascii = ascii.value_or(false);
  parsed.colour = colour.value_or(JumpModes::Colour::Auto);
  return parsed;
}

static_assert(sizeof(PackedSpan) == 12, "a span kept takes twelve bytes");

namespace {

// The target of a span with one branch.
std::uint64_t endTarget(const PackedSpan& span) {
  return span.target() == PackedSpan::Target::AtFirst ? span.first() : span.last();
}

PackedSpan packed(const JumpSpan& span) {
  return {span.first, span.length,
          span.targetAt == 0 ? PackedSpan::Target::AtFirst : PackedSpan::Target::AtLast};
}

} // namespace

void JumpSurvey::note(std::uint64_t line, std::int64_t target, const OffsetSet& lineStarts) {
  sawBranch_ = true;
  if (target < 0) {
    return;
  }
  const auto to = static_cast<std::uint64_t>(target);
  if (to <= line && !lineStarts.contains(to)) {
    return;
  }
  const std::uint64_t first = std::min(line, to);
  const std::uint64_t length = std::max(line, to) - first;
  // A jump to its own line needs no lane; one across more than 4 GiB of WIDEs gets none, nor one
  // that starts past the first 2^62 bytes, which no input reaches.
  if (length == 0 || length > UINT32_MAX || first >= PackedSpan::kFirstLimit) {
    return;
  }
  const JumpSpan span{first, static_cast<std::uint32_t>(length),
                      static_cast<std::uint32_t>(to - first)};
  if (to <= line) {
    spans_.push_back(packed(span));
  } else {
    pending_.push_back(span);
  }
  // Most targets that are not line starts are known soon after their branch: those ahead are
  // kept apart and settled now and then, so that only a short stretch of input is pending.
  if (pending_.size() >= settleAt_) {
    settle(line, lineStarts);
    settleAt_ = std::max(kFirstSettle, 2 * pending_.size());
  }
}

void JumpSurvey::settle(std::uint64_t line, const OffsetSet& lineStarts) {
  std::size_t kept = 0;
  for (const JumpSpan& span : pending_) {
    if (span.target() > line) {
      pending_[kept++] = span;
    } else if (lineStarts.contains(span.target())) {
      spans_.push_back(packed(span));
    }
  }
  pending_.resize(kept);
}

std::deque<PackedSpan> JumpSurvey::takeSpans() {
  for (const JumpSpan& span : pending_) {
    spans_.push_back(packed(span));
  }
  pending_ = {};
  return std::move(spans_);
}

PositionSet::PositionSet(std::size_t size) {
  for (std::size_t bits = size;;) {
    levels_.emplace_back((bits + 63) / 64);
    if (levels_.back().size() <= 1) {
      break;
    }
    bits = levels_.back().size();
  }
}

void PositionSet::insert(std::size_t position) {
  for (std::vector<std::uint64_t>& level : levels_) {
    std::uint64_t& word = level[position / 64];
    const bool wasEmpty = word == 0;
    word |= std::uint64_t{1} << (position % 64);
    if (!wasEmpty) {
      break;
    }
    position /= 64;
  }
}

std::size_t PositionSet::next(std::size_t position) const {
  // Up to the first level that has a bit at or after the position, then down its first bits.
  std::size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size() || position / 64 >= levels_[level].size()) {
      return kNone;
    }
    const std::uint64_t bits =
        levels_[level][position / 64] & (~std::uint64_t{0} << (position % 64));
    if (bits != 0) {
      position = position / 64 * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      break;
    }
    position = position / 64 + 1;
  }
  for (; level > 0; --level) {
    position =
        position * 64 + static_cast<std::size_t>(std::countr_zero(levels_[level - 1][position]));
  }
  return position;
}

std::size_t PositionSet::previous(std::size_t position) const {
  // Up to the first level that has a bit at or before the position, then down its last bits.
  std::size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size()) {
      return kNone;
    }
    const std::uint64_t upTo = ~std::uint64_t{0} >> (63 - position % 64);
    const std::uint64_t bits = levels_[level][position / 64] & upTo;
    if (bits != 0) {
      position = position / 64 * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
      break;
    }
    if (position / 64 == 0) {
      return kNone;
    }
    position = position / 64 - 1;
  }
  for (; level > 0; --level) {
    position = position * 64 + 63 -
               static_cast<std::size_t>(std::countl_zero(levels_[level - 1][position]));
  }
  return position;
}

JumpLanes::JumpLanes(JumpSurvey survey, const OffsetSet& targetLines) : spans_(survey.takeSpans()) {
  // One span per target that starts a line, spanning all the jumps to it.
  std::erase_if(spans_,
                [&](const PackedSpan& span) { return !targetLines.contains(endTarget(span)); });
  std::sort(spans_.begin(), spans_.end(),
            [](const PackedSpan& a, const PackedSpan& b) { return endTarget(a) < endTarget(b); });
  std::size_t kept = 0;
  for (std::size_t from = 0; from < spans_.size();) {
    const std::uint64_t target = endTarget(spans_[from]);
    std::uint64_t first = spans_[from].first();
    std::uint64_t last = spans_[from].last();
    for (; from < spans_.size() && endTarget(spans_[from]) == target; ++from) {
      first = std::min(first, spans_[from].first());
      last = std::max(last, spans_[from].last());
    }
    if (last - first > UINT32_MAX) {
      continue;
    }
    PackedSpan::Target at = PackedSpan::Target::AtFirst;
    if (target == last) {
      at = PackedSpan::Target::AtLast;
    } else if (target != first) {
      at = PackedSpan::Target::Apart;
      targetsApart_.push_back({kept, static_cast<std::uint32_t>(target - first)});
    }
    spans_[kept++] = {first, static_cast<std::uint32_t>(last - first), at};
  }
  spans_.resize(kept);
  // Positions take three bytes where they fit: the order of the lanes is the largest thing kept
  // while they are laid out.
  if (spans_.size() <= kThreeBytePositions) {
    layOut<ThreeBytePosition>();
  } else if (spans_.size() <= UINT32_MAX) {
    layOut<std::uint32_t>();
  } else {
    layOut<std::size_t>();
  }
}

JumpSpan JumpLanes::span(std::size_t position) const {
  const PackedSpan& span = spans_[position];
  std::uint32_t targetAt = 0;
  switch (span.target()) {
  case PackedSpan::Target::AtFirst:
    break;
  case PackedSpan::Target::AtLast:
    targetAt = span.length();
    break;
  default:
    targetAt = std::lower_bound(
                   targetsApart_.begin(), targetsApart_.end(), position,
                   [](const TargetApart& apart, std::size_t at) { return apart.position < at; })
                   ->targetAt;
  }
  return {span.first(), span.length(), targetAt};
}

template <typename Index> void JumpLanes::layOut() {
  static_assert(sizeof(ThreeBytePosition) == 3, "a position in the order takes three bytes");
  std::vector<Index> order(spans_.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    order[position] = static_cast<Index>(position);
  }
  // Positions start in target order and are sorted by length and first line alone: spans alike
  // in both, which share their lines, take lanes in the order that sorting the spans themselves
  // from target order has always given them.
  std::sort(order.begin(), order.end(), [this](Index a, Index b) {
    const PackedSpan& first = spans_[static_cast<std::size_t>(a)];
    const PackedSpan& second = spans_[static_cast<std::size_t>(b)];
    return first.length() != second.length() ? first.length() < second.length()
                                             : first.first() < second.first();
  });
  for (const Index at : order) {
    const auto position = static_cast<std::size_t>(at);
    const std::uint64_t first = spans_[position].first();
    const std::uint64_t last = spans_[position].last();
    bool placed = false;
    for (int lane = 0; lane < count_ && !placed; ++lane) {
      // The spans of a lane are disjoint, so they lie in the same order by target as by line:
      // one that overlaps this span, if any, is among those just before and after it.
      PositionSet& taken = lanes_[static_cast<std::size_t>(lane)];
      const std::size_t before = taken.previous(position);
      if (before != PositionSet::kNone && spans_[before].last() >= first) {
        continue;
      }
      const std::size_t after = taken.next(position);
      if (after == PositionSet::kNone || spans_[after].first() > last) {
        taken.insert(position);
        placed = true;
      }
    }
    // Lanes are taken in turn, so a lane's set is made only once a span needs it.
    if (!placed && count_ < kMaxLanes) {
      PositionSet& taken = lanes_[static_cast<std::size_t>(count_++)];
      taken = PositionSet(spans_.size());
      taken.insert(position);
    }
  }
}

JumpColumn::JumpColumn(JumpLanes lanes, const OffsetSet& targetLines, bool anyBranch,
                       JumpColumnStyle style)
    : lanes_(std::move(lanes)), targetLines_(targetLines), style_(style),
      width_(anyBranch ? lanes_.count() + 3 : 0) {
  for (int lane = 0; lane < lanes_.count(); ++lane) {
    const std::size_t next = lanes_.lane(lane).next(0);
    nextSpan_[static_cast<std::size_t>(lane)] = next;
    if (next != PositionSet::kNone) {
      nextSpans_[static_cast<std::size_t>(lane)] = lanes_.span(next);
    }
  }
}

void JumpColumn::advanceTo(std::uint64_t offset) {
  if (offset < nextChange_) {
    return;
  }
  nextChange_ = UINT64_MAX;
  passingLines_.clear();
  for (int lane = 0; lane < lanes_.count(); ++lane) {
    const PositionSet& members = lanes_.lane(lane);
    std::size_t& next = nextSpan_[static_cast<std::size_t>(lane)];
    JumpSpan& nextSpan = nextSpans_[static_cast<std::size_t>(lane)];
    while (next != PositionSet::kNone && nextSpan.last() < offset) {
      next = members.next(next + 1);
      if (next != PositionSet::kNone) {
        nextSpan = lanes_.span(next);
      }
    }
    const JumpSpan* const span = next != PositionSet::kNone ? &nextSpan : nullptr;
    const bool passes = span != nullptr && span->first <= offset;
    passes_[static_cast<std::size_t>(lane)] = passes;
    passingTargets_[static_cast<std::size_t>(lane)] = passes ? span->target() : kNotPassing;
    if (span != nullptr) {
      nextChange_ = std::min(nextChange_, passes ? span->last() + 1 : span->first);
    }
  }
}

void JumpColumn::writeLine(std::ostream& out, std::uint64_t offset,
                           std::optional<std::int64_t> target) {
  static_assert(kBottomJoined - kBottom == kTopJoined - kTop &&
                    kMiddleJoined - kMiddle == kTopJoined - kTop,
                "each joined end follows its plain one at the same distance");
  if (width_ == 0) {
    return;
  }
  advanceTo(offset);
  const int count = lanes_.count();
  // A line is the target of one span at most, and the source of one at most; spans only land
  // on target lines.
  const bool targeted = targetLines_.contains(offset);
  const bool targets =
      target && *target >= 0 && targetLines_.contains(static_cast<std::uint64_t>(*target));
  int landing = -1;
  int leaving = -1;
  if (targeted || targets) {
    const std::uint64_t landsAt = targeted ? offset : kNotAsked;
    const std::uint64_t leavesFor = targets ? static_cast<std::uint64_t>(*target) : kNotAsked;
    for (int lane = 0; lane < count; ++lane) {
      const std::uint64_t passing = passingTargets_[static_cast<std::size_t>(lane)];
      landing = passing == landsAt ? lane : landing;
      leaving = passing == leavesFor ? lane : leaving;
    }
  }
  const int outer = std::max(landing, leaving);
  const int inner = landing < 0 || leaving < 0 ? outer : std::min(landing, leaving);
  Cell mark{outer >= 0 ? kHorizontal : kBlank, inner};
  if (target && leaving < 0) {
    if (*target == static_cast<std::int64_t>(offset)) {
      mark = {kItself, kNoColour};
    } else if (targets) {
      mark = {kElsewhere, kNoColour};
    } else {
      mark = {kNowhere, kNowhereColour};
    }
  }
  const Cell head = targeted ? Cell{kArrowhead, landing >= 0 ? landing : kNoColour}
                             : Cell{mark.glyph == kBlank ? kBlank : kHorizontal, mark.colour};
  // A line that no lane touches shows the lanes that pass it, which change only where a span
  // starts or ends, and its mark and arrowhead: most lines look like one just before them.
  const bool untouched = outer < 0;
  if (untouched) {
    for (const PassingLine& passing : passingLines_) {
      if (passing.mark == mark.glyph && passing.head == head.glyph) {
        printText(out, {passing.text.data(), passing.size});
        return;
      }
    }
  }
  cellCount_ = 0;
  for (int lane = count - 1; lane >= 0; --lane) {
    const JumpSpan* span = passingSpan(lane);
    const bool joined = lane < outer;
    if (lane == landing || lane == leaving) {
      const Glyph end = offset == span->first ? kTop : offset == span->last() ? kBottom : kMiddle;
      addCell(static_cast<Glyph>(joined ? end + (kTopJoined - kTop) : end), lane);
    } else if (span != nullptr) {
      addCell(joined ? kCrossing : kVertical, lane);
    } else {
      addCell(joined ? kHorizontal : kBlank, lane < inner ? inner : outer);
    }
  }
  addCell(mark.glyph, mark.colour);
  addCell(head.glyph, head.colour);
  addCell(kBlank, kNoColour);
  const std::string_view text = render();
  if (untouched) {
    PassingLine& passing = passingLines_.emplace_back();
    passing.mark = mark.glyph;
    passing.head = head.glyph;
    passing.size = static_cast<std::uint8_t>(text.size());
    std::memcpy(passing.text.data(), text.data(), text.size());
  }
  printText(out, text);
}

void JumpColumn::writeBefore(std::ostream& out, std::uint64_t offset) {
  if (width_ == 0) {
    return;
  }
  advanceTo(offset);
  cellCount_ = 0;
  for (int lane = lanes_.count() - 1; lane >= 0; --lane) {
    const JumpSpan* span = passingSpan(lane);
    addCell(span != nullptr && span->first < offset ? kVertical : kBlank, lane);
  }
  for (int cell = 0; cell < 3; ++cell) {
    addCell(kBlank, kNoColour);
  }
  printText(out, render());
}

std::string_view JumpColumn::render() {
  // Each glyph's character in UTF-8 (at most three bytes), its size last.
  using Character = std::array<char, 4>;
  static constexpr Character kUnicode[kGlyphCount] = {{' ', 0, 0, 1},
                                                      {'\xe2', '\x94', '\x82', 3},
                                                      {'\xe2', '\x94', '\x80', 3},
                                                      {'\xe2', '\x94', '\xbc', 3},
                                                      {'\xe2', '\x94', '\x8c', 3},
                                                      {'\xe2', '\x94', '\x94', 3},
                                                      {'\xe2', '\x94', '\x9c', 3},
                                                      {'\xe2', '\x94', '\xac', 3},
                                                      {'\xe2', '\x94', '\xb4', 3},
                                                      {'\xe2', '\x94', '\xbc', 3},
                                                      {'\xe2', '\x96', '\xba', 3},
                                                      {'\xe2', '\x97', '\x84', 3},
                                                      {'\xc3', '\x97', 0, 2},
                                                      {'\xe2', '\x86', '\xba', 3}};
  static constexpr char kAscii[kGlyphCount + 1] = " |-|++++++><x@";
  static constexpr std::string_view kLaneColours[] = {"\033[32m", "\033[33m", "\033[34m",
                                                      "\033[35m", "\033[36m"};
  static constexpr std::string_view kNowhereColourCode = "\033[31m";
  static constexpr std::string_view kReset = "\033[0m";
  char* const start = text_.data();
  char* end = start;
  const auto append = [&end](std::string_view text) {
    end = std::copy(text.begin(), text.end(), end);
  };
  // A blank shows no colour: it keeps the one before it, and after the last glyph none is left.
  int visible = cellCount_;
  while (visible > 0 && cells_[static_cast<std::size_t>(visible - 1)].glyph == kBlank) {
    --visible;
  }
  int current = kNoColour;
  for (int at = 0; at < cellCount_; ++at) {
    const Cell& cell = cells_[static_cast<std::size_t>(at)];
    const int colour = at < visible ? cell.colour : kNoColour;
    if (style_.colour && (cell.glyph != kBlank || at == visible) && colour != current) {
      current = colour;
      append(current == kNoColour ? kReset
             : current == kNowhereColour
                 ? kNowhereColourCode
                 : kLaneColours[static_cast<std::size_t>(current) % std::size(kLaneColours)]);
    }
    if (style_.ascii) {
      *end++ = kAscii[cell.glyph];
    } else {
      // Copied at a fixed size, which is faster; the buffer has room for the byte too many.
      const Character& character = kUnicode[cell.glyph];
      std::memcpy(end, character.data(), character.size());
      end += character[3];
    }
  }
  return {start, static_cast<std::size_t>(end - start)};
}

} // namespace ijvm
