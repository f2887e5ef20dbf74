#pragma once

#include "driver/driver_only.hpp"

#include "decode/decode_loop.hpp"
#include "decode/outcome.hpp"
#include "driver/jump_column.hpp"
#include "io/input_buffer.hpp"
#include "io/offset_set.hpp"

#include <cstdint>
#include <span>

namespace ijvm {

/// What a survey hands on besides the labelled offsets, where asked for.
struct SurveyExtras {
  bool endLabelled = true;     ///< whether a target at the end of the input gets a label
  JumpSurvey* jumps = nullptr; ///< gets every branch read whole
  /// Gets every target of a whole branch at or past 0, and, for bytes in memory, up to their end.
  OffsetSet* targets = nullptr;
  std::uint64_t length = 0; ///< the bytes surveyed
  /// Offsets labelled, like targets, when they start a line or are the end of a complete input,
  /// whether or not a branch goes there: a program's named labels.
  std::span<const std::uint64_t> named = {};
  /// What the passes over inputs before kept, which this one keeps more of; null to start afresh.
  KeptDecoding* kept = nullptr;
};

/// Reads `input` once without listing it and sets `labelled` to the offsets that get a label:
/// branch targets and named offsets that start a line, and, with `endLabelled`, the end of a
/// complete input when one of them is there. Then
/// rewinds `input` for the listing. A read error is reported before anything is written.
DisassemblyOutcome surveyLabels(InputBuffer& input, OffsetSet& labelled,
                                SurveyExtras* asked = nullptr);

} // namespace ijvm
