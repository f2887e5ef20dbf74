#pragma once

#include <string>

namespace ijvm::test {

// The annotated listings, built from the instruction descriptions in oracle.hpp and printf
// alone: a check on the tools' own address fields, label lines and branch labels.

/// What `ijdis` writes for `program` with `-a` (`addresses`) and `-l` (`labels`): every line's
/// offset (the first byte of the line, WIDE included) right-justified in 5 columns then ": ";
/// `L<target>:` lines before each line that a whole branch targets, and after the last line
/// for a branch to the end of a complete program; `L<target>` right-justified in the branch's
/// 7-column field in place of its offset.
std::string annotatedListing(const std::string& program, bool addresses, bool labels);

/// What `ijdis --format=json` writes for `program`: for every line, its offset, length and bytes;
/// the mnemonic of its instruction (null for an unknown byte or a WIDE the program ends after);
/// its WIDEs; its operands as the instruction descriptions read them (missing bytes as 0); a
/// whole branch's target; `L<offset>` when a whole branch targets the line; and whether the byte
/// is unknown and whether the program ends inside the line.
std::string jsonListing(const std::string& program);

} // namespace ijvm::test
