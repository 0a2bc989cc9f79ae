/*
 * Tests for the urgency scorer: `score_issue` turns one `OpenIssue` into an optional `UrgentIssue`
 * from a `SeenIssues` record, the time `NOW` and an optional release tag, and `sort_urgent_issues`
 * orders the results. Most cases start from `make_issue`'s neutral issue, change one field, and
 * pass it through `score`, so each expectation isolates one rule: severity words, labels, author
 * association, engagement, a version mention, age, and the clamp at zero. The sorting tests fix
 * the order by score, then by creation time, and require equal issues to keep their input order.
 */
#include "mirel/urgency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mirel {
namespace {

using namespace std::chrono_literals;
using Reasons = std::vector<std::string>;

// Engagement reasons are a count, a blank and one of these symbols, as in "1 " + SPEECH for one
// comment.
const std::string THUMBS_UP = "\U0001F44D";
const std::string SPEECH = "\U0001F4AC";

// 2024-05-01T12:00:00Z
const Time NOW = Time{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}} + 12h;

// A neutral issue: a member's report, no engagement, no times.
OpenIssue make_issue(std::string title, std::vector<std::string> labels = {}) {
  OpenIssue issue;
  issue.number = 7;
  issue.title = std::move(title);
  issue.url = "https://github.com/o/r/issues/7";
  issue.labels = std::move(labels);
  // "MEMBER" adds no points, so a neutral issue scores 0 and each case's score comes from its own
  // changes alone.
  issue.author_association = "MEMBER";
  return issue;
}

// Each call gets a fresh `SeenIssues`, so number 7 is never dropped as a repeat. A dropped issue
// records a failure and returns a default `UrgentIssue`, so the calling loop can go on.
UrgentIssue score(const OpenIssue& issue, const std::optional<std::string>& tag = std::nullopt) {
  SeenIssues seen;
  auto scored = score_issue(issue, seen, NOW, tag);
  if (!scored) {
    ADD_FAILURE() << "issue was dropped: " << issue.title;
    return {};
  }
  return *scored;
}

// Brackets each reason so failure messages show where one ends, e.g. {"a", "b"} gives "[a][b]".
std::string describe(const Reasons& reasons) {
  std::string out;
  for (const auto& r : reasons) out += "[" + r + "]";
  return out;
}

TEST(ScoreIssue, FreshCrashReportFromAUser) {
  OpenIssue issue = make_issue("App crashes on startup");
  issue.comments = 1;
  issue.author_association = "NONE";
  issue.created_at = NOW - 2h;
  issue.updated_at = NOW - 2h;

  UrgentIssue expected;
  expected.number = 7;
  expected.title = "App crashes on startup";
  expected.url = "https://github.com/o/r/issues/7";
  expected.created_at = NOW - 2h;
  expected.updated_at = NOW - 2h;
  expected.comments = 1;
  expected.score = 69;  // 40 + 10 + 10 ln 3 + 8 = 68.99
  expected.critical = true;
  // Reasons come in this order: severity, user report, engagement, freshness.
  expected.reasons = {"crash", "user report", "1 " + SPEECH, "new"};
  EXPECT_EQ(score(issue), expected);
}

