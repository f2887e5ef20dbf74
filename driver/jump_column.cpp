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

void JumpSurvey::note(std::uint64_t line, std::uint64_t opcode, std::int64_t target,
                      const OffsetSet& lineStarts) {
  sawBranch_ = true;
  if (target < 0) {
    return;
  }
  const auto to = static_cast<std::uint64_t>(target);
  if (to <= line && !lineStarts.contains(to)) {
    return;
  }
  const std::uint64_t first = std::min(line, to);
  const std::uint64_t last = std::max(line, to);
  // A jump to its own line needs no lane; one across more than 4 GiB of WIDEs gets none, nor one
  // that starts past the first 2^62 bytes, which no input reaches.
  if (last == first || last - first > UINT32_MAX || first >= PackedSpan::kFirstLimit) {
    return;
  }
  if (reaches_.empty()) {
    reaches_.resize(kWindow);
    reached_.resize(kWindow / 64);
  }
  // No branch from here on reaches a target more than kReach before it: the targets further
  // back are settled a stretch of kReach at a time.
  if (opcode >= settled_ + 2 * kReach) {
    settleBelow(opcode - kReach, lineStarts, UINT64_MAX);
  }
  const std::size_t slot = static_cast<std::size_t>(to % kWindow);
  reached_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  Reach& reach = reaches_[slot];
  reach.before = std::max(reach.before, static_cast<std::uint32_t>(to - first));
  reach.after = std::max(reach.after, static_cast<std::uint32_t>(last - to));
  unsettled_ = std::max(unsettled_, to + 1);
}

void JumpSurvey::finish(const OffsetSet& lineStarts, std::uint64_t end) {
  settleBelow(unsettled_, lineStarts, end);
}

void JumpSurvey::settleBelow(std::uint64_t limit, const OffsetSet& lineStarts, std::uint64_t end) {
  // Only targets below `unsettled_` were reached; the window holds each of them apart.
  for (std::uint64_t from = settled_; from < std::min(limit, unsettled_);) {
    const std::size_t word = static_cast<std::size_t>(from % kWindow / 64);
    const std::uint64_t wordEnd = std::min({from / 64 * 64 + 64, limit, unsettled_});
    const std::uint64_t wanted = ~std::uint64_t{0} >> (64 - (wordEnd - from)) << (from % 64);
    for (std::uint64_t bits = reached_[word] & wanted; bits != 0; bits &= bits - 1) {
      const std::uint64_t target =
          from / 64 * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
      Reach& reach = reaches_[static_cast<std::size_t>(target % kWindow)];
      // A target that starts no line gets no lane, nor does a span across more than 4 GiB.
      const std::uint64_t length = std::uint64_t{reach.before} + reach.after;
      if ((lineStarts.contains(target) || target == end) && length <= UINT32_MAX) {
        PackedSpan::Target at = PackedSpan::Target::Apart;
        if (reach.after == 0) {
          at = PackedSpan::Target::AtLast;
        } else if (reach.before == 0) {
          at = PackedSpan::Target::AtFirst;
        } else {
          targetsApart_.push_back(reach.before);
        }
        spans_.push_back({target - reach.before, static_cast<std::uint32_t>(length), at});
      }
      reach = {};
    }
    reached_[word] &= ~wanted;
    from = wordEnd;
  }
  settled_ = std::max(settled_, limit);
}

void PackedSpans::push_back(const PackedSpan& span) {
  if ((size_ & kBlockMask) == 0 && size_ >> kBlockShift == blocks_.size()) {
    blocks_.push_back(std::make_unique<PackedSpan[]>(kBlockMask + 1));
  }
  (*this)[size_++] = span;
}

