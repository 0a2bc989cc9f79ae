/*
 * Checks is_countable_asset's name filter and release_stats, which skips drafts, picks the latest
 * kept release by publish time or else creation time, and sums the countable assets' downloads for
 * that release and for all kept ones, stopping at the largest uint64. The release helper builds a
 * Release with just its tag and times.
 */
#include "mirel/release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace mirel {
namespace {

using namespace std::chrono_literals;

// 2024-05-01T00:00:00Z
const Time BASE = Time{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}};

// created defaults to none, so a release that is only published competes on its publish time.
Release release(std::string tag, OptTime published, OptTime created = std::nullopt) {
  Release r;
  r.tag_name = std::move(tag);
  r.published_at = published;
  r.created_at = created;
  return r;
}

TEST(ReleaseAssets, ChecksumSignatureAndMetadataFilesAreNotCountable) {
  struct Case {
    std::string_view name;
    bool countable;
  };
  // Matching ignores ASCII case, as "config.YAML" and "notes.TXT" show, while "app.jsonl" and
  // "app.json.zip" still count, and an empty name counts.
  const Case cases[] = {
      {"SHA256SUMS", false},
      {"sha256sums.asc.zip", false},  // the prefix decides on its own
      {"checksums.txt", false},
      {"app.AppImage.zsync", false},
      {"latest.yml", false},
      {"latest-mac.yml", false},
      {"config.YAML", false},
      {"Setup.exe.blockmap", false},
      {"app.tar.gz.sig", false},
      {"app.tar.gz.asc", false},
      {"app.minisig", false},
      {"app.sha256", false},
      {"app.sha256sum", false},
      {"app.SHA512", false},
      {"sbom.json", false},
      {"provenance.intoto.jsonl", false},
      {"notes.TXT", false},
      {"Setup.exe", true},
      {"app.dmg", true},
      {"app.AppImage", true},
      {"app.tar.gz", true},
      {"app.json.zip", true},
      {"my-checksums.zip", true},  // only a leading "checksums" excludes
      {"app.jsonl", true},
      {"app.\xC3\x84SC", true},  // only ASCII letters are folded
      {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_countable_asset(c.name), c.countable) << '"' << c.name << '"';
  }
}

TEST(ReleaseStats, NoNonDraftReleaseGivesTheEmptySummary) {
  EXPECT_EQ(release_stats({}), ReleaseSummary{});

  Release draft = release("v9", BASE);
  draft.draft = true;
  draft.prerelease = true;
  draft.tag_commit_oid = "abc";
  draft.assets = {{"app.dmg", 7}};
  // Drafts give the empty summary even with assets, a tag commit and the prerelease flag set, so
  // nothing of a draft leaks into it.
  EXPECT_EQ(release_stats({draft, draft}), ReleaseSummary{});
}

TEST(ReleaseStats, SummarisesTheLatestReleaseAndCountsEveryKeptOne) {
  Release draft = release("v3.0-draft", BASE + 10 * 24h);
  draft.draft = true;
  draft.assets = {{"app.dmg", 1000}};

  Release newest = release("v2.0", BASE + 2 * 24h, BASE + 1 * 24h);
  newest.prerelease = true;
  newest.tag_commit_oid = "0123abcd";
  newest.tag_committed_at = BASE + 12h;
  newest.assets = {{"app.dmg", 5}, {"SHA256SUMS", 50}, {"Setup.exe", 7}};

  Release older = release("v1.0", BASE);
  older.assets = {{"app.dmg", 100}, {"latest.yml", 900}};

  Release only_checksums = release("v0.9", BASE - 24h);
  only_checksums.assets = {{"checksums.txt", 33}, {"app.sig", 4}};

  const std::vector<Release> releases{draft, newest, older, only_checksums};
  const std::vector<Release> before = releases;
  // The draft, though newest, is skipped, so v2.0 is latest. Its downloads are 5 + 7 = 12 with
  // SHA256SUMS left out; the total adds 100 from v1.0, latest.yml excluded, and nothing from v0.9,
  // whose two assets are both excluded: 112.
  const ReleaseSummary s = release_stats(releases);

  ReleaseSummary expected;
  expected.latest_build = "v2.0";
  expected.latest_build_at = BASE + 2 * 24h;  // published, not created
  expected.latest_build_prerelease = true;
  expected.latest_build_sha = "0123abcd";
  expected.latest_build_committed_at = BASE + 12h;
  expected.latest_build_downloads = 12;
  expected.downloads_total = 112;
  EXPECT_EQ(s, expected);
  EXPECT_EQ(releases, before);
}

// Sums of counts as large as GitHub can state them once wrapped round to small numbers.
TEST(ReleaseStats, DownloadSumsStopAtTheLargestCount) {
  // Without the stop, most - 1 + 5 would wrap round to 3; the total then adds the older release's
  // 3 and still stays at most.
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  Release latest = release("v2", BASE + 1h);
  latest.assets = {{"a.zip", most - 1}, {"b.zip", 5}};
  Release older = release("v1", BASE);
  older.assets = {{"c.zip", 3}};
  const ReleaseSummary s = release_stats({latest, older});
  EXPECT_EQ(s.latest_build_downloads, most);
  EXPECT_EQ(s.downloads_total, most);
}

TEST(ReleaseStats, PicksTheLatestByPublishedOrElseCreatedTime) {
  struct Case {
    std::string_view what;
    std::vector<Release> releases;
    std::optional<std::string> latest;
    OptTime latest_at;
  };
  // Ties go to the later release in the list, a release with any time beats one without, and with
  // no times at all the last kept one wins.
  const Case cases[] = {
      {"equal publish times: later in the list wins",
       {release("a", BASE), release("b", BASE), release("c", BASE - 1s)},
       "b",
       BASE},
      {"a one-nanosecond lead wins",
       {release("a", BASE), release("b", BASE + 1ns), release("c", BASE)},
       "b",
       BASE + 1ns},
      {"unpublished release competes with its creation time",
       {release("published", BASE), release("created", std::nullopt, BASE + 1s)},
       "created",
       BASE + 1s},
      {"creation time is ignored once published",
       {release("a", BASE, BASE + 100h), release("b", BASE + 1h)},
       "b",
       BASE + 1h},
      {"a release without any time loses to one with a time",
       {release("timed", BASE), release("untimed", std::nullopt)},
       "timed",
       BASE},
      {"no times at all: the last kept release wins",
       {release("a", std::nullopt), release("b", std::nullopt)},
       "b",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const ReleaseSummary s = release_stats(c.releases);
    EXPECT_EQ(s.latest_build, c.latest) << c.what;
    EXPECT_EQ(s.latest_build_at, c.latest_at) << c.what;
  }
}

TEST(ReleaseStats, LastKeptReleaseWinsEvenWhenADraftFollowsIt) {
  Release draft = release("draft", std::nullopt);
  draft.draft = true;
  // The trailing draft is skipped, so "b", the last kept release, wins and has no time.
  const ReleaseSummary s =
      release_stats({release("a", std::nullopt), release("b", std::nullopt), draft});
  EXPECT_EQ(s.latest_build, "b");
  EXPECT_FALSE(s.latest_build_at.has_value());
}

}  // namespace
}  // namespace mirel
