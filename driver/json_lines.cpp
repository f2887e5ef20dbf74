#include "driver/json_lines.hpp"

#include "instructions/instruction.hpp"
#include "listing/fields.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace ijvm {

namespace {

// The hexadecimal digits of `bytes`, two each, lower case.
std::string hexDigits(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    digits += kHex[byte >> 4];
    digits += kHex[byte & 0xF];
  }
  return digits;
}

} // namespace

void writeJsonLine(std::ostream& out, const DecodeRecord& record, const LineText& line,
                   bool labelled) {
  printText(out, "{\"offset\":" + std::to_string(record.offset) +
                     ",\"length\":" + std::to_string(line.length()) + ",\"bytes\":\"");
  line.forEachRun([&out](std::string_view, std::string_view bytes, std::uint64_t repeat) {
    printRepeated(out, hexDigits(bytes), repeat);
  });
  // A line of WIDE fields that the input ends after has no instruction of its own.
  const bool unknown = record.entry != nullptr && record.entry->mnemonic.empty();
  std::string rest = "\",\"mnemonic\":";
  rest += record.entry == nullptr || unknown ? "null" : "\"" + record.entry->mnemonic + "\"";
  rest += ",\"wide\":" + std::to_string(record.wideFields) + ",\"operands\":[";
  for (int i = 0; i < record.operandCount; ++i) {
    rest += (i > 0 ? "," : "") + std::to_string(record.operands[i].value);
  }
  rest += "],\"target\":";
  rest += record.target ? std::to_string(*record.target) : "null";
  rest += ",\"label\":";
  rest += labelled ? "\"L" + std::to_string(record.offset) + "\"" : "null";
  if (unknown) {
    rest += ",\"unknown\":true";
  }
  if (record.cutShort) {
    rest += ",\"truncated\":true";
  }
  rest += "}\n";
  printText(out, rest);
  out.flush();
}

} // namespace ijvm
