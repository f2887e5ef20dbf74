/*
 * Interprets IJVM bytecode and returns the entry method's value, or a fault that names the offset.
 * The code is either a bare method body with a fixed block of locals, or a program's method area
 * with its constant pool and methods. run picks a traced or an untraced instantiation of execute.
 * Its single loop fetches the opcode at pc, checks operands, stack depth and jump targets through
 * macros, and updates registers held in plain locals. All frames share one growable word vector,
 * each frame's locals sitting just below its operands. A call saves the caller's registers in a
 * CallerFrame, which IRETURN restores.
 */
#include "machine/machine.hpp"

#include "listing/fields.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

namespace ijvm {
namespace {

// Opcode values as they appear in the byte stream; any byte not listed here reaches the
// interpreter's default case and faults as an unknown opcode.
enum Opcode : std::uint8_t {
  kNop = 0x00,
  kBipush = 0x10,
  kLdcW = 0x13,
  kIload = 0x15,
  kIstore = 0x36,
  kPop = 0x57,
  kDup = 0x59,
  kSwap = 0x5F,
  kIadd = 0x60,
  kIsub = 0x64,
  kIand = 0x7E,
  kIor = 0x80,
  kIinc = 0x84,
  kIfeq = 0x99,
  kIflt = 0x9B,
  kIfIcmpeq = 0x9F,
  kGoto = 0xA7,
  kIreturn = 0xAC,
  kInvokevirtual = 0xB6,
  kWide = 0xC4,
};

// Display name of an opcode, or null for a byte not in Opcode; the empty-stack fault text and
// instructionText both build a std::string from this result.
const char* mnemonicOf(std::uint8_t opcode) {
  switch (opcode) {
  case kNop:
    return "NOP";
  case kBipush:
    return "BIPUSH";
  case kLdcW:
    return "LDC_W";
  case kIload:
    return "ILOAD";
  case kIstore:
    return "ISTORE";
  case kPop:
    return "POP";
  case kDup:
    return "DUP";
  case kSwap:
    return "SWAP";
  case kIadd:
    return "IADD";
  case kIsub:
    return "ISUB";
  case kIand:
    return "IAND";
  case kIor:
    return "IOR";
  case kIinc:
    return "IINC";
  case kIfeq:
    return "IFEQ";
  case kIflt:
    return "IFLT";
  case kIfIcmpeq:
    return "IF_ICMPEQ";
  case kGoto:
    return "GOTO";
  case kIreturn:
    return "IRETURN";
  case kInvokevirtual:
    return "INVOKEVIRTUAL";
  case kWide:
    return "WIDE";
  default:
    return nullptr;
  }
}

// The bytes that follow the opcode; a local index takes two after WIDE.
std::uint32_t operandLength(std::uint8_t opcode, bool wideIndex) {
  switch (opcode) {
  case kBipush:
    return 1;
  case kIload:
  case kIstore:
    return wideIndex ? 2 : 1;
  case kLdcW:
  case kIinc:
  case kIfeq:
  case kIflt:
  case kIfIcmpeq:
  case kGoto:
  case kInvokevirtual:
    return 2;
  default:
    return 0;
  }
}

// Reads a big-endian 16-bit operand: bytes 0x01 0x02 give 258. Signed operands are cast to
// std::int16_t by the caller, so 0xFF 0xFB becomes -5.
std::uint16_t u16At(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// Adds through unsigned arithmetic so that overflow wraps instead of being undefined: 2147483647 +
// 1 gives -2147483648.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Subtracts through unsigned arithmetic for the same wrapping: -2147483648 - 1 gives 2147483647.
std::int32_t wrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// What the run executes: a raw body (no pool, no methods) or a program's method area.
struct Image {
  std::string_view code;
  // Null for a raw body; the loop tests it to choose raw-body or program behaviour, including
  // whether a fault carries a method index.
  const Program* program = nullptr;
};

// A caller's frame, kept while its callee runs.
struct CallerFrame {
  // Offset where the caller resumes, three bytes past its INVOKEVIRTUAL.
  std::uint32_t returnOffset;
  std::uint32_t codeBegin;
  std::uint32_t codeEnd;
  std::uint32_t localCount;
  std::size_t method;
  // Positions in the shared word vector of the caller's first local and of its first operand.
  std::size_t localsBase;
  std::size_t operandBase;
};

// Fault text shared by every path that would grow the stack past --max-stack.
std::string stackLimitText(std::uint64_t maxStackWords) {
  return "stack overflow: the stack limit of " + std::to_string(maxStackWords) +
         " words (--max-stack) is reached";
}

// Grows `words` to hold `needed` words, doubling it, but not past `limit`; its new data, or null
// when `needed` passes the limit.
[[gnu::noinline]] std::int32_t* growStack(std::vector<std::int32_t>& words, std::size_t needed,
                                          std::uint64_t limit) {
  // Past the limit the vector is left as it is, and the caller turns the null into a fault.
  if (needed > limit) {
    return nullptr;
  }
  // Grows to at least 4096 words and otherwise doubles, clamped to the limit. From 0 words, with
  // needed 10 and limit 1048576, the size becomes 4096; with limit 100 it becomes 100. Because
  // needed is at most limit here, the new size always holds needed.
  const std::size_t doubled = std::max<std::size_t>(words.size() * 2, 4096);
  words.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(needed, doubled), limit)));
  // Resizing may move the storage, so the caller reloads its cached pointer from this return
  // value.
  return words.data();
}