// Critical words give 40 and set `critical`, and bug words such as "broken" or "fails" give 15.
// Words match only whole and regardless of case, so "crashreporter" scores 0. Several critical
// words share one reason in a fixed order, as "Hang/crash" gives "crash, hang".
TEST(ScoreIssue, SeverityComesFromWholeWordsOfTitleAndLabels) {
  struct Case {
    std::string title;
    std::vector<std::string> labels;
    Reasons reasons;
    double score;
  };
  const Case cases[] = {
      {"Hang/crash when saving", {}, {"crash, hang"}, 40},
      {"Won\u2019t open after update", {}, {"won't open"}, 40},
      {"Won`t open after update", {}, {"won't open"}, 40},
      {"WON'T OPEN", {}, {"won't open"}, 40},
      {"Crashed-on-launch", {}, {"crash"}, 40},
      {"crashreporter", {}, {}, 0},
      {"Security: panic in parser", {}, {"panic, security"}, 40},
      {"Corrupted file, app frozen, maybe a virus", {}, {"corruption, freeze, security"}, 40},
      {"Lost my settings", {}, {"data loss"}, 40},  // critical wins over the bug word "lost"
      {"Lost wor\u212A", {}, {"data loss"}, 40},    // the Kelvin sign lowercases to "k"
      {"Data  --  loss!", {}, {"data loss"}, 40},
      {"Data", {"Loss"}, {"data loss"}, 40},  // title and labels join with a blank
      {"Odd behaviour", {"ui", "Crash"}, {"crash"}, 40},
      {"Crash\u2122 dialog", {}, {"crash"}, 40},       // a symbol separates words
      {"Crash\u00E9", {}, {}, 0},                      // a letter does not
      {"Crash\u00B2", {}, {}, 0},                      // nor does a number (No)
      {"Crash\u2167", {}, {}, 0},                      // nor a letter number (Nl)
      {"Crash\xFF\xFEhang", {}, {"crash, hang"}, 40},  // bad UTF-8 reads as U+FFFD
      {"Export broken", {}, {"broken"}, 15},
      {"It doesn\u2019t work", {}, {"broken"}, 15},
      {"Installer fails on ARM", {}, {"broken"}, 15},
      {"Debugging tips", {}, {}, 0},
      {"Sync", {"BUG"}, {"broken", "bug label"}, 30},  // the label is also a bug word
  };
  for (const auto& c : cases) {
    const UrgentIssue scored = score(make_issue(c.title, c.labels));
    EXPECT_EQ(scored.reasons, c.reasons) << c.title << ": " << describe(scored.reasons);
    EXPECT_EQ(scored.score, c.score) << c.title;
    // This check works because no case here gets points other than from severity, so critical
    // holds exactly at 40.
    EXPECT_EQ(scored.critical, c.score == 40) << c.title;
  }
}

// "crash" gives 40, the request prefix takes 25 and CONTRIBUTOR adds nothing, so the score is 15.
// At ten days old, the issue gets neither a freshness bonus nor a staleness penalty, and a request
// stays non-critical even with a critical word.
TEST(ScoreIssue, RequestsLoseTwentyFivePointsAndAreNeverCritical) {
  OpenIssue issue = make_issue("Feature: add crash reporter");
  issue.author_association = "CONTRIBUTOR";
  issue.created_at = NOW - 10 * 24h;
  issue.updated_at = NOW - 10 * 24h;
  const UrgentIssue scored = score(issue);
  EXPECT_EQ(scored.score, 15);
  EXPECT_EQ(scored.reasons, (Reasons{"crash", "request/docs"}));
  EXPECT_FALSE(scored.critical);

  struct Case {
    std::string title;
    std::vector<std::string> labels;
    bool request;
  };
  // Request labels match regardless of case but not with a hyphen in place of the blank. Title
  // prefixes count after leading white space, including U+3000, but "Add" needs a following blank.
  const Case cases[] = {
      {"Sync status", {"Documentation"}, true},
      {"Sync status", {"Feature Request"}, true},
      {"Sync status", {"feature-request"}, false},
      {"   Question about sync", {}, true},
      {"\u3000\tQuestion about sync", {}, true},
      {"Add   ", {}, true},  // trailing blanks are kept, so "add " matches
      {"Add", {}, false},
      {"Address bar", {}, false},
      {"[Feature] dark mode", {}, true},
      {"FIX(DOCS): typo", {}, true},
      {"Support ARM", {}, true},
      {"Docs missing", {}, false},
      {"Sync: please add retry", {}, false},  // prefixes count only at the start
  };
  for (const auto& c : cases) {
    const UrgentIssue s = score(make_issue(c.title, c.labels));
    // Only the reason is checked, since scores here also depend on the words in the title.
    const bool request =
        std::find(s.reasons.begin(), s.reasons.end(), "request/docs") != s.reasons.end();
    EXPECT_EQ(request, c.request) << '"' << c.title << '"';
  }
}

