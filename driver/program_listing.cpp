/*
 * Turns a parsed program into a listing that shows names in place of numbers. withProgramInput
 * reads the input whole, then either passes raw bytes to the plain code lister or parses them as a
 * program file. listProgram builds ProgramNames once and walks the pool in order. For each method
 * it builds a MethodNames, which borrows the ProgramNames tables and the Method, and lists that
 * method's code slice as an input of its own. Because MethodNames holds references to the Program
 * and ProgramNames, both must outlive it.
 */
#include "driver/program_listing.hpp"

#include "decode/decode_loop.hpp"
#include "driver/control_flow_graph.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

namespace ijvm {

// Methods are named first, so the last loop can tell a constant by its empty methods entry; every
// other entry gets a constant name.
ProgramNames::ProgramNames(const Program& program)
    : names(program.pool.size()), constants(program.pool.size()), methods(program.pool.size()),
      methodCode(program.pool.size(), 0) {
  std::size_t parameters = 0;
  std::size_t variables = 0;
  for (std::size_t method = 0; method < program.methods.size(); ++method) {
    const Method& code = program.methods[method];
    const std::size_t index = code.poolIndex;
    names[index] = methodName(program, method);
    methods[index] = names[index];
    methodCode[index] = code.codeBegin();
    // The maxima size the default-name tables for the widest method; a method with 2 parameters
    // and 3 locals needs parameter names 0..1 and local names 0..4, because locals are numbered
    // after the parameters.
    parameters = std::max<std::size_t>(parameters, code.parameterCount);
    variables =
        std::max<std::size_t>(variables, std::size_t{code.parameterCount} + code.localCount);
  }
  for (std::size_t index = 0; index < parameters; ++index) {
    defaultParameters.push_back(defaultParameterName(index));
  }
  for (std::size_t index = 0; index < variables; ++index) {
    defaultLocals.push_back(defaultLocalName(index));
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (methods[index].empty()) {
      names[index] = constantName(program, index);
      constants[index] = names[index];
    }
  }
}

MethodNames::MethodNames(const Program& program, const ProgramNames& names, std::size_t method)
    : programNames_(names), method_(program.methods[method]), codeBegin_(method_.codeBegin()) {
  // storedLabels relies on these labels being sorted by offset, so comparing with the last kept
  // offset is enough to keep each offset once when several names share it; offsets are kept
  // relative to the first code byte.
  for (const NamedLabel& label : method_.labels) {
    const std::uint64_t offset = label.offset - codeBegin_;
    if (labelOffsets_.empty() || labelOffsets_.back() != offset) {
      labelOffsets_.push_back(offset);
    }
  }
  const std::size_t variables = std::size_t{method_.parameterCount} + method_.localCount;
  variables_.resize(variables);
  // Slot 0, the object reference, stays empty. Any other slot takes its stored name, else the
  // default parameter name below parameterCount, else the default local name at the same index.
  // ProgramNames sized those tables by the largest counts, so each index here is in range.
  for (std::size_t local = 1; local < variables; ++local) {
    const std::string_view stored = storedVariableName(method_, local);
    variables_[local] = !stored.empty()                  ? stored
                        : local < method_.parameterCount ? names.defaultParameters[local]
                                                         : names.defaultLocals[local];
  }
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Variables)] = variables_;
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Constants)] = programNames_.constants;
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Methods)] = programNames_.methods;
}

std::string_view MethodNames::labelName(std::uint64_t target) const {
  const auto [first, last] = storedLabels(target);
  if (first != last) {
    return first->name;
  }
  // The made-up name, L and the method-area offset, as defaultLabelName makes it.
  madeLabel_[0] = 'L';
  // The buffer fits 'L' plus the at most 20 digits of a 64-bit offset; for example, target 5 with
  // code beginning at 100 yields L105. The view points into madeLabel_, so the next made-up name
  // overwrites it.
  const char* const end = std::to_chars(madeLabel_.data() + 1,
                                        madeLabel_.data() + madeLabel_.size(), target + codeBegin_)
                              .ptr;
  return {madeLabel_.data(), static_cast<std::size_t>(end - madeLabel_.data())};
}

