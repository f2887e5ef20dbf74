#include "support/annotated_oracle.hpp"

#include "support/oracle.hpp"

#include <cstdio>
#include <utility>
#include <vector>

namespace ijvm::test {

namespace {

// One instruction's share of a listing line: its text, and for a whole branch the offset it
// targets. A WIDE and the instruction it prefixes share their line, which starts at the WIDE.
// Its text is kept in one string shared by all pieces, which keeps a piece small to move.
struct Piece {
  std::size_t lineOffset = 0;
  bool startsLine = false;
  std::size_t textAt = 0;
  std::size_t textLength = 0;
  const OpcodeInfo* branch = nullptr;
  long long target = 0;
  const OpcodeInfo* info = nullptr; ///< null for a byte that is no opcode
  bool wide = false;                ///< the wide flag it was read in
  std::size_t operandsAt = 0;       ///< where its operand bytes start
  std::size_t end = 0;              ///< where its bytes end
  bool cutShort = false;            ///< the program ends inside its operands
};

// Offsets 0 to the end of the program, marked or not; nothing outside them is ever marked.
class OffsetMarks {
public:
  explicit OffsetMarks(std::size_t end) : marks_(end + 1, false) {}

  void mark(long long offset) {
    if (offset >= 0 && static_cast<std::size_t>(offset) < marks_.size()) {
      marks_[static_cast<std::size_t>(offset)] = true;
    }
  }
  bool marked(long long offset) const {
    return offset >= 0 && static_cast<std::size_t>(offset) < marks_.size() &&
           marks_[static_cast<std::size_t>(offset)];
  }

private:
  std::vector<bool> marks_;
};

std::string labelName(long long target) {
  return "L" + std::to_string(target);
}

// A program read instruction by instruction: the pieces of its lines, and the offsets in it that
// whole branches target.
struct ReadProgram {
  explicit ReadProgram(std::size_t size) : targets(size) {}

