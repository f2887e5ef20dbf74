/*
 * Spawns benchmark commands with their output sent to files, times each by wall clock, and sums up
 * the times by median. `run` is the building block. `alternate` calls it for every command once
 * per round, so index `round` in each timing list comes from the same round, and `medianRatio` can
 * divide a command's time by the yardstick's from that round. `peakResidentKiB` runs a helper with
 * the command after it and reads back the number the helper leaves in a report file.
 */
#include "bench/measure.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace ijvm::bench {

// The clock starts before `posix_spawn` and stops after `waitpid`, so process start-up is counted.
// A child killed by a signal reports exit status -1.
Run run(const std::vector<std::string>& argv, const std::string& outputPath,
        const char* errorPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errorPath != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // These pointers point into the caller's strings, which stay alive until the spawn is done.
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return {std::chrono::duration<double>(stop - start).count(),
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Needs at least one value. With an even count the two middle values are averaged, e.g. {1,3,4,8}
// gives (3+4)/2 = 3.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios_base::binary);
  // If the file cannot be opened, the stream fails at once and an empty string comes back.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios_base::binary);
  out << contents;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

double Rounds::medianRatio(std::size_t command, std::size_t yardstick) const {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < times[command].size(); ++round) {
    // With a yardstick time of 2 s and a command time of 3 s, this round's ratio is 1.5.
    ratios.push_back(times[command][round] / times[yardstick][round]);
  }
  return median(ratios);
}

Rounds alternate(const std::vector<std::vector<std::string>>& commands,
                 const std::string& outputPath, int runs, const char* errorPath) {
  Rounds rounds{std::vector<std::vector<double>>(commands.size())};
  for (int i = 0; i < runs; ++i) {
    for (std::size_t command = 0; command < commands.size(); ++command) {
      rounds.times[command].push_back(run(commands[command], outputPath, errorPath).seconds);
    }
  }
  return rounds;
}

long peakResidentKiB(const std::string& helper, const std::vector<std::string>& command,
                     const std::string& workDir, int status) {
  const std::string reportPath = workDir + "/peak_rss.txt";
  std::vector<std::string> argv{helper, reportPath};
  argv.insert(argv.end(), command.begin(), command.end());
  if (run(argv, "/dev/null", "/dev/null").exitStatus != status) {
    throw std::runtime_error("cannot measure the memory of " + command[0]);
  }
  // `std::stol` throws if the report does not begin with a number.
  return std::stol(readFile(reportPath));
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

} // namespace ijvm::bench
