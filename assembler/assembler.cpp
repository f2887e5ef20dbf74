#include "assembler/assembler.hpp"

#include "assembler/label_table.hpp"
#include "assembler/line_reader.hpp"
#include "assembler/program_source.hpp"
#include "assembler/suggestion.hpp"
#include "assembler/token_line.hpp"
#include "cli/message_text.hpp"
#include "instructions/catalogue.hpp"
#include "instructions/catchall.hpp"
#include "instructions/instruction_table.hpp"
#include "listing/fields.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

namespace ijvm {

namespace {

/// Longest piece of source text repeated in a message.
constexpr std::size_t kMaxEchoedLength = 40;

/// The error of code where a program has no method open.
constexpr std::string_view kOutsideMethod =
    "code outside a method: in a program, instructions and labels go between '.method' and "
    "'.end'";

/// The longest name a program file stores: its length is one byte.
constexpr std::size_t kMaxStoredName = UINT8_MAX;

/// Where a note sends the reader who wrote a JVM mnemonic that IJVM lacks.
constexpr std::string_view kInstructionListHint = "'ijdis --instructions' lists them";

/// Mnemonics of the JVM that IJVM does not have, in upper case, each between spaces: a word that
/// is one of them was meant for the other machine, and no spelling near it is the fix.
constexpr std::string_view kJvmOnlyMnemonics =
    " ACONST_NULL ICONST_M1 ICONST_0 ICONST_1 ICONST_2 ICONST_3 ICONST_4 ICONST_5 LCONST_0 "
    "LCONST_1 FCONST_0 FCONST_1 FCONST_2 DCONST_0 DCONST_1 SIPUSH LDC LDC2_W LLOAD FLOAD "
    "DLOAD ALOAD ILOAD_0 ILOAD_1 ILOAD_2 ILOAD_3 ALOAD_0 ALOAD_1 ALOAD_2 ALOAD_3 IALOAD "
    "BALOAD CALOAD SALOAD AALOAD LSTORE FSTORE DSTORE ASTORE ISTORE_0 ISTORE_1 ISTORE_2 "
    "ISTORE_3 ASTORE_0 ASTORE_1 ASTORE_2 ASTORE_3 IASTORE BASTORE CASTORE SASTORE AASTORE "
    "POP2 DUP_X1 DUP_X2 DUP2 DUP2_X1 DUP2_X2 LADD FADD DADD LSUB IMUL LMUL IDIV LDIV IREM "
    "LREM INEG LNEG ISHL LSHL ISHR LSHR IUSHR LUSHR LAND LOR IXOR LXOR I2L I2F I2D L2I I2B "
    "I2C I2S LCMP IFNE IFGT IFGE IFLE IF_ICMPNE IF_ICMPLT IF_ICMPGE IF_ICMPGT IF_ICMPLE "
    "IF_ACMPEQ IF_ACMPNE JSR RET TABLESWITCH LOOKUPSWITCH LRETURN FRETURN DRETURN ARETURN "
    "RETURN GETSTATIC PUTSTATIC GETFIELD PUTFIELD INVOKESPECIAL INVOKESTATIC "
    "INVOKEINTERFACE INVOKEDYNAMIC NEW NEWARRAY ANEWARRAY ARRAYLENGTH ATHROW CHECKCAST "
    "INSTANCEOF MONITORENTER MONITOREXIT MULTIANEWARRAY IFNULL IFNONNULL GOTO_W JSR_W ";

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// Collects whatever the instructions encode into the program, through a buffer so that most
// bytes cost no call.
class ProgramSink : public std::streambuf {
public:
  explicit ProgramSink(std::string& bytes) : bytes_(bytes) { setp(buffer_, buffer_ + kSize); }

  /// The program's length so far.
  std::size_t size() const { return drained_ + static_cast<std::size_t>(pptr() - pbase()); }
  /// Drops everything after the first `size` bytes.
  void truncate(std::size_t size) {
    drain();
    bytes_.resize(size);
    drained_ = size;
  }
  /// Moves the buffered bytes into the program.
  void drain() {
    bytes_.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    drained_ = bytes_.size();
    setp(buffer_, buffer_ + kSize);
  }

protected:
  int_type overflow(int_type c) override {
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    drain();
    return 0;
  }

private:
  static constexpr std::size_t kSize = 4096;
  std::string& bytes_;
  std::size_t drained_ = bytes_.size(); ///< of `bytes_`, kept apart so that `size` reads less
  char buffer_[kSize];
};

// Sends standard error, where the instructions write their reports, into a string while it
// lives.
class ReportCapture : public std::streambuf {
public:
  ReportCapture() : original_(std::cerr.rdbuf(this)) {}
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  ~ReportCapture() override { std::cerr.rdbuf(original_); }

  bool empty() const { return reports_.empty(); }
  /// What was written since the last call.
  std::string take() { return std::exchange(reports_, {}); }

protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      reports_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    reports_.append(s, static_cast<std::size_t>(count));
    return count;
  }

private:
  std::string reports_;
  std::streambuf* original_;
};

// Source text as a message shows it, escaped, each word cut to kMaxEchoedLength bytes of what
// is shown and the whole to twice that, with "..." where a cut was made.
std::string echoed(std::string_view text) {
  std::string shown;
  std::size_t room = kMaxEchoedLength * 2;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::size_t wordRoom = std::min(kMaxEchoedLength, room);
    const std::size_t before = shown.size();
    if (!appendMessageText(shown, text.substr(start, end - start), wordRoom)) {
      shown += "...";
      if (wordRoom == room) {
        return shown;
      }
    }
    room -= std::min(room, shown.size() - before);
    if (end == text.size()) {
      return shown;
    }
    if (room == 0) {
      return shown + "...";
    }
    shown += ' ';
    --room;
    start = end + 1;
  }
}

bool isAddressField(const char* token, std::size_t length) {
  if (length < 2 || token[length - 1] != ':') {
    return false;
  }
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (token[i] < '0' || token[i] > '9') {
      return false;
    }
  }
  return true;
}

bool isLabelDefinition(const char* token, std::size_t length) {
  return length >= 2 && token[length - 1] == ':' && isLabelName(token, length - 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The byte of a line "Unknown opcode: 0xNN" exactly as the listing writes it, or -1.
inline int unknownOpcodeByte(int argc, char** argv, const std::size_t* lengths) {
  if (argc != 3 || lengths[2] != 4 || std::strcmp(argv[0], "Unknown") != 0 ||
      std::strcmp(argv[1], "opcode:") != 0 || argv[2][0] != '0' || argv[2][1] != 'x') {
    return -1;
  }
  const int high = hexDigit(argv[2][2]);
  const int low = hexDigit(argv[2][3]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The first comma of `text` outside a character literal, or npos: in `.equ C, ','` the second
// comma is the value.
std::size_t separatingComma(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ',') {
      return at;
    }
    if (text[at] == '\'') {
      for (++at; at < text.size() && text[at] != '\''; ++at) {
        at += text[at] == '\\' ? 1 : 0;
      }
    }
  }
  return std::string_view::npos;
}

// `text` without the spaces at its ends.
std::string trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    return {};
  }
  return std::string(text.substr(start, text.find_last_not_of(' ') + 1 - start));
}

