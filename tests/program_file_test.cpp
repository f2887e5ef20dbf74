// The program file: hand-written files read into their programs and written back byte for byte,
// programs written and read back, the canonical form the writer gives, every rule the reader
// checks with the exact fault it reports, and the names a listing shows.
#include "program/program_file.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace ijvm {

// Google Test finds this overload by argument-dependent lookup in namespace ijvm, so a failed
// EXPECT_EQ on two programs prints their fields instead of raw object bytes. It prints the pool
// words, the method area's size, the entry index, whether names are stored, and each method's
// extent, counts, names and labels. With the default file, max prints as "[0, 10) 3+1 'max'":
// parameters before the plus, locals after it.
void PrintTo(const Program& program, std::ostream* os) {
  *os << "pool {";
  for (const std::int32_t word : program.pool) {
    *os << ' ' << word;
  }
  *os << " }, method area of " << program.methodArea.size() << " bytes, entry " << program.entry
      << (program.hasNames ? ", names" : ", no names");
  // Constant names carry a c prefix, as c'LIMIT', so they cannot be mistaken for the method lines
  // that follow.
  for (const std::string& name : program.constantNames) {
    *os << " c'" << name << "'";
  }
  // Each method gets its own line, its extent printed half-open, because a method's end is the
  // offset where the next one begins.
  for (const Method& method : program.methods) {
    *os << "\n  method pool " << method.poolIndex << " [" << method.offset << ", " << method.end
        << ") " << method.parameterCount << '+' << method.localCount << " '" << method.name
        << "' (";
    for (const std::string& name : method.parameterNames) {
      *os << " '" << name << "'";
    }
    *os << " ) (";
    for (const std::string& name : method.localNames) {
      *os << " '" << name << "'";
    }
    *os << " )";
    // Labels print as offset:name, so max of the named program ends "9:done 10:end_", two labels
    // in ascending order.
    for (const NamedLabel& label : method.labels) {
      *os << ' ' << label.offset << ':' << label.name;
    }
  }
}

// An error prints as the offset where the reader stopped and its message, the two fields the fault
// test compares.
void PrintTo(const ProgramFileError& error, std::ostream* os) {
  *os << "offset " << error.offset << ": " << error.what;
}

