/*
 * Reads golden vector files into cases of tab-separated fields tagged with file and line, and
 * decodes single fields: hex bytes, quoted text and separated lists.
 */
#include "support/vectors.hpp"

#include <fstream>
#include <stdexcept>

namespace ijvm::test {

std::vector<VectorCase> readVectors(const std::string& fileName) {
  std::ifstream in(std::string(IJVM_VECTORS_DIR) + "/" + fileName);
  if (!in) {
    throw std::runtime_error("cannot open vector file " + fileName);
  }
  std::vector<VectorCase> cases;
  std::string line;
  // Skipped lines are still counted, so `where` names the real line in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Tabs are not collapsed: a\t\tb gives three fields, the middle one empty.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    cases.push_back({fileName + ":" + std::to_string(number), fields});
  }
  return cases;
}

std::string parseHex(const std::string& hex) {
  std::string raw;
  if (hex == "-") {
    return raw;
  }
  for (const std::string& pair : split(hex, ' ')) {
    // split drops empty pieces, so runs of spaces are harmless; a piece that is not hex makes
    // stoul throw.
    raw.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
  }
  return raw;
}

std::string unquote(const std::string& quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    throw std::runtime_error("expected a quoted string: " + quoted);
  }
  std::string text;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text += quoted[i];
      continue;
    }
    switch (quoted[++i]) {
    case 'n':
      text += '\n';
      break;
    case 't':
      text += '\t';
      break;
    default:
      text += quoted[i];
    }
  }
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Empty text gives no pieces, and a trailing separator adds none.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      pieces.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return pieces;
}

} // namespace ijvm::test