std::pair<MethodNames::Labels, MethodNames::Labels>
MethodNames::storedLabels(std::uint64_t offset) const {
  // Labels store method-area offsets, so the relative offset is shifted before the equal-range
  // search; upper_bound starts at first, since nothing before it can match.
  offset += codeBegin_;
  const Labels first = std::lower_bound(
      method_.labels.begin(), method_.labels.end(), offset,
      [](const NamedLabel& label, std::uint64_t wanted) { return label.offset < wanted; });
  const Labels last = std::upper_bound(
      first, method_.labels.end(), offset,
      [](std::uint64_t wanted, const NamedLabel& label) { return wanted < label.offset; });
  return {first, last};
}

bool MethodBranchLabels::printLabel(std::int64_t target) {
  // A negative target, or one outside the labelled set, prints nothing and returns false.
  if (target < 0 || !labelled_.contains(static_cast<std::uint64_t>(target))) {
    return false;
  }
  printNameField(std::cout, names_.labelName(static_cast<std::uint64_t>(target)), kS16FieldWidth);
  return true;
}

namespace {

// Writes one directive line, flush left.
void writeDirective(std::string_view text) {
  printText(std::cout, text);
  endLine(std::cout);
}

// The `.const` line of a constant.
void writeConstant(std::string_view name, std::int32_t value) {
  printText(std::cout, ".const ");
  printText(std::cout, name);
  // The buffer begins with the separating space, and 16 bytes hold it plus an int32's at most 11
  // characters; name X with value -5 gives ".const X -5".
  std::array<char, 16> number{' '};
  const char* const end =
      std::to_chars(number.data() + 1, number.data() + number.size(), value).ptr;
  writeDirective({number.data(), static_cast<std::size_t>(end - number.data())});
}

// Writes `names` separated by commas.
void writeJoined(std::span<const std::string_view> names) {
  for (std::size_t name = 0; name < names.size(); ++name) {
    if (name > 0) {
      printText(std::cout, ", ");
    }
    printText(std::cout, names[name]);
  }
}

// The `.method` line of the method of `names`, and its `.local` line when it has locals.
void writeMethodHeader(const MethodNames& names) {
  printText(std::cout, ".method ");
  printText(std::cout, names.name());
  printText(std::cout, "(");
  writeJoined(names.parameterNames());
  writeDirective(")");
  if (!names.localNames().empty()) {
    printText(std::cout, ".local ");
    writeJoined(names.localNames());
    endLine(std::cout);
  }
}

// Lists the code of `program.methods[index]`, whose names are `names`, as `options` asks: as an
// input of its own, offsets counted from its first code byte.
DisassemblyOutcome listMethodCode(const Program& program, std::size_t index,
                                  const MethodNames& names, const ListingOptions& options) {
  const Method& method = program.methods[index];
  // The slice runs from the first code byte to the method's end, so the lister counts offsets from
  // 0 and keeps per-offset state for this method alone.
  InputBuffer code(std::string_view(program.methodArea)
                       .substr(method.codeBegin(), method.end - method.codeBegin()));
  ListingOptions methodOptions = options;
  methodOptions.method = &names;
  DisassemblyOutcome outcome = listCode(code, methodOptions);
  // When the code runs out mid-instruction, the method name becomes the detail, so the outcome
  // tells which method was cut short.
  if (outcome.status == DisassemblyStatus::InputCutShort ||
      outcome.status == DisassemblyStatus::InputEndsAfterWide) {
    outcome.detail = names.name();
  }
  return outcome;
}

// Reads the rest of `input` straight into memory that `kept` then holds, sized for what the input
// is expected to hold, and returns the bytes read.
std::string_view readWhole(InputBuffer& input, std::unique_ptr<char[]>& kept) {
  // One more than expected, so that the read that finds the end needs no more room.
  std::size_t room = static_cast<std::size_t>(input.expectedSize()) + 1;
  // Left uninitialised, as make_unique_for_overwrite would (the WebAssembly build's library
  // lacks it): every byte handed out is read first.
  kept.reset(new char[room]);
  // Reads until sgetn returns no more bytes. A full buffer grows to twice its room plus 65536 and
  // is copied over: 100 expected bytes give room 101, and reading a 101st byte grows it to 65738.
  // The returned view lives only as long as kept holds this buffer.
  std::size_t size = 0;
  for (std::streamsize got = 0;
       (got = input.sgetn(kept.get() + size, static_cast<std::streamsize>(room - size))) > 0;) {
    size += static_cast<std::size_t>(got);
    if (size == room) {
      room = 2 * room + (1 << 16);
      std::unique_ptr<char[]> larger(new char[room]);
      std::memcpy(larger.get(), kept.get(), size);
      kept = std::move(larger);
    }
  }
  return {kept.get(), size};
}

} // namespace

