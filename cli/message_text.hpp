#pragma once

#include <string>
#include <string_view>

namespace ijvm {

/// `text` made safe to show in a one-line message: control characters are escaped (`\r`, `\n`,
/// `\t`, other ones in octal such as `\033`, C1 controls as `\xc2\x9b`) and bytes that are not
/// valid UTF-8 as `\x9b`. Everything else, backslashes included, is kept as it is.
std::string messageText(std::string_view text);

} // namespace ijvm
