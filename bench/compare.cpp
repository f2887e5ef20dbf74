// Measures ijdis side by side with its yardsticks and prints one table:
//  - a 4 MiB input listed to a regular file, against the floor program writing the same listing
//    with one write(2) per line (alternating runs; the ratio is the median of the runs' ratios);
//  - the bundled example, against /bin/true started the same way (medians of many runs);
//  - peak resident memory for a 4 KiB and a 16 MiB input;
//  - the listings with labels (-l) and with addresses and labels (-al) of the 4 MiB input,
//    and its control-flow check (--check), against the plain listing (medians of alternating
//    runs), and their peak memory;
//  - the listing with the jump column (--visualize-jumps) and the JSON Lines (--format=json) of
//    the same input, against the plain listing in the same rounds, and their peak memory;
//  - ijasm assembling the 4 MiB input's listing, and its peak memory;
//  - ijasm on 2^17 labels whose names collide in FNV-1a's low 32 bits, against as many random
//    names of the same length (medians of alternating runs);
//  - the instructions per listed line, counted by valgrind's callgrind on a 200 KB input (the
//    count does not move with the machine's load), of the plain listing, of each reading aid and
//    of ijasm on the listing, each against its target as a multiple of plain or per line;
//  - what ijasm's control-flow check adds to ijasm on a program that draws no warnings, counted
//    by callgrind in the function that warns from the check, against ijasm without it;
//  - the instructions per listed line, counted by callgrind, of the listing of a generated
//    program file of the same size, against the -l listing of its methods' code as one body;
//  - the in-process decode loop, from the Google Benchmark program.
// Usage: compare BUILD_DIR EXAMPLE WORK_DIR
#include "bench/measure.hpp"
#include "bench/program_generator.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ijvm::bench::alternate;
using ijvm::bench::peakResidentKiB;
using ijvm::bench::readFile;
using ijvm::bench::Rounds;
using ijvm::bench::run;
using ijvm::bench::Run;
using ijvm::bench::verdict;
using ijvm::bench::writeFile;

constexpr int kLargeRuns = 21;
constexpr int kSmallRuns = 301;
constexpr double kLargeTarget = 1.05;
constexpr double kSmallTarget = 1.20;
constexpr long kMemorySpreadTargetKiB = 256;
constexpr long kMemoryCeilingKiB = 2048;
constexpr double kLabelsTarget = 1.5;
constexpr double kCheckTarget = 2.0;
constexpr long kLabelsMemoryMarginKiB = 8 * 1024;
constexpr double kJumpsTarget = 2.0;
constexpr double kJsonTarget = 2.0;
constexpr long kAssemblerMemoryMarginKiB = 8 * 1024;
constexpr int kCollidingRuns = 11;
constexpr double kCollidingTarget = 2.0;
// The input counted under callgrind, the one the instruction targets were set on.
constexpr std::size_t kCountedSize = 204800;
constexpr unsigned kCountedSeed = 7;
constexpr double kPlainInstructionsTarget = 144;
constexpr double kAnnotatedInstructionsTarget = 300;
constexpr double kAssemblerInstructionsTarget = 800;
// The program file counted under callgrind: the counted size in as many methods, and what its
// listing may cost per line over the labelled listing of the same code as one body (a program's
// listing always labels its branch targets).
constexpr std::size_t kProgramMethods = 64;
constexpr double kProgramTarget = 1.10;
// The warning-free program: copies of the counting loop, and what its check may add to ijasm.
constexpr int kLoopCopies = 8000;
constexpr double kCheckShareTarget = 0.10;
// The function of ijasm that runs the check and warns of its findings, as callgrind names it:
// collecting only inside it counts the check's share.
constexpr const char* kCheckFunction = "(anonymous namespace)::warnOfControlFlow(*";

