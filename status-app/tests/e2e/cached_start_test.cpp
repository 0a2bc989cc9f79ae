// The tray program started from a cached snapshot without a GitHub token, on a desktop
// without any tray host: what it shows first, what it remembers across a restart, and
// the commands the page sends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_session.h"
#include "fake_github.h"
#include "mirel/snapshot.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/time.h"

namespace mirel::app::e2e {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using mirel::testing::Route;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kConfig = R"(repos = ["octo/one", "octo/two", "octo/three"]
)";

constexpr const char* kNoToken =
    "no GitHub token: set github_token in ~/.mirel_status_config.toml, export GITHUB_TOKEN, or "
    "run `gh auth login`";

// An issue address that a shell would split, expand and run: it must reach xdg-open as
// one argument, unchanged.
// Everything a command shell would act on, but no white space: an address with white
// space or control characters is refused.
constexpr const char* kTrickyUrl =
    "https://github.com/octo/one/issues/7?q=a;echo'x'\"$HOME\"$(id)`id`|tee>x&&";

RepoEntry cached_entry(const std::string& slug, Time fetched, std::uint64_t open_issues,
                       double urgency) {
  RepoStats stats;
  stats.open_prs = 3;
  stats.open_issues = open_issues;
  stats.last_commit_at = fetched - 5h;
  stats.urgency = urgency;
  for (const auto& window : WINDOWS) stats.recent[std::string(window.id)] = Activity{2, 1, 1, 0, 2};
  stats.recent[std::string(ALL_TIME)] = Activity{900, 120, 100, 80, 12};
  RepoEntry entry;
  entry.repo = slug;
  entry.stats = std::move(stats);
  entry.fetched_at = fetched;
  entry.last_attempt_at = fetched;
  return entry;
}

// Three repositories fetched two minutes ago with every activity window: fresh, so no
// round is due at start.
Snapshot cached_snapshot(Time now) {
  const Time fetched = now - 2min;
  Snapshot snapshot;
  snapshot.repos = {cached_entry("octo/one", fetched, 42, 300.0),
                    cached_entry("octo/two", fetched, 7, 120.0),
                    cached_entry("octo/three", fetched, 0, 10.0)};
  UrgentIssue issue;
  issue.number = 7;
  issue.title = "Crash when saving";
  issue.url = kTrickyUrl;
  issue.created_at = now - 30h;
  issue.updated_at = now - 1h;
  issue.score = 60.0;
  issue.critical = true;
  issue.reasons = {"crash"};
  snapshot.repos[0].stats->urgent = {issue};
  snapshot.repos[0].stats->critical_issues = 1;
  snapshot.last_full_refresh_at = fetched;
  snapshot.poll_secs = 300;
  snapshot.stale_after_secs = 900;
  return snapshot;
}

/// A configuration and a cached snapshot of 3,000 repositories, over 1 MiB of JSON: the
/// page's get_snapshot at start is answered in pieces.
void write_long_cache(AppSession& app) {
  Snapshot snapshot = cached_snapshot(now_utc());
  std::string config = "repos = [";
  for (int i = 0; i < 3000; ++i) {
    const std::string slug = "octo/many-" + std::to_string(i);
    RepoEntry entry = snapshot.repos[static_cast<std::size_t>(i % 3)];
    entry.repo = slug;
    snapshot.repos.push_back(std::move(entry));
    config += "\"" + slug + "\", ";
  }
  snapshot.repos.erase(snapshot.repos.begin(), snapshot.repos.begin() + 3);
  ASSERT_GT(snapshot_to_json(snapshot).size(), std::size_t{1} << 20);
  app.write_config(config + "]\n");
  ASSERT_TRUE(save_snapshot(app.snapshot_path(), snapshot));
}

// snapshot.json of `size` bytes holding `{"repos":[0,0,…]}`: as many entries as a byte
// can count, every one of the wrong kind.
void write_wrong_entries(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string head = R"({"repos":[0)";
  const std::string pairs = [] {
    std::string text;
    for (int i = 0; i < 65536; ++i) text += ",0";
    return text;
  }();
  out << head;
  std::uint64_t written = head.size();
  const std::uint64_t room = size - 2;  // "]}" ends it
  for (; written + pairs.size() <= room; written += pairs.size()) out << pairs;
  for (; written + 2 <= room; written += 2) out << ",0";
  out << std::string(room - written, ' ') << "]}";
}

// A process's peaks so far, in bytes: resident memory (VmHWM) and address space (VmPeak).
struct Peaks {
  std::int64_t resident = 0;
  std::int64_t address_space = 0;
};