// The items of a list separated by commas, each trimmed.
std::vector<std::string> commaSeparated(std::string_view list) {
  std::vector<std::string> items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    items.push_back(trimmed(list.substr(start, comma - start)));
    if (comma == list.size()) {
      return items;
    }
    start = comma + 1;
  }
}

// What the first operand of an instruction names in a program's method, when it is a name.
enum class OperandRole : std::uint8_t {
  None,
  Variable,     ///< ILOAD's, ISTORE's and IINC's: a parameter or local
  PoolConstant, ///< LDC_W's
  Method,       ///< INVOKEVIRTUAL's
};

// What the assembler needs to know of a table entry besides encoding with it.
struct Entry {
  Instruction* instruction = nullptr;
  bool isWide = false;
  bool isBranch = false;
  bool isCatchall = false;
  OperandRole role = OperandRole::None;
};

Entry describe(Instruction* instruction) {
  if (instruction == nullptr) {
    return {};
  }
  OperandRole role = OperandRole::None;
  if (instruction->takesWide() || isA<Iinc>(*instruction)) {
    role = OperandRole::Variable;
  } else if (isA<LdcW>(*instruction)) {
    role = OperandRole::PoolConstant;
  } else if (isA<Invokevirtual>(*instruction)) {
    role = OperandRole::Method;
  }
  return {instruction, isA<Wide>(*instruction), instruction->isBranch(),
          isA<Catchall>(*instruction), role};
}

// The table's answer for each mnemonic, asked once per run: the table stays the one place that
// decides which entry takes a token, and a source of thousands of lines asks it a few times.
class MnemonicLookup {
public:
  /// The entry that `findByMnemonic` gives for `token`, which is `length` bytes long; valid
  /// until the next call.
  const Entry& find(const char* token, std::size_t length) {
    if (length == 0 || length >= kMaxKey) {
      return uncached_ = describe(findByMnemonic(token));
    }
    // The mnemonics differ enough in length and at their ends for these to spread them.
    const std::size_t hash = length * 37 + static_cast<unsigned char>(token[0]) * 11 +
                             static_cast<unsigned char>(token[length - 1]);
    for (std::size_t probe = 0; probe < kSlots; ++probe) {
      Slot& slot = slots_[(hash + probe) % kSlots];
      if (slot.entry.instruction == nullptr) {
        uncached_ = describe(findByMnemonic(token));
        // Only what the catalogue knows is kept: unknown words could fill every slot.
        if (uncached_.instruction != nullptr && !uncached_.isCatchall) {
          std::memcpy(slot.key, token, length);
          slot.length = length;
          slot.entry = uncached_;
        }
        return uncached_;
      }
      if (slot.length == length && sameKey(slot.key, token, length)) {
        return slot.entry;
      }
    }
    return uncached_ = describe(findByMnemonic(token));
  }

private:
  // Compares the `length` bytes (fewer than kMaxKey) as two words that may overlap, which
  // costs less than a call to memcmp.
  template <typename Word>
  static bool sameEnds(const char* key, const char* token, std::size_t length) {
    Word keyWords[2];
    Word tokenWords[2];
    std::memcpy(&keyWords[0], key, sizeof(Word));
    std::memcpy(&keyWords[1], key + length - sizeof(Word), sizeof(Word));
    std::memcpy(&tokenWords[0], token, sizeof(Word));
    std::memcpy(&tokenWords[1], token + length - sizeof(Word), sizeof(Word));
    return ((keyWords[0] ^ tokenWords[0]) | (keyWords[1] ^ tokenWords[1])) == 0;
  }
  static bool sameKey(const char* key, const char* token, std::size_t length) {
    static_assert(kMaxKey <= 2 * sizeof(std::uint64_t));
    if (length >= sizeof(std::uint64_t)) {
      return sameEnds<std::uint64_t>(key, token, length);
    }
    if (length >= sizeof(std::uint32_t)) {
      return sameEnds<std::uint32_t>(key, token, length);
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (key[i] != token[i]) {
        return false;
      }
    }
    return true;
  }

  static constexpr std::size_t kMaxKey = 16;
  static constexpr std::size_t kSlots = 64;
  struct Slot {
    char key[kMaxKey];
    std::size_t length;
    Entry entry;
  };
  Slot slots_[kSlots] = {};
  Entry uncached_; ///< the answer for a word that no slot holds
};

// A branch to a label not yet defined where it stands, encoded once every label is known.
struct PendingBranch {
  Instruction* branch;
  std::uint64_t offset;
  std::uint64_t line;
  std::uint32_t label;
};

// A WIDE whose flag is still set: the instruction after it on its line did not take it.
struct PendingWide {
  std::uint64_t line;
  std::string follower; ///< that instruction's mnemonic, as a message shows it
};

// What `assemble` sets aside for the listing before each line's text.
struct ListedLine {
  std::uint64_t offset;     ///< of the line's first byte
  std::uint64_t length;     ///< of its bytes
  std::uint64_t textLength; ///< of the text that follows
};

// A name given a value by `.equ`.
struct Constant {
  std::string decimal; ///< the value, as the instructions read operands
  std::uint64_t line;  ///< the line that defined it
};

class SourceAssembler {
public:
  SourceAssembler(std::string_view sourceName, Diagnostics& diagnostics, AssemblyResult& result)
      : sourceName_(messageText(sourceName)), diagnostics_(diagnostics), result_(result),
        sink_(result.bytes), out_(&sink_) {}