void PackedSpans::shrink(std::size_t size) {
  size_ = std::min(size_, size);
  blocks_.resize((size_ + kBlockMask) >> kBlockShift);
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

JumpLanes::JumpLanes(JumpSurvey survey, const OffsetSet& targetLines)
    : spans_(std::move(survey.spans_)) {
  // The survey's window is not needed while the lanes are laid out.
  survey.reaches_ = {};
  survey.reached_ = {};
  // The survey's spans come one per target, in target order: those whose target starts a line
  // are kept.
  std::size_t kept = 0;
  std::size_t nextApart = 0;
  std::uint64_t end = 0;
  for (std::size_t at = 0; at < spans_.size(); ++at) {
    const PackedSpan span = spans_[at];
    const std::optional<std::uint32_t> atEnd = span.targetAtEnd();
    const std::uint32_t targetAt = atEnd ? *atEnd : survey.targetsApart_[nextApart++];
    if (!targetLines.contains(span.first() + targetAt)) {
      continue;
    }
    if (span.target() == PackedSpan::Target::Apart) {
      targetsApart_.push_back({kept, targetAt});
    }
    spans_[kept++] = span;
    end = std::max(end, span.last() + 1);
  }
  spans_.shrink(kept);
  // Positions take three bytes where they fit and the spans are many: the order of the lanes is
  // the largest thing kept while they are laid out. Four, which are quicker to read, keep a span
  // to sixteen bytes.
  if (spans_.size() <= kFewSpans) {
    layOut<std::uint32_t>(end);
  } else if (spans_.size() <= kThreeBytePositions) {
    layOut<ThreeBytePosition>(end);
  } else if (spans_.size() <= UINT32_MAX) {
    layOut<std::uint32_t>(end);
  } else {
    layOut<std::size_t>(end);
  }
}

JumpSpan JumpLanes::span(std::size_t position) const {
  const PackedSpan& span = spans_[position];
  const std::optional<std::uint32_t> atEnd = span.targetAtEnd();
  const std::uint32_t targetAt =
      atEnd ? *atEnd
            : std::lower_bound(
                  targetsApart_.begin(), targetsApart_.end(), position,
                  [](const TargetApart& apart, std::size_t at) { return apart.position < at; })
                  ->targetAt;
  return {span.first(), span.length(), targetAt};
}

bool JumpLanes::laneFree(int lane, std::size_t position) const {
  // The spans of a lane are disjoint, so they lie in the same order by target as by line: one
  // that overlaps this span, if any, is among those just before and after it.
  const PositionSet& taken = lanes_[static_cast<std::size_t>(lane)];
  const std::size_t before = taken.previous(position);
  if (before != PositionSet::kNone && spans_[before].last() >= spans_[position].first()) {
    return false;
  }
  const std::size_t after = taken.next(position);
  return after == PositionSet::kNone || spans_[after].first() > spans_[position].last();
}

namespace {

// The lanes of `wanted` that any of the blocks from `from` up to `to` holds, read four blocks to a
// word: it stops reading once it has found all of them.
std::uint16_t lanesWithin(const std::uint16_t* from, const std::uint16_t* to,
                          std::uint16_t wanted) {
  constexpr std::ptrdiff_t kStep = 16;
  const auto fold = [](std::uint64_t lanes) {
    return static_cast<std::uint16_t>(lanes | lanes >> 16 | lanes >> 32 | lanes >> 48);
  };
  std::uint64_t lanes = 0;
  for (; to - from >= kStep; from += kStep) {
    std::array<std::uint64_t, kStep / 4> words{};
    std::memcpy(words.data(), from, sizeof words);
    lanes |= words[0] | words[1] | words[2] | words[3];
    if ((fold(lanes) & wanted) == wanted) {
      return wanted;
    }
  }
  for (; to - from >= 4; from += 4) {
    std::uint64_t word = 0;
    std::memcpy(&word, from, sizeof word);
    lanes |= word;
  }
  for (; from < to; ++from) {
    lanes |= *from;
  }
  return fold(lanes) & wanted;
}

} // namespace

template <typename Index> void JumpLanes::layOut(std::uint64_t end) {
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
  std::vector<LaneMask> blocks(static_cast<std::size_t>((end >> kBlockShift) + 1));
  for (const Index at : order) {
    const auto position = static_cast<std::size_t>(at);
    const auto firstBlock = static_cast<std::size_t>(spans_[position].first() >> kBlockShift);
    const auto lastBlock = static_cast<std::size_t>(spans_[position].last() >> kBlockShift);
    // The blocks between the end blocks lie inside the span.
    const auto inUse = static_cast<LaneMask>((1U << count_) - 1);
    const LaneMask inside =
        lastBlock > firstBlock + 1
            ? lanesWithin(blocks.data() + firstBlock + 1, blocks.data() + lastBlock, inUse)
            : 0;
    const LaneMask atEnds = blocks[firstBlock] | blocks[lastBlock];
    int lane = -1;
    for (unsigned open = inUse & ~unsigned{inside}; open != 0; open &= open - 1) {
      const int candidate = std::countr_zero(open);
      if ((atEnds >> candidate & 1U) == 0 || laneFree(candidate, position)) {
        lane = candidate;
        break;
      }
    }
    // Lanes are taken in turn, so a lane's set is made only once a span needs it.
    if (lane < 0 && count_ < kMaxLanes) {
      lane = count_++;
      lanes_[static_cast<std::size_t>(lane)] = PositionSet(spans_.size());
    }
    if (lane >= 0) {
      lanes_[static_cast<std::size_t>(lane)].insert(position);
      const auto bit = static_cast<LaneMask>(1U << lane);
      for (std::size_t block = firstBlock; block <= lastBlock; ++block) {
        blocks[block] |= bit;
      }
    }
  }
}

namespace {

// Each glyph's character in UTF-8 (at most three bytes), its size last.
using Character = std::array<char, 4>;
constexpr std::size_t kGlyphs = 14;
using Characters = std::array<Character, kGlyphs>;
constexpr Characters kUnicode = {{{' ', 0, 0, 1},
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
                                  {'\xe2', '\x86', '\xba', 3}}};

constexpr Characters asciiCharacters(std::string_view ascii) {
  Characters characters{};
  for (std::size_t glyph = 0; glyph < kGlyphs; ++glyph) {
    characters[glyph] = {ascii[glyph], 0, 0, 1};
  }
  return characters;
}

// Unicode box drawing, then ASCII.
constexpr std::array<Characters, 2> kCharacters = {kUnicode, asciiCharacters(" |-|++++++><x@")};

// Puts `character` at `to`, copied at its fixed size: the text after it has room for the byte
// too many. Returns where it ends.
char* putCharacter(char* to, const Character& character) {
  std::memcpy(to, character.data(), character.size());
  return to + character[3];
}

} // namespace

JumpColumn::JumpColumn(JumpLanes lanes, const OffsetSet& targetLines, bool anyBranch,
                       JumpColumnStyle style)
    : lanes_(std::move(lanes)), targetLines_(targetLines), style_(style),
      characters_(kCharacters[style.ascii ? 1 : 0].data()), targetCursor_(targetLines),
      width_(anyBranch ? lanes_.count() + 3 : 0) {
  static_assert(kGlyphCount == kGlyphs, "every glyph has a character");
  constexpr Glyph kMarks[kMarkCount] = {kBlank, kItself, kElsewhere, kNowhere};
  for (int kind = 0; kind < kMarkCount; ++kind) {
    for (int targeted = 0; targeted < 2; ++targeted) {
      const Glyph mark = kMarks[kind];
      const Glyph head = targeted != 0 ? kArrowhead : mark == kBlank ? kBlank : kHorizontal;
      Ending& ending = endings_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(targeted)];
      char* end =
          putCharacter(putCharacter(ending.text.data(), characters_[mark]), characters_[head]);
      *end++ = ' ';
      ending.size = static_cast<std::uint8_t>(end - ending.text.data());
    }
  }
  for (int lane = 0; lane < lanes_.count(); ++lane) {
    const std::size_t next = lanes_.lane(lane).next(0);
    nextSpan_[static_cast<std::size_t>(lane)] = next;
    if (next != PositionSet::kNone) {
      nextSpans_[static_cast<std::size_t>(lane)] = lanes_.span(next);
    }
  }
}