namespace {

using test::parseHex;

// The fields of a program file in hex, by default those of a program of two constants and two
// methods, max(a, b) with one local and main, in pool order c0, max, c2, main. c0 holds 10, the
// offset of main, and is a constant all the same.
struct ProgramFields {
  // The magic number 7f 49 4a 50 fills offsets 0 to 3, and version 1 fills 4 and 5.
  const char* start = "7f 49 4a 50  00 01";
  // The pool count 4 sits at offset 6, then the entries at 8, 12, 16 and 20: constant 10, max's
  // offset 0, constant -1, and main's offset 10. Because the methods take indices 1 and 3, the
  // constants' default names are c0 and c2 and max's is m1.
  const char* pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  00 00 00 0a";
  // The method count 2 sits at offset 24. The method table follows at 26 and 28: pool indices 1
  // and 3, in pool order.
  const char* methods = "00 02  00 01  00 03";
  // The area length 24 sits at offset 30, and the method area starts at 34. Max's header (3
  // parameters, counting the object reference, and 1 local) is followed by its code at area
  // offsets 4 to 10. Main's header (1 parameter, no locals) is at 10, with code from 14 to 24. So
  // a header fault at area offset n is reported at file offset 34 + n.
  const char* area = "00 00 00 18"
                     "  00 03 00 01  15 01 15 02 60 ac"
                     "  00 01 00 00  10 00 10 03 10 04 b6 00 01 ac";
  // The entry at offset 58 is main's offset in the method area, not a method index. Once read, it
  // becomes index 1 of methods.
  const char* entry = "00 00 00 0a";
  // "-" parses to no bytes, as the magic test's empty case shows, so a file built from these
  // defaults ends at offset 62 with no names section.
  const char* names = "-";
};

// The six fields are joined in file order. Overriding one field with a designated initializer
// keeps the others at their defaults, which is how each fault case changes exactly one thing.
std::string programFileOf(const ProgramFields& fields) {
  std::string bytes;
  for (const char* hex :
       {fields.start, fields.pool, fields.methods, fields.area, fields.entry, fields.names}) {
    bytes += parseHex(hex);
  }
  return bytes;
}

// The names of the program above: constants LIMIT and c2; max's a, b and v3 and its labels
// done (at 9, its IRETURN) and end_ (at 10, the end of its code); main and its label start.
// In the file, from offset 62: LIMIT 62, c2 68, max 69, a 73, b 75, v3 77, max's label count
// 78, done 80 (name 84), end_ 89 (name 93), main 98, main's label count 99, start 101 (name
// 105), the end 111.
constexpr const char* kNamesHex = "05 4c 49 4d 49 54  00"
                                  "  03 6d 61 78  01 61  01 62  00"
                                  "  00 02  00 00 00 09 04 64 6f 6e 65  00 00 00 0a 04 65 6e 64 5f"
                                  "  00  00 01  00 00 00 0e 05 73 74 61 72 74";

// This is 62 bytes, ending after the entry.
const std::string kUnnamedFile = programFileOf({});
// This adds the 49 bytes of kNamesHex, so the file ends at 111, the offset the leftover-byte fault
// reports.
const std::string kNamedFile = programFileOf({.names = kNamesHex});

// A method of the method area, without names.
Method unnamedMethod(std::uint16_t poolIndex, std::uint32_t offset, std::uint32_t end,
                     std::uint16_t parameterCount = 1, std::uint16_t localCount = 0) {
  // The defaults, one parameter and no locals, are main's header "00 01 00 00". That is the
  // smallest count a method may declare, since the parameter count includes the object reference.
  Method method;
  method.poolIndex = poolIndex;
  method.offset = offset;
  method.end = end;
  method.parameterCount = parameterCount;
  method.localCount = localCount;
  return method;
}

// This is the program kUnnamedFile reads into. Pool words are signed, so ff ff ff ff is -1. The
// method area omits its length field, and each method ends where the next begins or at the area's
// end. The entry is an index into methods (1, main), not the file's offset 10.
Program unnamedProgram() {
  Program program;
  program.pool = {10, 0, -1, 10};
  program.methodArea = parseHex("00 03 00 01 15 01 15 02 60 ac"
                                " 00 01 00 00 10 00 10 03 10 04 b6 00 01 ac");
  program.methods = {
      unnamedMethod(1, 0, 10, 3, 1),
      unnamedMethod(3, 10, 24, 1, 0),
  };
  program.entry = 1;
  return program;
}

// Names take the shape readProgramFile gives them. There is one constant name per pool entry that
// is not a method's (indices 0 and 2). There are parameterCount - 1 parameter names, since the
// object reference has none, and localCount local names. An empty string stands wherever the
// default applies. Main's name stays empty because the entry is named main. Labels are method area
// offsets in ascending order, 10 being the end of max's code.
Program namedProgram() {
  Program program = unnamedProgram();
  program.hasNames = true;
  program.constantNames = {"LIMIT", ""};
  Method& max = program.methods[0];
  max.name = "max";
  max.parameterNames = {"a", "b"};
  max.localNames = {""};
  max.labels = {{9, "done"}, {10, "end_"}};
  program.methods[1].labels = {{14, "start"}};
  return program;
}

// A name as the names section stores it: its length, then its bytes.
std::string named(const std::string& name) {
  // The name is stored as one length byte, so this covers names of up to 255 bytes. The cast keeps
  // only the low byte of a longer size.
  return static_cast<char>(name.size()) + name;
}

// `bytes` with the one place that holds `from` holding `to` instead.
std::string edited(const std::string& bytes, const std::string& from, const std::string& to) {
  // The edit must be unambiguous. named("") is a single zero byte found in many fields, so
  // replacing its first match could change the wrong place. On zero or several matches the case
  // fails here and the bytes come back unedited.
  const std::size_t at = bytes.find(from);
  if (at == std::string::npos || bytes.find(from, at + 1) != std::string::npos) {
    ADD_FAILURE() << "the bytes to edit are not in the file exactly once";
    return bytes;
  }
  return bytes.substr(0, at) + to + bytes.substr(at + from.size());
}

// Each case checks both directions. Reading the bytes must give exactly the program, and writing
// the program must give back exactly the bytes. So each of these hand-written files is the one
// form the writer produces for its program, not merely a form the reader accepts.
TEST(ProgramFileTest, ReadsHandWrittenFilesAndWritesThemBack) {
  // This is the smallest file: one pool entry holding main's offset 0, a 5-byte area of header and
  // one IRETURN (ac), and entry 0.
  Program minimal;
  minimal.pool = {0};
  minimal.methodArea = parseHex("00 01 00 00 ac");
  minimal.methods = {unnamedMethod(0, 0, 5)};
  // The most parameters and locals a header can count cost nothing when no names are stored.
  Program widest;
  widest.pool = {0};
  // These four bytes are only a header: 65535 parameters and 65535 locals. The method ends at 4,
  // so its code is empty.
  widest.methodArea = parseHex("ff ff ff ff");
  widest.methods = {unnamedMethod(0, 0, 4, 65535, 65535)};
  const struct {
    const char* what;
    std::string bytes;
    Program program;
  } cases[] = {
      {"one method, main(), that returns",
       parseHex("7f 49 4a 50 00 01  00 01 00 00 00 00  00 01 00 00  00 00 00 05 00 01 00 00 ac"
                "  00 00 00 00"),
       minimal},
      {"a header of the widest counts, nothing after it",
       parseHex("7f 49 4a 50 00 01  00 01 00 00 00 00  00 01 00 00  00 00 00 04 ff ff ff ff"
                "  00 00 00 00"),
       widest},
      {"constants between methods, main second, no names", kUnnamedFile, unnamedProgram()},
      {"the same with names, two labels of max at one place and one at its code's end", kNamedFile,
       namedProgram()},
  };
  for (const auto& c : cases) {
    // Any failure below is tagged with the case's description.
    SCOPED_TRACE(c.what);
    const auto read = readProgramFile(c.bytes);
    // The streamed message is evaluated only when the assertion fails, which is when the variant
    // holds a ProgramFileError. So std::get there cannot throw.
    ASSERT_TRUE(std::holds_alternative<Program>(read))
        << "offset " << std::get<ProgramFileError>(read).offset << ": "
        << std::get<ProgramFileError>(read).what;
    EXPECT_EQ(std::get<Program>(read), c.program);
    // Writing must reproduce every byte. A reader that accepted a form the writer never gives
    // would fail here.
    EXPECT_EQ(writeProgramFile(c.program), c.bytes);
  }
}

TEST(ProgramFileTest, WritesNamesEqualToTheirDefaultsEmpty) {
  // Every name spelled out as its default, the entry's too, and labels named as a listing
  // makes them up: the file is the one without names.
  Program spelledOut = unnamedProgram();
  // Setting hasNames alone does not force a names section. Once every name equals its default and
  // every label is made up, the writer leaves the section out, the file equals kUnnamedFile, and
  // it reads back with hasNames false.
  spelledOut.hasNames = true;
  spelledOut.constantNames = {"c0", "c2"};
  spelledOut.methods[0].name = "m1";
  spelledOut.methods[0].parameterNames = {"p1", "p2"};
  spelledOut.methods[0].localNames = {"v3"};
  // L4 and L10 have the made-up label form, L and digits, which labelName yields anyway, so they
  // are not stored. The same holds for L24 at the end of main's code.
  spelledOut.methods[0].labels = {{4, "L4"}, {10, "L10"}};
  // "main" is the entry method's default name, so it is stored empty like any other default.
  spelledOut.methods[1].name = "main";
  spelledOut.methods[1].labels = {{24, "L24"}};
  // The named program with made-up labels among its own and its defaults spelled out.
  Program namedSpelledOut = namedProgram();
  namedSpelledOut.constantNames[1] = "c2";
  namedSpelledOut.methods[0].localNames = {"v3"};
  // The made-up labels L6 and L9 sit among the stored ones, L9 even at done's offset. The writer
  // drops them and keeps done and end_ in order.
  namedSpelledOut.methods[0].labels = {{6, "L6"}, {9, "done"}, {9, "L9"}, {10, "end_"}};
  namedSpelledOut.methods[1].name = "main";
  const struct {
    const char* what;
    Program program;
    std::string bytes;
    Program readBack;
  } cases[] = {
      {"every name its default", spelledOut, kUnnamedFile, unnamedProgram()},
      {"some names their defaults", namedSpelledOut, kNamedFile, namedProgram()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing comes first here, since the point is the canonical bytes the writer gives for names
    // spelled out.
    const std::string bytes = writeProgramFile(c.program);
    EXPECT_EQ(bytes, c.bytes);
    const auto read = readProgramFile(bytes);
    ASSERT_TRUE(std::holds_alternative<Program>(read));
    // Reading back gives empty strings for the defaults and no made-up labels, so it equals
    // readBack, not the program that was written.
    EXPECT_EQ(std::get<Program>(read), c.readBack);
  }
}

// Each program must survive a write and a read unchanged. That means it must already be in the
// writer's form: no default spelled out and no made-up label.
TEST(ProgramFileTest, ReadsBackTheProgramsItWrites) {
  // Names repeat across methods' scopes, labels share a place, a constant follows the methods.
  Program scopes = namedProgram();
  // No name's default: the method at pool index 3 is the entry, main, and default names have no
  // leading zeros.
  scopes.methods[0].name = "m3";
  // "c02" is not v3, the default of max's local 3, nor any other name in the program.
  scopes.methods[0].localNames = {"c02"};
  // This adds a constant at pool index 4, after both methods' entries, and it takes a third slot
  // in constantNames.
  scopes.pool.push_back(-7);
  scopes.constantNames.push_back("LOW");
  // Labels a and b share offset 14, and done sits at 24, the end of main's code. "a" is also max's
  // parameter and "done" also max's label. That is allowed because parameters and labels belong to
  // their own method's scope.
  scopes.methods[1].labels = {{14, "a"}, {14, "b"}, {24, "done"}};
  // Stored labels and no other name: the names section is there for them alone.
  Program onlyLabels = unnamedProgram();
  onlyLabels.hasNames = true;
  // Every name is stored empty, so the names section exists only for the two labels, with zero
  // length bytes everywhere else.
  onlyLabels.constantNames = {"", ""};
  onlyLabels.methods[0].parameterNames = {"", ""};
  onlyLabels.methods[0].localNames = {""};
  onlyLabels.methods[1].labels = {{20, "call"}};
  // Not a default name in its scope: local 1 is a parameter, p1.
  onlyLabels.methods[0].labels = {{4, "v1"}};
  // The longest name there is, and a method of nothing but its header.
  Program longest;
  // Method 0 sits at offset 0 with a 4-byte header and no code. Method 1, the entry, sits at 4.
  longest.pool = {0, 4};
  longest.methodArea = parseHex("00 02 00 00  00 01 00 00 ac");
  longest.methods = {unnamedMethod(0, 0, 4, 2), unnamedMethod(1, 4, 9)};
  longest.entry = 1;
  longest.hasNames = true;
  longest.methods[0].name = "f";
  // This is 255 bytes, the most a one-byte length can count.
  longest.methods[0].parameterNames = {std::string(255, 'x')};
  for (const Program& program : {scopes, onlyLabels, longest}) {
    const auto read = readProgramFile(writeProgramFile(program));
    ASSERT_TRUE(std::holds_alternative<Program>(read))
        << std::get<ProgramFileError>(read).offset << ": " << std::get<ProgramFileError>(read).what;
    EXPECT_EQ(std::get<Program>(read), program);
  }
}

TEST(ProgramFileTest, ReportsTheFirstFaultOfABadFileAndWhereItIs) {
  // These pair a field with its neighbour because an empty name alone is a single zero byte that
  // occurs many times, and edited needs exactly one match. c2 is constant 2's empty name after
  // LIMIT, v3 is local 3's after b, and mainName is main's after max's last label.
  const std::string c2 = named("LIMIT") + named("");
  const std::string v3 = named("b") + named("");
  const std::string mainName = named("end_") + named("");
  const struct {
    std::string bytes;
    // This is the file offset where the faulty field starts. For a pool count of 65535 at offset
    // 6, the reader needs 4 × 65535 = 262140 bytes, while 46 - 8 = 38 remain. A 2-byte header of
    // method 1 at area offset 22 is reported at 34 + 22 = 56.
    std::uint64_t offset;
    // This is the exact message. Faults after the entry carry the prefix "names section: ".
    const char* what;
  } cases[] = {
      // The fixed fields and the counts.
      {parseHex("7f 49 4a"), 0,
       "the file does not start with 7f 49 4a 50, the magic number of a program file"},
      {programFileOf({.start = "7f 49 4a 51 00 01"}), 0,
       "the file does not start with 7f 49 4a 50, the magic number of a program file"},
      {kUnnamedFile.substr(0, 4), 4, "the version needs 2 bytes, but the file has 0 left"},
      {kUnnamedFile.substr(0, 5), 4, "the version needs 2 bytes, but the file has 1 left"},
      {programFileOf({.start = "7f 49 4a 50 00 02"}), 4,
       "version 2 is unknown; this reader knows version 1"},
      {kUnnamedFile.substr(0, 7), 6, "the pool count needs 2 bytes, but the file has 1 left"},
      {parseHex("7f 49 4a 50 00 01  00 05 00 00 00"), 6,
       "the pool count 5 needs 20 bytes, but the file has 3 left"},
      {programFileOf({.pool = "ff ff"}), 6,
       "the pool count 65535 needs 262140 bytes, but the file has 38 left"},
      {kUnnamedFile.substr(0, 25), 24, "the method count needs 2 bytes, but the file has 1 left"},
      {programFileOf({.methods = "00 00"}), 24,
       "the method count is 0; a program has at least its entry method, main"},
      {programFileOf({.methods = "ff ff  00 01  00 03"}), 24,
       "the method count 65535 needs 131070 bytes, but the file has 36 left"},
      {kUnnamedFile.substr(0, 32), 30,
       "the method area length needs 4 bytes, but the file has 2 left"},
      {programFileOf({.area = "00 00 00 ff  00 03 00 01 15 01 15 02 60 ac"
                              "  00 01 00 00 10 00 10 03 10 04 b6 00 01 ac"}),
       30, "the method area length 255 needs 255 bytes, but the file has 28 left"},
      {kUnnamedFile.substr(0, 60), 58, "the entry needs 4 bytes, but the file has 2 left"},
      // The method table and the methods' offsets.
      {programFileOf({.methods = "00 02  00 01  00 04"}), 28,
       "method 1 names pool entry 4, but the pool has 4 entries"},
      {programFileOf({.methods = "00 02  00 03  00 01"}), 28,
       "method 1 names pool entry 1, not one after method 0's entry 3; the method table is in "
       "pool order"},
      {programFileOf({.methods = "00 02  00 01  00 01"}), 28,
       "method 1 names pool entry 1, not one after method 0's entry 1; the method table is in "
       "pool order"},
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 02  ff ff ff ff  00 00 00 0a"}), 12,
       "method 0 starts at offset 2 (pool entry 1); the first method starts at 0"},
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  00 00 00 18"}), 20,
       "method 1 starts at offset 24 (pool entry 3), outside the method area of 24 bytes"},
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  ff ff ff ff"}), 20,
       "method 1 starts at offset 4294967295 (pool entry 3), outside the method area of 24 "
       "bytes"},
      {programFileOf({.area = "00 00 00 00"}), 12,
       "method 0 starts at offset 0 (pool entry 1), outside the method area of 0 bytes"},
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  00 00 00 00"}), 20,
       "method 1 starts at offset 0 (pool entry 3), not after method 0 at offset 0"},
      // The methods' headers and the entry.
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  00 00 00 03"}), 34,
       "method 0 at offset 0 has a 3-byte header; a method begins with 4"},
      {programFileOf({.pool = "00 04  00 00 00 0a  00 00 00 00  ff ff ff ff  00 00 00 16"}), 56,
       "method 1 at offset 22 has a 2-byte header; a method begins with 4"},
      {programFileOf({.area = "00 00 00 18  00 03 00 01 15 01 15 02 60 ac"
                              "  00 00 00 00 10 00 10 03 10 04 b6 00 01 ac"}),
       44,
       "method 1 at offset 10 has a parameter count of 0; it counts the object reference, so it "
       "is at least 1"},
      {programFileOf({.entry = "00 00 00 07"}), 58, "entry 7 is not the offset of a method"},
      {programFileOf({.entry = "00 00 00 18"}), 58, "entry 24 is not the offset of a method"},
      // The names section: its extent.
      {kNamedFile.substr(0, 66), 62,
       "names section: the name of the constant at pool index 0 needs 5 bytes, but the file has "
       "3 left"},
      {kNamedFile.substr(0, 68), 68,
       "names section: the name of the constant at pool index 2 needs 1 byte, but the file has "
       "0 left"},
      {kNamedFile.substr(0, 79), 78,
       "names section: the label count of method 0 needs 2 bytes, but the file has 1 left"},
      {kNamedFile.substr(0, 82), 80,
       "names section: the offset of label 0 of method 0 needs 4 bytes, but the file has 2 left"},
      {kNamedFile + '\0', 111, "names section: 1 byte left over after the last method's labels"},
      {programFileOf({.names = "00 00  00 00 00 00  00 00  00 00 00"}), 62,
       "names section: it stores no name and no label; a file without names ends after the "
       "entry"},
      // Each name on its own.
      {edited(kNamedFile, named("LIMIT"), named("x y")), 62,
       "names section: the constant at pool index 0: 'x y' is not a name"},
      {edited(kNamedFile, named("max"), named("9lives")), 69,
       "names section: method 0: '9lives' is not a name"},
      {edited(kNamedFile, named("a"), named("a\x01")), 73,
       "names section: parameter 1 of method 0: 'a\\001' is not a name"},
      {edited(kNamedFile, named("LIMIT"), named("L12")), 62,
       "names section: the constant at pool index 0: 'L12' has the form of a made-up label (L "
       "and digits), which no stored name may take"},
      {edited(kNamedFile, named("done"), named("L9")), 84,
       "names section: label 0 of method 0: 'L9' has the form of a made-up label (L and "
       "digits), which no stored name may take"},
      {edited(kNamedFile, named("done"), named("")), 84,
       "names section: label 0 of method 0: the name is empty, but a stored label is named"},
      {edited(kNamedFile, c2, named("LIMIT") + named("c2")), 68,
       "names section: the constant at pool index 2: 'c2' is its default name, which is stored "
       "empty"},
      {edited(kNamedFile, named("max"), named("m1")), 69,
       "names section: method 0: 'm1' is its default name, which is stored empty"},
      {edited(kNamedFile, named("a"), named("p1")), 73,
       "names section: parameter 1 of method 0: 'p1' is its default name, which is stored empty"},
      {edited(kNamedFile, v3, named("b") + named("v3")), 77,
       "names section: local 3 of method 0: 'v3' is its default name, which is stored empty"},
      {edited(kNamedFile, mainName, named("end_") + named("main")), 98,
       "names section: method 1: the entry method is named main, and its name is stored empty"},
      {edited(kNamedFile, mainName, named("end_") + named("start")), 98,
       "names section: method 1: the entry method is named main, and its name is stored empty"},
      {edited(kNamedFile, named("max"), named("main")), 69,
       "names section: method 0: 'main' is the entry method's name"},
      // Label offsets.
      {edited(kNamedFile, parseHex("00 00 00 09") + named("done"),
              parseHex("00 00 00 03") + named("done")),
       80, "names section: label 0 of method 0: offset 3 is outside the method's code, 4 to 10"},
      {edited(kNamedFile, parseHex("00 00 00 0a") + named("end_"),
              parseHex("00 00 00 0b") + named("end_")),
       89, "names section: label 1 of method 0: offset 11 is outside the method's code, 4 to 10"},
      {edited(kNamedFile, parseHex("00 00 00 0a") + named("end_"),
              parseHex("00 00 00 08") + named("end_")),
       89,
       "names section: label 1 of method 0: offset 8 comes before offset 9 of the label before "
       "it"},
      // Names shared within a scope once defaults are applied.
      {edited(kNamedFile, named("LIMIT"), named("c2")), 62,
       "names section: the constant at pool index 0: 'c2' is the default name of the constant at "
       "pool index 2"},
      {edited(kNamedFile, named("done"), named("c2")), 84,
       "names section: label 0 of method 0: 'c2' is the default name of the constant at pool "
       "index 2"},
      {edited(kNamedFile, named("LIMIT"), named("v3")), 62,
       "names section: the constant at pool index 0: 'v3' is the default name of local 3 of "
       "method 0"},
      {edited(edited(kNamedFile, named("LIMIT"), named("p2")), named("b"), named("")), 62,
       "names section: the constant at pool index 0: 'p2' is the default name of parameter 2 of "
       "method 0"},
      {edited(kNamedFile, named("max"), named("LIMIT")), 69,
       "names section: method 0: 'LIMIT' is already the name of the constant at pool index 0"},
      {edited(kNamedFile, named("b"), named("a")), 75,
       "names section: parameter 2 of method 0: 'a' is already the name of parameter 1 of "
       "method 0"},
      {edited(edited(kNamedFile, c2, named("p02") + named("p2")), named("b"), named("")), 66,
       "names section: the constant at pool index 2: 'p2' is the default name of parameter 2 of "
       "method 0"},
      {edited(kNamedFile, named("a") + named("b"), named("p2") + named("")), 73,
       "names section: parameter 1 of method 0: 'p2' is the default name of parameter 2 of "
       "method 0"},
      {edited(kNamedFile, v3, named("b") + named("LIMIT")), 77,
       "names section: local 3 of method 0: 'LIMIT' is already the name of the constant at pool "
       "index 0"},
      {edited(kNamedFile, named("start"), named("LIMIT")), 105,
       "names section: label 0 of method 1: 'LIMIT' is already the name of the constant at pool "
       "index 0"},
      {edited(kNamedFile, named("a"), named("max")), 73,
       "names section: parameter 1 of method 0: 'max' is already the name of method 0"},
      {edited(kNamedFile, named("done"), named("a")), 84,
       "names section: label 0 of method 0: 'a' is already the name of parameter 1 of method 0"},
      {edited(kNamedFile, named("end_"), named("done")), 93,
       "names section: label 1 of method 0: 'done' is already the name of label 0 of method 0"},
      {edited(kNamedFile, named("a"), named("main")), 73,
       "names section: parameter 1 of method 0: 'main' is the default name of method 1"},
  };
  // The cases run in order: fixed fields and counts, then method table and offsets, headers and
  // entry, the names section's extent, single names, label offsets, and clashes once defaults
  // apply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = readProgramFile(c.bytes);
    // A case that reads successfully stops the whole test here, since ASSERT returns from the test
    // function.
    ASSERT_TRUE(std::holds_alternative<ProgramFileError>(read));
    // Offset and message must both match, so only the first fault counts. In the clash cases the
    // earlier name of a pair is the one reported. For example, LIMIT renamed p2 fails at 62 even
    // though it is b's empty name, later at 75, that gives parameter 2 the default p2.
    EXPECT_EQ(std::get<ProgramFileError>(read), (ProgramFileError{c.offset, c.what}));
  }
}

