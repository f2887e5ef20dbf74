#pragma once

#include <string>
#include <string_view>

namespace ijvm {

/// `text` made safe to show in a one-line message: control characters are escaped (`\r`, `\n`,
/// `\t`, other ones in octal such as `\033`), so are C1 controls and characters that are
/// invisible or change the text's direction (the no-break space, zero-width and direction marks,
/// U+2028..U+202E, U+2060..U+2064, U+2066..U+2069, U+FEFF) by their UTF-8 bytes such as
/// `\xe2\x80\xae`, and bytes that are not valid UTF-8 as `\x9b`. Everything else, backslashes
/// included, is kept as it is.
std::string messageText(std::string_view text);

} // namespace ijvm
