#include "driver/program_listing.hpp"

#include "driver/control_flow_graph.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <string>
#include <variant>

namespace ijvm {

PoolNames::PoolNames(const Program& program)
    : names(program.pool.size()), constants(program.pool.size()), methods(program.pool.size()),
      methodCode(program.pool.size(), 0) {
  for (std::size_t method = 0; method < program.methods.size(); ++method) {
    const std::size_t index = program.methods[method].poolIndex;
    names[index] = methodName(program, method);
    methods[index] = names[index];
    methodCode[index] = program.methods[method].codeBegin();
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (methods[index].empty()) {
      names[index] = constantName(program, index);
      constants[index] = names[index];
    }
  }
}

MethodNames::MethodNames(const Program& program, const PoolNames& pool, std::size_t method)
    : pool_(pool), method_(program.methods[method]), codeBegin_(method_.codeBegin()) {
  for (const NamedLabel& label : method_.labels) {
    const std::uint64_t offset = label.offset - codeBegin_;
    if (labelOffsets_.empty() || labelOffsets_.back() != offset) {
      labelOffsets_.push_back(offset);
    }
  }
  const std::size_t variables = std::size_t{method_.parameterCount} + method_.localCount;
  variables_.reserve(variables);
  variables_.emplace_back();
  for (std::size_t local = 1; local < variables; ++local) {
    variables_.push_back(variableName(method_, local));
  }
  variableViews_.assign(variables_.begin(), variables_.end());
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Variables)] = variableViews_;
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Constants)] = pool_.constants;
  operandNames_.tables[static_cast<std::size_t>(IndexedNames::Methods)] = pool_.methods;
}

std::string_view MethodNames::labelName(std::uint64_t target) const {
  const auto [first, last] = storedLabels(target);
  if (first != last) {
    return first->name;
  }
  // The made-up name, L and the method-area offset, as defaultLabelName makes it.
  madeLabel_[0] = 'L';
  const char* const end = std::to_chars(madeLabel_.data() + 1,
                                        madeLabel_.data() + madeLabel_.size(), target + codeBegin_)
                              .ptr;
  return {madeLabel_.data(), static_cast<std::size_t>(end - madeLabel_.data())};
}

std::pair<MethodNames::Labels, MethodNames::Labels>
MethodNames::storedLabels(std::uint64_t offset) const {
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
  if (target < 0 || !labelled_.contains(static_cast<std::uint64_t>(target))) {
    return false;
  }
  printNameField(std::cout, names_.labelName(static_cast<std::uint64_t>(target)), kS16FieldWidth);
  return true;
}

namespace {

// Writes one directive line, flush left.
void writeDirective(const std::string& text) {
  printText(std::cout, text);
  endLine(std::cout);
}

std::string joined(std::span<const std::string> names) {
  std::string text;
  for (const std::string& name : names) {
    text += text.empty() ? "" : ", ";
    text += name;
  }
  return text;
}

// The `.method` line of the method of `names`, and its `.local` line when it has locals.
void writeMethodHeader(const MethodNames& names) {
  writeDirective(".method " + std::string(names.name()) + "(" + joined(names.parameterNames()) +
                 ")");
  if (!names.localNames().empty()) {
    writeDirective(".local " + joined(names.localNames()));
  }
}

// Lists the code of `program.methods[index]`, whose names are `names`, as `options` asks: as an
// input of its own, offsets counted from its first code byte.
DisassemblyOutcome listMethodCode(const Program& program, std::size_t index,
                                  const MethodNames& names, const ListingOptions& options) {
  const Method& method = program.methods[index];
  InputBuffer code(std::string_view(program.methodArea)
                       .substr(method.codeBegin(), method.end - method.codeBegin()));
  ListingOptions methodOptions = options;
  methodOptions.method = &names;
  DisassemblyOutcome outcome = listCode(code, methodOptions);
  if (outcome.status == DisassemblyStatus::InputCutShort ||
      outcome.status == DisassemblyStatus::InputEndsAfterWide) {
    outcome.detail = names.name();
  }
  return outcome;
}

} // namespace

bool mayStartProgram(InputBuffer& input) {
  input.sgetc();
  const std::string_view start = input.buffered();
  return !start.empty() && kProgramMagic.starts_with(start.substr(0, kProgramMagic.size()));
}

DisassemblyOutcome
withProgramInput(InputBuffer& input, const std::function<DisassemblyOutcome(InputBuffer&)>& rawUse,
                 const std::function<DisassemblyOutcome(const Program&)>& programUse) {
  return failingOnExhaustedMemory([&] {
    std::string bytes;
    char chunk[1 << 16];
    for (std::streamsize got = 0; (got = input.sgetn(chunk, sizeof chunk)) > 0;) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (const int error = input.readError(); error != 0) {
      return inputFailure(error);
    }
    if (!hasProgramMagic(bytes)) {
      InputBuffer kept(bytes);
      return rawUse(kept);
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
  const PoolNames pool(program);
  const bool graphed = options.controlFlowGraph;
  const bool directives = options.format != ListingFormat::Json && !graphed;
  std::string callEdges;
  ListingOptions codeOptions = options;
  if (graphed) {
    codeOptions.callEdges = &callEdges;
    ControlFlowGraph::writeOpening(std::cout);
  }
  bool started = false;     // whether a block was written
  bool inConstants = false; // whether the last block is a run of constants
  const auto startBlock = [&] {
    if (started) {
      writeDirective("");
    }
    started = true;
  };
  for (std::size_t index = 0; index < program.pool.size(); ++index) {
    if (pool.methods[index].empty()) {
      if (directives) {
        if (!inConstants) {
          startBlock();
          inConstants = true;
        }
        writeDirective(".const " + pool.names[index] + " " + std::to_string(program.pool[index]));
      }
    } else {
      inConstants = false;
      const std::size_t method = *methodOfPoolEntry(program, index);
      const MethodNames names(program, pool, method);
      if (directives) {
        startBlock();
        writeMethodHeader(names);
      }
      if (DisassemblyOutcome outcome = listMethodCode(program, method, names, codeOptions);
          outcome.status != DisassemblyStatus::Complete) {
        return outcome;
      }
      if (directives) {
        writeDirective(".end");
      }
    }
    if (!std::cout) {
      return outputFailure();
    }
  }
  if (graphed) {
    printText(std::cout, callEdges);
    ControlFlowGraph::writeClosing(std::cout);
  }
  errno = 0;
  return std::cout.flush() ? DisassemblyOutcome{} : outputFailure();
}

} // namespace ijvm