  /// False once the assembler has given up on the source.
  bool assembleLine(char* line, std::size_t length, std::uint64_t lineNumber) {
    lineNumber_ = lineNumber;
    if (lineNumber == 1 && length >= 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
      line += 3;
      length -= 3;
    }
    if (!splitTokens(line, length, tokens_)) {
      error("line contains a NUL byte");
      return !result_.gaveUp;
    }
    char** const tokens = tokens_.starts.data();
    const std::size_t* const lengths = tokens_.lengths.data();
    const std::size_t count = tokens_.count;
    std::size_t first = 0;
    // Most lines start with their mnemonic: only a first token that ends with ':' (an address
    // field or a label) or starts with '.' can be anything else.
    if (count > 0 && (tokens[0][lengths[0] - 1] == ':' || tokens[0][0] == '.')) {
      if (isAddressField(tokens[first], lengths[first])) {
        ++first;
      }
      for (; first < count && isLabelDefinition(tokens[first], lengths[first]); ++first) {
        defineLabel(tokens[first], lengths[first]);
      }
      if (first < count && tokens[first][0] == '.' && assembleDirective(first)) {
        return !result_.gaveUp;
      }
    }
    if (outsideMethod_ && first < count) [[unlikely]] {
      error(std::string(kOutsideMethod));
      return !result_.gaveUp;
    }
    // Tokens after an accepted WIDE are the next token line.
    while (first < count && !result_.gaveUp && assembleTokens(first)) {
      ++first;
    }
    echoWideFollower();
    return !result_.gaveUp;
  }

  void lineTooLong(std::uint64_t lineNumber) {
    lineNumber_ = lineNumber;
    error("line is longer than " + std::to_string(kMaxLineLength) + " bytes");
  }

  /// Encodes the branches to labels that were defined after them, now that every label (of the
  /// source, or of the method just ended) is known.
  void resolveLabels() {
    const std::uint64_t line = lineNumber_;
    resolvePendingBranches();
    pending_.clear();
    lineNumber_ = line;
  }

  /// Warns of every WIDE whose flag no instruction took.
  void reportUnusedWides() {
    for (const PendingWide& wide : pendingWides_) {
      reportAt(Diagnostics::Kind::Warning,
               "warning: this WIDE widens nothing: no ILOAD or ISTORE follows", wide.line);
    }
    pendingWides_.clear();
  }

  /// At the end of a program's source: a method left open is ended, the names that LDC_W and
  /// INVOKEVIRTUAL took before they were defined are filled in, and `main` must be there.
  void endProgram() {
    if (!program_.active()) {
      return;
    }
    if (program_.inMethod()) {
      errorAt(program_.methodLine(), "method '" + program_.method().name + "' has no '.end'");
      endMethod();
    }
    resolvePoolReferences();
    if (!program_.hasMain()) {
      errorAt(program_.firstLine(),
              "no method '" + std::string(kEntryMethodName) + "': a program starts in it");
    }
  }

  /// For a program assembled without errors: its file in the result, and the program that the
  /// file holds, read back, so that nothing is written that the reader would refuse.
  void writeProgram() {
    if (!program_.active() || result_.errorCount > 0) {
      return;
    }
    std::string file = writeProgramFile(program_.program(std::move(result_.bytes)));
    std::variant<Program, ProgramFileError> read = readProgramFile(file);
    if (const ProgramFileError* fault = std::get_if<ProgramFileError>(&read)) {
      errorAt(program_.firstLine(), "the program file would be malformed: offset " +
                                        std::to_string(fault->offset) + ": " + fault->what);
      return;
    }
    result_.program = std::move(std::get<Program>(read));
    result_.bytes = std::move(file);
  }

  /// Moves the whole program into the result.
  void finish() { sink_.drain(); }
  /// The offset of the next byte to be assembled.
  std::uint64_t offset() const { return sink_.size(); }

private:
  void resolvePendingBranches() {
    sink_.drain();
    // One stream for all of them: each branch starts it empty and good, as a new one would be.
    std::string encoded;
    ProgramSink sink(encoded);
    std::ostream out(&sink);
    for (const PendingBranch& branch : pending_) {
      if (result_.gaveUp) {
        return;
      }
      lineNumber_ = branch.line;
      sink.truncate(0);
      out.clear();
      if (encodeBranch(*branch.branch, branch.label, branch.offset, out)) {
        sink.drain();
        result_.bytes.replace(branch.offset, encoded.size(), encoded);
      }
    }
  }

  // Encodes tokens_[first..] as one token line; true when it was a WIDE that was accepted.
  bool assembleTokens(std::size_t first) {
    char** const argv = tokens_.starts.data() + first;
    const std::size_t* const lengths = tokens_.lengths.data() + first;
    const int argc = static_cast<int>(tokens_.count - first);
    if (const int byte = argc == 3 ? unknownOpcodeByte(argc, argv, lengths) : -1; byte >= 0) {
      out_.put(static_cast<char>(byte));
      warnIfKnownOpcode(byte, argv[2]);
      return false;
    }
    const Entry& entry = mnemonics_.find(argv[0], lengths[0]);
    if (entry.instruction == nullptr) {
      error("no table entry accepts '" + echoed(argv[0]) + "'");
      return false;
    }
    const std::size_t offset = sink_.size();
    if (argc == 2 && entry.isBranch && isLabelName(argv[1], lengths[1])) {
      if (constantNamed(argv[1]) != nullptr) {
        error(constantAsTarget(*entry.instruction, argv[1]));
        return false;
      }
      const std::uint32_t label = labels_.intern({argv[1], lengths[1]});
      if (labels_[label].defined) {
        encodeBranch(*entry.instruction, label, offset, out_);
      } else {
        // Room for the branch now, its offset once the label is defined. A line that has its
        // error already is left out: resolving it later could give it a second one.
        encodeBranch(*entry.instruction, std::nullopt, offset, out_);
        if (lineWithError_ != lineNumber_) {
          pending_.push_back({entry.instruction, offset, lineNumber_, label});
        }
      }
      return false;
    }
    clippedOperands_.clear();
    bool everyOperandValued = false;
    char** const operands = entry.isWide || entry.isCatchall
                                ? argv
                                : readableOperands(entry, argc, argv, everyOperandValued);
    const bool wideBefore = isWide();
    entry.instruction->encode(out_, argc, operands);
    reportInstructionMessages(entry, argv[0]);
    // An accepted line writes at least its opcode; a rejected one writes nothing.
    if (sink_.size() == offset) {
      pendingName_.reset();
      return false;
    }
    if (entry.isWide) {
      // A listing writes WIDE before an unknown byte as it found it: that is not for a warning.
      if (unknownOpcodeByte(argc - 1, argv + 1, lengths + 1) < 0) {
        noteWide(argv[1]);
      }
      return true;
    }
    if (wideBefore && !isWide()) {
      reportCarriedWides(entry.instruction->mnemonic);
    }
    if (!everyOperandValued && !checkOperands(entry, argc, argv, lengths)) {
      sink_.truncate(offset);
      pendingName_.reset();
      return false;
    }
    if (pendingName_.has_value()) [[unlikely]] {
      program_.addReference(
          {offset + 1, lineNumber_, *pendingName_, entry.role == OperandRole::Method});
      pendingName_.reset();
    }
    for (const ClippedOperand& clipped : clippedOperands_.notes()) {
      // Messages show the operand as written, not the decimal text it was read as.
      const char* written = clipped.text;
      for (int i = 1; i < argc; ++i) {
        written = operands[i] == clipped.text ? argv[i] : written;
      }
      warning(echoed(written) + " is outside " + std::to_string(clipped.minimum) + ".." +
              std::to_string(clipped.maximum) + " and is stored as " +
              std::to_string(clipped.stored));
      if (entry.instruction->takesWide() && !wideBefore && clipped.maximum == UINT8_MAX) {
        note("write 'WIDE " + entry.instruction->mnemonic + " " + echoed(written) +
             "' for a two-byte index");
      }
    }
    return false;
  }