Peaks peaks_of(pid_t pid) {
  const std::string status = mirel::testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto kib = [&](const std::string& field) -> std::int64_t {
    const auto at = status.find("\n" + field + ":");
    return at == std::string::npos ? 0 : 1024 * std::atoll(status.c_str() + at + field.size() + 2);
  };
  return {kib("VmHWM"), kib("VmPeak")};
}

// What a start may take beyond one without `file_size` bytes of cache: three times the
// file. A sanitized build reserves terabytes of address space for itself, so there the
// sanitizer keeps the resident limit, and refuses outright any single allocation larger
// than twice the file (a reservation the program never touches costs no resident memory);
// otherwise the address space is limited.
struct Cap {
  Environment env;
  std::vector<std::string> wrapper;
};

Cap memory_cap(const Peaks& without, std::uint64_t file_size) {
  const auto allowed = 3 * static_cast<std::int64_t>(file_size);
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::int64_t MiB = 1 << 20;
  const char* options = std::getenv("ASAN_OPTIONS");
  return {{std::string("ASAN_OPTIONS=") + (options ? options : "") +
           ":max_allocation_size_mb=" + std::to_string(2 * file_size / MiB) +
           ":hard_rss_limit_mb=" + std::to_string((without.resident + allowed) / MiB)},
          {}};
#else
  return {{},
          {"/usr/bin/prlimit", "--as=" + std::to_string(without.address_space + allowed), "--"}};
#endif
}

/// The repository names of the table's rows, top to bottom.
json table_names(AppSession& app) {
  return app.eval(
      "return [...document.querySelectorAll('#tbody tr .repo .link')].map((e) => e.textContent)");
}

bool has_state(AppSession& app, unsigned long xid, const std::string& state) {
  return app.x({"xprop", "-id", std::to_string(xid), "_NET_WM_STATE"}).find(state) !=
         std::string::npos;
}

class CachedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.write_config(kConfig);
    ASSERT_TRUE(save_snapshot(app_.snapshot_path(), cached_snapshot(now_utc())));
  }

  /// Starts the program and waits until its window is on the screen.
  unsigned long start_and_show() {
    app_.start();
    EXPECT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.output();
    app_.wait_for_page();
    return app_.window().value("xid", 0ul);
  }

  void quit() {
    app_.quit_from_page();
    EXPECT_EQ(app_.wait_for_exit(), 0);
    // The page ran without a script error: each would have been a "[ui]" line.
    EXPECT_THAT(app_.output(), Not(HasSubstr("[ui]")));
  }

  Desktop desktop_;  // no tray host
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
};

TEST_F(CachedStart, ShowsTheCacheFirstAndRemembersPlaceAndSettings) {
  app_.start();
  // The window is created hidden and shown by the page's window_ready, which the page
  // sends once it holds the snapshot: whenever the window is seen, the page is ready.
  ASSERT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.output();
  EXPECT_TRUE(app_.page_started()) << "the window showed before the page was ready";
  EXPECT_EQ(table_names(app_), json({"one", "two", "three"}));
  EXPECT_EQ(app_.eval("return document.querySelector('#tbody tr').cells[4].textContent"), "42");
  EXPECT_EQ(github_.count(Route::Any), 0u) << "the cache is fresh and there is no token";

  // The page and its modules come from the files built into the program.
  EXPECT_EQ(app_.eval("return location.href"), "mirel://app/index.html");
  EXPECT_EQ(app_.eval("return document.querySelector('script[type=module]').src"),
            "mirel://app/app.js");
  EXPECT_EQ(app_.eval("return typeof (await import('./model.js')).sortEntries"), "function");
  app_.painted();
  app_.screenshot("cached-start.png");
  // See-through where the page draws nothing (its rounded corners), and as translucent as
  // configured (opacity 0.96, alpha 245) where it draws its background.
  const unsigned long shown = app_.window().value("xid", 0ul);
  EXPECT_EQ(app_.pixel(shown, 1, 1).value_or(1u << 24) >> 24, 0u);
  EXPECT_NEAR(static_cast<double>(app_.pixel(shown, 670, 450).value_or(0) >> 24), 245.0, 2.0);

  // A view setting the page saves, and a place the user moves the window to.
  app_.click("#views [data-view=urgent]");
  EXPECT_EQ(app_.eval("return localStorage.getItem('view')"), "\"urgent\"");
  app_.painted();
  app_.screenshot("urgent-view.png");
  const std::string xid = std::to_string(app_.window().value("xid", 0ul));
  app_.x({"xdotool", "windowmove", xid, "100", "120"});
  ASSERT_TRUE(eventually([&] {
    const json w = app_.window();
    return w.value("x", 0) == 100 && w.value("y", 0) == 120;
  })) << app_.window();
  quit();
  EXPECT_EQ(mirel::testing::read_file(app_.window_state_path()),
            window_state_text(100, 120, 1340, 560));

  // Started again: the same place and size, the same view. The window counts as shown
  // once it is asked for; where it is comes with the window manager's answer.
  (void)start_and_show();
  const auto place = [&] {
    const json w = app_.window();
    return std::vector<int>(
        {w.value("x", 0), w.value("y", 0), w.value("width", 0), w.value("height", 0)});
  };
  EXPECT_TRUE(eventually([&] {
    return place() == std::vector<int>({100, 120, 1340, 560});
  })) << app_.window();
  EXPECT_EQ(app_.eval("return document.getElementById('urgent-view').hidden"), false);
  EXPECT_EQ(app_.eval("return document.getElementById('repos-view').hidden"), true);
  quit();
}