// The median nanoseconds per listed instruction, from the benchmark's CSV output.
double decodeNanoseconds(const std::string& benchmark, const std::string& workDir) {
  const std::string csvPath = workDir + "/decode.csv";
  const Run result = run({benchmark, "--benchmark_format=csv", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"},
                         csvPath, "/dev/null");
  if (result.exitStatus != 0) {
    throw std::runtime_error("the decode benchmark failed");
  }
  std::istringstream csv(readFile(csvPath));
  std::string line;
  int itemsColumn = -1;
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) {
      cells.push_back(cell);
    }
    const auto items = std::find(cells.begin(), cells.end(), "items_per_second");
    if (items != cells.end()) {
      itemsColumn = static_cast<int>(items - cells.begin());
    } else if (itemsColumn >= 0 && !cells.empty() &&
               cells[0].find("_median") != std::string::npos &&
               static_cast<int>(cells.size()) > itemsColumn) {
      return 1e9 / std::stod(cells[static_cast<std::size_t>(itemsColumn)]);
    }
  }
  throw std::runtime_error("no median in the decode benchmark's output");
}

// The full name of `program` as the shell would find it on PATH, if it is there.
std::optional<std::string> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Counts the instructions `command` executes, start to exit, with valgrind's callgrind; the
// command must exit with `status`. With `onlyIn`, only those executed inside the functions that
// callgrind names so (its --toggle-collect pattern) are counted.
long long callgrindInstructions(const std::string& valgrind,
                                const std::vector<std::string>& command, const std::string& workDir,
                                int status = 0, const std::string& onlyIn = {}) {
  const std::string profile = workDir + "/callgrind.out";
  std::vector<std::string> argv{valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile};
  if (!onlyIn.empty()) {
    argv.push_back("--toggle-collect=" + onlyIn);
  }
  argv.insert(argv.end(), command.begin(), command.end());
  if (run(argv, workDir + "/callgrind.stdout", "/dev/null").exitStatus != status) {
    throw std::runtime_error("callgrind could not count " + command[0]);
  }
  std::istringstream lines(readFile(profile));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0) {
      return std::stoll(line.substr(line.find(' ') + 1));
    }
  }
  throw std::runtime_error("no instruction count in callgrind's profile of " + command[0]);
}

// One row of the per-line table: a run of a tool on the counted input and what it may cost, as
// a multiple of the plain listing's count or as instructions per line.
struct CountedRun {
  std::string name;
  std::vector<std::string> arguments; ///< after the tool, before the input
  int status = 0;
  double timesPlain = 0;    ///< the target as a multiple of plain, or 0
  double perLineTarget = 0; ///< the target in instructions per line, or 0
  bool assembler = false;   ///< ijasm on the input's listing, in place of ijdis on the input
  double perLine = 0;       ///< measured
};

// Instructions per listed line of the floor program and of every run, counted on the same input;
// the floor's count is returned.
double countInstructions(const std::string& valgrind, const std::string& build,
                         const std::string& work, std::vector<CountedRun>& runs) {
  const std::string ijdis = build + "/ijdis";
  const std::string input = work + "/counted.bin";
  const std::string listing = work + "/counted.lst";
  writeFile(input, ijvm::bench::generateProgram(kCountedSize, kCountedSeed));
  if (run({ijdis, input}, listing).exitStatus != 0) {
    throw std::runtime_error("ijdis failed on the counted input");
  }
  const std::string listingText = readFile(listing);
  const auto lines = static_cast<double>(std::count(listingText.begin(), listingText.end(), '\n'));
  const auto perLine = [&](const std::vector<std::string>& command, int status) {
    return static_cast<double>(callgrindInstructions(valgrind, command, work, status)) / lines;
  };
  for (CountedRun& counted : runs) {
    std::vector<std::string> command{counted.assembler ? build + "/ijasm" : ijdis};
    command.insert(command.end(), counted.arguments.begin(), counted.arguments.end());
    if (counted.assembler) {
      command.insert(command.end(), {listing, work + "/counted.out"});
    } else {
      command.push_back(input);
    }
    counted.perLine = perLine(command, counted.status);
    if (counted.assembler && readFile(work + "/counted.out") != readFile(input)) {
      throw std::runtime_error("ijasm did not assemble the counted listing back to its input");
    }
  }
  return perLine({build + "/bench/floor", listing}, 0);
}

