// Warm refresh rounds of quiet repositories against the fake GitHub server and the fake
// shell, at several list lengths: requests per kind, publications and snapshot.json writes
// with their bytes beside the final file's size, and the CPU time of the round's own
// threads (the poll thread and the worker, not the fake server) per repository. "Warm" is
// a second round one minute after a first one, with the raw activity cache and
// snapshot.json in place; "quiet" means nothing new in the last two hours. The program's
// saving and publishing is paced by the real steady clock, as in the program.
// Usage: mirel_app_bench [repositories...]   (default 15 1000 5000)
#include <fmt/core.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "fake_github.h"
#include "mirel/app/round.h"

namespace mirel::app {
namespace {

using mirel::testing::FakeGitHub;
using mirel::testing::RecordedRequest;
using mirel::testing::Route;

constexpr std::size_t MAX_GRAPHQL_PER_REPO = 5;
constexpr std::size_t MAX_REST_PER_REPO = 1;
// CPU per repository of the longest list against the shortest.
constexpr double MAX_CPU_GROWTH = 2.0;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU time of every thread other than the main one that read the clock, added up
// when each such thread ends: that is the round's worker.
std::atomic<double> worker_cpu_ms{0.0};
const std::thread::id main_thread = std::this_thread::get_id();

struct CpuAtThreadExit {
  ~CpuAtThreadExit() {
    if (std::this_thread::get_id() != main_thread) worker_cpu_ms += thread_cpu_ms();
  }
};

// Counts the renames onto snapshot.json in the cache folder: one per completed write.
// The temporary's side of each rename is watched too, or the kernel would fold the
// identical events of consecutive renames into one.
class WriteCounter {
 public:
  explicit WriteCounter(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;
  ~WriteCounter() { ::close(fd_); }
  std::size_t count() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return writes_;
      for (char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
            std::string(event->name) == "snapshot.json") {
          ++writes_;
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
  std::size_t writes_ = 0;
};

struct Figures {
  std::size_t repos = 0;
  std::size_t graphql = 0;
  std::size_t rest = 0;
  std::size_t publications = 0;
  std::size_t published_bytes = 0;
  std::size_t writes = 0;
  std::size_t written_bytes = 0;
  std::size_t final_file_bytes = 0;
  double round_cpu_ms = 0.0;
  double worker_cpu_ms = 0.0;
  double process_cpu_ms = 0.0;
  double wall_ms = 0.0;

  [[nodiscard]] double cpu_per_repo_ms() const { return round_cpu_ms / static_cast<double>(repos); }
};

Figures measure(std::size_t count) {
  FakeGitHub github;
  std::vector<std::string> repos;
  mirel::testing::BigRepoShape shape = mirel::testing::QUIET_REPO_SHAPE;
  for (std::size_t i = 0; i < count; ++i) {
    shape.seed = 42 + i;
    auto repo = mirel::testing::make_big_repo(testing::test_now() - std::chrono::hours(2), shape);
    repo.owner = "octo";
    repo.name = fmt::format("quiet-{:04}", i + 1);
    repos.push_back(repo.owner + "/" + repo.name);
    github.add_repo(std::move(repo));
  }

  testing::AppHarness harness;
  harness.github = &github;
  harness.steady_source = [] { return std::chrono::steady_clock::now(); };
  // A few of the long lists' whole snapshots would not fit in memory side by side.
  harness.shell.keep_payloads(false);
  std::atomic<std::size_t> publications = 0;
  std::atomic<std::size_t> published_bytes = 0;
  std::atomic<std::size_t> saved_bytes = 0;
  harness.shell.on_emit([&](const testing::Emitted& e) {
    if (e.event != "mirel:snapshot") return;
    // Every publication after the round start carries the text just saved.
    if (publications++ > 0) saved_bytes += e.payload.size();
    published_bytes += e.payload.size();
  });
  // The worker reads the clock once per repository; that also notes its CPU time for
  // when it ends.
  harness.on_clock_read = [] {
    thread_local CpuAtThreadExit note;
    (void)note;
  };
  App& app = harness.make_app(testing::config_with(repos));

  (void)run_round(app);  // cold: fills the raw activity cache and snapshot.json
  harness.clock.advance(std::chrono::minutes(1));
  github.clear_requests();
  harness.shell.clear_emitted();
  publications = 0;
  published_bytes = 0;
  saved_bytes = 0;
  worker_cpu_ms = 0.0;
  WriteCounter writes(harness.cache_folder());

  const double process_before = process_cpu_ms();
  const double poll_before = thread_cpu_ms();
  const auto wall_before = std::chrono::steady_clock::now();
  (void)run_round(app);
  const auto wall = std::chrono::steady_clock::now() - wall_before;

  Figures figures;
  figures.repos = count;
  figures.round_cpu_ms = thread_cpu_ms() - poll_before + worker_cpu_ms;
  figures.worker_cpu_ms = worker_cpu_ms;
  figures.process_cpu_ms = process_cpu_ms() - process_before;
  figures.wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  for (const RecordedRequest& request : github.requests()) {
    (request.route == Route::Contributors || request.route == Route::Blob ? figures.rest
                                                                          : figures.graphql) += 1;
  }
  figures.publications = publications;
  figures.published_bytes = published_bytes;
  figures.writes = writes.count();
  figures.written_bytes = saved_bytes;
  figures.final_file_bytes = std::filesystem::file_size(harness.snapshot_path());
  return figures;
}

std::string grouped(std::size_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

int bench(const std::vector<std::size_t>& sizes) {
  std::vector<Figures> rows;
  for (const std::size_t size : sizes) {
    std::fprintf(stderr, "%zu repositories...\n", size);
    rows.push_back(measure(size));
  }

  std::string header = "| warm round, quiet repositories |";
  std::string rule = "|---|";
  for (const Figures& f : rows) {
    header += " " + grouped(f.repos) + " |";
    rule += "---:|";
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  const auto row = [&](const char* name, auto cell) {
    std::string line = fmt::format("| {} |", name);
    for (const Figures& f : rows) line += " " + cell(f) + " |";
    std::printf("%s\n", line.c_str());
  };
  const auto per_repo = [](std::size_t value, std::size_t repos) {
    return static_cast<double>(value) / static_cast<double>(repos);
  };
  row("GraphQL requests per repository",
      [&](const Figures& f) { return fmt::format("{:.1f}", per_repo(f.graphql, f.repos)); });
  row("REST requests per repository",
      [&](const Figures& f) { return fmt::format("{:.1f}", per_repo(f.rest, f.repos)); });
  row("CPU per repository, poll thread + worker",
      [](const Figures& f) { return fmt::format("{:.3f} ms", f.cpu_per_repo_ms()); });
  row("CPU, poll thread + worker", [](const Figures& f) {
    return fmt::format("{:.1f} ms (worker {:.1f} ms)", f.round_cpu_ms, f.worker_cpu_ms);
  });
  row("CPU, whole process with the fake server",
      [](const Figures& f) { return fmt::format("{:.1f} ms", f.process_cpu_ms); });
  row("wall time (GraphQL pacing on)",
      [](const Figures& f) { return fmt::format("{:.1f} ms", f.wall_ms); });
  row("\"mirel:snapshot\" publications",
      [](const Figures& f) { return fmt::format("{} (n + 2 = {})", f.publications, f.repos + 2); });
  row("bytes published", [](const Figures& f) { return grouped(f.published_bytes); });
  row("snapshot.json writes",
      [](const Figures& f) { return fmt::format("{} (n + 1 = {})", f.writes, f.repos + 1); });
  row("bytes written to snapshot.json", [](const Figures& f) { return grouped(f.written_bytes); });
  row("final snapshot.json", [](const Figures& f) { return grouped(f.final_file_bytes); });
  row("bytes written / final file", [&](const Figures& f) {
    return fmt::format("{:.1f}", per_repo(f.written_bytes, f.final_file_bytes));
  });

  int status = 0;
  const double growth = rows.back().cpu_per_repo_ms() / rows.front().cpu_per_repo_ms();
  std::printf("\nCPU per repository at %s against %s: %.2fx (goal: at most %.1fx)\n",
              grouped(rows.back().repos).c_str(), grouped(rows.front().repos).c_str(), growth,
              MAX_CPU_GROWTH);
  for (const Figures& f : rows) {
    if (f.graphql > MAX_GRAPHQL_PER_REPO * f.repos || f.rest > MAX_REST_PER_REPO * f.repos) {
      std::printf(
          "%zu repositories: over the goal of %zu GraphQL and %zu REST requests per "
          "quiet repository\n",
          f.repos, MAX_GRAPHQL_PER_REPO, MAX_REST_PER_REPO);
      status = 1;
    }
  }
  return status;
}

}  // namespace
}  // namespace mirel::app

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const long size = std::atol(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "usage: mirel_app_bench [repositories...]\n");
      return 2;
    }
    sizes.push_back(static_cast<std::size_t>(size));
  }
  if (sizes.empty()) sizes = {15, 1000, 5000};
  return mirel::app::bench(sizes);
}
