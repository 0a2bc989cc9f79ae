// mirel_fetch reading raw activity cache files of growing size, up to one byte under
// the bound, against the fake GitHub server: each run under a 2 GB address-space cap
// (prlimit --as), its exit, wall time and peak resident memory, beside the same fetch
// with no raw file.
// Usage: mirel_fetch_raw_file_bench [mirel_fetch binary]
// (default: this build's). Figures go to standard output.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_github.h"
#include "fake_repo.h"
#include "large_raw_file.h"
#include "mirel/github/raw_activity.h"
#include "mirel/testing/spawn.h"
#include "mirel/testing/temp_dir.h"

extern char** environ;

namespace mirel::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawFill;

struct Outcome {
  std::string exit;
  double seconds = 0.0;
  double peak_mib = 0.0;
};

// Runs the program under the cap and waits for it.
Outcome run_capped(const std::string& binary, const std::vector<std::string>& env,
                   const fs::path& scratch) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid =
      testing::spawn_program({"/usr/bin/prlimit", "--as=2000000000", "--", binary, "octo/demo"},
                             env, {}, scratch / "stderr.txt");
  rusage usage{};
  const int status = testing::wait_for_program(pid, &usage);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // prlimit execs in place
  outcome.exit = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status));
  return outcome;
}

void run(const std::string& binary) {
  testing::FakeGitHub github;
  testing::FakeRepo repo;
  const Time now = now_utc();
  repo.rate_limit_reset_at = now + 1h;
  repo.commits.push_back({"c00", now - 2h, "ann", "ann@example.com", "Ann"});
  github.add_repo(repo);
  testing::TempDir work;
  fs::create_directories(work.path() / "home");
  const std::vector<std::string> env{
      "HOME=" + (work.path() / "home").string(),
      "XDG_CACHE_HOME=" + (work.path() / "cache").string(),
      "MIREL_API_BASE=" + github.base_url(),
      "GITHUB_TOKEN=bench",
  };
  const fs::path raw = raw_cache_path(work.path() / "cache" / "mirel-status", "octo/demo");
  fs::create_directories(raw.parent_path());

  std::printf(
      "| raw file | size | mirel_fetch under prlimit --as=2000000000 | wall time | peak "
      "resident |\n|---|---:|---|---:|---:|\n");
  const auto row = [&](std::string_view fill, std::uint64_t size) {
    const Outcome outcome = run_capped(binary, env, work.path());
    std::printf("| %.*s | %.1f MiB | %s | %.2f s | %.1f MiB |\n", static_cast<int>(fill.size()),
                fill.data(), static_cast<double>(size) / (1024.0 * 1024.0), outcome.exit.c_str(),
                outcome.seconds, outcome.peak_mib);
    std::fflush(stdout);
  };
  fs::remove(raw);
  row("none", 0);
  for (const RawFill fill : {RawFill::UnreadNumbers, RawFill::Commits}) {
    for (const std::uint64_t size : {RAW_FILE_LIMIT / 4, RAW_FILE_LIMIT / 2, RAW_FILE_LIMIT - 1}) {
      testing::write_large_raw_file(raw, size, fill, now - 1h);
      row(testing::raw_fill_name(fill), size);
    }
  }
}

}  // namespace
}  // namespace mirel::bench

int main(int argc, char** argv) {
  mirel::bench::run(argc > 1 ? argv[1] : MIREL_FETCH_BINARY);
  return 0;
}