  std::vector<Piece> pieces;
  std::string texts;
  // Branch targets outside the program never get a label, so only those inside are kept.
  OffsetMarks targets;
  bool complete = true; ///< the last line is whole
};

ReadProgram readProgram(const std::string& program) {
  ReadProgram read(program.size());
  std::vector<Piece>& pieces = read.pieces;
  std::string& texts = read.texts;
  const auto keepText = [&texts](const std::string& text) {
    texts += text;
    return std::pair{texts.size() - text.size(), text.size()};
  };
  OffsetMarks& targets = read.targets;
  bool wide = false;
  bool lineOpen = false;
  bool complete = true;
  std::size_t at = 0;
  std::size_t lineOffset = 0;
  while (at < program.size()) {
    const std::size_t opcodeAt = at;
    const unsigned byte = static_cast<unsigned char>(program[at++]);
    const bool startsLine = !lineOpen;
    if (startsLine) {
      lineOffset = opcodeAt;
    }
    const OpcodeInfo* info = findOpcode(byte);
    if (info == nullptr) {
      const auto [textAt, textLength] = keepText(unknownLine(byte));
      Piece piece{lineOffset, startsLine, textAt, textLength};
      piece.operandsAt = piece.end = at;
      pieces.push_back(piece);
      lineOpen = false;
      complete = true;
      continue;
    }
    const auto length = static_cast<std::size_t>(operandLength(*info, wide));
    const std::string operands = program.substr(at, length);
    const auto [textAt, textLength] = keepText(listingLine(*info, wide, operands));
    Piece piece{lineOffset, startsLine, textAt, textLength};
    piece.info = info;
    piece.wide = wide;
    piece.operandsAt = at;
    at += operands.size();
    piece.end = at;
    piece.cutShort = operands.size() < length;
    if (info->layout == Layout::S16 && operands.size() == length) {
      piece.branch = info;
      piece.target = static_cast<long long>(opcodeAt) + operandValues(*info, wide, operands)[0];
      targets.mark(piece.target);
    }
    pieces.push_back(piece);
    complete = operands.size() == length && info->layout != Layout::Prefix;
    lineOpen = info->layout == Layout::Prefix;
    if (info->layout == Layout::Prefix) {
      wide = true;
    } else if (info->layout == Layout::VarIndex) {
      wide = false;
    }
  }
  read.complete = complete;
  return read;
}

} // namespace

std::string annotatedListing(const std::string& program, bool addresses, bool labels) {
  const ReadProgram read = readProgram(program);
  const std::vector<Piece>& pieces = read.pieces;
  const OffsetMarks& targets = read.targets;
  const bool complete = read.complete;
  OffsetMarks labelled(program.size());
  if (labels) {
    for (const Piece& piece : pieces) {
      const auto offset = static_cast<long long>(piece.lineOffset);
      if (piece.startsLine && targets.marked(offset)) {
        labelled.mark(offset);
      }
    }
    const auto end = static_cast<long long>(program.size());
    if (complete && targets.marked(end)) {
      labelled.mark(end);
    }
  }

  std::string listing;
  char text[64];
  for (const Piece& piece : pieces) {
    if (piece.startsLine) {
      const auto offset = static_cast<long long>(piece.lineOffset);
      if (labelled.marked(offset)) {
        listing += labelName(offset) + ":\n";
      }
      if (addresses) {
        std::snprintf(text, sizeof text, "%5zu: ", piece.lineOffset);
        listing += text;
      }
    }
    if (piece.branch != nullptr && labelled.marked(piece.target)) {
      std::snprintf(text, sizeof text, "%-14s%7s\n", piece.branch->mnemonic,
                    labelName(piece.target).c_str());
      listing += text;
    } else {
      listing.append(read.texts, piece.textAt, piece.textLength);
    }
  }
  if (labelled.marked(static_cast<long long>(program.size()))) {
    listing += labelName(static_cast<long long>(program.size())) + ":\n";
  }
  return listing;
}

std::string jsonListing(const std::string& program) {
  const ReadProgram read = readProgram(program);
  std::string listing;
  int wides = 0;
  for (std::size_t i = 0; i < read.pieces.size(); ++i) {
    const Piece& piece = read.pieces[i];
    const bool prefix = piece.info != nullptr && piece.info->layout == Layout::Prefix;
    wides += prefix ? 1 : 0;
    if (i + 1 < read.pieces.size() && !read.pieces[i + 1].startsLine) {
      continue;
    }
    // The line's last piece: its instruction, an unknown byte, or a WIDE the program ends after.
    const bool known = piece.info != nullptr && !prefix;
    const std::size_t length = piece.end - piece.lineOffset;
    listing += "{\"offset\":" + std::to_string(piece.lineOffset) +
               ",\"length\":" + std::to_string(length) + ",\"bytes\":\"";
    for (const char byte : program.substr(piece.lineOffset, length)) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
      listing += pair;
    }
    listing += "\",\"mnemonic\":" +
               (known ? "\"" + std::string(piece.info->mnemonic) + "\"" : std::string("null")) +
               ",\"wide\":" + std::to_string(wides) + ",\"operands\":[";
    if (known) {
      const std::vector<int> values = operandValues(
          *piece.info, piece.wide, program.substr(piece.operandsAt, piece.end - piece.operandsAt));
      for (std::size_t value = 0; value < values.size(); ++value) {
        listing += (value > 0 ? "," : "") + std::to_string(values[value]);
      }
    }
    listing += "],\"target\":" +
               (piece.branch != nullptr ? std::to_string(piece.target) : std::string("null")) +
               ",\"label\":" +
               (read.targets.marked(static_cast<long long>(piece.lineOffset))
                    ? "\"" + labelName(static_cast<long long>(piece.lineOffset)) + "\""
                    : std::string("null"));
    if (piece.info == nullptr) {
      listing += ",\"unknown\":true";
    }
    if (piece.cutShort || prefix) {
      listing += ",\"truncated\":true";
    }
    listing += "}\n";
    wides = 0;
  }
  return listing;
}

} // namespace ijvm::test
