#include "support/annotated_oracle.hpp"

#include "support/oracle.hpp"

#include <cstdio>
#include <set>
#include <vector>

namespace ijvm::test {

namespace {

// One instruction's share of a line: its text, and for a whole branch the offset it targets.
struct Piece {
  std::string text;
  const OpcodeInfo* branch = nullptr;
  long long target = 0;
};

struct Line {
  std::size_t offset = 0;
  std::vector<Piece> pieces;
};

std::string labelName(long long target) {
  return "L" + std::to_string(target);
}

} // namespace

std::string annotatedListing(const std::string& program, bool addresses, bool labels) {
  std::vector<Line> lines;
  std::set<long long> targets;
  bool wide = false;
  bool lineOpen = false;
  bool complete = true;
  std::size_t at = 0;
  while (at < program.size()) {
    const std::size_t opcodeAt = at;
    const unsigned byte = static_cast<unsigned char>(program[at++]);
    if (!lineOpen) {
      lines.push_back({opcodeAt, {}});
    }
    const OpcodeInfo* info = findOpcode(byte);
    if (info == nullptr) {
      lines.back().pieces.push_back({unknownLine(byte)});
      lineOpen = false;
      complete = true;
      continue;
    }
    const auto length = static_cast<std::size_t>(operandLength(*info, wide));
    const std::string operands = program.substr(at, length);
    at += operands.size();
    Piece piece{listingLine(*info, wide, operands)};
    if (info->layout == Layout::S16 && operands.size() == length) {
      piece.branch = info;
      piece.target = static_cast<long long>(opcodeAt) + operandValues(*info, wide, operands)[0];
      targets.insert(piece.target);
    }
    lines.back().pieces.push_back(piece);
    complete = operands.size() == length && info->layout != Layout::Prefix;
    lineOpen = info->layout == Layout::Prefix;
    if (info->layout == Layout::Prefix) {
      wide = true;
    } else if (info->layout == Layout::VarIndex) {
      wide = false;
    }
  }

  std::set<long long> labelled;
  if (labels) {
    for (const Line& line : lines) {
      if (targets.count(static_cast<long long>(line.offset)) != 0) {
        labelled.insert(static_cast<long long>(line.offset));
      }
    }
    const auto end = static_cast<long long>(program.size());
    if (complete && targets.count(end) != 0) {
      labelled.insert(end);
    }
  }

  std::string listing;
  char text[64];
  for (const Line& line : lines) {
    if (labelled.count(static_cast<long long>(line.offset)) != 0) {
      listing += labelName(static_cast<long long>(line.offset)) + ":\n";
    }
    if (addresses) {
      std::snprintf(text, sizeof text, "%5zu: ", line.offset);
      listing += text;
    }
    for (const Piece& piece : line.pieces) {
      if (piece.branch != nullptr && labelled.count(piece.target) != 0) {
        std::snprintf(text, sizeof text, "%-14s%7s\n", piece.branch->mnemonic,
                      labelName(piece.target).c_str());
        listing += text;
      } else {
        listing += piece.text;
      }
    }
  }
  if (labelled.count(static_cast<long long>(program.size())) != 0) {
    listing += labelName(static_cast<long long>(program.size())) + ":\n";
  }
  return listing;
}

} // namespace ijvm::test