// hasProgramMagic looks only at the first four bytes. A tail of any kind, even one readProgramFile
// rejects, still counts, and anything shorter than four bytes does not.
TEST(ProgramFileTest, TellsProgramsByTheirMagicNumber) {
  const struct {
    const char* hex;
    bool program;
  } cases[] = {
      {"-", false},           {"7f 49 4a", false},          {"7f 49 4a 50", true},
      {"7f 49 4a 51", false}, {"ca fe ba be 00 00", false}, {"7f 49 4a 50 00 01 ff", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasProgramMagic(parseHex(c.hex)), c.program) << c.hex;
  }
}

// Resolved names fall back to defaults. Constants and methods get c or m plus their pool index,
// except the entry, which is main. Variables are numbered by frame index: 0 is the object
// reference, 1 to parameterCount - 1 are parameters p<n>, and locals v<n> follow. The widest
// method traces the ranges: p65534 is its last parameter, v65535 its first local, and v131069 =
// 65535 + 65535 - 1 its last.
TEST(ProgramNamesTest, ResolvesStoredNamesAndDefaults) {
  const Program named = namedProgram();
  const Program unnamed = unnamedProgram();
  // This is the widest header a method can have, used for its variable numbering.
  const Method widest = unnamedMethod(0, 0, 4, 65535, 65535);
  const struct {
    std::string name;
    const char* expected;
  } cases[] = {
      {constantName(named, 0), "LIMIT"},
      {constantName(named, 2), "c2"},
      {constantName(unnamed, 0), "c0"},
      {constantName(unnamed, 2), "c2"},
      {methodName(named, 0), "max"},
      {methodName(named, 1), "main"},
      {methodName(unnamed, 0), "m1"},
      {defaultMethodName(named, 0), "m1"},
      {defaultMethodName(named, 1), "main"},
      {variableName(named.methods[0], 2), "b"},
      {variableName(named.methods[0], 3), "v3"},
      {variableName(unnamed.methods[0], 1), "p1"},
      {variableName(unnamed.methods[0], 3), "v3"},
      {variableName(widest, 65534), "p65534"},
      {variableName(widest, 65535), "v65535"},
      {variableName(widest, 131069), "v131069"},
      {labelName(named.methods[0], 9), "done"},
      {labelName(named.methods[0], 10), "end_"},
      {labelName(named.methods[0], 6), "L6"},
      {labelName(unnamed.methods[1], 14), "L14"},
      {defaultConstantName(7), "c7"},
      {defaultParameterName(2), "p2"},
      {defaultLocalName(5), "v5"},
      {defaultLabelName(4294967295U), "L4294967295"},
  };
  // Each resolved name is computed when the case array is built, so a failure shows the name
  // produced next to the one expected.
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, c.expected);
  }
}