// The interpreter loop. Untraced, `Tracing` is false and every trace statement is compiled out.
template <bool Tracing>
RunOutcome execute(const Image& image, std::span<const std::int32_t> arguments,
                   const MachineLimits& limits, TraceSink* trace) {
  // Opcodes and operands are read as unsigned bytes. In a program this is the whole method area,
  // so every offset is a method-area offset.
  const auto* const code = reinterpret_cast<const std::uint8_t*>(image.code.data());
  const Program* const program = image.program;
  // A raw body has no pool: poolSize 0 makes LDC_W and INVOKEVIRTUAL fault before they touch pool
  // or program.
  const std::int32_t* const pool = program != nullptr ? program->pool.data() : nullptr;
  const std::size_t poolSize = program != nullptr ? program->pool.size() : 0;

  // Every frame's locals and operands, one after the other; grown by doubling up to the limit,
  // so that memory follows what the program uses.
  std::vector<std::int32_t> words;
  std::int32_t* s = nullptr; // words.data(), kept in a register between growths
  std::vector<CallerFrame> callers;
  // top is one past the highest used word; localsBase and operandBase mark where the current
  // frame's locals and its operand stack begin.
  std::size_t top = 0;
  std::size_t localsBase = 0;
  std::size_t operandBase = 0;
  // Locals the current frame may index, its parameters included.
  std::uint32_t localCount = 0;
  // The current method's code range: a taken branch must land inside it, and reaching codeEnd
  // faults.
  std::uint32_t codeBegin = 0;
  std::uint32_t codeEnd = 0;
  std::size_t method = 0;
  // pc is the next instruction to run; at is the one being executed, which every fault raised
  // inside a step reports.
  std::uint32_t pc = 0;
  std::uint32_t at = 0;
  [[maybe_unused]] std::uint32_t stepStart = 0;
  std::uint64_t steps = 0;
  const std::uint64_t maxSteps = limits.maxSteps;
  // Set by a WIDE prefix, and cleared only by ILOAD or ISTORE, which read it to take a two-byte
  // index.
  bool wide = false;
  [[maybe_unused]] bool wideIndex = false;
  [[maybe_unused]] std::size_t stepMethod = 0; // a call or return changes `method` before the trace
  [[maybe_unused]] std::optional<std::pair<std::uint32_t, std::int32_t>> changedLocal;

  // Words the vector holds; compared against top + count so that growStack runs only when the
  // stack outgrows it.
  std::size_t capacity = 0;

  // The hot state lives in locals that no lambda captures, so that it stays in registers; these
  // macros are the paths off the fast one.
#define IJVM_FAULT(offset, what)                                                                   \
  return MachineFault {                                                                            \
    (offset), program != nullptr ? std::optional<std::size_t>(method) : std::nullopt, (what)       \
  }
  // Makes room for `count` more words, or faults past the stack limit.
#define IJVM_RESERVE(count, offset)                                                                \
  if (top + (count) > capacity) [[unlikely]] {                                                     \
    s = growStack(words, top + (count), limits.maxStackWords);                                     \
    if (s == nullptr) {                                                                            \
      IJVM_FAULT(offset, stackLimitText(limits.maxStackWords));                                    \
    }                                                                                              \
    capacity = words.size();                                                                       \
  }
  // Enters method `index`, whose parameters are the top words of the stack.
#define IJVM_ENTER(index)                                                                          \
  {                                                                                                \
    const std::size_t enteredIndex = (index);                                                      \
    const Method& entered = program->methods[enteredIndex];                                        \
    std::fill_n(s + top, entered.localCount, 0);                                                   \
    localsBase = top - entered.parameterCount;                                                     \
    top += entered.localCount;                                                                     \
    operandBase = top;                                                                             \
    localCount = std::uint32_t{entered.parameterCount} + entered.localCount;                       \
    method = enteredIndex;                                                                         \
    codeBegin = entered.codeBegin();                                                               \
    codeEnd = entered.end;                                                                         \
    pc = codeBegin;                                                                                \
  }

  // A raw body gets a fixed frame of kRawBodyLocals locals, and its code spans the whole image.
  // Locals past the given arguments are zero, since the first resize value-initialises the new
  // words.
  if (program == nullptr) {
    IJVM_RESERVE(kRawBodyLocals, 0);
    std::copy(arguments.begin(), arguments.end(), s);
    top = kRawBodyLocals;
    operandBase = top;
    localCount = kRawBodyLocals;
    codeEnd = static_cast<std::uint32_t>(image.code.size());
  } else {
    // A program pushes an object reference of 0, then the arguments, as the entry method's
    // parameters. The reservation also covers the locals that IJVM_ENTER zero-fills, because
    // IJVM_ENTER never grows the stack itself.
    method = program->entry;
    const Method& entry = program->methods[method];
    IJVM_RESERVE(std::size_t{entry.parameterCount} + entry.localCount, entry.codeBegin());
    s[top++] = 0;
    for (const std::int32_t argument : arguments) {
      s[top++] = argument;
    }
    IJVM_ENTER(method);
  }
  // at starts equal to pc, so a fault for running past the end before any step reports the
  // starting offset.
  at = pc;

// Fetches the operands of the instruction at `at`, or faults when the code ends inside it.
#define IJVM_OPERANDS(count)                                                                       \
  if (codeEnd - at < 1 + (count)) [[unlikely]] {                                                   \
    IJVM_FAULT(at, "the instruction runs past the end of the code");                               \
  }
// Only the current frame's operands count, so an instruction can never pop its own locals or a
// caller's words.
#define IJVM_POPS(count)                                                                           \
  if (top - operandBase < (count)) [[unlikely]] {                                                  \
    IJVM_FAULT(at, std::string(mnemonicOf(code[at])) + " pops from an empty stack");               \
  }
#define IJVM_PUSHES(count) IJVM_RESERVE(count, at)
// Replaces the top two words with `value`, computed from s[top - 1] and s[top].
#define IJVM_COMBINE_TOP_TWO(value)                                                                \
  IJVM_POPS(2);                                                                                    \
  --top;                                                                                           \
  s[top - 1] = (value);                                                                            \
  pc = at + 1;
// The target is relative to the branch opcode and computed in 64 bits, so a negative result is
// caught rather than wrapping. IFEQ at 10 with operand 0xFF 0xFB goes to 5 when taken and to 13
// when not. An out-of-range target faults only when the branch is taken.
#define IJVM_BRANCH_IF(condition)                                                                  \
  {                                                                                                \
    const std::int64_t target =                                                                    \
        std::int64_t{at} + static_cast<std::int16_t>(u16At(code + at + 1));                        \
    if (!(condition)) {                                                                            \
      pc = at + 3;                                                                                 \
    } else if (target < codeBegin || target >= codeEnd) [[unlikely]] {                             \
      IJVM_FAULT(at, "branch to offset " + std::to_string(target) + ", outside the code");         \
    } else {                                                                                       \
      pc = static_cast<std::uint32_t>(target);                                                     \
    }                                                                                              \
  }

  // Each pass runs one step; the end-of-code check comes before the step is counted.
  for (;;) {
    if (pc >= codeEnd) [[unlikely]] {
      // Reports at, the last instruction executed, since pc itself lies outside the code.
      IJVM_FAULT(at, "execution runs past the end of the code");
    }
    // Checked before incrementing, so a limit of N allows exactly N steps and a limit of 0 faults
    // at once.
    if (steps == maxSteps) [[unlikely]] {
      IJVM_FAULT(pc, "the step limit of " + std::to_string(limits.maxSteps) +
                         " steps (--max-steps) is reached");
    }
    ++steps;
    if constexpr (Tracing) {
      stepStart = pc;
      stepMethod = method;
      wideIndex = false;
      changedLocal.reset();
    }
  // WIDE jumps back here with pc past the prefix. The prefixed instruction therefore runs within
  // the same step and is neither counted nor checked against the step limit again, while stepStart
  // still points at the WIDE.
  widened:
    at = pc;
    switch (code[at]) {
    case kNop:
      pc = at + 1;
      break;
    case kBipush:
      IJVM_OPERANDS(1);
      IJVM_PUSHES(1);
      // The operand byte is sign-extended: 0xFF pushes -1.
      s[top++] = static_cast<std::int8_t>(code[at + 1]);
      pc = at + 2;
      break;
    case kLdcW: {
      IJVM_OPERANDS(2);
      const std::uint16_t index = u16At(code + at + 1);
      // The fault text tells a missing pool (raw body or empty pool) apart from an index past the
      // pool's end.
      if (index >= poolSize) [[unlikely]] {
        IJVM_FAULT(at, poolSize == 0
                           ? "LDC_W " + std::to_string(index) + ": no constant pool"
                           : "LDC_W " + std::to_string(index) + ": the constant pool has " +
                                 std::to_string(poolSize) + " entries");
      }
      IJVM_PUSHES(1);
      s[top++] = pool[index];
      pc = at + 3;
      break;
    }
    case kIload:
    case kIstore: {
      // With a WIDE prefix the index takes two bytes, so a local up to 65535 can be named.
      const std::uint32_t length = wide ? 2 : 1;
      IJVM_OPERANDS(length);
      const std::uint32_t index = wide ? u16At(code + at + 1) : code[at + 1];
      if constexpr (Tracing) {
        wideIndex = wide;
      }
      wide = false;
      if (index >= localCount) [[unlikely]] {
        IJVM_FAULT(at, "local " + std::to_string(index) + " is beyond the frame's " +
                           std::to_string(localCount) + " locals");
      }
      // Both opcodes share the decoding. ILOAD copies a local onto the operand stack, and ISTORE
      // moves the top word into the local.
      if (code[at] == kIload) {
        IJVM_PUSHES(1);
        s[top] = s[localsBase + index];
        ++top;
      } else {
        IJVM_POPS(1);
        s[localsBase + index] = s[--top];
        if constexpr (Tracing) {
          changedLocal.emplace(index, s[localsBase + index]);
        }
      }
      pc = at + 1 + length;
      break;
    }
    case kPop:
      IJVM_POPS(1);
      --top;
      pc = at + 1;
      break;
    case kDup:
      IJVM_POPS(1);
      IJVM_PUSHES(1);
      s[top] = s[top - 1];
      ++top;
      pc = at + 1;
      break;
    case kSwap:
      IJVM_POPS(2);
      std::swap(s[top - 1], s[top - 2]);
      pc = at + 1;
      break;
    case kIadd:
      IJVM_COMBINE_TOP_TWO(wrappingAdd(s[top - 1], s[top]));
      break;
    case kIsub:
      // The deeper word is the left operand. With operands [7, 3] and top 2, top drops to 1 and
      // s[0] becomes 7 - 3 = 4.
      IJVM_COMBINE_TOP_TWO(wrappingSubtract(s[top - 1], s[top]));
      break;
    case kIand:
      IJVM_COMBINE_TOP_TWO(s[top - 1] & s[top]);
      break;
    case kIor:
      IJVM_COMBINE_TOP_TWO(s[top - 1] | s[top]);
      break;
    case kIinc: {
      IJVM_OPERANDS(2);
      // IINC's index is always a single byte and its increment a signed byte, so operands 0x05
      // 0xFF subtract 1 from local 5.
      const std::uint32_t index = code[at + 1];
      if (index >= localCount) [[unlikely]] {
        IJVM_FAULT(at, "local " + std::to_string(index) + " is beyond the frame's " +
                           std::to_string(localCount) + " locals");
      }
      std::int32_t& local = s[localsBase + index];
      local = wrappingAdd(local, static_cast<std::int8_t>(code[at + 2]));
      if constexpr (Tracing) {
        changedLocal.emplace(index, local);
      }
      pc = at + 3;
      break;
    }
    case kIfeq:
      IJVM_OPERANDS(2);
      IJVM_POPS(1);
      --top;
      // The tested word is popped before the branch, so it is gone whether or not the branch is
      // taken.
      IJVM_BRANCH_IF(s[top] == 0);
      break;
    case kIflt:
      IJVM_OPERANDS(2);
      IJVM_POPS(1);
      --top;
      IJVM_BRANCH_IF(s[top] < 0);
      break;
    case kIfIcmpeq:
      IJVM_OPERANDS(2);
      IJVM_POPS(2);
      top -= 2;
      // After top -= 2, s[top] is the deeper operand and s[top + 1] the former top.
      IJVM_BRANCH_IF(s[top] == s[top + 1]);
      break;
    case kGoto:
      IJVM_OPERANDS(2);
      IJVM_BRANCH_IF(true);
      break;
    case kIreturn: {
      IJVM_POPS(1);
      const std::int32_t value = s[--top];
      // With no caller left, the entry method has returned. Its trace step is sent here because
      // the trace call after the switch is not reached, and the value becomes the run's result.
      if (callers.empty()) {
        if constexpr (Tracing) {
          trace->step(
              {steps, stepStart, program != nullptr ? std::optional(stepMethod) : std::nullopt,
               image.code.substr(stepStart, at + 1 - stepStart), false,
               std::span<const std::int32_t>(s + operandBase, top - operandBase), std::nullopt});
        }
        return value;
      }
      const CallerFrame& caller = callers.back();
      // Resetting top to the callee's localsBase discards its parameters (object reference
      // included), locals and operands. The result thus takes the place of the arguments the
      // caller pushed.
      top = localsBase;
      s[top++] = value;
      pc = caller.returnOffset;
      codeBegin = caller.codeBegin;
      codeEnd = caller.codeEnd;
      localCount = caller.localCount;
      method = caller.method;
      localsBase = caller.localsBase;
      operandBase = caller.operandBase;
      // caller is a reference into the vector, so every field is copied out before pop_back.
      callers.pop_back();
      break;
    }
    case kInvokevirtual: {
      IJVM_OPERANDS(2);
      const std::uint16_t index = u16At(code + at + 1);
      if (index >= poolSize) [[unlikely]] {
        IJVM_FAULT(at, poolSize == 0
                           ? "INVOKEVIRTUAL " + std::to_string(index) + ": no constant pool"
                           : "INVOKEVIRTUAL " + std::to_string(index) + ": the constant pool has " +
                                 std::to_string(poolSize) + " entries");
      }
      // The pool entry holds the callee's method-area offset, read as unsigned; methodStartingAt
      // must match it to the start of a method.
      const auto address = static_cast<std::uint32_t>(pool[index]);
      const std::optional<std::size_t> callee = methodStartingAt(*program, address);
      if (!callee) [[unlikely]] {
        IJVM_FAULT(at, "INVOKEVIRTUAL " + std::to_string(index) + ": offset " +
                           std::to_string(address) + " does not begin a method");
      }
      const Method& target = program->methods[*callee];
      // The parameters, object reference included, must already be on the caller's operand stack.
      // Only room for the callee's locals is reserved, since IJVM_ENTER writes them without
      // growing.
      IJVM_POPS(target.parameterCount);
      IJVM_PUSHES(target.localCount);
      // The caller's registers are saved before IJVM_ENTER overwrites them; from then on the
      // caller's operand stack ends at the callee's localsBase.
      callers.push_back({at + 3, codeBegin, codeEnd, localCount, method, localsBase, operandBase});
      IJVM_ENTER(*callee);
      break;
    }
    case kWide:
      // The WIDE byte is not a step of its own, and the instruction it prefixes must start before
      // codeEnd.
      wide = true;
      pc = at + 1;
      if (pc >= codeEnd) [[unlikely]] {
        IJVM_FAULT(at, "execution runs past the end of the code");
      }
      goto widened;
    default: {
      std::ostringstream text;
      printHexByte(text << "unknown opcode ", code[at]);
      IJVM_FAULT(at, text.str());
    }
    }
    if constexpr (Tracing) {
      // end covers any WIDE prefix through the last operand byte. After a call or return, the
      // stack shown is the operands of the frame now current.
      const std::uint32_t end = at + 1 + operandLength(code[at], wideIndex);
      trace->step({steps, stepStart, program != nullptr ? std::optional(stepMethod) : std::nullopt,
                   image.code.substr(stepStart, end - stepStart), wideIndex,
                   std::span<const std::int32_t>(s + operandBase, top - operandBase),
                   changedLocal});
    }
  }
#undef IJVM_FAULT
#undef IJVM_RESERVE
#undef IJVM_ENTER
#undef IJVM_OPERANDS
#undef IJVM_POPS
#undef IJVM_PUSHES
#undef IJVM_COMBINE_TOP_TWO
#undef IJVM_BRANCH_IF
} // namespace

