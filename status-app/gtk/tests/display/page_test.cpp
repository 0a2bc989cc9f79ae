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
