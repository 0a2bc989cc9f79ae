#pragma once
// One refresh round: every configured repository fetched once, one after another on
// a single worker thread, each result stored as it arrives and saved and published as
// often as the round's size allows (see BookkeepingPacer).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/app/app.h"
#include "mirel/app/guarded.h"
#include "mirel/github/client.h"
#include "mirel/github/errors.h"
#include "mirel/snapshot.h"
#include "mirel/sync.h"

namespace mirel::app {

inline constexpr std::int64_t NO_TOKEN_RETRY_SECS = 300;
inline constexpr std::int64_t ALL_FAILED_RETRY_SECS = 60;
inline constexpr std::int64_t RATE_LIMIT_FACTOR = 3;
inline constexpr std::uint64_t LOW_BUDGET_REMAINING = 150;
inline constexpr std::int64_t LOW_BUDGET_MIN_DELAY_SECS = 1800;
inline constexpr std::string_view LOW_BUDGET_STATUS = "GitHub API budget low; polling less often";

/// Rounds of at most this many repositories save and publish after every one of them.
inline constexpr std::size_t SAVE_EVERY_REPO_UP_TO = 50;
/// In larger rounds, the time from the end of one save and publication to the next is at
/// least this many times what that save and publication took.
inline constexpr std::int64_t BOOKKEEPING_SPACING = 5;

/// Decides after which repositories of a round snapshot.json is saved and the snapshot
/// published. Each of them costs the whole snapshot, so doing both after every repository
/// would make a round's cost grow with the square of its size: a small round still does
/// it after every repository, a larger one only once the time since the last save is
/// BOOKKEEPING_SPACING times what that save took, which keeps the bookkeeping within about
/// a sixth of the round however long the list is. finish_round saves and publishes in
/// every case. Used by the worker thread alone.
class BookkeepingPacer {
 public:
  BookkeepingPacer(std::size_t repositories, std::function<SteadyTime()> clock)
      : every_repo_(repositories <= SAVE_EVERY_REPO_UP_TO), clock_(std::move(clock)) {}

  /// Whether the repository just stored is to be saved and published now.
  [[nodiscard]] bool due() const;
  /// The start of a save and publication, for done().
  [[nodiscard]] SteadyTime start() const { return clock_(); }
  /// Notes the end of the save and publication that began at `started`.
  void done(SteadyTime started);

 private:
  bool every_repo_;
  std::function<SteadyTime()> clock_;
  std::optional<SteadyTime> last_end_;  // none before the round's first save
  SteadyTime::duration last_cost_{};
};

/// What the poll thread lends the worker for one round.
struct RoundContext {
  /// `repos` in configured order; the worker takes them in that order.
  RoundContext(App& app, const GitHubClient& client, const std::vector<std::string>& repos,
               RepoEntryIndex index);

  App& app;
  const GitHubClient& client;
  Guarded<std::vector<std::string>> queue;   // reverse configured order: taken from the end
  Guarded<std::vector<GitHubError>> errors;  // failures in order; never NotFound
  std::atomic<bool> stop{false};             // set after a rate-limited repository
  // Valid for the whole round: only the poll thread rebuilds the entry list.
  const RepoEntryIndex index;
  BookkeepingPacer pacer;  // the worker's alone
};

/// Fetches the queued repositories until the queue is empty or `stop` is set.
void refresh_worker(RoundContext& context);

/// Closes a round: clears `refreshing`, stores the status and the next refresh time,
/// saves and publishes, updates the tooltip. Returns `delay_secs`.
std::int64_t finish_round(App& app, std::optional<std::string> round_status,
                          std::int64_t delay_secs, bool all_ok);

/// A round's status text, the delay to the next round and whether nothing failed.
struct RoundOutcome {
  std::optional<std::string> status;
  std::int64_t delay_secs = 0;
  bool all_ok = true;
  bool operator==(const RoundOutcome&) const = default;
};

/// The first rule that applies: rate limited, token rejected, everything failed, low
/// budget, otherwise none.
[[nodiscard]] RoundOutcome decide_round_outcome(const std::vector<GitHubError>& errors,
                                                std::size_t repo_count,
                                                std::optional<std::uint64_t> rate_limit_remaining,
                                                std::int64_t poll_secs);

/// Runs a whole round from its start to finish_round; returns the delay to the next.
std::int64_t run_round(App& app);

/// `t` plus `secs` seconds, held within the range of Time.
[[nodiscard]] Time later_by(Time t, std::int64_t secs);

}  // namespace mirel::app