// Chooses the instantiation once per run, so the untraced loop carries no trace work.
RunOutcome run(const Image& image, std::span<const std::int32_t> arguments,
               const MachineLimits& limits, TraceSink* trace) {
  if (trace != nullptr) {
    return execute<true>(image, arguments, limits, trace);
  }
  return execute<false>(image, arguments, limits, nullptr);
}

} // namespace

RunOutcome runRawBody(std::string_view code, std::span<const std::int32_t> arguments,
                      const MachineLimits& limits, TraceSink* trace) {
  // Arguments beyond kRawBodyLocals are dropped, since the frame has only that many locals.
  return run({code, nullptr}, arguments.first(std::min(arguments.size(), kRawBodyLocals)), limits,
             trace);
}

RunOutcome runProgram(const Program& program, std::span<const std::int32_t> arguments,
                      const MachineLimits& limits, TraceSink* trace) {
  // A program runs over its whole method area, with its pool and methods taken from program.
  return run({program.methodArea, &program}, arguments, limits, trace);
}

std::size_t entryArgumentCount(const Program& program) {
  // parameterCount includes the object reference that runProgram supplies, hence the one
  // subtracted.
  return program.methods[program.entry].parameterCount - std::size_t{1};
}

// Each leading WIDE and then the mnemonic get their own 14-column field, followed by the operand
// fields that the opcode takes.
std::string instructionText(std::string_view bytes, bool wideIndex) {
  std::ostringstream text;
  std::size_t at = 0;
  // The loop stops at the last byte, so a lone WIDE is shown as the mnemonic itself.
  while (at + 1 < bytes.size() && static_cast<std::uint8_t>(bytes[at]) == kWide) {
    text << "WIDE          ";
    ++at;
  }
  const auto opcode = static_cast<std::uint8_t>(bytes[at]);
  const std::string mnemonic = mnemonicOf(opcode);
  text << mnemonic << std::string(14 - mnemonic.size(), ' ');
  const auto* const operands = reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 1);
  switch (opcode) {
  case kBipush:
    printS8Field(text, static_cast<std::int8_t>(operands[0]));
    break;
  case kIload:
  case kIstore:
    if (wideIndex) {
      printU16Field(text, u16At(operands));
    } else {
      printU8Field(text, operands[0]);
    }
    break;
  case kLdcW:
  case kInvokevirtual:
    printU16Field(text, u16At(operands));
    break;
  case kIinc:
    printU8Field(text, operands[0]);
    printS8Field(text, static_cast<std::int8_t>(operands[1]));
    break;
  case kIfeq:
  case kIflt:
  case kIfIcmpeq:
  case kGoto:
    // Branch offsets are shown as signed relative values, not as resolved targets.
    printS16Field(text, static_cast<std::int16_t>(u16At(operands)));
    break;
  default:
    break;
  }
  return text.str();
}

} // namespace ijvm
