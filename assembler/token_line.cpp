#include "assembler/token_line.hpp"

#include <cstring>

namespace ijvm {

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

void splitTokens(char* line, std::size_t length, std::vector<char*>& tokens) {
  std::size_t end = length;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (line[i] == '/' && line[i + 1] == '/') {
      end = i;
      break;
    }
  }
  if (end == length && end > 0 && line[end - 1] == '\r') {
    --end;
  }
  std::size_t at = 0;
  while (at < end) {
    while (at < end && (line[at] == ' ' || line[at] == '\t')) {
      ++at;
    }
    if (at == end) {
      break;
    }
    tokens.push_back(line + at);
    while (at < end && line[at] != ' ' && line[at] != '\t') {
      ++at;
    }
    line[at] = '\0';
    ++at;
  }
}

std::vector<std::string> tokenizeLine(const std::string& line) {
  std::string text = line;
  std::vector<char*> pointers;
  splitTokens(text.data(), text.size(), pointers);
  return {pointers.begin(), pointers.end()};
}

bool isDecimalInteger(const char* token) {
  if (*token == '+' || *token == '-') {
    ++token;
  }
  if (!isDigit(*token)) {
    return false;
  }
  while (isDigit(*token)) {
    ++token;
  }
  return *token == '\0';
}

bool isDecimalInteger(const std::string& token) {
  return token.find('\0') == std::string::npos && isDecimalInteger(token.c_str());
}

bool isLabelName(const char* token, std::size_t length) {
  if (length == 0 || !isLetter(token[0])) {
    return false;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!isLetter(token[i]) && !isDigit(token[i])) {
      return false;
    }
  }
  return true;
}

} // namespace ijvm