bool mayStartProgram(InputBuffer& input) {
  // sgetc fills the buffer without consuming a byte. The buffered bytes, cut to the magic's
  // length, must be a prefix of it, so a short buffer matching the magic's start counts, while an
  // empty buffer does not.
  input.sgetc();
  const std::string_view start = input.buffered();
  return !start.empty() && kProgramMagic.starts_with(start.substr(0, kProgramMagic.size()));
}

DisassemblyOutcome
withProgramInput(InputBuffer& input, const std::function<DisassemblyOutcome(InputBuffer&)>& rawUse,
                 const std::function<DisassemblyOutcome(const Program&)>& programUse) {
  return failingOnExhaustedMemory([&] {
    // kept lives inside the lambda, so the bytes stay valid through rawUse and programUse; a read
    // error is reported before the bytes are examined.
    std::unique_ptr<char[]> kept;
    const std::string_view bytes = readWhole(input, kept);
    if (const int error = input.readError(); error != 0) {
      return inputFailure(error);
    }
    if (!hasProgramMagic(bytes)) {
      InputBuffer raw(bytes);
      return rawUse(raw);
    }
    const std::variant<Program, ProgramFileError> read = readProgramFile(bytes);
    if (const auto* const fault = std::get_if<ProgramFileError>(&read)) {
      DisassemblyOutcome outcome{DisassemblyStatus::ProgramMalformed, 0, nullptr};
      outcome.detail = "offset " + std::to_string(fault->offset) + ": " + fault->what;
      return outcome;
    }
    return programUse(std::get<Program>(read));
  });
}

DisassemblyOutcome listProgramInput(InputBuffer& input, const ListingOptions& options) {
  return withProgramInput(
      input, [&](InputBuffer& raw) { return listCode(raw, options); },
      [&](const Program& program) { return listProgram(program, options); });
}

DisassemblyOutcome listProgram(const Program& program, const ListingOptions& options) {
  const ProgramNames names(program);
  // JSON and the graph get no directive lines; in graph mode ControlFlowGraph writes the opening
  // and closing around the listing.
  const bool graphed = options.controlFlowGraph;
  const bool directives = options.format != ListingFormat::Json && !graphed;
  std::string callEdges;
  KeptDecoding kept;
  ListingOptions codeOptions = options;
  codeOptions.kept = &kept;
  if (graphed) {
    // Call edges gather here while methods are listed, and are written only after the last method,
    // just before the closing.
    codeOptions.callEdges = &callEdges;
    ControlFlowGraph::writeOpening(std::cout);
  }
  bool started = false;     // whether a block was written
  bool inConstants = false; // whether the last block is a run of constants
  // Writes a blank line before every block except the first. Consecutive constants share one
  // block, and a method ends the run, so a constant after a method starts a new block.
  const auto startBlock = [&] {
    if (started) {
      writeDirective("");
    }
    started = true;
  };
  for (std::size_t index = 0; index < program.pool.size(); ++index) {
    if (names.methods[index].empty()) {
      if (directives) {
        if (!inConstants) {
          startBlock();
          inConstants = true;
        }
        writeConstant(names.names[index], program.pool[index]);
      }
    } else {
      inConstants = false;
      const std::size_t method = *methodOfPoolEntry(program, index);
      const MethodNames methodNames(program, names, method);
      if (directives) {
        startBlock();
        writeMethodHeader(methodNames);
      }
      // The first method that does not complete stops the whole listing, and its outcome is
      // returned as it is; in graph mode the closing is then never written.
      if (DisassemblyOutcome outcome = listMethodCode(program, method, methodNames, codeOptions);
          outcome.status != DisassemblyStatus::Complete) {
        return outcome;
      }
      if (directives) {
        writeDirective(".end");
      }
    }
    // The stream is checked after each pool entry, so an output failure stops the walk early.
    if (!std::cout) {
      return outputFailure();
    }
  }
  if (graphed) {
    printText(std::cout, callEdges);
    ControlFlowGraph::writeClosing(std::cout);
  }
  // errno is cleared first, so any value it holds afterwards comes from the flush.
  errno = 0;
  return std::cout.flush() ? DisassemblyOutcome{} : outputFailure();
}

} // namespace ijvm