// The runs of the per-line table, the plain listing first.
std::vector<CountedRun> countedRuns() {
  return {
      {"ijdis", {}, 0, 0, kPlainInstructionsTarget},
      {"ijdis -b", {"-b"}, 0, 2, 0},
      {"ijdis --check", {"--check"}, 1, 3, 0},
      {"ijdis --visualize-jumps=nocolor", {"--visualize-jumps=nocolor"}, 0, 3, 0},
      {"ijdis --format=json", {"--format=json"}, 0, 3, 0},
      {"ijdis --cfg", {"--cfg"}, 0, 10, 0},
      {"ijdis -l", {"-l"}, 0, 0, 0},
      {"ijdis -al", {"-al"}, 0, 0, kAnnotatedInstructionsTarget},
      {"ijasm, the input's listing (check included)", {}, 0, 0, kAssemblerInstructionsTarget, true},
  };
}

// Prints the per-line table: each run's count, its multiple of plain, its target and verdict.
void printCounts(const std::vector<CountedRun>& runs, double floorPerLine) {
  const double plain = runs.front().perLine;
  std::printf("\n%-44s %11s %8s  %s\n", "instructions per listed line (callgrind)", "instr/line",
              "x plain", "target");
  for (const CountedRun& counted : runs) {
    const double timesPlain = counted.perLine / plain;
    char target[64] = "";
    if (counted.timesPlain > 0) {
      std::snprintf(target, sizeof target, "<= %.0f x plain: %s", counted.timesPlain,
                    verdict(timesPlain <= counted.timesPlain));
    } else if (counted.perLineTarget > 0) {
      std::snprintf(target, sizeof target, "<= %.0f instr/line: %s", counted.perLineTarget,
                    verdict(counted.perLine <= counted.perLineTarget));
    }
    std::printf("%-44s %11.0f %8.2f  %s\n", counted.name.c_str(), counted.perLine, timesPlain,
                target);
  }
  std::printf("(instructions from start to exit, counted by callgrind on a %zu-byte input, per "
              "line of its plain listing; the floor program takes %.0f)\n",
              kCountedSize, floorPerLine);
}

// The body of examples/loop.jas, the counting loop, `copies` times, its labels numbered per copy
// and a POP after each copy's result in place of its IRETURN, then a return: a program whose
// every path and stack depth is sound, so that the check draws no warning.
std::string loopCopies(int copies) {
  // One copy, '#' standing for its number.
  constexpr std::string_view kLoop = "        BIPUSH 10\n"
                                     "        ISTORE 1\n"
                                     "        BIPUSH 0\n"
                                     "        ISTORE 2\n"
                                     "loop#:   ILOAD 1\n"
                                     "        IFEQ done#\n"
                                     "        ILOAD 2\n"
                                     "        ILOAD 1\n"
                                     "        IADD\n"
                                     "        ISTORE 2\n"
                                     "        IINC 1 -1\n"
                                     "        GOTO loop#\n"
                                     "done#:   ILOAD 2\n"
                                     "        POP\n";
  std::string source;
  for (int copy = 0; copy < copies; ++copy) {
    const std::string number = std::to_string(copy);
    for (const char c : kLoop) {
      if (c == '#') {
        source += number;
      } else {
        source += c;
      }
    }
  }
  return source + "        BIPUSH 0\n        IRETURN\n";
}

// ijasm on the warning-free program, counted by callgrind: all of it, and its check.
struct CheckShare {
  double lines = 0;
  double total = 0;
  double check = 0;
};