TEST(ScoreIssue, ExcludedLabelsDropTheIssueWhateverTheirCase) {
  for (const std::string label : {"WontFix", "Not Planned", "DUPLICATE", "invalid"}) {
    SeenIssues seen;
    // An excluded label, in any case, makes `score_issue` return an empty result.
    EXPECT_FALSE(score_issue(make_issue("App crashes", {"bug", label}), seen, NOW, std::nullopt))
        << label;
  }
  // Full lowercase mapping keeps the dot of U+0130, so this label is not "invalid".
  for (const std::string label : {"\u0130NVAL\u0130D", "won't fix", "duplicates"}) {
    SeenIssues seen;
    // Near-miss spellings such as "won't fix" or "duplicates" keep the issue.
    EXPECT_TRUE(score_issue(make_issue("App crashes", {label}), seen, NOW, std::nullopt)) << label;
  }
}

TEST(ScoreIssue, EachNumberIsScoredOnlyOnItsFirstAppearance) {
  // One `seen` is shared across these calls, so a number already scored is dropped whatever its
  // title.
  SeenIssues seen;
  OpenIssue first = make_issue("App crashes");
  EXPECT_TRUE(score_issue(first, seen, NOW, std::nullopt));
  OpenIssue again = make_issue("Different title");
  EXPECT_FALSE(score_issue(again, seen, NOW, std::nullopt));

  // A dropped issue is recorded too, so a later clean copy stays out.
  OpenIssue dropped = make_issue("App crashes", {"duplicate"});
  // Issue 8 is dropped for its label but still recorded, so clearing the label does not let it in.
  dropped.number = 8;
  EXPECT_FALSE(score_issue(dropped, seen, NOW, std::nullopt));
  dropped.labels.clear();
  EXPECT_FALSE(score_issue(dropped, seen, NOW, std::nullopt));

  OpenIssue other = make_issue("App crashes");
  other.number = 9;
  EXPECT_TRUE(score_issue(other, seen, NOW, std::nullopt));
  // `seen` ends holding every number offered, the dropped one included.
  EXPECT_EQ(seen, (SeenIssues{7, 8, 9}));
}

// The "bug" label gives 15 and counts as a bug word for another 15, but "regression" adds nothing
// more. The other label bonus is 6 once, however many qualifying labels there are. NONE and the
// first-timer associations give 10 as a user report, and a lowercase "none" gives nothing.
TEST(ScoreIssue, LabelBonusesAndOutsideReportsApplyOnce) {
  struct Case {
    std::vector<std::string> labels;
    std::string association;
    double score;
    Reasons reasons;
  };
  const Case cases[] = {
      {{"bug", "regression"}, "MEMBER", 30, {"broken", "bug label"}},
      {{"Performance", "Reliability"}, "MEMBER", 6, {}},
      {{"file-compat"}, "MEMBER", 6, {}},
      {{"performance"}, "NONE", 16, {"user report"}},
      {{}, "FIRST_TIMER", 10, {"user report"}},
      {{}, "FIRST_TIME_CONTRIBUTOR", 10, {"user report"}},
      {{}, "none", 0, {}},
      {{}, "", 0, {}},
  };
  for (const auto& c : cases) {
    OpenIssue issue = make_issue("Sync status", c.labels);
    issue.author_association = c.association;
    const UrgentIssue s = score(issue);
    EXPECT_EQ(s.score, c.score) << c.association << ' ' << describe(c.labels);
    EXPECT_EQ(s.reasons, c.reasons) << c.association << ' ' << describe(c.labels);
    // Labels pass into the result unchanged.
    EXPECT_EQ(s.labels, c.labels);
  }
}

