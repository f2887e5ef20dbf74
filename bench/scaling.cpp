// Measures how the reading aids and the assembler scale with their input, on inputs built to make
// a per-line search or a shared hash slot cost the most, and prints one table:
//  - each input at two sizes, N and 2N, run in turn (medians of alternating rounds; the ratio is
//    the median of each round's 2N time over its N time): ijdis --cfg on zero bytes, ijdis --check
//    on WIDE NOP lines before one late ILOAD and on GOTOs over unreached NOPs before one WIDE,
//    ijasm on .equ names that libstdc++'s std::hash maps to one value, and ijasm on long labels
//    with GOTOs to undefined labels of the same length (beside it, the 2N source without them);
//  - peak resident memory of --check, -b, --format=json and --cfg on one line of four million
//    WIDEs, and of --visualize-jumps on 16 MiB of GOTOs to the next line, each beside the memory
//    the README states for it.
// Usage: scaling BUILD_DIR WORK_DIR
#include "bench/colliding_names.hpp"
#include "bench/measure.hpp"

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using ijvm::bench::peakResidentKiB;
using ijvm::bench::Rounds;
using ijvm::bench::verdict;
using ijvm::bench::writeFile;

constexpr int kRounds = 3;
// Doubling the input may at most double the time; the rest is room for the machine's noise. A
// search per line over the whole input gives about 4.
constexpr double kDoublingLimit = 2.5;
constexpr long kMemoryMarginKiB = 8 * 1024;
constexpr long kBytesPerJump = 16;
constexpr std::size_t kConstants = 30000;
constexpr std::size_t kLabels = 100000;
constexpr std::size_t kLabelLength = 64;
constexpr int kUndefinedGotos = 21;

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// A program, or a source, of size `scale` (1 for N, 2 for 2N).
using Input = std::function<std::string(std::size_t scale)>;

struct Scaling {
  std::string figure;
  std::vector<std::string> options; ///< the tool and its options, before the input's path
  Input input;
  int status; ///< the exit status the tool must give on both sizes
};

// Sources of ijasm: `count` .equ constants whose names share one std::hash value.
std::string constantsSource(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.append(".equ ").append(names[i]).append(", 1\n");
  }
  return text + "BIPUSH 1\nIRETURN\n";
}

// `count` labels of kLabelLength random letters on NOPs, then `gotos` GOTOs to undefined labels of
// the same length.
std::string labelsSource(std::size_t count, int gotos) {
  const std::vector<std::string> names =
      ijvm::bench::randomNames(count + static_cast<std::size_t>(gotos), kLabelLength, 1);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.append(names[i]).append(": NOP\n");
  }
  for (std::size_t i = count; i < names.size(); ++i) {
    text.append("GOTO ").append(names[i]).append("\n");
  }
  return text + "BIPUSH 1\nIRETURN\n";
}

void checkCollisions(const std::vector<std::string>& names) {
  const std::size_t shared = std::hash<std::string>{}(names[0]);
  for (const std::string& name : names) {
    if (std::hash<std::string>{}(name) != shared) {
      throw std::runtime_error("std::hash does not map " + name + " as " + names[0] +
                               ": the names were solved for another standard library");
    }
  }
  if (std::unordered_set<std::string>(names.begin(), names.end()).size() != names.size()) {
    throw std::runtime_error("the colliding names are not distinct");
  }
}

void printScaling(const std::string& build, const std::string& work, const Scaling& scaling) {
  std::vector<std::vector<std::string>> commands;
  for (const std::size_t scale : {1, 2}) {
    const std::string path = work + "/scaling-" + std::to_string(scale);
    writeFile(path, scaling.input(scale));
    std::vector<std::string> command{build + "/" + scaling.options[0]};
    command.insert(command.end(), scaling.options.begin() + 1, scaling.options.end());
    command.push_back(path);
    if (scaling.options[0] == "ijasm") {
      command.push_back(path + ".bin");
    }
    if (const int status = ijvm::bench::run(command, "/dev/null", "/dev/null").exitStatus;
        status != scaling.status) {
      throw std::runtime_error(scaling.figure + ": exit status " + std::to_string(status) +
                               ", not " + std::to_string(scaling.status));
    }
    commands.push_back(command);
  }
  const Rounds rounds = ijvm::bench::alternate(commands, "/dev/null", kRounds, "/dev/null");
  const double ratio = rounds.medianRatio(1, 0);
  std::printf("%-52s %10.3f s %10.3f s %7.2f  <= %.1f: %s\n", scaling.figure.c_str(),
              rounds.medianTime(0), rounds.medianTime(1), ratio, kDoublingLimit,
              verdict(ratio <= kDoublingLimit));
  // Each row appears as it is measured: the slow ones take minutes.
  std::fflush(stdout);
}