// methodOfPoolEntry maps a pool index to the method whose entry it holds, and gives nullopt for
// the constants at 0 and 2 and for index 4, past the pool. methodStartingAt matches only a
// method's exact offset. So 4, inside max after its header, finds none, and so does 24, the end of
// the area.
TEST(ProgramNamesTest, FindsTheMethodOfAPoolEntryAndOfAnOffset) {
  const Program program = unnamedProgram();
  const struct {
    std::optional<std::size_t> found;
    std::optional<std::size_t> expected;
  } cases[] = {
      {methodOfPoolEntry(program, 0), std::nullopt},
      {methodOfPoolEntry(program, 1), 0},
      {methodOfPoolEntry(program, 2), std::nullopt},
      {methodOfPoolEntry(program, 3), 1},
      {methodOfPoolEntry(program, 4), std::nullopt},
      {methodStartingAt(program, 0), 0},
      {methodStartingAt(program, 10), 1},
      {methodStartingAt(program, 4), std::nullopt},
      {methodStartingAt(program, 24), std::nullopt},
  };
  // The case index goes into the message because the results carry no text of their own.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].found, cases[i].expected) << "case " << i;
  }
}

// Per these cases, a name is letters, digits and underscores, not empty and not led by a digit.
// The made-up label form is a capital L followed by one or more digits and nothing else. So "L"
// and "La1" are names that may be stored, while "L007" counts as made up despite its leading
// zeros.
TEST(ProgramNamesTest, KnowsNamesAndTheMadeUpLabelForm) {
  const struct {
    const char* text;
    bool name;
    bool madeUpLabel;
  } cases[] = {
      {"a", true, false},    {"_", true, false},         {"A_9", true, false},
      {"L", true, false},    {"L1", true, true},         {"L007", true, true},
      {"La1", true, false},  {"L1a", true, false},       {"l1", true, false},
      {"", false, false},    {"9a", false, false},       {"a-b", false, false},
      {"a b", false, false}, {"\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isName(c.text), c.name) << c.text;
    EXPECT_EQ(isMadeUpLabelName(c.text), c.madeUpLabel) << c.text;
  }
}

} // namespace
} // namespace ijvm