// The points are 10 ln(1 + 2·comments + 3·reactions), rounded and capped at 40. For example, 2
// comments and 3 reactions give 10 ln 14 = 26.39, which rounds to 26. Reactions are listed before
// comments, and a zero count gives no reason.
TEST(ScoreIssue, EngagementGrowsLogarithmicallyUpToForty) {
  struct Case {
    std::uint64_t comments;
    std::uint64_t reactions;
    double score;
    Reasons reasons;
  };
  const Case cases[] = {
      {1, 0, 11, {"1 " + SPEECH}},                    // 10 ln 3 = 10.99
      {0, 1, 14, {"1 " + THUMBS_UP}},                 // 10 ln 4 = 13.86
      {2, 3, 26, {"3 " + THUMBS_UP, "2 " + SPEECH}},  // 10 ln 14 = 26.39
      {27, 0, 40, {"27 " + SPEECH}},                  // x = 54: 40.07 capped
      {26, 1, 40, {"1 " + THUMBS_UP, "26 " + SPEECH}},
      {0, 19, 40, {"19 " + THUMBS_UP}},  // x = 57 would round to 41 without the cap
      {100000, 100000, 40, {"100000 " + THUMBS_UP, "100000 " + SPEECH}},
  };
  for (const auto& c : cases) {
    OpenIssue issue = make_issue("Sync status");
    issue.comments = c.comments;
    issue.reactions = c.reactions;
    const UrgentIssue s = score(issue);
    EXPECT_EQ(s.score, c.score) << c.comments << '/' << c.reactions;
    EXPECT_EQ(s.reasons, c.reasons) << c.comments << '/' << c.reactions;
  }
}

// A tag counts as major.minor, with a leading "v" and anything after the minor part ignored, so
// "v1.2.3" looks for "1.2". A match needs no digit before it, and after it at most a single 0
// before a non-digit, as "1.20" matches but "1.21" and "1.200" do not. A tag without both parts
// never matches.
TEST(ScoreIssue, TitleMentioningTheLatestVersionGetsTenPoints) {
  struct Case {
    std::optional<std::string> tag;
    std::string title;
    bool mention;
  };
  const Case cases[] = {
      {"v1.2.3", "crash in 1.2", true},
      {"v1.2.3", "1.2.0 broke it", true},
      {"v1.2.3", "since v1.2:", true},
      {"v1.2.3", "1.20 regression", true},
      {"v1.2.3", "1.21", false},
      {"v1.2.3", "1.200", false},
      {"v1.2.3", "11.2", false},
      {"v1.2.3", "11.2 but also 1.2", true},
      {"1.1", "11.1.1", false},  // occurrences do not overlap
      {"v1.4.2", "Export broken in 1.40", true},
      {"v1.4.2", "Export broken in 1.41", false},
      {"Vv2.10.1-beta", "fails on 2.10", true},
      {"v2.10.1-beta", "fails on 2.1", false},
      {"1-5", "broken in 1.5", true},
      {"1-5", "broken in 1-5", false},
      {"v12", "v12 12 1.2", false},
      {"nightly", "nightly build", false},
      {"v1.x", "1.x and 1.", false},
      {"v1.", "1. release", false},
      {".2", ".2 release", false},
      {std::nullopt, "1.2", false},
  };
  for (const auto& c : cases) {
    const OpenIssue issue = make_issue(c.title);
    // Scoring each title with and without the tag leaves the 10 points of the mention as the
    // difference.
    const UrgentIssue with_tag = score(issue, c.tag);
    const UrgentIssue without = score(issue);
    const bool has_reason = std::find(with_tag.reasons.begin(), with_tag.reasons.end(),
                                      "latest build") != with_tag.reasons.end();
    EXPECT_EQ(has_reason, c.mention) << c.tag.value_or("(none)") << " in " << c.title;
    EXPECT_EQ(with_tag.score - without.score, c.mention ? 10 : 0) << c.title;
  }
}