  // The value of an operand as the instructions read it: decimal text for every form of number,
  // a constant's value for its name; nullopt for anything else.
  std::optional<std::string> operandValue(const char* token) const {
    if (std::optional<std::string> number = numberAsDecimal(token)) {
      return number;
    }
    if (const Constant* constant = constantNamed(token)) {
      return constant->decimal;
    }
    return std::nullopt;
  }

  // The token line with every operand that has a value other than its own text replaced by
  // that value; tokens without a value stay, for checkOperands to reject. `everyValued` tells
  // whether there is none such, so that checkOperands need not look again.
  char** readableOperands(const Entry& entry, int argc, char** argv, bool& everyValued) {
    // Most operands are written in decimal already: such a line is read as it stands.
    int firstOther = 1;
    while (firstOther < argc && isDecimalInteger(argv[firstOther])) {
      ++firstOther;
    }
    everyValued = true;
    if (firstOther == argc) {
      return argv;
    }
    operands_.assign(argv, argv + argc);
    values_.clear();
    // Reserved, so that no value moves once a pointer to it is taken.
    values_.reserve(static_cast<std::size_t>(argc));
    for (int i = firstOther; i < argc; ++i) {
      if (isDecimalInteger(argv[i])) {
        continue;
      }
      std::optional<std::string> value = operandValue(argv[i]);
      if (!value.has_value() && i == 1 && entry.role != OperandRole::None && program_.inMethod()) {
        value = nameOperandValue(entry, argv[1]);
      }
      if (value.has_value()) {
        values_.push_back(std::move(*value));
        operands_[static_cast<std::size_t>(i)] = values_.back().data();
      } else {
        everyValued = false;
      }
    }
    return operands_.data();
  }

  // One pending WIDE per line: in "WIDE WIDE BIPUSH 1" the instruction not taking the flag is
  // the one after the last. It is echoed once the line is done, while its token is there.
  void noteWide(const char* follower) {
    if (pendingWides_.empty() || pendingWides_.back().line != lineNumber_) {
      pendingWides_.push_back({lineNumber_, {}});
    }
    wideFollower_ = follower;
  }

  // Gives this line's pending WIDE, if one is left, the instruction that did not take its flag.
  void echoWideFollower() {
    if (wideFollower_ != nullptr && !pendingWides_.empty() &&
        pendingWides_.back().line == lineNumber_) {
      pendingWides_.back().follower = echoed(wideFollower_);
    }
    wideFollower_ = nullptr;
  }

  // The flag was just taken by `taker` on this line: every WIDE of an earlier line that set it
  // prefixes that instruction, not the one written after it.
  void reportCarriedWides(const std::string& taker) {
    for (const PendingWide& wide : pendingWides_) {
      if (wide.line != lineNumber_) {
        reportAt(Diagnostics::Kind::Warning,
                 "warning: this WIDE widens the " + taker + " on line " +
                     std::to_string(lineNumber_) + ", not " + wide.follower,
                 wide.line);
      }
    }
    pendingWides_.clear();
  }

  static std::string constantAsTarget(const Instruction& branch, std::string_view name) {
    return "'" + echoed(name) + "' is a constant, but " + branch.mnemonic +
           " takes a label or a number";
  }

  // The listing never calls a known opcode unknown: such a line was written by hand, and the
  // bytes after it will be read as its operands.
  void warnIfKnownOpcode(int byte, const char* text) {
    Instruction** const table = instructionTable();
    for (int entry = 0, count = instructionCount(); entry < count; ++entry) {
      if (table[entry]->matchesOpcode(byte)) {
        if (!isA<Catchall>(*table[entry])) {
          warning(std::string(text) + " is the opcode of " + table[entry]->mnemonic +
                  ", not an unknown one: the bytes after it are its operands");
        }
        return;
      }
    }
  }

  // Encodes `branch` at `offset` with the distance to `label`, or with 0 when there is no label
  // yet; false, with an error, when the label is undefined or out of reach.
  bool encodeBranch(Instruction& branch, std::optional<std::uint32_t> label, std::uint64_t offset,
                    std::ostream& out) {
    long long distance = 0;
    if (label.has_value()) {
      const LabelTable::Label& target = labels_[*label];
      if (!target.defined) {
        const std::string name(labels_.name(*label));
        if (constantNamed(name) != nullptr) {
          error(constantAsTarget(branch, name));
        } else if (error("undefined label '" + echoed(name) + "'")) {
          suggestLabel(name);
        }
        return false;
      }
      distance = static_cast<long long>(target.offset) - static_cast<long long>(offset);
      if (distance < INT16_MIN || distance > INT16_MAX) {
        error("label '" + echoed(labels_.name(*label)) + "' is " + std::to_string(distance) +
              " bytes away, beyond a branch's reach of -32768..32767");
        return false;
      }
    }
    char operand[8];
    *std::to_chars(std::begin(operand), std::end(operand) - 1, distance).ptr = '\0';
    char* argv[] = {const_cast<char*>(branch.mnemonic.c_str()), operand};
    branch.encode(out, 2, argv);
    return true;
  }

  // False, with an error naming the first operand that has no value, if any has none. A name
  // has one only as a constant defined on an earlier line, or in a program's method as what the
  // instruction's first operand names.
  bool checkOperands(const Entry& entry, int argc, char** argv, const std::size_t* lengths) {
    for (int i = 1; i < argc; ++i) {
      if (isDecimalInteger(argv[i]) || operandValue(argv[i]).has_value()) {
        continue;
      }
      if (i == 1 && entry.role != OperandRole::None && program_.inMethod() &&
          isLabelName(argv[1], lengths[1])) {
        if (nameOperandValue(entry, argv[1]).has_value()) {
          continue;
        }
        reportNameOperand(entry, argv[1]);
        return false;
      }
      error("operand '" + echoed(argv[i]) + "' is not a number" +
            (isLabelName(argv[i], lengths[i])
                 ? " or a constant defined above; " + entry.instruction->mnemonic +
                       " cannot take a label, only a branch can"
                 : ""));
      return false;
    }
    return true;
  }