TEST_F(CachedStart, OversizedFilesAreSetAsideAndTheWindowStillShows) {
  // 100 GB each, sparse, in place of the configuration, the snapshot and the window
  // state: the program neither takes them in nor dies of them.
  for (const auto& path : {app_.config_path(), app_.snapshot_path(), app_.window_state_path()}) {
    std::filesystem::remove(path);
    mirel::testing::make_oversized_entry(mirel::testing::oversized_entries().front(), path);
  }
  (void)start_and_show();
  EXPECT_THAT(app_.output(), HasSubstr("Could not load ~/.mirel_status_config.toml (" +
                                       app_.config_path().string() +
                                       ": file too large (more than 64 MiB)); using defaults"));
  EXPECT_TRUE(eventually([&] { return table_names(app_).size() == 15u; })) << table_names(app_);
  quit();
}

// snapshot.json one byte under its bound holding `{"repos":[0,0,…]}`: some 134 million
// entries counted, not one readable. The program passes it over as unreadable and starts
// as on a first run; its peak grows by less than twice the file over a start without it
// (the cap, at three times, keeps a program that regressed from taking the machine).
TEST_F(CachedStart, WrongEntriesJustUnderTheBoundArePassedOverWithinAFewTimesTheFile) {
  // A start without any cache, for what the program takes of its own.
  std::filesystem::remove(app_.snapshot_path());
  (void)start_and_show();
  ASSERT_TRUE(eventually([&] { return table_names(app_).size() == 3u; })) << table_names(app_);
  const Peaks without = peaks_of(app_.pid());
  quit();

  const std::uint64_t size = SNAPSHOT_FILE_LIMIT - 1;
  write_wrong_entries(app_.snapshot_path(), size);
  ASSERT_EQ(std::filesystem::file_size(app_.snapshot_path()), size);
  const Cap cap = memory_cap(without, size);
  // Checking the whole text takes the sanitized build half a minute of a free processor,
  // before the program opens its control socket.
  ASSERT_NO_FATAL_FAILURE(app_.start(cap.env, cap.wrapper, 5min));
  ASSERT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.output();
  app_.wait_for_page();
  // The configured repositories, none with data: the file was passed over whole.
  EXPECT_EQ(app_.eval(R"(
    const repos = (await mirelNative.invoke("get_snapshot")).repos;
    return repos.map((r) => [r.repo, r.fetched_at]);)"),
            json::array({json::array({"octo/one", nullptr}), json::array({"octo/two", nullptr}),
                         json::array({"octo/three", nullptr})}));
  const Peaks with = peaks_of(app_.pid());
  EXPECT_LE(with.resident - without.resident, 2 * static_cast<std::int64_t>(size))
      << "peak resident " << with.resident << " bytes, without the file " << without.resident;
  quit();
}

TEST_F(CachedStart, ASnapshotTooLongForOneReplyReachesThePageWholeAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(write_long_cache(app_));
  (void)start_and_show();
  EXPECT_EQ(app_.eval(R"(
    const repos = (await mirelNative.invoke("get_snapshot")).repos;
    return [repos.length, repos[0].repo, repos[2999].repo, repos[0].stats.urgent[0].url];)"),
            json({3000, "octo/many-0", "octo/many-2999", kTrickyUrl}));
  quit();
}

