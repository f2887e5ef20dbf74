#pragma once

#include <string>
#include <vector>

namespace ijvm::test {

/// One line of a golden vector file: tab-separated fields, with its place for failure messages.
struct VectorCase {
  std::string where; ///< "file.txt:LINE"
  std::vector<std::string> fields;
};

/// Reads a vector file; blank lines and lines starting with '#' are skipped.
std::vector<VectorCase> readVectors(const std::string& fileName);

/// Raw bytes from hex pairs separated by spaces; "-" stands for no bytes.
std::string parseHex(const std::string& hex);

/// The text inside double quotes, with \n, \t, \\ and \" unescaped.
std::string unquote(const std::string& quoted);

/// Splits on `separator`, dropping empty pieces.
std::vector<std::string> split(const std::string& text, char separator);

} // namespace ijvm::test
