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

PackedSpans JumpSurvey::takeSpans() {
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

namespace {

// Sorts the spans from `begin` to `end`, whose targets agree above their lowest `bits` bits, by
// target: in place, by the top eight of those bits first, then within each of their buckets.
void sortByTarget(PackedSpans& spans, std::size_t begin, std::size_t end, unsigned bits) {
  constexpr std::size_t kFewSpans = 32;
  if (end - begin <= kFewSpans || bits == 0) {
    for (std::size_t at = begin + 1; at < end; ++at) {
      const PackedSpan span = spans[at];
      std::size_t to = at;
      for (; to > begin && endTarget(spans[to - 1]) > endTarget(span); --to) {
        spans[to] = spans[to - 1];
      }
      spans[to] = span;
    }
    return;
  }
  constexpr std::size_t kBuckets = 256;
  const unsigned shift = bits > 8 ? bits - 8 : 0;
  const auto bucket = [shift](const PackedSpan& span) {
    return static_cast<std::size_t>(endTarget(span) >> shift & (kBuckets - 1));
  };
  std::array<std::size_t, kBuckets + 1> starts{};
  for (std::size_t at = begin; at < end; ++at) {
    ++starts[bucket(spans[at]) + 1];
  }
  starts[0] = begin;
  for (std::size_t at = 1; at <= kBuckets; ++at) {
    starts[at] += starts[at - 1];
  }
  // Each span is moved straight to the next free place of its bucket, the one there taken on.
  std::array<std::size_t, kBuckets> next{};
  std::copy(starts.begin(), starts.end() - 1, next.begin());
  for (std::size_t into = 0; into < kBuckets; ++into) {
    while (next[into] < starts[into + 1]) {
      PackedSpan span = spans[next[into]];
      for (std::size_t from = bucket(span); from != into; from = bucket(span)) {
        std::swap(span, spans[next[from]++]);
      }
      spans[next[into]++] = span;
    }
  }
  for (std::size_t at = 0; at < kBuckets && shift > 0; ++at) {
    sortByTarget(spans, starts[at], starts[at + 1], shift);
  }
}

} // namespace

JumpLanes::JumpLanes(JumpSurvey survey, const OffsetSet& targetLines) : spans_(survey.takeSpans()) {
  std::size_t noted = 0;
  std::uint64_t lastTarget = 0;
  for (std::size_t at = 0; at < spans_.size(); ++at) {
    const std::uint64_t target = endTarget(spans_[at]);
    if (targetLines.contains(target)) {
      spans_[noted++] = spans_[at];
      lastTarget = std::max(lastTarget, target);
    }
  }
  spans_.shrink(noted);
  sortByTarget(spans_, 0, noted, static_cast<unsigned>(std::bit_width(lastTarget)));
  // One span per target that starts a line, spanning all the jumps to it.
  std::size_t kept = 0;
  std::uint64_t end = 0;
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
    end = std::max(end, last + 1);
  }
  spans_.shrink(kept);
  // Positions take three bytes where they fit: the order of the lanes is the largest thing kept
  // while they are laid out.
  if (spans_.size() <= kThreeBytePositions) {
    layOut<ThreeBytePosition>(end);
  } else if (spans_.size() <= UINT32_MAX) {
    layOut<std::uint32_t>(end);
  } else {
    layOut<std::size_t>(end);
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

// A bit of 64 for `value`: a set of values as the bits of theirs, which tells most values that
// are not among them with one test.
std::uint64_t filterBit(std::uint64_t value) {
  return std::uint64_t{1} << (value * 0x9E3779B97F4A7C15U >> 58);
}

} // namespace

JumpColumn::JumpColumn(JumpLanes lanes, const OffsetSet& targetLines, bool anyBranch,
                       JumpColumnStyle style)
    : lanes_(std::move(lanes)), targetLines_(targetLines), style_(style),
      characters_(kCharacters[style.ascii ? 1 : 0].data()),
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
    if (passes) {
      passingFilter_ |= filterBit(span->target());
    }
    if (span != nullptr) {
      nextChange_ = std::min(nextChange_, passes ? span->last() + 1 : span->first);
    }
    laneStarts_[static_cast<std::size_t>(lane)] =
        static_cast<std::uint8_t>(lanesEnd - lanesText_.data());
    lanesEnd = putCharacter(lanesEnd, characters_[passes ? kVertical : kBlank]);
  }
  lanesSize_ = static_cast<std::uint8_t>(lanesEnd - lanesText_.data());
}

void JumpColumn::writeLine(std::ostream& out, std::uint64_t offset,
                           std::optional<std::int64_t> target) {
  if (width_ == 0) {
    return;
  }
  if (offset >= nextChange_) {
    advanceTo(offset);
  }
  // A line is the target of one span at most, and the source of one at most; spans only land
  // on target lines. Most spans find no lane, so the lanes are looked through only when the
  // filter of the passing spans' targets may hold the target asked for.
  const bool targeted = targetLines_.contains(offset);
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
  // No lane touches the line: its mark and arrowhead follow the stretch's lanes, in place.
  const Untouched kind = !target                                        ? kNoMark
                         : *target == static_cast<std::int64_t>(offset) ? kMarkItself
                         : targets                                      ? kMarkElsewhere
                                                                        : kMarkNowhere;
  const Ending& ending = endings_[kind][targeted ? 1 : 0];
  std::memcpy(lanesText_.data() + lanesSize_, ending.text.data(), ending.text.size());
  printPaddedText(out, {lanesText_.data(), std::size_t{lanesSize_} + ending.size});
}

void JumpColumn::writeLanes(std::ostream& out, std::uint64_t offset,
                            std::optional<std::int64_t> target, std::uint64_t landsAt,
                            std::uint64_t leavesFor) {
  const bool targeted = targetLines_.contains(offset);
  const bool targets =
      target && *target >= 0 && targetLines_.contains(static_cast<std::uint64_t>(*target));
  int landing = -1;
  int leaving = -1;
  if (landsAt != kNotAsked || leavesFor != kNotAsked) {
    for (int lane = 0; lane < lanes_.count(); ++lane) {
      const std::uint64_t passing = passingTargets_[static_cast<std::size_t>(lane)];
      landing = passing == landsAt ? lane : landing;
      leaving = passing == leavesFor ? lane : leaving;
    }
  }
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
  // The lanes beyond the ones that the line's jumps cross are as the stretch has them: a line
  // that no lane touches adds its mark and arrowhead to them in place.
  const int outer = std::max(landing, leaving);
  char* start = lanesText_.data();
  char* end = start + lanesSize_;
  if (outer >= 0) {
    start = text_.data();
    std::memcpy(start, lanesText_.data(), kPaddedTextRoom);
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