  // The value, as decimal text, of `token` as the first operand of `entry` in the open method:
  // the index of its parameter or local, or the pool index of a pool constant or method. A name
  // that LDC_W or INVOKEVIRTUAL takes before it is defined is 0 until the end of the source,
  // noted in `pendingName_`. Nothing for a name that is not what the instruction takes.
  std::optional<std::string> nameOperandValue(const Entry& entry, const char* token) {
    if (!isName(token)) {
      return std::nullopt;
    }
    const NameDefinition* definition = program_.visible(token);
    if (entry.role == OperandRole::Variable) {
      if (definition != nullptr && (definition->kind == SourceNameKind::Parameter ||
                                    definition->kind == SourceNameKind::Local)) {
        return std::to_string(definition->value);
      }
      return std::nullopt;
    }
    if (definition == nullptr) {
      pendingName_ = program_.intern(token);
      return "0";
    }
    if (definition->kind == poolKindTaken(entry.role == OperandRole::Method)) {
      return std::to_string(definition->value);
    }
    return std::nullopt;
  }

  static SourceNameKind poolKindTaken(bool call) {
    return call ? SourceNameKind::Method : SourceNameKind::PoolConstant;
  }

  // The error of a name that the open method's `entry` cannot take as its first operand.
  void reportNameOperand(const Entry& entry, std::string_view name) {
    const NameDefinition* definition = program_.visible(name);
    if (definition != nullptr) {
      error(wrongNameKind(entry.instruction->mnemonic,
                          entry.role == OperandRole::Variable ? "a parameter or local"
                          : entry.role == OperandRole::Method ? "a method"
                                                              : "a pool constant",
                          name, *definition));
    } else if (error("'" + echoed(name) + "' is not a parameter or local of '" +
                     program_.method().name + "'")) {
      note("declare it with '.local " + echoed(name) + "'");
    }
  }

  std::string wrongNameKind(std::string_view mnemonic, std::string_view taken,
                            std::string_view name, const NameDefinition& definition) const {
    return std::string(mnemonic) + " takes " + std::string(taken) + ", but '" + echoed(name) +
           "' is " + describe(definition) + ", defined on line " + std::to_string(definition.line);
  }

  // What `definition` is, as a message says it.
  std::string describe(const NameDefinition& definition) const {
    const auto ofMethod = [&](std::string_view what, std::string_view preposition) {
      return std::string(what) + std::string(preposition) + "'" +
             program_.methodAt(definition.method).name + "'";
    };
    switch (definition.kind) {
    case SourceNameKind::PoolConstant:
      return "a pool constant";
    case SourceNameKind::Method:
      return "a method";
    case SourceNameKind::Parameter:
      return ofMethod("a parameter", " of ");
    case SourceNameKind::Local:
      return ofMethod("a local", " of ");
    case SourceNameKind::Label:
      return ofMethod("a label", " in ");
    case SourceNameKind::None:
      break;
    }
    return {};
  }

  // Fills in the pool index of every name that LDC_W and INVOKEVIRTUAL took before it was
  // defined, or says why it cannot be.
  void resolvePoolReferences() {
    sink_.drain();
    const std::uint64_t line = lineNumber_;
    for (const PoolReference& reference : program_.references()) {
      lineNumber_ = reference.line;
      const std::string_view name = program_.nameOf(reference.name);
      const NameDefinition* definition = program_.global(reference.name);
      if (definition == nullptr) {
        if (error("undefined name '" + echoed(name) + "'")) {
          Suggestion suggestion(name);
          for (const std::string_view known : program_.globalNames(reference.call)) {
            suggestion.offer(known);
          }
          if (!suggestion.best().empty()) {
            note("did you mean '" + suggestion.best() + "'?");
          }
        }
      } else if (definition->kind != poolKindTaken(reference.call)) {
        error(wrongNameKind(reference.call ? "INVOKEVIRTUAL" : "LDC_W",
                            reference.call ? "a method" : "a pool constant", name, *definition));
      } else {
        result_.bytes[reference.operandOffset] = static_cast<char>(definition->value >> 8);
        result_.bytes[reference.operandOffset + 1] = static_cast<char>(definition->value & 0xFF);
      }
      if (result_.gaveUp) {
        break;
      }
    }
    lineNumber_ = line;
  }

  // The first line of the instruction's own report is the error: the lines after it only repeat
  // the tokens (BIPUSH's do). A note follows: what the instruction takes, or for a word no
  // instruction has, what may have been meant.
  void reportInstructionMessages(const Entry& entry, const char* mnemonic) {
    if (capture_.empty()) {
      return;
    }
    const std::string reports = capture_.take();
    if (!error(echoed(std::string_view(reports).substr(0, reports.find('\n'))))) {
      return;
    }
    if (entry.isCatchall) {
      suggestMnemonic(mnemonic);
    } else {
      note(entry.instruction->mnemonic + " takes " + entry.instruction->operandsTaken());
    }
  }

  void suggestMnemonic(const char* word) {
    const std::string upper = upperCase(word);
    if (upper.find(' ') == std::string::npos &&
        kJvmOnlyMnemonics.find(" " + upper + " ") != std::string_view::npos) {
      note(echoed(word) + " is not an IJVM instruction; " + std::string(kInstructionListHint));
      return;
    }
    Suggestion suggestion(word);
    Instruction** const table = instructionTable();
    for (int entry = 0, count = instructionCount(); entry < count; ++entry) {
      if (!isA<Catchall>(*table[entry])) {
        suggestion.offer(table[entry]->mnemonic);
      }
    }
    if (!suggestion.best().empty()) {
      note("did you mean '" + suggestion.best() + "'?");
    }
  }

  void suggestLabel(std::string_view name) {
    Suggestion suggestion(name);
    for (std::uint32_t label = 0; label < labels_.size(); ++label) {
      if (labels_[label].defined) {
        suggestion.offer(labels_.name(label));
      }
    }
    if (!suggestion.best().empty()) {
      note("did you mean '" + echoed(suggestion.best()) + "'?");
    }
  }

  // The tokens from tokens_[first] on, joined by single spaces.
  std::string joinedTokens(std::size_t first) const {
    std::string text;
    for (std::size_t i = first; i < tokens_.count; ++i) {
      text.append(text.empty() ? "" : " ").append(tokens_.starts[i], tokens_.lengths[i]);
    }
    return text;
  }

  // The directive at tokens_[first], with its operands after it; false when the word is none.
  bool assembleDirective(std::size_t first) {
    const std::string_view word(tokens_.starts[first], tokens_.lengths[first]);
    if (word == ".equ") {
      defineConstant(first + 1);
    } else if (word == ".const") {
      definePoolConstant(first + 1);
    } else if (word == ".method") {
      openMethod(first + 1);
    } else if (word == ".local") {
      declareLocals(first + 1);
    } else if (word == ".end") {
      closeMethod(first + 1);
    } else {
      return false;
    }
    return true;
  }

