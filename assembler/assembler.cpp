#include "assembler/assembler.hpp"

#include "assembler/token_line.hpp"
#include "driver/instruction_table.hpp"
#include "instructions/catalogue.hpp"

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <sstream>

namespace ijvm {

namespace {

// Collects what is written to standard error while it lives: the instructions' reports.
class ReportCapture {
public:
  ReportCapture() : original_(std::cerr.rdbuf(reports_.rdbuf())) {}
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  ~ReportCapture() { std::cerr.rdbuf(original_); }

  std::string text() const { return reports_.str(); }

private:
  std::ostringstream reports_;
  std::streambuf* original_;
};

class LineAssembler {
public:
  LineAssembler(const std::string& sourceName, Assembly& assembly)
      : sourceName_(sourceName), assembly_(assembly) {}

  void assembleLine(const std::string& line, std::uint64_t lineNumber) {
    lineNumber_ = lineNumber;
    if (line.find('\0') != std::string::npos) {
      addError("line contains a NUL byte");
      return;
    }
    std::vector<std::string> tokens = tokenizeLine(line);
    std::size_t first = 0;
    while (first < tokens.size()) {
      const Instruction* accepted = encodeTokens(tokens, first);
      if (accepted == nullptr || dynamic_cast<const Wide*>(accepted) == nullptr) {
        return;
      }
      ++first;
    }
  }

private:
  // Encodes tokens[first..] as one token line; returns the entry that accepted it, or null.
  const Instruction* encodeTokens(std::vector<std::string>& tokens, std::size_t first) {
    std::vector<char*> argv;
    for (std::size_t i = first; i < tokens.size(); ++i) {
      argv.push_back(tokens[i].data());
    }
    Instruction* instruction = findByMnemonic(argv[0]);
    if (instruction == nullptr) {
      addError("no table entry accepts '" + tokens[first] + "'");
      return nullptr;
    }
    std::ostringstream out;
    std::string reports;
    {
      const ReportCapture capture;
      instruction->encode(out, static_cast<int>(argv.size()), argv.data());
      reports = capture.text();
    }
    addReports(reports);
    const std::string bytes = out.str();
    // An accepted line writes at least its opcode; a rejected one writes nothing.
    if (bytes.empty()) {
      return nullptr;
    }
    if (dynamic_cast<const Wide*>(instruction) == nullptr && !operandsAreDecimal(tokens, first)) {
      return nullptr;
    }
    assembly_.bytes += bytes;
    return instruction;
  }

  bool operandsAreDecimal(const std::vector<std::string>& tokens, std::size_t first) {
    bool allDecimal = true;
    for (std::size_t i = first + 1; i < tokens.size(); ++i) {
      if (!isDecimalInteger(tokens[i])) {
        addError("operand '" + tokens[i] + "' is not a decimal integer");
        allDecimal = false;
      }
    }
    return allDecimal;
  }

  void addReports(const std::string& reports) {
    std::size_t start = 0;
    while (start < reports.size()) {
      std::size_t end = reports.find('\n', start);
      if (end == std::string::npos) {
        end = reports.size();
      }
      addError(reports.substr(start, end - start));
      start = end + 1;
    }
  }

  void addError(const std::string& message) {
    assembly_.errors.push_back(sourceName_ + ":" + std::to_string(lineNumber_) + ": " + message);
  }

  const std::string& sourceName_;
  Assembly& assembly_;
  std::uint64_t lineNumber_ = 0;
};

} // namespace

Assembly assemble(std::istream& source, const std::string& sourceName) {
  Assembly assembly;
  LineAssembler lines(sourceName, assembly);
  setWide(false);
  std::string line;
  std::uint64_t lineNumber = 0; // wide enough for any file
  errno = 0;
  while (std::getline(source, line)) {
    lines.assembleLine(line, ++lineNumber);
    errno = 0;
  }
  if (source.bad()) {
    assembly.readError = errno != 0 ? errno : EIO;
  }
  if (!assembly.errors.empty() || assembly.readError != 0) {
    assembly.bytes.clear();
  }
  return assembly;
}

} // namespace ijvm
