#pragma once

#include "driver/driver_only.hpp"

#include "decode/outcome.hpp"
#include "driver/jump_column.hpp"
#include "io/input_buffer.hpp"
#include "io/offset_set.hpp"

#include <cstdint>

namespace ijvm {

/// What a survey hands on besides the labelled offsets, where asked for.
struct SurveyExtras {
  bool endLabelled = true;      ///< whether a target at the end of the input gets a label
  JumpSurvey* jumps = nullptr;  ///< gets every branch read whole
  OffsetSet* targets = nullptr; ///< gets every target of a whole branch at or past 0
  std::uint64_t length = 0;     ///< the bytes surveyed
};

/// Reads `input` once without listing it and sets `labelled` to the offsets that get a label:
/// branch targets that start a line, and, with `endLabelled`, the end of a complete input. Then
/// rewinds `input` for the listing. A read error is reported before anything is written.
DisassemblyOutcome surveyLabels(InputBuffer& input, OffsetSet& labelled,
                                SurveyExtras* asked = nullptr);

} // namespace ijvm
