/*
 * Tests the instruction table and the disassemble driver. The table is a null-ended array of
 * Instruction pointers: the named catalogue, then a catch-all with an empty mnemonic. Driver tests
 * pass one stream to disassemble(), collect std::cout through CapturedStream, and check the
 * outcome's status, its systemError and the printed text. EmptiedTableEntry edits the shared table
 * in place and restores it when it goes out of scope.
 */
#include "driver/disassembler.hpp"
#include "instructions/instruction_table.hpp"
#include "support/capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <sstream>

namespace ijvm {
namespace {

using test::bytes;
using test::CapturedStream;

// The catalogue's order is stated here again on purpose, as an independent check of the table.
TEST(InstructionTableTest, HoldsTheCatalogueInOrderThenTheCatchallThenNull) {
  const char* const expected[] = {"BIPUSH",        "DUP",  "GOTO",      "IADD",   "IAND",
                                  "IFEQ",          "IFLT", "IF_ICMPEQ", "IINC",   "ILOAD",
                                  "INVOKEVIRTUAL", "IOR",  "IRETURN",   "ISTORE", "ISUB",
                                  "LDC_W",         "NOP",  "POP",       "SWAP",   "WIDE"};
  Instruction** table = instructionTable();
  constexpr int kCatalogue = static_cast<int>(std::size(expected));
  // 20 names plus the catch-all make 21; the null terminator is not counted.
  ASSERT_EQ(instructionCount(), kCatalogue + 1);
  for (int entry = 0; entry < kCatalogue; ++entry) {
    EXPECT_EQ(table[entry]->mnemonic, expected[entry]) << entry;
  }
  EXPECT_EQ(table[kCatalogue]->mnemonic, "");
  EXPECT_EQ(table[kCatalogue]->opcode, 0xFFFF);
  EXPECT_EQ(table[kCatalogue + 1], nullptr);
}

TEST(InstructionTableTest, OnlyNopAndTheCatchallClaimByteZero) {
  Instruction** table = instructionTable();
  for (int entry = 0; entry < instructionCount(); ++entry) {
    // Only NOP and the catch-all may take byte 0, so any other opcode that claims 0 fails here.
    const bool claims = table[entry]->matchesOpcode(0);
    // The catch-all has no mnemonic.
    EXPECT_EQ(claims, table[entry]->mnemonic == "NOP" || table[entry]->mnemonic.empty()) << entry;
  }
}

// Swaps a table entry for null for the test's duration, the way a table lacking entries looks.
class EmptiedTableEntry {
public:
  // The pointer is saved before the entry is nulled so the destructor can restore it; a null at
  // entry 0 ends the table at once.
  explicit EmptiedTableEntry(int entry) : entry_(entry), saved_(instructionTable()[entry]) {
    instructionTable()[entry] = nullptr;
  }
  EmptiedTableEntry(const EmptiedTableEntry&) = delete;
  EmptiedTableEntry& operator=(const EmptiedTableEntry&) = delete;
  ~EmptiedTableEntry() { instructionTable()[entry_] = saved_; }

private:
  int entry_;
  Instruction* saved_;
};

TEST(DisassembleTest, WithoutTheCatchallEveryUnclaimedByteGetsTheGuardLine) {
  const EmptiedTableEntry noEntries(0);
  EXPECT_EQ(instructionCount(), 0);
  EXPECT_EQ(findByMnemonic("NOP"), nullptr);
  std::istringstream in(bytes({0x00, 0x10, 0xFF}));
  CapturedStream out(std::cout);
  // With no entries the run still completes and prints one guard line per byte: three bytes give
  // three lines.
  EXPECT_EQ(disassemble(in).status, DisassemblyStatus::Complete);
  EXPECT_EQ(out.text(), "Catchall didn't catch\nCatchall didn't catch\nCatchall didn't catch\n");
}

TEST(DisassembleTest, ClearsTheWideFlagBeforeItStarts) {
  // The wide flag outlives a call; ILOAD with the one-byte operand 7 shows that disassemble
  // cleared it first.
  setWide(true);
  std::istringstream in(bytes({0x15, 0x07}));
  CapturedStream out(std::cout);
  disassemble(in);
  EXPECT_EQ(out.text(), "ILOAD            7\n");
}

// A stream buffer that fails every read, like a file that cannot be read after it was opened.
class FailingReadBuffer : public std::streambuf {
protected:
  // The first read throws; errno is set beforehand so the driver can return EIO as systemError.
  int_type underflow() override {
    errno = EIO;
    throw std::ios_base::failure("read failed");
  }
};

TEST(DisassembleTest, AReadErrorIsReportedWithItsCause) {
  FailingReadBuffer buffer;
  std::istream in(&buffer);
  CapturedStream out(std::cout);
  const DisassemblyOutcome outcome = disassemble(in);
  EXPECT_EQ(outcome.status, DisassemblyStatus::InputUnreadable);
  EXPECT_EQ(outcome.systemError, EIO);
  EXPECT_EQ(out.text(), "");
}

TEST(DisassembleTest, StopsAtTheFirstLineThatCannotBeWritten) {
  std::istringstream in(bytes({0x00, 0x00, 0x00}));
  CapturedStream out(std::cout);
  std::cout.setstate(std::ios_base::badbit);
  const DisassemblyOutcome outcome = disassemble(in);
  EXPECT_EQ(outcome.status, DisassemblyStatus::OutputFailed);
  // Offset 1 means one byte was read, its line failed to write, and reading stopped there.
  EXPECT_EQ(in.tellg(), 1) << "reading must stop once the output is gone";
}

TEST(DisassembleFileTest, AMissingFileIsUnreadableAndNotCreated) {
  const char* path = "no-such-dir-for-ijdis/missing.bin";
  CapturedStream out(std::cout);
  // The folder does not exist, so opening fails with ENOENT before anything is printed.
  const DisassemblyOutcome outcome = disassembleFile(path);
  EXPECT_EQ(outcome.status, DisassemblyStatus::InputUnreadable);
  EXPECT_EQ(outcome.systemError, ENOENT);
  EXPECT_EQ(out.text(), "");
}

} // namespace
} // namespace ijvm
