#include "driver/label_survey.hpp"

#include "decode/decode_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <istream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ijvm {

namespace {

// Reads the input once without listing it: every line start, and every branch target, which
// the decode record of each branch gives, with the branches themselves when `jumps` is set. All
// it wants of any other instruction is where it ends, so it passes over those it has learnt; a
// branch whose first decoding read its offset as the two bytes after its opcode is passed over
// too, its target taken from those bytes.
class Survey final {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = false;

  Survey(InputBuffer& input, std::uint64_t expectedSize, JumpSurvey* jumps, KeptDecoding& kept)
      : input_(input), jumps_(jumps), kept_(kept),
        // Bytes in memory are as many as expected, and no target past their end gets a label.
        lastTarget_(input.holdsBytes() ? expectedSize : INT64_MAX) {
    lineStarts.reserve(expectedSize + 1);
    // Targets reach at most 32767 bytes past the last branch.
    targets.reserve(std::min(lastTarget_, expectedSize + 32767) + 1);
    context.record = &record_;
    context.recordsBytes = false;
  }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startLine() {
    lineStart_ = context.opcodeOffset;
    lineStarts.insert(lineStart_);
  }

  /// Passes over the instruction of `byte` as its first decoding did, when that is known and
  /// its bytes are buffered; then, when it ends its line, over the lines after it in the same
  /// way, as long as each is one such instruction: all that the loop would do is start them.
  bool skipLearnt(const Instruction&, unsigned char byte) {
    if (!passLearnt(byte)) {
      return false;
    }
    while (!kept_.claims.continuesLine(byte) && !input_.buffered().empty()) {
      context.opcodeOffset = input_.offset();
      byte = static_cast<unsigned char>(input_.sbumpc());
      // Its line starts here whatever follows: the loop would note it again.
      startLine();
      if (kept_.claims.continuesLine(byte) || !passLearnt(byte)) {
        input_.sungetc();
        break;
      }
    }
    return true;
  }

  void startDecode(unsigned char) {
    kept_.passages.startDecode(input_);
    record_.operandCount = 0;
    record_.target.reset();
  }

  /// Notes the target of the decoding that just ended, or learns the passage of `byte` from it
  /// when it had no branch operand and did not run out of input.
  void finishDecode(const Instruction&, unsigned char byte, bool cutShort) {
    kept_.passages.finishDecode(input_, byte, cutShort, record_, context.opcodeOffset);
    // A branch operand read whole gives a target; one cut short ends the survey anyway.
    if (record_.target) {
      noteTarget(*record_.target);
    }
  }

  void finish() { end = input_.offset(); }
  int readError() const { return input_.readError(); }
  OpcodeClaims& claims() { return kept_.claims; }

  DecodeContext context;
  OffsetSet lineStarts;
  OffsetSet targets;
  std::optional<std::uint64_t> end; ///< the input's length, once it listed completely

private:
  // Passes over the instruction of `byte` as its first decoding did, when that is known and its
  // bytes are buffered.
  bool passLearnt(unsigned char byte) {
    if (kept_.passages.pass(input_, byte)) {
      return true;
    }
    if (const std::optional<std::int64_t> target =
            kept_.passages.passBranch(input_, byte, context.opcodeOffset)) {
      noteTarget(*target);
      return true;
    }
    return false;
  }

  void noteTarget(std::int64_t target) {
    if (jumps_ != nullptr) [[unlikely]] {
      noteJump(target);
    }
    // One test for both ends: a target before 0 is past the last one as a number without sign.
    if (static_cast<std::uint64_t>(target) <= lastTarget_) {
      targets.insert(static_cast<std::uint64_t>(target));
    }
  }

  // Kept out of the loop that labels alone run.
  [[gnu::noinline]] void noteJump(std::int64_t target) {
    // The branch's line starts at the last line start, its own or its first WIDE's.
    jumps_->note(lineStart_, context.opcodeOffset, target, lineStarts);
  }

  InputBuffer& input_;
  JumpSurvey* jumps_;
  KeptDecoding& kept_;
  std::uint64_t lastTarget_;    ///< the last offset that a target is noted at
  std::uint64_t lineStart_ = 0; ///< the offset of the line being read
  DecodeRecord record_;
};

// The offsets that get a label: targets and `named` offsets that start a line, and, with
// `endLabelled`, the end of a complete input when one of them is there.
OffsetSet labelledOffsets(Survey& survey, bool endLabelled, std::span<const std::uint64_t> named) {
  const auto atEnd = [&](std::uint64_t offset) { return survey.end && offset == *survey.end; };
  std::vector<std::uint64_t> namedLines;
  for (const std::uint64_t offset : named) {
    if (survey.lineStarts.contains(offset) || (endLabelled && atEnd(offset))) {
      namedLines.push_back(offset);
    }
  }
  OffsetSet labelled = std::move(survey.lineStarts);
  labelled.keepCommon(survey.targets);
  if (endLabelled && survey.end && survey.targets.contains(*survey.end)) {
    labelled.insert(*survey.end);
  }
  for (const std::uint64_t offset : namedLines) {
    labelled.insert(offset);
  }
  return labelled;
}

} // namespace

DisassemblyOutcome surveyLabels(InputBuffer& input, OffsetSet& labelled, SurveyExtras* asked) {
  SurveyExtras none;
  SurveyExtras& extras = asked != nullptr ? *asked : none;
  {
    std::optional<KeptDecoding> own;
    KeptDecoding& kept = extras.kept != nullptr ? *extras.kept : own.emplace();
    Survey survey(input, input.expectedSize(), extras.jumps, kept);
    std::istream& in = kept.streamOver(input);
    DisassemblyOutcome surveyed;
    {
      const SilencedStandardOutput silenced;
      const ScopedDecodeContext installed(in, survey.context);
      surveyed = decodeAll(in, survey);
    }
    if (surveyed.status == DisassemblyStatus::InputUnreadable) {
      return surveyed;
    }
    if (extras.jumps != nullptr) {
      extras.jumps->finish(survey.lineStarts, input.offset());
    }
    labelled = labelledOffsets(survey, extras.endLabelled, extras.named);
    if (extras.targets != nullptr) {
      *extras.targets = std::move(survey.targets);
    }
    extras.length = input.offset();
  }
  if (!input.rewind()) {
    return inputFailure(errno);
  }
  return {};
}

} // namespace ijvm