  // The source is a program from this line on: code before it, outside any method, is an error.
  void startProgram() {
    if (program_.active()) {
      return;
    }
    program_.start(lineNumber_);
    outsideMethod_ = true;
    // Labels before are outside every method: their branches are done with, and methods see
    // only labels of their own.
    resolveLabels();
    labels_.clear();
    std::uint64_t codeLine = result_.programLines.firstLine();
    if (firstLabelLine_ != 0 && (codeLine == 0 || firstLabelLine_ < codeLine)) {
      codeLine = firstLabelLine_;
    }
    if (codeLine != 0) {
      errorAt(codeLine, std::string(kOutsideMethod));
    }
  }

  // False, with an error, when `name` cannot be defined as `what` ("a method"): it is no name,
  // one too long for the program file, of the form kept for labels at their offsets, or in use
  // where the new one would be seen: by every method for a pool constant or method, in the open
  // method for a parameter or local (`local`).
  bool checkNewName(std::string_view name, std::string_view what, bool local) {
    const std::string cannot = "'" + echoed(name) + "' cannot name " + std::string(what) + ": ";
    if (!isName(name)) {
      error(cannot + "a name is a letter or '_' followed by letters, digits and '_'");
      return false;
    }
    if (name.size() > kMaxStoredName) {
      error(cannot + "a name is at most " + std::to_string(kMaxStoredName) + " bytes long");
      return false;
    }
    if (isMadeUpLabelName(name)) {
      error(cannot + "the names L<number> are kept for the labels at those offsets");
      return false;
    }
    return !alreadyDefined(name, local);
  }

  // True, with an error, when `name` is taken where a new definition would be seen: as a
  // constant of `.equ`, or as what `ProgramSource::visible` (`local`) or `anywhere` finds.
  bool alreadyDefined(std::string_view name, bool local) {
    if (const Constant* constant = constantNamed(name)) {
      error("'" + echoed(name) + "' is already a constant, defined on line " +
            std::to_string(constant->line));
      return true;
    }
    const NameDefinition* definition = local ? program_.visible(name) : program_.anywhere(name);
    if (definition != nullptr) {
      error("'" + echoed(name) + "' is already " + describe(*definition) + ", defined on line " +
            std::to_string(definition->line));
      return true;
    }
    return false;
  }

  // `.const NAME VALUE` from tokens_[first..]: a pool constant, its value any number form or a
  // constant of `.equ`, stored in 32 bits.
  void definePoolConstant(std::size_t first) {
    startProgram();
    if (tokens_.count - first != 2) {
      error("'.const' takes a name and a value: '.const NAME VALUE'");
      return;
    }
    const std::string_view name(tokens_.starts[first], tokens_.lengths[first]);
    const char* const value = tokens_.starts[first + 1];
    if (!checkNewName(name, "a pool constant", false)) {
      return;
    }
    if (program_.poolFull()) {
      error("the pool is full: it holds at most " + std::to_string(ProgramSource::kMaxPoolEntries) +
            " pool constants and methods");
      return;
    }
    const std::optional<std::string> decimal = operandValue(value);
    if (!decimal.has_value()) {
      error("pool constant '" + echoed(name) + "' needs a number for its value, not '" +
            echoed(value) + "'");
      return;
    }
    const auto word = static_cast<std::int32_t>(parseOperand(decimal->c_str()));
    long long number = 0;
    const auto [end, fault] =
        std::from_chars(decimal->data(), decimal->data() + decimal->size(), number);
    if (fault != std::errc() || number < INT32_MIN || number > UINT32_MAX) {
      warning(echoed(value) + " is outside " + std::to_string(INT32_MIN) + ".." +
              std::to_string(UINT32_MAX) + " and is stored as " + std::to_string(word));
    }
    program_.addConstant(name, word, lineNumber_);
  }

  // `.method NAME(P1, P2)` from tokens_[first..]: opens a method, its 4 header bytes written
  // here. A method opened inside another ends that one first.
  void openMethod(std::size_t first) {
    startProgram();
    if (program_.inMethod()) {
      error("'.method' inside method '" + program_.method().name + "', which has no '.end'");
      endMethod();
    }
    const std::string text = joinedTokens(first);
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    const bool wellFormed = open != std::string::npos && close != std::string::npos &&
                            open < close && close + 1 == text.size();
    const std::string name = trimmed(text.substr(0, std::min(open, text.size())));
    const bool defined = checkNewName(name, "a method", false) && !program_.poolFull();
    if (!wellFormed) {
      error("'.method' takes a name and its parameters: '.method NAME(P1, P2)'");
    } else if (program_.poolFull()) {
      error("the pool is full: it holds at most " + std::to_string(ProgramSource::kMaxPoolEntries) +
            " pool constants and methods");
    }
    if (!defined) {
      // The code up to its `.end` is still read, to be checked, as an unnamed method's.
      program_.openNamelessMethod(sink_.size(), lineNumber_);
    } else {
      program_.openMethod(name, sink_.size(), lineNumber_);
    }
    if (wellFormed) {
      addParameters(text.substr(open + 1, close - open - 1));
    }
    outsideMethod_ = false;
    const std::uint16_t parameters = program_.method().parameterCount;
    const char header[kMethodHeaderSize] = {static_cast<char>(parameters >> 8),
                                            static_cast<char>(parameters & 0xFF), 0, 0};
    out_.write(header, sizeof header);
    methodCodeBegin_ = sink_.size();
  }

  // The parameters of the open method, from `list`, its names separated by commas.
  void addParameters(const std::string& list) {
    if (trimmed(list).empty()) {
      return;
    }
    for (const std::string& parameter : commaSeparated(list)) {
      if (program_.method().parameterCount == UINT16_MAX) {
        error("method '" + program_.method().name + "' has more than " +
              std::to_string(UINT16_MAX - 1) + " parameters");
        return;
      }
      program_.addParameter(parameter, lineNumber_, checkNewName(parameter, "a parameter", true));
    }
  }

