#include "assembler/token_line.hpp"

namespace ijvm {

std::vector<std::string> tokenizeLine(const std::string& line) {
  std::size_t end = line.find("//");
  if (end == std::string::npos) {
    end = line.size();
    if (end > 0 && line[end - 1] == '\r') {
      --end;
    }
  }
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start < end) {
    std::size_t stop = line.find_first_of(" \t", start);
    if (stop == std::string::npos || stop > end) {
      stop = end;
    }
    if (stop > start) {
      tokens.push_back(line.substr(start, stop - start));
    }
    start = stop + 1;
  }
  return tokens;
}

bool isDecimalInteger(const std::string& token) {
  std::size_t digits = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
  if (digits == token.size()) {
    return false;
  }
  for (; digits < token.size(); ++digits) {
    if (token[digits] < '0' || token[digits] > '9') {
      return false;
    }
  }
  return true;
}

} // namespace ijvm
