// The page in the shell's web view: its files from memory, its modules, its storage, and
// what it may not do.
#include <gtest/gtest.h>

#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

TEST(Page, ModulesLoadFromTheBuiltInFilesAndRender) {
  Desktop desktop;
  ProbeSession probe(desktop);
  EXPECT_EQ(probe.eval("return location.href"), "mirel://app/index.html");
  EXPECT_EQ(probe.eval("return document.title"), "Mirel Status");
  // The style sheet applied: the brand mark takes the accent colour.
  EXPECT_EQ(probe.eval("return getComputedStyle(document.querySelector('#brand .mark')).stroke"),
            "rgb(47, 111, 224)");
  // The modules ran: app.js listens for snapshots through the bridge (api.js) and renders
  // them with model.js and patch.js.
  const json snapshot = {{"repos",
                          {{{"repo", "octo/one"}, {"stats", nullptr}, {"fetched_at", nullptr}},
                           {{"repo", "octo/two"}, {"stats", nullptr}, {"fetched_at", nullptr}}}},
                         {"refreshing", false},
                         {"poll_secs", 300},
                         {"stale_after_secs", 900}};
  probe.ask("emit", {{"event", "mirel:snapshot"}, {"payload", snapshot.dump()}});
  // The window is still hidden, and the engine tells the page so: the page keeps the
  // snapshot and draws nothing until it can be seen.
  EXPECT_EQ(probe.eval("return document.visibilityState"), "hidden");
  EXPECT_EQ(probe.eval("return document.getElementById('repo-count').textContent"), "");
  probe.ask("show");
  EXPECT_TRUE(eventually([&] { return probe.window().value("visible", false); }));
  EXPECT_TRUE(eventually([&] {
    return probe.eval("return document.getElementById('repo-count').textContent") == "2";
  }));
  EXPECT_EQ(probe.eval("return document.querySelectorAll('#tbody tr').length >= 2"), true);
  // Two animation frames: the shown page has been painted at least once.
  probe.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  desktop.screenshot((artifact_dir() / "page.png").string());
}

TEST(Page, ALongTableDrawsTheRowsAroundWhatItsPaneShows) {
  Desktop desktop;
  ProbeSession probe(desktop);
  constexpr int kRows = 1'500;
  json repos = json::array();
  for (int i = 0; i < kRows; ++i) {
    const std::string number = std::to_string(10'000 + i).substr(1);  // four digits
    repos.push_back({{"repo", "octo/r" + number}, {"stats", nullptr}, {"fetched_at", nullptr}});
  }
  const json snapshot = {
      {"repos", repos}, {"refreshing", false}, {"poll_secs", 300}, {"stale_after_secs", 900}};
  probe.ask("emit_latest", {{"event", "mirel:snapshot"}, {"payload", snapshot.dump()}});
  probe.ask("show");
  ASSERT_TRUE(eventually([&] {
    return probe.eval("return document.getElementById('repo-count').textContent") ==
           std::to_string(kRows);
  }));
  // The rows drawn, the first and last drawn, and whether the stand-ins and the drawn rows
  // are as tall as the whole table.
  const std::string drawn = R"(
    const rows = [...document.getElementById('tbody').rows];
    const data = rows.filter((row) => !row.classList.contains('spacer'));
    const height = (row) => (row.hidden ? 0 : row.getBoundingClientRect().height);
    const row = data[0].getBoundingClientRect().height;
    const whole = height(rows[0]) + height(rows.at(-1)) + data.length * row;
    const name = (r) => r.querySelector('.repo .link').textContent;
    return { count: data.length, first: name(data[0]), last: name(data.at(-1)),
             whole: Math.abs(whole - )" +
                            std::to_string(kRows) + R"( * row) < 1 };)";
  const json top = probe.eval(drawn);
  EXPECT_LT(top.value("count", 0), 400) << top;
  EXPECT_EQ(top.value("first", ""), "r0000");
  EXPECT_EQ(top.value("whole", false), true) << top;
  probe.eval(
      "const pane = document.getElementById('repos-view'); pane.scrollTop = pane.scrollHeight;");
  ASSERT_TRUE(eventually([&] { return probe.eval(drawn).value("last", "") == "r1499"; }))
      << probe.eval(drawn);
  EXPECT_EQ(probe.eval(drawn).value("whole", false), true);
  probe.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  desktop.screenshot((artifact_dir() / "page-long-table-end.png").string());
}

TEST(Page, LocalStorageSurvivesARestart) {
  Desktop desktop;
  {
    ProbeSession probe(desktop);
    EXPECT_EQ(probe.eval("return localStorage.getItem('view')"), nullptr);
    probe.eval("localStorage.setItem('view', JSON.stringify('urgent'))");
    probe.exit_soon(0);
    EXPECT_EQ(probe.process().wait(kPatience), 0);
  }
  ProbeSession again(desktop);
  EXPECT_EQ(again.eval("return localStorage.getItem('view')"), "\"urgent\"");
  EXPECT_TRUE(std::filesystem::exists(desktop.home() / ".local/share/mirel-status"));
}

TEST(Page, NoNewWindowsAndNoNavigationAway) {
  Desktop desktop;
  ProbeSession probe(desktop);
  EXPECT_EQ(probe.eval("return window.open('https://github.com/') === null"), true);
  probe.eval("window.stayed = true; location.href = 'file:///etc/hostname'");
  // A refused navigation leaves the page as it is; an allowed one would replace it (this
  // wait can only miss such a fault on a slow machine, never fail a good build).
  probe.eval("await new Promise((r) => setTimeout(r, 1000))");
  EXPECT_EQ(probe.eval("return [location.href, window.stayed === true]"),
            json({"mirel://app/index.html", true}));
}

TEST(Page, ServesPageFilesWithTheirTypesAndNothingElse) {
  Desktop desktop;
  ProbeSession probe(desktop);
  const json types = probe.eval(R"(
    const types = [];
    for (const name of ["index.html", "style.css", "model.js", "api.js", "settings.js",
                        "patch.js", "app.js"]) {
      types.push((await fetch(name)).headers.get("content-type"));
    }
    return types;)");
  EXPECT_EQ(types, json({"text/html", "text/css", "text/javascript", "text/javascript",
                         "text/javascript", "text/javascript", "text/javascript"}));
  for (const char* missing : {"./missing.js", "mirel://app/../bridge.js", "mirel://other/app.js"}) {
    const json answer = probe.eval(std::string("try { await import('") + missing +
                                   "'); return 'loaded'; } catch (e) { return 'failed'; }");
    EXPECT_EQ(answer, "failed") << missing;
  }
}

}  // namespace
}  // namespace mirel::shell_testing