TEST_F(CachedStart, ASnapshotPublishedWhileTheStartUpReplyIsOnItsWayIsTheOneShown) {
  ASSERT_NO_FATAL_FAILURE(write_long_cache(app_));
  app_.start({"MIREL_SHELL_HOLD_LONG_REPLIES=1"});
  // The page has asked for the snapshot and has the first piece of the reply.
  ASSERT_TRUE(eventually([&] { return app_.long_replies_held() == 1; })) << app_.output();

  // Meanwhile the list is cut to three and a round asked for: without a token it ends at
  // once, and each step is published.
  app_.write_config(kConfig);
  EXPECT_EQ(app_.invoke("refresh_now"), json({{"ok", true}, {"value", nullptr}}));
  const std::string snap = "(await import('./app.js')).state.snap";
  ASSERT_TRUE(eventually([&] {
    return app_.eval("const snap = " + snap + "; return snap && [snap.repos.length, snap.error]") ==
           json({3, kNoToken});
  })) << app_.output();
  EXPECT_FALSE(app_.window().value("visible", true)) << "the start sequence ended early";

  // The rest of the reply, 3,000 repositories, now reaches the page, which finishes its
  // start sequence and shows the window with the newer snapshot.
  app_.release_long_replies();
  ASSERT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.output();
  app_.painted();
  EXPECT_EQ(app_.eval("return document.getElementById('repo-count').textContent"), "3");
  EXPECT_EQ(app_.eval("return document.querySelectorAll('#tbody tr').length"), 3);
  EXPECT_EQ(app_.eval("return " + snap + ".repos.length"), 3);
  quit();
}

TEST_F(CachedStart, CommandsFromThePageWindowAndShortcutWithoutATrayHost) {
  const unsigned long xid = start_and_show();
  // Nowhere to put the icon: the program runs all the same.
  EXPECT_EQ(app_.tray().value("embedded", true), false);
  EXPECT_THAT(app_.output(), Not(HasSubstr("Could not register shortcut")));

  // The pin button: the window manager keeps the window above, and the page learns the
  // new state from the program.
  const auto pinned = [&](bool on) {
    return eventually([&] {
      return has_state(app_, xid, "_NET_WM_STATE_ABOVE") == on &&
             app_.eval("return document.getElementById('pin').getAttribute('aria-pressed')") ==
                 (on ? "true" : "false");
    });
  };
  app_.click("#pin");
  EXPECT_TRUE(pinned(true));
  app_.click("#pin");
  EXPECT_TRUE(pinned(false));

  // Only GitHub's pages open; nothing is started for any other address.
  for (const char* url :
       {"http://github.com/octo/one", "https://GitHub.com/octo/one", "github.com/octo/one",
        "https://github.co", "file:///etc/passwd", "https://github.com/octo/one --new-window"}) {
    EXPECT_EQ(app_.invoke("open_url", {{"url", url}}),
              json({{"ok", false},
                    {"error", std::string("refusing to open ") + url},
                    {"type", "string"}}));
  }
  EXPECT_EQ(app_.invoke("open_url", {{"url", std::string("https://github.com/o\n\0x", 23)}}),
            json({{"ok", false},
                  {"error", "refusing to open https://github.com/o\\n\\x00x"},
                  {"type", "string"}}));
  // An urgent issue clicked in the page: its address reaches xdg-open whole.
  app_.click("#views [data-view=urgent]");
  app_.click("#urgent-list .urgent-item");
  ASSERT_TRUE(eventually([&] { return !app_.opened().empty(); }));
  EXPECT_EQ(app_.opened(), std::vector<std::vector<std::string>>({{kTrickyUrl}}));
  EXPECT_TRUE(eventually([&] { return app_.zombie_children().empty(); }))
      << "xdg-open was left unreaped";
  app_.click("#views [data-view=repos]");

  // The refresh button asks for a round; without a token it ends at once with the
  // token's error, shown in the page and kept in snapshot.json.
  app_.click("#refresh");
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return document.getElementById('banner').textContent") == kNoToken;
  }));
  EXPECT_TRUE(eventually([&] { return app_.snapshot_file().value("error", json()) == kNoToken; }));
  EXPECT_EQ(github_.count(Route::Any), 0u);
  app_.painted();
  app_.screenshot("no-token.png");

  // The hide button, then the shortcut: it shows and focuses the window, and hides it
  // when pressed again.
  app_.click("#hide");
  EXPECT_TRUE(eventually([&] { return app_.hidden_everywhere(); })) << app_.focus_report();
  app_.x({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] {
    const json w = app_.window();
    return w.value("visible", false) && w.value("focused", false);
  })) << app_.focus_report();
  std::ostringstream active;
  active << "0x" << std::hex << xid;
  // The window manager names the active window once it has seen the focus arrive.
  EXPECT_TRUE(eventually([&] {
    return app_.x({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).find(active.str()) != std::string::npos;
  })) << app_.focus_report();
  app_.x({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] { return !app_.window().value("visible", true); }))
      << "the shortcut did not hide the focused window";
  quit();
}

}  // namespace
}  // namespace mirel::app::e2e