// Created less than 86,400 s ago, or in the future, gives 8 and the reason "new". Created less
// than 259,200 s ago gives 4 and no reason. Updated more than 2,592,000 s ago, by even a
// nanosecond, takes 5. Each bound is exclusive, so exactly a day, three days or thirty days falls
// on the lower side.
TEST(ScoreIssue, FreshnessAndStalenessBoundariesAreExact) {
  struct Case {
    std::string_view what;
    OptTime created_at;
    OptTime updated_at;
    double score;  // over the 10 of a user report
    Reasons reasons;
  };
  const Case cases[] = {
      {"created two hours ago", NOW - 2h, {}, 18, {"user report", "new"}},
      {"created just under a day ago", NOW - 86'400s + 1ns, {}, 18, {"user report", "new"}},
      {"created exactly a day ago", NOW - 86'400s, {}, 14, {"user report"}},
      {"created 90,000 s ago", NOW - 90'000s, {}, 14, {"user report"}},
      {"created just under three days ago", NOW - 259'200s + 1ns, {}, 14, {"user report"}},
      {"created exactly three days ago", NOW - 259'200s, {}, 10, {"user report"}},
      {"created in the future", NOW + 1h, {}, 18, {"user report", "new"}},
      {"updated exactly thirty days ago", {}, NOW - 2'592'000s, 10, {"user report"}},
      {"updated thirty days and half a second ago",
       {},
       NOW - 2'592'000s - 500ms,
       5,
       {"user report"}},
      {"updated thirty days and a nanosecond ago", {}, NOW - 2'592'000s - 1ns, 5, {"user report"}},
      {"updated in the future", {}, NOW + 24h, 10, {"user report"}},
      {"new yet stale", NOW - 1h, NOW - 31 * 24h, 13, {"user report", "new"}},
  };
  for (const auto& c : cases) {
    OpenIssue issue = make_issue("Sync status");
    issue.author_association = "NONE";
    issue.created_at = c.created_at;
    issue.updated_at = c.updated_at;
    const UrgentIssue s = score(issue);
    EXPECT_EQ(s.score, c.score) << c.what;
    EXPECT_EQ(s.reasons, c.reasons) << c.what;
  }
}

TEST(ScoreIssue, NegativeSumsClampToZero) {
  // The request's −25 and the staleness −5 sum below zero and clamp to 0. The signbit check
  // requires +0 rather than −0.
  OpenIssue issue = make_issue("Question: how do I sync?");
  issue.created_at = NOW - 40 * 24h;
  issue.updated_at = NOW - 40 * 24h;
  const UrgentIssue s = score(issue);
  EXPECT_EQ(s.score, 0);
  EXPECT_FALSE(std::signbit(s.score));
  EXPECT_EQ(s.reasons, (Reasons{"request/docs"}));
}

TEST(SortUrgentIssues, HigherScoreThenLaterCreationThenMissingCreationLast) {
  const auto issue = [](std::uint64_t number, double score, OptTime created) {
    UrgentIssue u;
    u.number = number;
    u.score = score;
    u.created_at = created;
    return u;
  };
  // Expected order: 4 for its top score; 3 before 8, since 8 was created a nanosecond earlier; 2
  // and 6, then 1 and 5, each pair in input order; and 7 last for its low score, even though it is
  // the newest.
  std::vector<UrgentIssue> issues{
      issue(1, 30, std::nullopt), issue(2, 30, NOW - 7 * 24h),   issue(3, 30, NOW - 24h),
      issue(4, 50, std::nullopt), issue(5, 30, std::nullopt),    issue(6, 30, NOW - 7 * 24h),
      issue(7, 10, NOW),          issue(8, 30, NOW - 24h - 1ns),
  };
  sort_urgent_issues(issues);
  std::vector<std::uint64_t> order;
  for (const auto& u : issues) order.push_back(u.number);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 3, 8, 2, 6, 1, 5, 7}));
}

TEST(SortUrgentIssues, EqualIssuesKeepTheOrderTheyWereScoredIn) {
  // Enough issues that an unstable sort would visibly reorder equal ones.
  std::vector<UrgentIssue> issues(200);
  for (std::size_t i = 0; i < issues.size(); ++i) {
    issues[i].number = i;
    // `(i * 7) % 3` cycles the scores through 0, 1 and 2, and only even numbers get a creation
    // time, so many issues tie on both keys.
    issues[i].score = static_cast<double>((i * 7) % 3);
    if (i % 2 == 0) issues[i].created_at = NOW;
  }
  sort_urgent_issues(issues);
  for (std::size_t i = 1; i < issues.size(); ++i) {
    const UrgentIssue& a = issues[i - 1];
    const UrgentIssue& b = issues[i];
    // Only neighbours equal on both keys must keep ascending numbers, which shows the sort is
    // stable.
    if (a.score == b.score && a.created_at == b.created_at) {
      EXPECT_LT(a.number, b.number) << "at " << i;
    }
  }
}

}  // namespace
}  // namespace mirel