CheckShare countCheckShare(const std::string& valgrind, const std::string& build,
                           const std::string& work) {
  const std::string ijasm = build + "/ijasm";
  const std::string source = work + "/loops.jas";
  const std::string program = work + "/loops.out";
  const std::string errors = work + "/loops.err";
  const std::string text = loopCopies(kLoopCopies);
  writeFile(source, text);
  if (run({ijasm, source, program}, "/dev/null", errors.c_str()).exitStatus != 0 ||
      !readFile(errors).empty()) {
    throw std::runtime_error("ijasm warned of the program that should draw no warnings");
  }
  CheckShare share;
  share.lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  share.total =
      static_cast<double>(callgrindInstructions(valgrind, {ijasm, source, program}, work));
  share.check = static_cast<double>(
      callgrindInstructions(valgrind, {ijasm, source, program}, work, 0, kCheckFunction));
  if (share.check <= 0 || share.check >= share.total) {
    throw std::runtime_error(std::string("callgrind counted nothing in ") + kCheckFunction +
                             ": is it inlined?");
  }
  return share;
}

// Prints what the check adds to ijasm on the warning-free program, against its target.
void printCheckShare(const CheckShare& share) {
  const double without = share.total - share.check;
  const double added = share.check / without;
  std::printf("\n%-44s %11s %11s %8s  %s\n", "instructions of a warning-free program", "ijasm",
              "its check", "added", "target");
  char target[64];
  std::snprintf(target, sizeof target, "<= %.0f %% of the rest: %s", kCheckShareTarget * 100,
                verdict(added <= kCheckShareTarget));
  std::printf("%-44s %9.2f M %9.2f M %6.1f %%  %s\n",
              ("ijasm, " + std::to_string(kLoopCopies) + " counting loops").c_str(),
              share.total / 1e6, share.check / 1e6, added * 100, target);
  std::printf("(instructions from start to exit, counted by callgrind, on the body of "
              "examples/loop.jas %d times, %.0f lines that draw no warning; the check counted "
              "inside warnOfControlFlow of assembler/main.cpp; added: the check over the rest of "
              "ijasm)\n",
              kLoopCopies, share.lines);
}

// Instructions per listed line of a program file's listing and of the -l listing of its
// methods' code as one body, each per line of its own listing.
struct ProgramCount {
  double program = 0;
  double body = 0;
};

ProgramCount countProgramListing(const std::string& valgrind, const std::string& build,
                                 const std::string& work) {
  const std::string ijdis = build + "/ijdis";
  const ijvm::bench::GeneratedProgramFile generated = ijvm::bench::generateProgramFile(
      kProgramMethods, kCountedSize / kProgramMethods, kCountedSeed);
  const std::string file = work + "/counted.ijp";
  const std::string body = work + "/counted-code.bin";
  writeFile(file, generated.file);
  writeFile(body, generated.code);
  const auto perLine = [&](const std::vector<std::string>& command) {
    const std::string listing = work + "/counted-program.lst";
    if (run(command, listing).exitStatus != 0) {
      throw std::runtime_error("ijdis failed on the generated program file or its code");
    }
    const std::string text = readFile(listing);
    const auto lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    return static_cast<double>(callgrindInstructions(valgrind, command, work)) / lines;
  };
  return {perLine({ijdis, file}), perLine({ijdis, "-l", body})};
}

// Prints the program file's row, against its target.
void printProgramCount(const ProgramCount& count) {
  const double ratio = count.program / count.body;
  std::printf("\n%-44s %11s %11s %8s  %s\n", "instructions per listed line (callgrind)", "program",
              "its code -l", "ratio", "target");
  char target[64];
  std::snprintf(target, sizeof target, "<= %.2f x its code -l: %s", kProgramTarget,
                verdict(ratio <= kProgramTarget));
  std::printf("%-44s %11.0f %11.0f %8.3f  %s\n",
              ("ijdis, a program file of " + std::to_string(kProgramMethods) + " methods").c_str(),
              count.program, count.body, ratio, target);
  std::printf("(the counted size in %zu generated methods of two parameters and three locals, "
              "no names stored; against the -l listing of their code back to back as one body)\n",
              kProgramMethods);
}