  // `.local V1, V2` from tokens_[first..]: locals of the open method, before its code.
  void declareLocals(std::size_t first) {
    if (!program_.inMethod()) {
      error("'.local' outside a method");
      return;
    }
    if (sink_.size() > methodCodeBegin_ || !program_.method().labels.empty()) {
      error("'.local' after code: it comes right after '.method', before any instruction or "
            "label");
      return;
    }
    const std::string list = joinedTokens(first);
    if (trimmed(list).empty()) {
      error("'.local' takes names: '.local V1, V2'");
      return;
    }
    for (const std::string& local : commaSeparated(list)) {
      const Method& method = program_.method();
      if (method.parameterCount + method.localCount > UINT16_MAX) {
        error("method '" + method.name + "' has more than " + std::to_string(UINT16_MAX) +
              " parameters and locals: WIDE reaches index " + std::to_string(UINT16_MAX) +
              " at most");
        break;
      }
      program_.addLocal(local, lineNumber_, checkNewName(local, "a local", true));
    }
    // The header's local count, written with the `.method` line.
    sink_.drain();
    const std::uint16_t locals = program_.method().localCount;
    result_.bytes[program_.method().offset + 2] = static_cast<char>(locals >> 8);
    result_.bytes[program_.method().offset + 3] = static_cast<char>(locals & 0xFF);
  }

  // `.end`: ends the open method.
  void closeMethod(std::size_t first) {
    if (!program_.inMethod()) {
      error("'.end' without '.method'");
      return;
    }
    if (first < tokens_.count) {
      error("'.end' takes nothing after it");
    }
    endMethod();
  }

  // Ends the open method: its branches get their labels, which are forgotten after, and no WIDE
  // flag passes into the next method.
  void endMethod() {
    resolveLabels();
    reportUnusedWides();
    setWide(false);
    if (program_.storedLabelCount() > UINT16_MAX) {
      error("method '" + program_.method().name + "' has more than " + std::to_string(UINT16_MAX) +
            " labels to store");
    }
    if (sink_.size() > UINT32_MAX) {
      error("the method area is longer than " + std::to_string(UINT32_MAX) + " bytes");
    }
    program_.closeMethod(sink_.size());
    labels_.clear();
    outsideMethod_ = true;
  }

  // `.equ NAME, VALUE` from tokens_[first..]: the comma may stand alone, end the name or join
  // both; without it, NAME and VALUE are the only two tokens.
  void defineConstant(std::size_t first) {
    std::string text = joinedTokens(first);
    std::string name;
    std::string value;
    if (const std::size_t comma = separatingComma(text); comma != std::string::npos) {
      name = text.substr(0, comma);
      value = text.substr(comma + 1);
      name = trimmed(name);
      value = trimmed(value);
    } else if (tokens_.count - first == 2) {
      name = tokens_.starts[first];
      value = tokens_.starts[first + 1];
    }
    if (name.empty() || value.empty() || name.find(' ') != std::string::npos) {
      error("'.equ' takes a name and a value: '.equ NAME, VALUE'");
      return;
    }
    if (!isLabelName(name.c_str(), name.size())) {
      error("'" + echoed(name) +
            "' cannot name a constant: a name is a letter or '_' followed by letters, digits "
            "and '_'");
      return;
    }
    if (const Constant* known = constantNamed(name)) {
      error("constant '" + echoed(name) + "' is already defined on line " +
            std::to_string(known->line));
      return;
    }
    if (const std::optional<std::uint32_t> id = labels_.find(name);
        id.has_value() && labels_[*id].defined) {
      error("'" + echoed(name) + "' is already a label, defined on line " +
            std::to_string(labels_[*id].line));
      return;
    }
    if (const NameDefinition* definition = program_.anywhere(name)) {
      error("'" + echoed(name) + "' is already " + describe(*definition) + ", defined on line " +
            std::to_string(definition->line));
      return;
    }
    std::optional<std::string> decimal = operandValue(value.c_str());
    if (!decimal.has_value()) {
      error("constant '" + echoed(name) + "' needs a number for its value, not '" + echoed(value) +
            "'");
      return;
    }
    constantNames_.intern(name);
    constants_.push_back({std::move(*decimal), lineNumber_});
  }

  // The constant called `name`, or null.
  const Constant* constantNamed(std::string_view name) const {
    if (constants_.empty()) {
      return nullptr;
    }
    const std::optional<std::uint32_t> id = constantNames_.find(name);
    return id.has_value() ? &constants_[*id] : nullptr;
  }

  void defineLabel(const char* definition, std::size_t length) {
    if (outsideMethod_) {
      error(std::string(kOutsideMethod));
      return;
    }
    if (firstLabelLine_ == 0) {
      firstLabelLine_ = lineNumber_;
    }
    LabelTable::Label& label = labels_[labels_.intern({definition, length - 1})];
    if (label.defined) {
      error("label '" + echoed({definition, length - 1}) + "' is already defined on line " +
            std::to_string(label.line));
      return;
    }
    if (const Constant* constant = constantNamed({definition, length - 1})) {
      error("'" + echoed({definition, length - 1}) + "' is already a constant, defined on line " +
            std::to_string(constant->line));
      return;
    }
    if (program_.inMethod() && !checkLabelName({definition, length - 1})) {
      return;
    }
    label.defined = true;
    label.offset = sink_.size();
    label.line = lineNumber_;
    if (program_.inMethod()) {
      program_.addLabel({definition, length - 1}, sink_.size(), lineNumber_);
    }
  }

  // False, with an error, when a label of the open method cannot be called `name`: a name of
  // the form L<number> names only the label at that offset, and any other is stored in the
  // program file, as no parameter, local, pool constant or method is called.
  bool checkLabelName(std::string_view name) {
    if (isMadeUpLabelName(name)) {
      if (name == defaultLabelName(static_cast<std::uint32_t>(sink_.size()))) {
        return true;
      }
      error("'" + echoed(name) + "' cannot name the label at offset " +
            std::to_string(sink_.size()) +
            ": the names L<number> are kept for the labels at those offsets");
      return false;
    }
    if (name.size() > kMaxStoredName) {
      error("'" + echoed(name) + "' cannot name a label: a name is at most " +
            std::to_string(kMaxStoredName) + " bytes long");
      return false;
    }
    return !alreadyDefined(name, true);
  }

  // Reports `message` as the error of line `line`, out of the order of the lines.
  void errorAt(std::uint64_t line, const std::string& message) {
    const std::uint64_t current = lineNumber_;
    lineNumber_ = line;
    error(message);
    lineNumber_ = current;
  }

  // Reports the first error of a line only: what else is wrong there is seldom worth reading
  // before that is fixed, and a line counts once towards the limit. True when reported.
  bool error(const std::string& message) {
    if (lineWithError_ == lineNumber_) {
      return false;
    }
    if (result_.errorCount == kMaxErrors) {
      result_.gaveUp = true;
      return false;
    }
    lineWithError_ = lineNumber_;
    ++result_.errorCount;
    report(Diagnostics::Kind::Error, message);
    return true;
  }

  void warning(const std::string& message) {
    report(Diagnostics::Kind::Warning, "warning: " + message);
  }

  void note(const std::string& message) { report(Diagnostics::Kind::Note, message); }

  void report(Diagnostics::Kind kind, const std::string& message) {
    reportAt(kind, message, lineNumber_);
  }

