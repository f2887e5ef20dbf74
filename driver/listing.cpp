#include "driver/disassembler.hpp"

#include "decode/decode_loop.hpp"
#include "decode/reread_input.hpp"
#include "driver/decorated_lines.hpp"
#include "driver/json_lines.hpp"
#include "driver/label_survey.hpp"
#include "driver/program_listing.hpp"
#include "io/offset_set.hpp"
#include "listing/fields.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>

namespace ijvm {

namespace {

// What the decode loop does around the instructions of a plain listing: nothing.
struct PlainLines : DecodesEverything {
  static constexpr bool kFollowsLines = false;
  static constexpr bool kWritesListing = true;
  const InputBuffer* input = nullptr;

  void startInstruction() {}
  void startLine() {}
  void finish() {}
  int readError() const { return input != nullptr ? input->readError() : 0; }
  bool outputFailed() const { return !std::cout; }
  bool flushOutput() { return static_cast<bool>(std::cout.flush()); }
};

// Writes what the options add to the listing: label lines and address fields, and the labels
// in place of branch operands.
class Annotation final : public BranchLabels, public DecodesEverything {
public:
  static constexpr bool kFollowsLines = true;
  static constexpr bool kWritesListing = true;

  Annotation(const InputBuffer& input, bool addresses, const OffsetSet* labelled,
             const MethodNames* method = nullptr, OpcodeClaims* keptClaims = nullptr)
      : input_(input), addresses_(addresses), labelled_(labelled), method_(method),
        keptClaims_(keptClaims), base_(method != nullptr ? method->codeBegin() : 0),
        nextLabel_(labelled != nullptr ? labelled->next(0) : UINT64_MAX) {
    context.labels = this;
    context.names = method != nullptr ? &method->operandNames() : nullptr;
  }

  void startInstruction() { context.opcodeOffset = input_.offset(); }
  void startDecode(unsigned char byte) { context.opcode = byte; }

  // The address field is written on every line: inlined here whoever else calls its printer.
  [[gnu::flatten]] void startLine() {
    const std::uint64_t opcodeOffset = context.opcodeOffset;
    // Lines start further on each time, so the labels are met in order.
    if (opcodeOffset >= nextLabel_) [[unlikely]] {
      if (opcodeOffset == nextLabel_) {
        writeLabelLines(opcodeOffset);
      }
      nextLabel_ = labelled_->next(opcodeOffset + 1);
    }
    if (addresses_) {
      printAddressField(std::cout, base_ + opcodeOffset);
    }
  }

  void finish() {
    const std::uint64_t end = input_.offset();
    if (labelled_ != nullptr && labelled_->contains(end)) {
      writeLabelLines(end);
    }
  }

  int readError() const { return input_.readError(); }
  bool outputFailed() const { return !std::cout; }
  bool flushOutput() { return static_cast<bool>(std::cout.flush()); }
  OpcodeClaims& claims() { return keptClaims_ != nullptr ? *keptClaims_ : ownClaims_.emplace(); }

  bool printLabel(std::int64_t target) override {
    if (labelled_ == nullptr || target < 0 ||
        !labelled_->contains(static_cast<std::uint64_t>(target))) {
      return false;
    }
    printLabelField(std::cout, static_cast<std::uint64_t>(target));
    return true;
  }

  DecodeContext context;

private:
  void writeLabelLines(std::uint64_t offset) {
    if (method_ != nullptr) [[unlikely]] {
      writeMethodLabelLines(offset);
      return;
    }
    printLabelDefinition(std::cout, offset);
    endLine(std::cout);
  }

  // Kept out of the loop that lists a method body.
  [[gnu::noinline]] void writeMethodLabelLines(std::uint64_t offset) {
    method_->writeLabelLines(std::cout, offset, [](std::ostream&, bool) {});
  }

