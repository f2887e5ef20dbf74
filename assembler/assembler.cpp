#include "assembler/assembler.hpp"

#include "assembler/label_table.hpp"
#include "assembler/line_reader.hpp"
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
#include <unordered_map>
#include <utility>

namespace ijvm {

namespace {

/// Longest piece of source text repeated in a message.
constexpr std::size_t kMaxEchoedLength = 40;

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

// What the assembler needs to know of a table entry besides encoding with it.
struct Entry {
  Instruction* instruction = nullptr;
  bool isWide = false;
  bool isBranch = false;
  bool isCatchall = false;
};

Entry describe(Instruction* instruction) {
  if (instruction == nullptr) {
    return {};
  }
  return {instruction, isA<Wide>(*instruction), instruction->isBranch(),
          isA<Catchall>(*instruction)};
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
      if (first < count && lengths[first] == 4 && std::memcmp(tokens[first], ".equ", 4) == 0) {
        defineConstant(first + 1);
        return !result_.gaveUp;
      }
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

  /// Encodes the branches to labels that were defined after them, now that every label is known.
  void resolveLabels() {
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

  /// Warns of every WIDE whose flag no instruction took.
  void reportUnusedWides() {
    for (const PendingWide& wide : pendingWides_) {
      reportAt(Diagnostics::Kind::Warning,
               "warning: this WIDE widens nothing: no ILOAD or ISTORE follows", wide.line);
    }
    pendingWides_.clear();
  }

  /// Moves the whole program into the result.
  void finish() { sink_.drain(); }
  /// The offset of the next byte to be assembled.
  std::uint64_t offset() const { return sink_.size(); }

private:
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
    char** const operands =
        entry.isWide || entry.isCatchall ? argv : readableOperands(argc, argv, everyOperandValued);
    const bool wideBefore = isWide();
    entry.instruction->encode(out_, argc, operands);
    reportInstructionMessages(entry, argv[0]);
    // An accepted line writes at least its opcode; a rejected one writes nothing.
    if (sink_.size() == offset) {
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
    if (!everyOperandValued && !checkOperands(*entry.instruction, argc, argv, lengths)) {
      sink_.truncate(offset);
      return false;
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
  char** readableOperands(int argc, char** argv, bool& everyValued) {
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
      if (std::optional<std::string> value = operandValue(argv[i])) {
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
  // has one only as a constant defined on an earlier line.
  bool checkOperands(const Instruction& instruction, int argc, char** argv,
                     const std::size_t* lengths) {
    for (int i = 1; i < argc; ++i) {
      if (isDecimalInteger(argv[i]) || operandValue(argv[i]).has_value()) {
        continue;
      }
      error("operand '" + echoed(argv[i]) + "' is not a number" +
            (isLabelName(argv[i], lengths[i])
                 ? " or a constant defined above; " + instruction.mnemonic +
                       " cannot take a label, only a branch can"
                 : ""));
      return false;
    }
    return true;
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

  // `.equ NAME, VALUE` from tokens_[first..]: the comma may stand alone, end the name or join
  // both; without it, NAME and VALUE are the only two tokens.
  void defineConstant(std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < tokens_.count; ++i) {
      text.append(text.empty() ? "" : " ").append(tokens_.starts[i], tokens_.lengths[i]);
    }
    std::string name;
    std::string value;
    if (const std::size_t comma = separatingComma(text); comma != std::string::npos) {
      name = text.substr(0, comma);
      value = text.substr(comma + 1);
      const auto trim = [](std::string& part) {
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
      };
      trim(name);
      trim(value);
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
    const std::uint32_t id = labels_.intern(name);
    if (const LabelTable::Label& label = labels_[id]; label.defined) {
      error("'" + echoed(name) + "' is already a label, defined on line " +
            std::to_string(label.line));
      return;
    }
    std::optional<std::string> decimal = operandValue(value.c_str());
    if (!decimal.has_value()) {
      error("constant '" + echoed(name) + "' needs a number for its value, not '" + echoed(value) +
            "'");
      return;
    }
    constants_.emplace(id, Constant{std::move(*decimal), lineNumber_});
  }

  // The constant called `name`, or null.
  const Constant* constantNamed(std::string_view name) const {
    if (constants_.empty()) {
      return nullptr;
    }
    const std::optional<std::uint32_t> id = labels_.find(name);
    if (!id.has_value()) {
      return nullptr;
    }
    const auto constant = constants_.find(*id);
    return constant == constants_.end() ? nullptr : &constant->second;
  }

  void defineLabel(const char* definition, std::size_t length) {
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
    label.defined = true;
    label.offset = sink_.size();
    label.line = lineNumber_;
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
  // By the number of the label entry that holds the name: the names are found through the
  // labels' keyed index, which no source can make collide.
  std::unordered_map<std::uint32_t, Constant> constants_;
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
      assembler.resolveLabels();
      assembler.reportUnusedWides();
      going = false;
      break;
    }
  }
  assembler.finish();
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
        printBytesField(out, std::string_view(result.bytes).substr(line.offset + done, count));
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
  assembly.gaveUp = result.gaveUp;
  return assembly;
}

} // namespace ijvm