void JumpColumn::advanceTo(std::uint64_t offset) {
  nextChange_ = UINT64_MAX;
  ++stretch_;
  passingFilter_ = 0;
  char* lanesEnd = lanesText_.data();
  for (int lane = lanes_.count() - 1; lane >= 0; --lane) {
    const auto at = static_cast<std::size_t>(lane);
    // A lane changes only where its own span starts or ends.
    if (laneChanges_[at] <= offset) {
      const PositionSet& members = lanes_.lane(lane);
      std::size_t& next = nextSpan_[at];
      JumpSpan& nextSpan = nextSpans_[at];
      while (next != PositionSet::kNone && nextSpan.last() < offset) {
        next = members.next(next + 1);
        if (next != PositionSet::kNone) {
          nextSpan = lanes_.span(next);
        }
      }
      const bool passes = next != PositionSet::kNone && nextSpan.first <= offset;
      passes_[at] = passes;
      passingTargets_[at] = passes ? nextSpan.target() : kNotPassing;
      laneChanges_[at] = next == PositionSet::kNone ? UINT64_MAX
                         : passes                   ? nextSpan.last() + 1
                                                    : nextSpan.first;
    }
    if (passes_[at]) {
      passingFilter_ |= filterBit(passingTargets_[at]);
    }
    nextChange_ = std::min(nextChange_, laneChanges_[at]);
    laneStarts_[at] = static_cast<std::uint8_t>(lanesEnd - lanesText_.data());
    lanesEnd = putCharacter(lanesEnd, characters_[passes_[at] ? kVertical : kBlank]);
  }
  lanesSize_ = static_cast<std::uint8_t>(lanesEnd - lanesText_.data());
  const Ending& plain = endings_[kNoMark][0];
  std::memcpy(lanesEnd, plain.text.data(), plain.text.size());
  plainSize_ = std::size_t{lanesSize_} + plain.size;
}

