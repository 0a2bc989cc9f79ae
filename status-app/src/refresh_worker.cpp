/*
 * Runs a refresh round's worker: it takes repository slugs from the round's queue one at a time,
 * fetches fresh data for each and writes it into the shared snapshot. The network work (the fetch,
 * the raw activity cache and the icon download) happens outside the snapshot lock. The lock is
 * taken briefly to read the known icon identifier, then again to record the outcome. The round's
 * pacer throttles saving the cache file and publishing to the page, and a rate-limit error stops
 * the worker from taking further slugs.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "mirel/app/publish.h"
#include "mirel/app/round.h"
#include "mirel/github/fetch.h"
#include "mirel/github/raw_activity.h"
#include "mirel/store.h"
#include "mirel/sync.h"

namespace mirel::app {
namespace {

// The entry of `slug` at the indexed position, checked against the slug itself.
RepoEntry* entry_of(Snapshot& snapshot, std::optional<std::size_t> position,
                    std::string_view slug) {
  // The position comes from an index built at the start of the round. It is used only while the
  // entry there still carries this slug, ignoring ASCII case, so a result for a repository no
  // longer at that place is dropped.
  if (!position || *position >= snapshot.repos.size()) return nullptr;
  RepoEntry& entry = snapshot.repos[*position];
  return slug_equal_ignoring_ascii_case(entry.repo, slug) ? &entry : nullptr;
}

void store_success(RepoEntry& entry, Snapshot& snapshot, RepoFetch fetched, Time now,
                   std::optional<Result<std::string, GitHubError>> icon) {
  if (!fetched.stats.icon_oid) {
    entry.icon.reset();
    entry.icon_oid.reset();
  } else if (icon && *icon) {
    entry.icon = std::move(**icon);
    entry.icon_oid = fetched.stats.icon_oid;
  }
  // An unchanged identifier or a failed download keeps the old icon and identifier,
  // so the next successful fetch tries again.
  entry.stats = std::move(fetched.stats);
  entry.fetched_at = now;
  entry.error.reset();
  entry.inaccessible = false;
  // The snapshot keeps the lowest remaining budget reported during the round; run_round clears it
  // when the round starts.
  if (const auto remaining = fetched.rate_limit_remaining) {
    snapshot.rate_limit_remaining = snapshot.rate_limit_remaining
                                        ? std::min(*snapshot.rate_limit_remaining, *remaining)
                                        : *remaining;
  }
}

void store_not_found(RepoEntry& entry, Time now) {
  entry.stats.reset();
  entry.icon.reset();
  entry.icon_oid.reset();
  entry.fetched_at = now;
  entry.error.reset();
  entry.inaccessible = true;
}

void refresh_one(RoundContext& context, const std::string& slug,
                 const std::optional<std::filesystem::path>& folder) {
  App& app = context.app;
  const Time now = app.now();

  const auto raw_path = folder ? std::optional(raw_cache_path(*folder, slug)) : std::nullopt;
  RawActivity raw = raw_path ? read_raw_activity(*raw_path) : RawActivity{};
  auto fetched = fetch_repo(context.client, slug, now, raw);
  if (fetched && raw_path) {
    if (auto saved = write_raw_activity(*raw_path, raw); !saved) {
      app.report(slug + ": could not save raw cache: " + store_error_message(saved.error()));
    }
  }

  const auto position = context.index.find(slug);
  std::optional<std::string> known_icon_oid;
  {
    const auto snapshot = app.state.snapshot.lock();
    if (const RepoEntry* entry = entry_of(*snapshot, position, slug)) {
      known_icon_oid = entry->icon_oid;
    }
  }
  std::optional<Result<std::string, GitHubError>> icon;
  // The icon is downloaded only when the fetch names an identifier different from the one already
  // stored.
  if (fetched && fetched->stats.icon_oid && fetched->stats.icon_oid != known_icon_oid) {
    icon = fetch_icon(context.client, slug, *fetched->stats.icon_oid);
    if (!*icon) app.report(slug + ": icon: " + github_error_text(icon->error()));
  }

  SteadyTime bookkeeping;
  {
    const auto snapshot = app.state.snapshot.lock();
    RepoEntry* entry = entry_of(*snapshot, position, slug);
    if (entry == nullptr) return;
    entry->last_attempt_at = now;
    if (fetched) {
      store_success(*entry, *snapshot, std::move(*fetched), now, std::move(icon));
    } else if (fetched.error().kind == GitHubErrorKind::NotFound) {
      store_not_found(*entry, now);
    } else {
      entry->error = github_error_text(fetched.error());
      // Setting stop makes refresh_worker return before it takes another slug, so the slugs left
      // are not attempted this round.
      if (fetched.error().kind == GitHubErrorKind::RateLimited) context.stop = true;
      context.errors.lock()->push_back(fetched.error());
    }
    // When the pacer is not due, the entry is still updated in memory but is neither saved nor
    // published now; the next slug for which the pacer is due carries it out.
    if (!context.pacer.due()) return;
    bookkeeping = context.pacer.start();
    // Saved under the lock, so the file always matches a state the memory held.
    if (app.state.cache_path) {
      if (auto saved = save_snapshot(*app.state.cache_path, *snapshot); !saved) {
        app.report("could not save cache: " + store_error_message(saved.error()));
      }
    }
  }
  publish_snapshot(app);
  context.pacer.done(bookkeeping);
}

}  // namespace

void refresh_worker(RoundContext& context) {
  const auto folder = cache_folder(context.app.state);
  for (;;) {
    if (context.stop) return;
    std::string slug;
    {
      const auto queue = context.queue.lock();
      if (queue->empty()) return;
      // The queue was filled in reverse, so taking from the back serves the slugs in their
      // configured order.
      slug = std::move(queue->back());
      queue->pop_back();
    }
    refresh_one(context, slug, folder);
  }
}

}  // namespace mirel::app
