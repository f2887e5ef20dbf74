// Every shell transcript in the README and in docs/ is run, and what the tools print must be
// what the transcript shows, byte for byte. A transcript is a ```console block: a line that
// starts with "$ " is a command, and lines right after it that start with "> " go on with it (a
// here-document, say), as a shell prompts for them; the lines after those are its standard
// output and error as they interleave, and a last line "[N]" gives a non-zero exit status. Each
// block runs in a fresh folder that holds a copy of examples/, with the tools first on PATH.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace ijvm {
namespace {

struct Command {
  std::string text;
  std::string expectedOutput;
  int expectedStatus = 0;
};

struct Transcript {
  std::string file;
  int line = 0; ///< of the opening fence, 1-based
  std::vector<Command> commands;
};

std::vector<std::string> documentLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "[N]" with N a positive decimal number, as the last line of a command's output.
bool isStatusLine(const std::string& line, int& status) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') {
    return false;
  }
  const std::string digits = line.substr(1, line.size() - 2);
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  status = std::stoi(digits);
  return status != 0;
}

void finishCommand(Command& command) {
  std::vector<std::string> lines = documentLines(command.expectedOutput);
  if (!lines.empty() && isStatusLine(lines.back(), command.expectedStatus)) {
    lines.pop_back();
    command.expectedOutput.clear();
    for (const std::string& line : lines) {
      command.expectedOutput += line + "\n";
    }
  }
}

std::vector<Transcript> transcriptsIn(const std::string& path, const std::string& name) {
  std::vector<Transcript> transcripts;
  const std::vector<std::string> lines = documentLines(test::readFile(path));
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at] != "```console") {
      continue;
    }
    Transcript transcript{name, static_cast<int>(at + 1), {}};
    for (++at; at < lines.size() && lines[at] != "```"; ++at) {
      if (lines[at].starts_with("$ ")) {
        if (!transcript.commands.empty()) {
          finishCommand(transcript.commands.back());
        }
        transcript.commands.push_back({lines[at].substr(2), "", 0});
      } else if (!transcript.commands.empty() && lines[at].starts_with("> ") &&
                 transcript.commands.back().expectedOutput.empty()) {
        transcript.commands.back().text += "\n" + lines[at].substr(2);
      } else if (!transcript.commands.empty()) {
        transcript.commands.back().expectedOutput += lines[at] + "\n";
      } else {
        ADD_FAILURE() << name << ":" << at + 1 << ": a transcript starts with a '$ ' command";
      }
    }
    if (!transcript.commands.empty()) {
      finishCommand(transcript.commands.back());
    }
    transcripts.push_back(std::move(transcript));
  }
  return transcripts;
}

// The README, then every page of docs/ in name order, as paths from the source folder.
std::vector<std::string> allDocuments() {
  const std::filesystem::path source = IJVM_SOURCE_DIR;
  std::vector<std::string> documents{"README.md"};
  if (std::filesystem::is_directory(source / "docs")) {
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
      if (entry.path().extension() == ".md") {
        pages.push_back("docs/" + entry.path().filename().string());
      }
    }
    std::sort(pages.begin(), pages.end());
    documents.insert(documents.end(), pages.begin(), pages.end());
  }
  return documents;
}

std::vector<Transcript> allTranscripts() {
  std::vector<Transcript> transcripts;
  for (const std::string& document : allDocuments()) {
    std::vector<Transcript> found =
        transcriptsIn(std::string(IJVM_SOURCE_DIR) + "/" + document, document);
    transcripts.insert(transcripts.end(), found.begin(), found.end());
  }
  return transcripts;
}

TEST(DocTranscriptTest, EveryTranscriptShowsWhatTheToolsPrint) {
  // The documents run the tools by name, so their folder comes first on PATH.
  const std::string toolFolders = std::filesystem::path(IJDIS_PATH).parent_path().string() + ":" +
                                  std::filesystem::path(IJASM_PATH).parent_path().string();
  const test::WrapperForTheShell noWrapper;
  const std::vector<Transcript> transcripts = allTranscripts();
  ASSERT_FALSE(transcripts.empty()) << "no ```console block in README.md or docs/";
  for (const Transcript& transcript : transcripts) {
    SCOPED_TRACE(transcript.file + ":" + std::to_string(transcript.line));
    test::TempDir dir;
    std::filesystem::copy(IJVM_EXAMPLES_DIR, dir.path() + "/examples",
                          std::filesystem::copy_options::recursive);
    for (const Command& command : transcript.commands) {
      SCOPED_TRACE("$ " + command.text);
      const std::string script =
          "PATH='" + toolFolders + "':\"$PATH\"; export PATH; exec 2>&1\n" + command.text + "\n";
      const test::ProcessResult result =
          test::runProcess({"/bin/sh", "-c", script}, test::inDirectory(dir.path()));
      EXPECT_EQ(result.out, command.expectedOutput);
      EXPECT_EQ(result.exitStatus, command.expectedStatus);
    }
  }
}

// A heading said twice in one document makes its links ambiguous and its reader lost.
TEST(DocTranscriptTest, NoDocumentSaysAHeadingTwice) {
  for (const std::string& document : allDocuments()) {
    SCOPED_TRACE(document);
    std::set<std::string> headings;
    bool inBlock = false;
    for (const std::string& line :
         documentLines(test::readFile(std::string(IJVM_SOURCE_DIR) + "/" + document))) {
      inBlock = inBlock != line.starts_with("```");
      if (!inBlock && line.starts_with("#")) {
        EXPECT_TRUE(headings.insert(line).second) << line;
      }
    }
  }
}

TEST(DocTranscriptTest, ReadsCommandsOutputAndStatus) {
  test::TempDir dir;
  const std::string document = dir.write("page.md", "text\n"
                                                    "```console\n"
                                                    "$ first\n"
                                                    "out 1\n"
                                                    "  out 2  \n"
                                                    "$ second <<EOF\n"
                                                    "> input\n"
                                                    "> EOF\n"
                                                    "err\n"
                                                    "> not input\n"
                                                    "[2]\n"
                                                    "$ third\n"
                                                    "[0]\n"
                                                    "```\n"
                                                    "```sh\n"
                                                    "$ not a transcript\n"
                                                    "```\n");
  const std::vector<Transcript> transcripts = transcriptsIn(document, "page.md");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0].line, 2);
  const std::vector<Command>& commands = transcripts[0].commands;
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].text, "first");
  EXPECT_EQ(commands[0].expectedOutput, "out 1\n  out 2  \n");
  EXPECT_EQ(commands[0].expectedStatus, 0);
  EXPECT_EQ(commands[1].text, "second <<EOF\ninput\nEOF");
  EXPECT_EQ(commands[1].expectedOutput, "err\n> not input\n");
  EXPECT_EQ(commands[1].expectedStatus, 2);
  // "[0]" is not a status line: a zero status is shown by giving none.
  EXPECT_EQ(commands[2].expectedOutput, "[0]\n");
  EXPECT_EQ(commands[2].expectedStatus, 0);
}

} // namespace
} // namespace ijvm