  void reportAt(Diagnostics::Kind kind, const std::string& message, std::uint64_t lineNumber) {
    line_.assign(sourceName_).append(":").append(std::to_string(lineNumber)).append(": ");
    if (kind == Diagnostics::Kind::Note) {
      line_.append("note: ");
    }
    line_.append(message);
    diagnostics_.report(kind, line_);
  }

  const std::string sourceName_;
  Diagnostics& diagnostics_;
  AssemblyResult& result_;
  ProgramSink sink_;
  std::ostream out_;
  ClippedOperandNotes clippedOperands_{out_};
  ReportCapture capture_;
  MnemonicLookup mnemonics_;
  TokenList tokens_;
  LabelTable labels_;
  std::vector<PendingBranch> pending_;
  std::vector<PendingWide> pendingWides_;
  const char* wideFollower_ = nullptr; ///< the token after this line's last accepted WIDE
  // By the number of their names in a keyed index of their own, which no source can make
  // collide.
  LabelTable constantNames_;
  std::vector<Constant> constants_;
  ProgramSource program_;
  bool outsideMethod_ = false;        ///< a program, with no method open
  std::uint64_t methodCodeBegin_ = 0; ///< where the open method's code starts
  std::uint64_t firstLabelLine_ = 0;  ///< the first line that defined a label
  /// A pool name that the line being assembled took before its definition, until the line is
  /// done with it.
  std::optional<std::uint32_t> pendingName_;
  std::vector<char*> operands_;
  std::vector<std::string> values_;
  std::string line_;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t lineWithError_ = 0; ///< the last line given an error; lines count from 1
};

class CollectingDiagnostics : public Diagnostics {
public:
  explicit CollectingDiagnostics(Assembly& assembly) : assembly_(assembly) {}
  // A note joins the message it follows.
  void report(Kind kind, std::string_view line) override {
    if (kind != Kind::Note) {
      last_ = kind;
    }
    (last_ == Kind::Warning ? assembly_.warnings : assembly_.errors).emplace_back(line);
  }

private:
  Assembly& assembly_;
  Kind last_ = Kind::Error;
};

} // namespace

AssemblyResult assemble(std::streambuf& source, std::string_view sourceName,
                        Diagnostics& diagnostics, SpillFile* lines) {
  AssemblyResult result;
  setWide(false);
  SourceAssembler assembler(sourceName, diagnostics, result);
  LineReader reader(source, kMaxLineLength);
  // Copied first: assembling a line splits its tokens in place.
  std::string text;
  bool going = true;
  while (going) {
    switch (reader.next()) {
    case LineReader::Status::Line: {
      if (lines != nullptr) {
        text.assign(reader.line(), reader.length());
        if (!text.empty() && text.back() == '\r') {
          text.pop_back();
        }
      }
      const std::uint64_t offset = assembler.offset();
      going = assembler.assembleLine(reader.line(), reader.length(), reader.lineNumber());
      if (assembler.offset() > offset) {
        result.programLines.add(offset, reader.lineNumber());
      }
      if (lines != nullptr && result.listingError == 0) {
        const ListedLine listed{offset, assembler.offset() - offset, text.size()};
        result.listingError = lines->write({reinterpret_cast<const char*>(&listed), sizeof listed});
        if (result.listingError == 0) {
          result.listingError = lines->write(text);
        }
      }
      break;
    }
    case LineReader::Status::TooLong:
      assembler.lineTooLong(reader.lineNumber());
      going = false;
      break;
    case LineReader::Status::End:
      assembler.endProgram();
      assembler.resolveLabels();
      assembler.reportUnusedWides();
      going = false;
      break;
    }
  }
  assembler.finish();
  assembler.writeProgram();
  result.programLines.finish();
  if (result.errorCount > 0) {
    result.bytes.clear();
  }
  return result;
}

std::uint64_t ProgramLines::lineOf(std::uint64_t offset) const {
  const std::uint64_t startsUpTo = starts_.rank(offset + 1);
  if (startsUpTo == 0) {
    return 0;
  }
  const std::uint64_t index = startsUpTo - 1;
  const auto after =
      std::upper_bound(skips_.begin(), skips_.end(), index,
                       [](std::uint64_t at, const Skip& skip) { return at < skip.index; });
  const Skip& skip = *(after - 1);
  return skip.line + (index - skip.index);
}

int writeAssemblerListing(const AssemblyResult& result, SpillFile& lines, SpillFile& listing) {
  constexpr std::uint64_t kBytesPerLine = 4;
  // Written out in pieces of about this size.
  constexpr std::size_t kPiece = 1 << 16;
  if (const int error = lines.rewind(); error != 0) {
    return error;
  }
  const std::string_view bytes = result.program ? std::string_view(result.program->methodArea)
                                                : std::string_view(result.bytes);
  std::ostringstream out;
  std::string piece;
  std::string text;
  // Each line without the spaces that padding leaves at its end.
  const auto endLine = [&] {
    const std::string line = out.str();
    piece.append(line, 0, line.find_last_not_of(' ') + 1).push_back('\n');
    out.str({});
  };
  for (;;) {
    ListedLine line{};
    int error = 0;
    const std::size_t got = lines.read(reinterpret_cast<char*>(&line), sizeof line, error);
    if (error != 0 || got == 0) {
      return error != 0 ? error : listing.write(piece);
    }
    text.resize(line.textLength);
    if (got != sizeof line || lines.read(text.data(), text.size(), error) != text.size()) {
      return error != 0 ? error : EIO;
    }
    if (line.length == 0) {
      // As wide as an address field of five digits and a bytes field.
      out << std::string(7 + 3 * kBytesPerLine, ' ');
    }
    // The text follows the first four bytes; more go on in lines of their own.
    for (std::uint64_t done = 0; done == 0 || done < line.length; done += kBytesPerLine) {
      if (done < line.length) {
        const std::uint64_t count = std::min(kBytesPerLine, line.length - done);
        printAddressField(out, line.offset + done);
        printBytesField(out, bytes.substr(line.offset + done, count));
      }
      if (done == 0) {
        out << ' ' << text;
      }
      endLine();
      if (piece.size() >= kPiece) {
        if (const int written = listing.write(piece); written != 0) {
          return written;
        }
        piece.clear();
      }
    }
  }
}

Assembly assemble(std::istream& source, std::string_view sourceName) {
  Assembly assembly;
  CollectingDiagnostics diagnostics(assembly);
  AssemblyResult result = assemble(*source.rdbuf(), sourceName, diagnostics);
  assembly.bytes = std::move(result.bytes);
  assembly.program = std::move(result.program);
  assembly.gaveUp = result.gaveUp;
  return assembly;
}

} // namespace ijvm
