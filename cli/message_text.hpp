#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ijvm {

/// The most combining marks shown in a row on one character; further ones are escaped, so that
/// a stack of marks cannot grow over the lines around it.
inline constexpr std::size_t kMaxShownMarks = 3;

/// `text` made safe to show in a one-line message. Control bytes are escaped as `\n`, `\r`, `\t`
/// or in octal (`\033`, `\177`) and a backslash as `\\`; bytes that are not valid UTF-8,
/// characters that do not show on their own (`invisibleRanges`) and combining marks past
/// `kMaxShownMarks` in a row as their UTF-8 bytes (`\x9b`, `\xe2\x80\xae`). The rest is kept.
std::string messageText(std::string_view text);

/// Appends to `out` as much of `messageText(text)` as fits in `limit` bytes, ending after an
/// escape or a shown character with its marks; returns whether all of it fitted.
bool appendMessageText(std::string& out, std::string_view text, std::size_t limit);

} // namespace ijvm