void printMemory(const std::string& figure, long peakKiB, long statedKiB,
                 const std::string& stated) {
  std::printf("%-52s %8ld KiB %8ld KiB  %s: %s\n", figure.c_str(), peakKiB, statedKiB,
              stated.c_str(), verdict(peakKiB <= statedKiB));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scaling BUILD_DIR WORK_DIR\n");
    return 2;
  }
  const std::string build = argv[1];
  const std::string work = argv[2];
  try {
    const std::vector<std::string> colliding = ijvm::bench::stdHashCollidingNames(2 * kConstants);
    checkCollisions(colliding);
    const Scaling scalings[] = {
        {"ijdis --cfg, 1 MiB of zero bytes",
         {"ijdis", "--cfg"},
         [](std::size_t scale) { return std::string(scale << 20, '\0'); },
         0},
        {"ijdis --check, 1.6 M WIDE NOP, then ILOAD",
         {"ijdis", "--check"},
         [](std::size_t scale) {
           return repeated(std::string("\xC4\x00", 2), scale * 1600000) +
                  std::string("\x15\x00\x01", 3);
         },
         1},
        {"ijdis --check, 0.8 M GOTO over NOP, then WIDE ILOAD",
         {"ijdis", "--check"},
         [](std::size_t scale) {
           return repeated(std::string("\xA7\x00\x04\x00", 4), scale * 800000) +
                  std::string("\xC4\x15\x00\x01\xAC", 5);
         },
         1},
        {"ijasm, " + std::to_string(kConstants) + " .equ names of one std::hash",
         {"ijasm"},
         [&](std::size_t scale) { return constantsSource(colliding, scale * kConstants); },
         0},
        {"ijasm, " + std::to_string(kLabels) + " labels, " + std::to_string(kUndefinedGotos) +
             " GOTOs to undefined ones",
         {"ijasm"},
         [](std::size_t scale) { return labelsSource(scale * kLabels, kUndefinedGotos); },
         1},
    };
    std::printf("%-52s %12s %12s %7s  %s\n", "input at N and 2N", "N", "2N", "ratio",
                "target (ratio)");
    for (const Scaling& scaling : scalings) {
      printScaling(build, work, scaling);
    }
    // The label suggestions' own cost: the same 2N labels without the undefined GOTOs.
    const std::string plainLabels = work + "/labels-without-gotos.jas";
    writeFile(plainLabels, labelsSource(2 * kLabels, 0));
    const Rounds withAndWithout =
        ijvm::bench::alternate({{build + "/ijasm", work + "/scaling-2", work + "/with.bin"},
                                {build + "/ijasm", plainLabels, work + "/without.bin"}},
                               "/dev/null", kRounds, "/dev/null");
    std::printf("%-52s %10.3f s %10.3f s %7.2f  (with the GOTOs over without them)\n",
                ("ijasm, " + std::to_string(2 * kLabels) + " labels, with GOTOs, without").c_str(),
                withAndWithout.medianTime(0), withAndWithout.medianTime(1),
                withAndWithout.medianRatio(0, 1));

    const std::string peakRss = build + "/peak_rss";
    const std::string ijdis = build + "/ijdis";
    const std::string wides = work + "/wides.bin";
    const std::string widesProgram = std::string(4000000, '\xC4') + std::string("\x15\x00\x01", 3);
    writeFile(wides, widesProgram);
    const long widesStatedKiB = static_cast<long>(widesProgram.size() / 1024) + kMemoryMarginKiB;
    std::printf("\n%-52s %12s %12s  %s\n", "peak memory", "measured", "stated", "what is stated");
    const std::string inputPlus = "input + " + std::to_string(kMemoryMarginKiB) + " KiB";
    printMemory("ijdis --check, 4 M WIDEs then ILOAD",
                peakResidentKiB(peakRss, {ijdis, "--check", wides}, work, 1), widesStatedKiB,
                inputPlus);
    for (const char* option : {"-b", "--format=json", "--cfg"}) {
      printMemory(std::string("ijdis ") + option + ", 4 M WIDEs then ILOAD",
                  peakResidentKiB(peakRss, {ijdis, option, wides}, work), widesStatedKiB,
                  inputPlus);
    }
    const std::string jumps = work + "/jumps.bin";
    const std::size_t jumpCount = (16 << 20) / 3;
    writeFile(jumps, repeated(std::string("\xA7\x00\x03", 3), jumpCount));
    const long labelsKiB = peakResidentKiB(peakRss, {ijdis, "-l", jumps}, work);
    // Every GOTO but the last, which targets the end, targets the next line.
    const long jumpsStatedKiB =
        labelsKiB + static_cast<long>((jumpCount - 1) * kBytesPerJump / 1024);
    printMemory("ijdis --visualize-jumps, 16 MiB of GOTO to next line",
                peakResidentKiB(peakRss, {ijdis, "--visualize-jumps", jumps}, work), jumpsStatedKiB,
                "-l's " + std::to_string(labelsKiB) + " KiB + " + std::to_string(kBytesPerJump) +
                    " bytes per branch");
    std::printf("(times: medians of %d alternating rounds of N and 2N; ratio: the median of each "
                "round's 2N time over its N time; standard output and error discarded)\n",
                kRounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "scaling: %s\n", error.what());
    return 1;
  }
  return 0;
}
