/*
 * Drives one polling round. run_round prepares the snapshot under its lock, publishes it and
 * obtains a token and a client, then runs refresh_worker on a thread and waits for it. The
 * RoundContext carries the client, the work queue, the slug index, the collected errors and the
 * pacer between the round and the worker. When the worker ends, decide_round_outcome turns the
 * errors and the lowest remaining rate budget into the status text and the delay before the next
 * round, and finish_round receives both.
 */
#include "mirel/app/round.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "mirel/app/publish.h"
#include "mirel/config.h"
#include "mirel/github/raw_activity.h"
#include "mirel/sync.h"

namespace mirel::app {
namespace {

std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    // Equal signs mean the true product is positive, so an overflow saturates to max; otherwise it
    // saturates to min.
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max()
                              : std::numeric_limits<std::int64_t>::min();
  }
  return product;
}

bool has_kind(const std::vector<GitHubError>& errors, GitHubErrorKind kind) {
  return std::any_of(errors.begin(), errors.end(),
                     [kind](const GitHubError& error) { return error.kind == kind; });
}

}  // namespace

RoundContext::RoundContext(App& app, const GitHubClient& client,
                           const std::vector<std::string>& repos, RepoEntryIndex index)
    : app(app),
      client(client),
      queue(std::vector<std::string>(repos.rbegin(), repos.rend())),
      index(std::move(index)),
      pacer(repos.size(), app.services.steady_clock) {}

bool BookkeepingPacer::due() const {
  if (every_repo_ || !last_end_) return true;
  // The spacing scales with the cost of the last bookkeeping: if it took 20 ms, the next one is
  // due once BOOKKEEPING_SPACING times 20 ms have passed since it ended.
  return clock_() - *last_end_ >= BOOKKEEPING_SPACING * last_cost_;
}

void BookkeepingPacer::done(SteadyTime started) {
  const SteadyTime end = clock_();
  last_cost_ = end - started;
  last_end_ = end;
}

Time later_by(Time t, std::int64_t secs) {
  std::int64_t nanos = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(t.time_since_epoch().count(), nanos, &total)) {
    // Either overflow saturates in the direction of secs; without overflow, a secs of 2 adds
    // 2,000,000,000 to the epoch count.
    return secs > 0 ? Time::max() : Time::min();
  }
  return Time(std::chrono::nanoseconds(total));
}

RoundOutcome decide_round_outcome(const std::vector<GitHubError>& errors, std::size_t repo_count,
                                  std::optional<std::uint64_t> rate_limit_remaining,
                                  std::int64_t poll_secs) {
  RoundOutcome outcome;
  outcome.all_ok = errors.empty();
  const auto rate_limited = std::find_if(
      errors.begin(), errors.end(),
      [](const GitHubError& error) { return error.kind == GitHubErrorKind::RateLimited; });
  // Causes are ranked: a rate limit first, then a missing authorization, then every repository
  // failing, then a low remaining budget. all_ok stays true only when there is no error at all.
  if (rate_limited != errors.end()) {
    outcome.status = github_error_text(*rate_limited);
    outcome.delay_secs = saturating_multiply(RATE_LIMIT_FACTOR, poll_secs);
  } else if (has_kind(errors, GitHubErrorKind::Unauthorized)) {
    outcome.status = github_error_text(GitHubError::unauthorized());
    outcome.delay_secs = poll_secs;
  } else if (repo_count > 0 && errors.size() == repo_count) {
    outcome.status = github_error_text(errors.front());
    outcome.delay_secs = ALL_FAILED_RETRY_SECS;
  } else if (rate_limit_remaining && *rate_limit_remaining < LOW_BUDGET_REMAINING) {
    outcome.status = std::string(LOW_BUDGET_STATUS);
    outcome.delay_secs = std::max(poll_secs, LOW_BUDGET_MIN_DELAY_SECS);
  } else {
    outcome.delay_secs = poll_secs;
  }
  return outcome;
}

std::int64_t run_round(App& app) {
  const Config config = app.state.config.copy();
  const std::int64_t poll_secs = minutes_to_secs(config.poll_minutes);
  std::optional<RepoEntryIndex> index;
  {
    const auto snapshot = app.state.snapshot.lock();
    sync_repos(*snapshot, config.repos);
    snapshot->refreshing = true;
    // Cleared so that the minimum the worker keeps covers only this round's responses.
    snapshot->rate_limit_remaining.reset();
    snapshot->poll_secs = poll_secs;
    snapshot->stale_after_secs = minutes_to_secs(config.stale_minutes);
    // Built once per round, so finding each result's entry costs no scan of the list.
    index.emplace(snapshot->repos);
  }
  publish_snapshot(app);

  auto token = app.services.find_token(config);
  if (!token) {
    return finish_round(app, github_error_text(token.error()), NO_TOKEN_RETRY_SECS, false);
  }
  auto client = app.services.connect(std::move(*token));
  if (!client) {
    return finish_round(app, github_error_text(client.error()), NO_TOKEN_RETRY_SECS, false);
  }

  RoundContext context(app, *client, config.repos, std::move(*index));
  if (!config.repos.empty()) {
    // The worker's raw cache writes leave the sweep of their folder to the round.
    if (const auto folder = cache_folder(app.state)) remove_stale_raw_temporaries(*folder);
    std::thread worker(refresh_worker, std::ref(context));
    // Joined at once: the worker holds context by reference, and the errors and the budget are
    // read only after it ends.
    worker.join();
  }
  const auto remaining = app.state.snapshot.lock()->rate_limit_remaining;
  const RoundOutcome outcome =
      decide_round_outcome(context.errors.copy(), config.repos.size(), remaining, poll_secs);
  return finish_round(app, outcome.status, outcome.delay_secs, outcome.all_ok);
}

}  // namespace mirel::app
