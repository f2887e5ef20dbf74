#pragma once

#include <string>
#include <vector>

namespace ijvm::bench {

/// How one run of a program went.
struct Run {
  double seconds = 0;
  int exitStatus = -1;
};

/// Starts `argv` with standard output sent to `outputPath` (and standard error to `errorPath`,
/// when given), waits, and measures it; throws when it cannot start.
Run run(const std::vector<std::string>& argv, const std::string& outputPath,
        const char* errorPath = nullptr);

double median(std::vector<double> values);

std::string readFile(const std::string& path);
/// Writes `contents` to `path` whole; throws when it cannot.
void writeFile(const std::string& path, const std::string& contents);

/// The times of commands run in turn, round after round.
struct Rounds {
  std::vector<std::vector<double>> times; ///< per command, one time per round

  double medianTime(std::size_t command) const { return median(times[command]); }

  /// The median, over the rounds, of the time of `command` over that of `yardstick` in the same
  /// round: a ratio that holds while the machine's speed drifts from round to round.
  double medianRatio(std::size_t command, std::size_t yardstick) const;
};

/// Runs the commands in turn, `runs` rounds, their standard error sent to `errorPath` when given.
Rounds alternate(const std::vector<std::vector<std::string>>& commands,
                 const std::string& outputPath, int runs, const char* errorPath = nullptr);

/// The peak resident memory in KiB of `command`, which must exit with `status`, measured through
/// the small peak_rss helper at `helper`; its report file goes into `workDir`.
long peakResidentKiB(const std::string& helper, const std::vector<std::string>& command,
                     const std::string& workDir, int status = 0);

/// "met" or "MISSED".
const char* verdict(bool met);

} // namespace ijvm::bench
