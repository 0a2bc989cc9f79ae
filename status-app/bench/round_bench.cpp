// One warm refresh round of 15 quiet repositories against the fake GitHub server and
// the fake shell: requests per kind, publications, snapshot.json writes and bytes, and
// the CPU time of the round's own threads (the poll thread and the worker, not the fake
// server). "Warm" is a second round one minute after a first one, with the raw activity
// cache and snapshot.json in place; "quiet" means nothing new in the last two hours.
#include <fmt/core.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

constexpr std::size_t REPOSITORIES = 15;
constexpr std::size_t MAX_GRAPHQL_PER_REPO = 5;
constexpr std::size_t MAX_REST_PER_REPO = 1;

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
  ~WriteCounter() { ::close(fd_); }
  std::size_t count() {
    std::size_t writes = 0;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return writes;
      for (char* p = buffer; p < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
            std::string(event->name) == "snapshot.json") {
          ++writes;
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

int bench() {
  FakeGitHub github;
  std::vector<std::string> repos;
  mirel::testing::BigRepoShape shape = mirel::testing::QUIET_REPO_SHAPE;
  for (std::size_t i = 0; i < REPOSITORIES; ++i) {
    shape.seed = 42 + i;
    auto repo = mirel::testing::make_big_repo(testing::test_now() - std::chrono::hours(2), shape);
    repo.owner = "octo";
    repo.name = fmt::format("quiet-{:02}", i + 1);
    repos.push_back(repo.owner + "/" + repo.name);
    github.add_repo(std::move(repo));
  }

  testing::AppHarness harness;
  harness.github = &github;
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
  worker_cpu_ms = 0.0;
  WriteCounter writes(harness.cache_folder());

  const double process_before = process_cpu_ms();
  const double poll_before = thread_cpu_ms();
  const auto wall_before = std::chrono::steady_clock::now();
  (void)run_round(app);
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  const double round_cpu = thread_cpu_ms() - poll_before + worker_cpu_ms;
  const double process_cpu = process_cpu_ms() - process_before;

  std::size_t graphql = 0;
  std::size_t rest = 0;
  for (const RecordedRequest& request : github.requests()) {
    (request.route == Route::Contributors || request.route == Route::Blob ? rest : graphql) += 1;
  }
  const auto publications = harness.shell.payloads("mirel:snapshot");
  std::size_t published_bytes = 0;
  std::size_t written_bytes = 0;
  for (std::size_t i = 0; i < publications.size(); ++i) {
    published_bytes += publications[i].size();
    // Every publication after the round start carries the text just saved.
    if (i > 0) written_bytes += publications[i].size();
  }
  const std::size_t file_writes = writes.count();

  std::printf("| warm round, %zu quiet repositories | value |\n|---|---|\n", REPOSITORIES);
  std::printf("| GraphQL requests | %zu (%.1f per repository) |\n", graphql,
              static_cast<double>(graphql) / REPOSITORIES);
  std::printf("| REST requests | %zu (%.1f per repository) |\n", rest,
              static_cast<double>(rest) / REPOSITORIES);
  std::printf("| \"mirel:snapshot\" publications | %zu, %zu bytes |\n", publications.size(),
              published_bytes);
  std::printf("| snapshot.json writes | %zu, %zu bytes |\n", file_writes, written_bytes);
  std::printf("| CPU, poll thread + worker | %.1f ms (worker %.1f ms) |\n", round_cpu,
              worker_cpu_ms.load());
  std::printf("| CPU, whole process with the fake server | %.1f ms |\n", process_cpu);
  std::printf("| wall time (GraphQL pacing on) | %.1f ms |\n",
              std::chrono::duration<double, std::milli>(wall).count());

  if (graphql > MAX_GRAPHQL_PER_REPO * REPOSITORIES || rest > MAX_REST_PER_REPO * REPOSITORIES) {
    std::printf("over the goal of %zu GraphQL and %zu REST requests per quiet repository\n",
                MAX_GRAPHQL_PER_REPO, MAX_REST_PER_REPO);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace mirel::app

int main() { return mirel::app::bench(); }