void JumpColumn::writeMarkedLine(std::ostream& out, std::uint64_t offset,
                                 std::optional<std::int64_t> target) {
  if (width_ == 0) {
    nextEvent_ = UINT64_MAX;
    return;
  }
  if (offset >= nextChange_) {
    advanceTo(offset);
  }
  // A line is the target of one span at most, and the source of one at most; spans only land
  // on target lines. Most spans find no lane, so the lanes are looked through only when the
  // filter of the passing spans' targets may hold the target asked for.
  const bool targeted = targetCursor_.next(offset) == offset;
  nextEvent_ = style_.colour ? 0 : std::min(nextChange_, targetCursor_.next(offset + 1));
  const bool targets =
      target && *target >= 0 && targetLines_.contains(static_cast<std::uint64_t>(*target));
  const bool mayLand = targeted && (passingFilter_ & filterBit(offset)) != 0;
  const bool mayLeave =
      targets && (passingFilter_ & filterBit(static_cast<std::uint64_t>(*target))) != 0;
  if (style_.colour || mayLand || mayLeave) {
    writeLanes(out, offset, target, mayLand ? offset : kNotAsked,
               mayLeave ? static_cast<std::uint64_t>(*target) : kNotAsked);
    return;
  }
  // No lane touches the line: its mark and arrowhead follow the stretch's lanes, in place, and
  // the plain ones are put back after it.
  const Untouched kind = !target                                        ? kNoMark
                         : *target == static_cast<std::int64_t>(offset) ? kMarkItself
                         : targets                                      ? kMarkElsewhere
                                                                        : kMarkNowhere;
  const Ending& ending = endings_[kind][targeted ? 1 : 0];
  char* const lanesEnd = lanesText_.data() + lanesSize_;
  std::memcpy(lanesEnd, ending.text.data(), ending.text.size());
  printPaddedText(out, {lanesText_.data(), std::size_t{lanesSize_} + ending.size});
  std::memcpy(lanesEnd, endings_[kNoMark][0].text.data(), ending.text.size());
}

void JumpColumn::writeLanes(std::ostream& out, std::uint64_t offset,
                            std::optional<std::int64_t> target, std::uint64_t landsAt,
                            std::uint64_t leavesFor) {
  const bool targeted = targetLines_.contains(offset);
  const bool targets =
      target && *target >= 0 && targetLines_.contains(static_cast<std::uint64_t>(*target));
  const int landing = laneGoingTo(landsAt);
  const int leaving = laneGoingTo(leavesFor);
  const int outer = std::max(landing, leaving);
  const int inner = landing < 0 || leaving < 0 ? outer : std::min(landing, leaving);
  Cell mark{outer >= 0 ? kHorizontal : kBlank, inner};
  Untouched kind = kNoMark;
  if (target && leaving < 0) {
    if (*target == static_cast<std::int64_t>(offset)) {
      mark = {kItself, kNoColour};
      kind = kMarkItself;
    } else if (targets) {
      mark = {kElsewhere, kNoColour};
      kind = kMarkElsewhere;
    } else {
      mark = {kNowhere, kNowhereColour};
      kind = kMarkNowhere;
    }
  }
  const Cell head = targeted ? Cell{kArrowhead, landing >= 0 ? landing : kNoColour}
                             : Cell{mark.glyph == kBlank ? kBlank : kHorizontal, mark.colour};
  if (!style_.colour) {
    writeUncoloured(out, offset, landing, leaving, mark.glyph, head.glyph);
    return;
  }
  if (outer >= 0) {
    layCells(offset, landing, leaving, mark, head);
    printText(out, render());
    return;
  }
  // A line that no lane touches is written as the last one like it in the same stretch was.
  UntouchedLine& line = untouchedLines_[kind][targeted ? 1 : 0];
  if (line.stretch != stretch_) {
    layCells(offset, landing, leaving, mark, head);
    const std::string_view text = render();
    line.stretch = stretch_;
    line.size = static_cast<std::uint8_t>(text.size());
    std::memcpy(line.text.data(), text.data(), text.size());
  }
  printPaddedText(out, {line.text.data(), line.size});
}

