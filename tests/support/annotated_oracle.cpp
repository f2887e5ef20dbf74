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

} // namespace

std::string annotatedListing(const std::string& program, bool addresses, bool labels) {
  std::vector<Piece> pieces;
  std::string texts;
  const auto keepText = [&texts](const std::string& text) {
    texts += text;
    return std::pair{texts.size() - text.size(), text.size()};
  };
  // Branch targets outside the program never get a label, so only those inside are kept.
  OffsetMarks targets(program.size());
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
      pieces.push_back({lineOffset, startsLine, textAt, textLength});
      lineOpen = false;
      complete = true;
      continue;
    }
    const auto length = static_cast<std::size_t>(operandLength(*info, wide));
    const std::string operands = program.substr(at, length);
    at += operands.size();
    const auto [textAt, textLength] = keepText(listingLine(*info, wide, operands));
    Piece piece{lineOffset, startsLine, textAt, textLength};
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
      listing.append(texts, piece.textAt, piece.textLength);
    }
  }
  if (labelled.marked(static_cast<long long>(program.size()))) {
    listing += labelName(static_cast<long long>(program.size())) + ":\n";
  }
  return listing;
}

} // namespace ijvm::test