std::string ratioTarget(double target, const char* yardstick, double ratio) {
  char text[64];
  std::snprintf(text, sizeof text, "<= %.2f x %s: %s", target, yardstick, verdict(ratio <= target));
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: compare BUILD_DIR EXAMPLE WORK_DIR\n");
    return 2;
  }
  const std::string build = argv[1];
  const std::string example = argv[2];
  const std::string work = argv[3];
  const std::string ijdis = build + "/ijdis";
  const std::string floorProgram = build + "/bench/floor";
  const std::string output = work + "/listing.out";
  // Warnings (of the check, and of ijasm on random programs) are written to a file, as the
  // listings are.
  const std::string warnings = work + "/warnings.out";
  try {
    const std::string small = work + "/small-4KiB.bin";
    const std::string large = work + "/large-4MiB.bin";
    const std::string huge = work + "/huge-16MiB.bin";
    writeFile(small, ijvm::bench::generateProgram(4 << 10, 1));
    writeFile(large, ijvm::bench::generateProgram(4 << 20, 2));
    writeFile(huge, ijvm::bench::generateProgram(16 << 20, 3));

    // The floor writes exactly what ijdis writes.
    const std::string listing = work + "/large.lst";
    if (run({ijdis, large}, listing).exitStatus != 0) {
      throw std::runtime_error("ijdis failed on the large input");
    }
    run({floorProgram, listing}, output);
    if (readFile(output) != readFile(listing)) {
      throw std::runtime_error("the floor program's output differs from the listing");
    }
    const std::string listingText = readFile(listing);
    const auto lines = std::count(listingText.begin(), listingText.end(), '\n');

    for (const char* option : {"-l", "-al", "--visualize-jumps"}) {
      if (run({ijdis, option, large}, output).exitStatus != 0) {
        throw std::runtime_error(std::string("ijdis ") + option + " failed on the large input");
      }
    }
    // A random program draws warnings: status 1, and standard error not empty.
    if (run({ijdis, "--check", large}, output, warnings.c_str()).exitStatus != 1 ||
        readFile(warnings).empty()) {
      throw std::runtime_error("ijdis --check found nothing in the large input");
    }
    const std::string checkWarnings = readFile(warnings);
    const auto warningLines = std::count(checkWarnings.begin(), checkWarnings.end(), '\n');

    const Rounds largeTimes =
        alternate({{ijdis, large}, {floorProgram, listing}}, output, kLargeRuns);
    const double largeIjdis = largeTimes.medianTime(0);
    const double largeFloor = largeTimes.medianTime(1);
    const Rounds smallTimes =
        alternate({{ijdis, example}, {"/bin/true", example}}, "/dev/null", kSmallRuns);
    const double smallIjdis = smallTimes.medianTime(0);
    const double smallTrue = smallTimes.medianTime(1);
    const Rounds labelled = alternate({{ijdis, large},
                                       {ijdis, "-l", large},
                                       {ijdis, "-al", large},
                                       {ijdis, "--check", large},
                                       {ijdis, "--visualize-jumps", large},
                                       {ijdis, "--format=json", large}},
                                      output, kLargeRuns, warnings.c_str());
    const std::string peakRss = build + "/peak_rss";
    const long smallRss = peakResidentKiB(peakRss, {ijdis, small}, work);
    const long hugeRss = peakResidentKiB(peakRss, {ijdis, huge}, work);
    const long labelsRss = peakResidentKiB(peakRss, {ijdis, "-l", large}, work);
    const long bothRss = peakResidentKiB(peakRss, {ijdis, "-al", large}, work);
    const long checkRss = peakResidentKiB(peakRss, {ijdis, "--check", large}, work, 1);
    const long jumpsRss = peakResidentKiB(peakRss, {ijdis, "--visualize-jumps", large}, work);
    const long jsonRss = peakResidentKiB(peakRss, {ijdis, "--format=json", large}, work);
    const double decodeNs = decodeNanoseconds(build + "/bench/decode_benchmark", work);

    // The assembler, on the listing of the same input.
    const std::string ijasm = build + "/ijasm";
    const std::string assembled = work + "/large.out";
    const Rounds assemblerTimes =
        alternate({{ijasm, listing, assembled}}, "/dev/null", kLargeRuns, warnings.c_str());
    if (readFile(assembled) != readFile(large)) {
      throw std::runtime_error("ijasm did not assemble the listing back to the large input");
    }
    const long assemblerRss = peakResidentKiB(peakRss, {ijasm, listing, assembled}, work);

    // The assembler on label names that share one slot of an FNV-1a table, against random ones.
    const std::string collidingSource = work + "/colliding.jas";
    const std::string randomSource = work + "/random.jas";
    if (run({build + "/bench/colliding_labels", collidingSource, randomSource}, "/dev/null")
            .exitStatus != 0) {
      throw std::runtime_error("colliding_labels could not write its sources");
    }
    const std::string collidingText = readFile(collidingSource);
    const auto collidingLabels = std::count(collidingText.begin(), collidingText.end(), ':');
    const std::string collidingProgram = work + "/colliding.out";
    const std::string randomProgram = work + "/random.out";
    const Rounds collidingTimes = alternate(
        {{ijasm, collidingSource, collidingProgram}, {ijasm, randomSource, randomProgram}},
        "/dev/null", kCollidingRuns, warnings.c_str());
    // The two sources differ only in their names, so they make the same program.
    if (readFile(collidingProgram).empty() ||
        readFile(collidingProgram) != readFile(randomProgram)) {
      throw std::runtime_error("ijasm did not assemble the colliding and random labels alike");
    }

    const double largeRatio = largeTimes.medianRatio(0, 1);
    const double smallRatio = smallTimes.medianRatio(0, 1);
    const double labelsRatio = labelled.medianRatio(1, 0);
    const double bothRatio = labelled.medianRatio(2, 0);
    const double checkRatio = labelled.medianRatio(3, 0);
    const double jumpsRatio = labelled.medianRatio(4, 0);
    const double jsonRatio = labelled.medianRatio(5, 0);
    const double collidingRatio = collidingTimes.medianRatio(0, 1);
    const long spread = std::labs(hugeRss - smallRss);
    const bool memoryMet =
        spread <= kMemorySpreadTargetKiB && std::max(smallRss, hugeRss) < kMemoryCeilingKiB;
    const long labelsCeilingKiB = (4 << 20) / 1024 + kLabelsMemoryMarginKiB;
    const long assemblerCeilingKiB = (4 << 20) / 1024 + kAssemblerMemoryMarginKiB;
    std::printf("%-44s %14s %14s %8s  %s\n", "figure", "program", "yardstick", "ratio", "target");
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n",
                ("ijdis, 4 MiB input to a file (" + std::to_string(lines) + " lines)").c_str(),
                largeIjdis, largeFloor, largeRatio,
                ratioTarget(kLargeTarget, "floor", largeRatio).c_str());
    std::printf("%-44s %11.3f ms %11.3f ms %8.3f  %s\n", "ijdis, bundled example, start to exit",
                smallIjdis * 1e3, smallTrue * 1e3, smallRatio,
                ratioTarget(kSmallTarget, "/bin/true", smallRatio).c_str());
    std::printf("%-44s %10ld KiB %10ld KiB %8s  spread <= %ld KiB, peak < %ld KiB: %s\n",
                "ijdis peak memory, 4 KiB vs 16 MiB input", smallRss, hugeRss, "",
                kMemorySpreadTargetKiB, kMemoryCeilingKiB, verdict(memoryMet));
    const std::string labelsTarget = ratioTarget(kLabelsTarget, "plain ijdis", labelsRatio);
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n", "ijdis -l, 4 MiB input to a file",
                labelled.medianTime(1), labelled.medianTime(0), labelsRatio, labelsTarget.c_str());
    const std::string bothTarget = ratioTarget(kLabelsTarget, "plain ijdis", bothRatio);
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n", "ijdis -al, 4 MiB input to a file",
                labelled.medianTime(2), labelled.medianTime(0), bothRatio, bothTarget.c_str());
    std::printf("%-44s %10ld KiB %10ld KiB %8s  <= input + %ld KiB = %ld KiB: %s\n",
                "ijdis peak memory, -l vs -al, 4 MiB input", labelsRss, bothRss, "",
                kLabelsMemoryMarginKiB, labelsCeilingKiB,
                verdict(std::max(labelsRss, bothRss) <= labelsCeilingKiB));
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n",
                "ijdis --visualize-jumps, 4 MiB input to a file", labelled.medianTime(4),
                labelled.medianTime(0), jumpsRatio,
                ratioTarget(kJumpsTarget, "plain ijdis", jumpsRatio).c_str());
    std::printf("%-44s %10ld KiB %14s %8s  <= input + %ld KiB = %ld KiB: %s\n",
                "ijdis --visualize-jumps peak memory, 4 MiB", jumpsRss, "", "",
                kLabelsMemoryMarginKiB, labelsCeilingKiB, verdict(jumpsRss <= labelsCeilingKiB));
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n", "ijdis --format=json, 4 MiB input to a file",
                labelled.medianTime(5), labelled.medianTime(0), jsonRatio,
                ratioTarget(kJsonTarget, "plain ijdis", jsonRatio).c_str());
    std::printf("%-44s %10ld KiB %14s %8s  <= input + %ld KiB = %ld KiB: %s\n",
                "ijdis --format=json peak memory, 4 MiB", jsonRss, "", "", kLabelsMemoryMarginKiB,
                labelsCeilingKiB, verdict(jsonRss <= labelsCeilingKiB));
    std::printf(
        "%-44s %12.3f s %12.3f s %8.3f  %s\n",
        ("ijdis --check, 4 MiB input (" + std::to_string(warningLines) + " warnings)").c_str(),
        labelled.medianTime(3), labelled.medianTime(0), checkRatio,
        ratioTarget(kCheckTarget, "plain ijdis", checkRatio).c_str());
    std::printf("%-44s %10ld KiB %10ld KiB %8s  <= input + %ld KiB = %ld KiB: %s\n",
                "ijdis peak memory, --check vs -l, 4 MiB input", checkRss, labelsRss, "",
                kLabelsMemoryMarginKiB, labelsCeilingKiB, verdict(checkRss <= labelsCeilingKiB));
    std::printf("%-44s %12.3f s %14s %8s  %s\n", "ijasm, the 4 MiB input's listing",
                assemblerTimes.medianTime(0), "", "", "");
    std::printf("%-44s %10ld KiB %14s %8s  <= program + %ld KiB = %ld KiB: %s\n",
                "ijasm peak memory, the 4 MiB program", assemblerRss, "", "",
                kAssemblerMemoryMarginKiB, assemblerCeilingKiB,
                verdict(assemblerRss <= assemblerCeilingKiB));
    std::printf("%-44s %12.3f s %12.3f s %8.3f  %s\n",
                ("ijasm, " + std::to_string(collidingLabels) + " FNV-1a colliding labels").c_str(),
                collidingTimes.medianTime(0), collidingTimes.medianTime(1), collidingRatio,
                ratioTarget(kCollidingTarget, "random names", collidingRatio).c_str());
    std::printf("%-44s %9.1f ns/instruction (in process, output discarded)\n", "decode loop",
                decodeNs);
    std::printf("(times: medians of %d alternating runs for the 4 MiB input, %d for the example, "
                "%d for the labels; ratio: the median of the runs' ratios, each run against the "
                "yardstick run beside it; for -l, -al, --check, --visualize-jumps and "
                "--format=json the yardstick "
                "is the plain listing, for the colliding labels as many random names of the same "
                "length)\n",
                kLargeRuns, kSmallRuns, kCollidingRuns);
    if (const std::optional<std::string> valgrind = findOnPath("valgrind")) {
      std::vector<CountedRun> runs = countedRuns();
      const double floorPerLine = countInstructions(*valgrind, build, work, runs);
      printCounts(runs, floorPerLine);
      printCheckShare(countCheckShare(*valgrind, build, work));
      printProgramCount(countProgramListing(*valgrind, build, work));
    } else {
      std::printf("(instr/line skipped: valgrind is not installed; Debian package valgrind)\n");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "compare: %s\n", error.what());
    return 1;
  }
  return 0;
}