int JumpColumn::laneGoingTo(std::uint64_t target) const {
  if (target == kNotAsked) {
    return -1;
  }
  for (int lane = 0; lane < lanes_.count(); ++lane) {
    if (passingTargets_[static_cast<std::size_t>(lane)] == target) {
      return lane;
    }
  }
  return -1;
}

JumpColumn::Glyph JumpColumn::laneGlyph(std::uint64_t offset, int lane, int landing,
                                        int leaving) const {
  static_assert(kBottomJoined - kBottom == kTopJoined - kTop &&
                    kMiddleJoined - kMiddle == kTopJoined - kTop,
                "each joined end follows its plain one at the same distance");
  const JumpSpan* span = passingSpan(lane);
  const bool joined = lane < std::max(landing, leaving);
  if (lane == landing || lane == leaving) {
    const Glyph end = offset == span->first ? kTop : offset == span->last() ? kBottom : kMiddle;
    return static_cast<Glyph>(joined ? end + (kTopJoined - kTop) : end);
  }
  if (span != nullptr) {
    return joined ? kCrossing : kVertical;
  }
  return joined ? kHorizontal : kBlank;
}

void JumpColumn::writeUncoloured(std::ostream& out, std::uint64_t offset, int landing, int leaving,
                                 Glyph mark, Glyph head) {
  // The lanes beyond the ones that the line's jumps cross are as the stretch has them.
  const int outer = std::max(landing, leaving);
  char* const start = text_.data();
  std::memcpy(start, lanesText_.data(), kPaddedTextRoom);
  char* end = start + lanesSize_;
  if (outer >= 0) {
    end = start + laneStarts_[static_cast<std::size_t>(outer)];
    for (int lane = outer; lane >= 0; --lane) {
      end = putCharacter(end, characters_[laneGlyph(offset, lane, landing, leaving)]);
    }
  }
  end = putCharacter(putCharacter(end, characters_[mark]), characters_[head]);
  *end++ = ' ';
  printPaddedText(out, {start, static_cast<std::size_t>(end - start)});
}

void JumpColumn::layCells(std::uint64_t offset, int landing, int leaving, Cell mark, Cell head) {
  const int outer = std::max(landing, leaving);
  const int inner = landing < 0 || leaving < 0 ? outer : std::min(landing, leaving);
  cellCount_ = 0;
  for (int lane = lanes_.count() - 1; lane >= 0; --lane) {
    // A lane shows its own colour where it is drawn, and that of the jump that crosses it
    // where it is not.
    const bool drawn = lane == landing || lane == leaving || passingSpan(lane) != nullptr;
    addCell(laneGlyph(offset, lane, landing, leaving), drawn ? lane : lane < inner ? inner : outer);
  }
  addCell(mark.glyph, mark.colour);
  addCell(head.glyph, head.colour);
  addCell(kBlank, kNoColour);
}

void JumpColumn::writeBefore(std::ostream& out, std::uint64_t offset) {
  if (width_ == 0) {
    return;
  }
  if (offset >= nextChange_) {
    advanceTo(offset);
  }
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
    // Copied at a fixed size; the buffer has room for the byte too many.
    end = putCharacter(end, characters_[cell.glyph]);
  }
  return {start, static_cast<std::size_t>(end - start)};
}

} // namespace ijvm