  const InputBuffer& input_;
  bool addresses_;
  const OffsetSet* labelled_;
  const MethodNames* method_;
  OpcodeClaims* keptClaims_;                ///< kept from the passes before, or null
  std::optional<OpcodeClaims> ownClaims_{}; ///< otherwise
  std::uint64_t base_;      ///< what an offset shown adds: where a method's code starts
  std::uint64_t nextLabel_; ///< the first labelled offset not yet passed
};

DisassemblyOutcome listWithLabels(InputBuffer& input, const ListingOptions& options) {
  OffsetSet labelled;
  SurveyExtras extras;
  extras.kept = options.kept;
  if (options.method != nullptr) {
    extras.named = options.method->labelOffsets();
  }
  if (const DisassemblyOutcome surveyed = surveyLabels(input, labelled, &extras);
      surveyed.status != DisassemblyStatus::Complete) {
    return surveyed;
  }
  Annotation annotation(input, options.addresses, &labelled, options.method,
                        options.kept != nullptr ? &options.kept->claims : nullptr);
  std::optional<MethodBranchLabels> named;
  if (options.method != nullptr) {
    annotation.context.labels = &named.emplace(labelled, *options.method);
  }
  std::optional<std::istream> own;
  std::istream& in =
      options.kept != nullptr ? options.kept->streamOver(input) : own.emplace(&input);
  const ScopedDecodeContext installed(in, annotation.context);
  return decodeAll(in, annotation);
}

// True when standard output is the input file with input left to read: a listing is always
// longer than what it lists, so it would catch up with the unread input and list itself
// without end. (cat refuses the same, though a plain copy can work in place where this cannot.)
bool feedsItself(int fd) {
  // With standard output closed, the input itself may have been given descriptor 1.
  if (fd == STDOUT_FILENO) {
    return false;
  }
  struct stat input {};
  struct stat output {};
  if (::fstat(fd, &input) != 0 || ::fstat(STDOUT_FILENO, &output) != 0 ||
      !S_ISREG(output.st_mode) || input.st_dev != output.st_dev || input.st_ino != output.st_ino) {
    return false;
  }
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  return position >= 0 && position < input.st_size;
}

DisassemblyOutcome disassembleDescriptor(int fd, const ListingOptions& options) {
  if (feedsItself(fd)) {
    return {DisassemblyStatus::InputIsOutput, 0, nullptr};
  }
  const InputUse list = [&](InputBuffer& input) { return disassemble(input, options); };
  if (options.labels || options.format == ListingFormat::Json || options.jumps ||
      options.controlFlowGraph) {
    return rereadDescriptor(fd, list);
  }
  InputBuffer input(fd);
  return list(input);
}

} // namespace

DisassemblyOutcome disassemble(std::istream& in) {
  PlainLines plain;
  return decodeAll(in, plain);
}

DisassemblyOutcome listCode(InputBuffer& input, const ListingOptions& options) {
  return failingOnExhaustedMemory([&] {
    // The graph takes the place of every other way of listing.
    if (options.format == ListingFormat::Json && !options.controlFlowGraph) {
      return listJson(input, options.method);
    }
    if (options.bytes || options.jumps || options.controlFlowGraph) {
      return listDecorated(input, options);
    }
    if (options.labels || options.method != nullptr) {
      return listWithLabels(input, options);
    }
    std::istream in(&input);
    if (options.addresses) {
      Annotation annotation(input, true, nullptr);
      const ScopedDecodeContext installed(in, annotation.context);
      return decodeAll(in, annotation);
    }
    PlainLines plain{{}, &input};
    return decodeAll(in, plain);
  });
}

DisassemblyOutcome disassemble(InputBuffer& input, const ListingOptions& options) {
  const bool classFile = startsLikeClassFile(input);
  if (!options.raw && mayStartProgram(input)) {
    return listProgramInput(input, options);
  }
  DisassemblyOutcome outcome = listCode(input, options);
  outcome.looksLikeClassFile = classFile;
  return outcome;
}

DisassemblyOutcome disassembleFile(const char* path, const ListingOptions& options) {
  return withFile(path, [&](int fd) { return disassembleDescriptor(fd, options); });
}

DisassemblyOutcome disassembleStandardInput(const ListingOptions& options) {
  return disassembleDescriptor(STDIN_FILENO, options);
}

} // namespace ijvm
