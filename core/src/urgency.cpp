/*
 * Gives an open issue an urgency score with reasons, and orders scored issues. score_issue drops
 * an issue whose number is already in `seen` or that carries an excluded label. It then adds
 * points: critical keywords found as whole words, or failing those bug words; bug and quality
 * labels; a penalty for requests or docs; a bonus for outside reporters; capped logarithmic
 * engagement; a title mention of the latest tag's major.minor; and bonuses for age with a penalty
 * for staleness. The sum, floored at zero and rounded, is the score. sort_urgent_issues orders by
 * score, highest first, then by newest creation time.
 */
#include "mirel/urgency.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <string_view>

#include "match_text.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;

// Each label is lowercased before it is compared, and only a whole label equal to an entry counts.
constexpr std::array<std::string_view, 4> EXCLUDED_LABELS{"not planned", "duplicate", "wontfix",
                                                          "invalid"};

constexpr std::array<std::string_view, 6> REQUEST_LABELS{
    "docs", "feature", "question", "enhancement", "documentation", "feature request"};

// Matched as prefixes of the lowercased title after leading white space. The trailing blank in
// "add " keeps a title such as "address bar crash" out.
constexpr std::array<std::string_view, 17> REQUEST_TITLE_PREFIXES{
    "[feature",    "feature request", "feature:", "request:", "[request",   "suggestion",
    "[suggestion", "idea:",           "add ",     "support ", "please add", "fix(docs)",
    "docs:",       "docs(",           "[docs",    "question", "[question",
};

struct CriticalKeyword {
  std::string_view keyword;
  std::string_view category;
};

// Table order sets the order of categories in the reason text. Several keywords share one
// category, which is counted once.
constexpr std::array<CriticalKeyword, 40> CRITICAL_KEYWORDS{{
    {"crash", "crash"},
    {"crashes", "crash"},
    {"crashed", "crash"},
    {"crashing", "crash"},
    {"panic", "panic"},
    {"panics", "panic"},
    {"segfault", "crash"},
    {"data loss", "data loss"},
    {"lost my", "data loss"},
    {"lost work", "data loss"},
    {"corrupt", "corruption"},
    {"corrupted", "corruption"},
    {"corrupts", "corruption"},
    {"freeze", "freeze"},
    {"freezes", "freeze"},
    {"frozen", "freeze"},
    {"hang", "hang"},
    {"hangs", "hang"},
    {"unresponsive", "hang"},
    {"not responding", "hang"},
    {"won't open", "won't open"},
    {"wont open", "won't open"},
    {"can't open", "won't open"},
    {"cannot open", "won't open"},
    {"won't launch", "won't launch"},
    {"wont launch", "won't launch"},
    {"won't start", "won't launch"},
    {"doesn't start", "won't launch"},
    {"does not start", "won't launch"},
    {"fails to launch", "won't launch"},
    {"fails to start", "won't launch"},
    {"not launching", "won't launch"},
    {"black screen", "blank screen"},
    {"blank screen", "blank screen"},
    {"white screen", "blank screen"},
    {"security", "security"},
    {"vulnerability", "security"},
    {"malware", "security"},
    {"virus", "security"},
    {"trojan", "security"},
}};

// Checked only when no critical keyword matched; any number of hits adds one 15-point bonus.
constexpr std::array<std::string_view, 23> BUG_WORDS{
    "bug",     "broken",    "regression", "doesn't work", "does not work", "not working",
    "doesn't", "does not",  "don't",      "fails",        "failed",        "failure",
    "error",   "can't",     "cannot",     "unable",       "wrong",         "lost",
    "install", "installer", "slow",       "lag",          "glitch",
};

constexpr std::array<std::string_view, 2> BUG_LABELS{"bug", "regression"};
constexpr std::array<std::string_view, 3> QUALITY_LABELS{"reliability", "file-compat",
                                                         "performance"};
// Compared exactly, case included, with issue.author_association.
constexpr std::array<std::string_view, 3> OUTSIDE_ASSOCIATIONS{"NONE", "FIRST_TIMER",
                                                               "FIRST_TIME_CONTRIBUTOR"};

constexpr double CRITICAL_POINTS = 40;
constexpr double BUG_WORD_POINTS = 15;
constexpr double BUG_LABEL_POINTS = 15;
constexpr double QUALITY_LABEL_POINTS = 6;
constexpr double REQUEST_POINTS = -25;
constexpr double OUTSIDE_REPORT_POINTS = 10;
constexpr double ENGAGEMENT_CAP = 40;
constexpr double LATEST_BUILD_POINTS = 10;
constexpr double NEW_POINTS = 8;
constexpr double RECENT_POINTS = 4;
constexpr double STALE_POINTS = -5;

// One day, three days and thirty days.
constexpr auto NEW_AGE = 86'400s;
constexpr auto RECENT_AGE = 259'200s;
constexpr auto STALE_AGE = 2'592'000s;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

template <std::size_t N>
bool any_label_in(const std::vector<std::string>& labels,
                  const std::array<std::string_view, N>& table) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const std::string& label) { return contains(table, label); });
}

// Whole-word search: the match text separates its words by single blanks.
bool has_word(std::string_view match_text, std::string_view word) {
  for (std::size_t at = match_text.find(word); at != std::string_view::npos;
       at = match_text.find(word, at + 1)) {
    // A hit needs a blank on both sides, so a word at the very start or end of the text does not
    // count. The search resumes one past each hit, so later occurrences are still tried.
    if (at > 0 && match_text[at - 1] == ' ' && at + word.size() < match_text.size() &&
        match_text[at + word.size()] == ' ') {
      return true;
    }
  }
  return false;
}

bool is_request(const std::vector<std::string>& lower_labels, std::string_view lower_title) {
  if (any_label_in(lower_labels, REQUEST_LABELS)) return true;
  const std::string_view title = trim_leading_white_space(lower_title);
  return std::any_of(REQUEST_TITLE_PREFIXES.begin(), REQUEST_TITLE_PREFIXES.end(),
                     [&](std::string_view prefix) { return title.starts_with(prefix); });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// "major.minor" of a tag such as "v2.10.1-beta"; nothing for tags without both.
std::optional<std::string> version_needle(std::string_view tag) {
  while (!tag.empty() && (tag.front() == 'v' || tag.front() == 'V')) tag.remove_prefix(1);
  // Example: "v2.10.1-beta" gives major "2" and minor "10", so "2.10". "v3" has no separator and
  // "2.x" has a non-digit minor, so both give nothing.
  const std::size_t first_separator = tag.find_first_of(".-");
  if (first_separator == std::string_view::npos) return std::nullopt;
  const std::string_view major = tag.substr(0, first_separator);
  std::string_view minor = tag.substr(first_separator + 1);
  minor = minor.substr(0, minor.find_first_of(".-"));
  if (!all_ascii_digits(major) || !all_ascii_digits(minor)) return std::nullopt;
  return fmt::format("{}.{}", major, minor);
}

// A mention ends where no digit follows, or at a single trailing "0", so "1.2"
// is found in "1.2", "1.2.0" and "1.20" but not in "1.21", "1.200" or "11.2".
bool mentions_version(std::string_view lower_title, std::string_view needle) {
  for (std::size_t at = lower_title.find(needle); at != std::string_view::npos;
       at = lower_title.find(needle, at + needle.size())) {
    // A digit just before the hit rejects "11.2" when looking for "1.2".
    if (at > 0 && is_ascii_digit(lower_title[at - 1])) continue;
    const std::size_t end = at + needle.size();
    const auto digit_at = [&](std::size_t i) {
      return i < lower_title.size() && is_ascii_digit(lower_title[i]);
    };
    // In "1.20" the hit is followed by '0' and then the end, which counts. In "1.200" that '0' is
    // followed by another digit, so the search goes on.
    if (!digit_at(end) || (lower_title[end] == '0' && !digit_at(end + 1))) return true;
  }
  return false;
}

// The key of the urgency order; a missing creation time sorts after every present one.
bool comes_before(const UrgentIssue& a, const UrgentIssue& b) {
  // strong_order gives doubles a total order, so the comparison stays a strict weak ordering; a
  // higher score comes first.
  const auto by_score = std::strong_order(a.score, b.score);
  if (by_score != 0) return by_score > 0;
  // When both times are missing the result is false both ways, so the issues count as tied.
  if (!a.created_at || !b.created_at) return a.created_at.has_value() && !b.created_at;
  return *a.created_at > *b.created_at;
}

}  // namespace

std::optional<UrgentIssue> score_issue(const OpenIssue& issue, SeenIssues& seen, Time now,
                                       const std::optional<std::string>& latest_tag) {
  // Recorded before the label filter so that a dropped issue also keeps its later
  // copies out.
  if (!seen.insert(issue.number).second) return std::nullopt;

  std::vector<std::string> lower_labels;
  lower_labels.reserve(issue.labels.size());
  for (const auto& label : issue.labels) lower_labels.push_back(lowercase_text(label));
  if (any_label_in(lower_labels, EXCLUDED_LABELS)) return std::nullopt;

  const std::string lower_title = lowercase_text(issue.title);
  // The match text comes from the original title and labels, not from the lowercased copies.
  const std::string match_text = build_match_text(issue.title, issue.labels);
  const bool request = is_request(lower_labels, lower_title);

  UrgentIssue out;
  out.number = issue.number;
  out.title = issue.title;
  out.url = issue.url;
  out.created_at = issue.created_at;
  out.updated_at = issue.updated_at;
  out.comments = issue.comments;
  out.reactions = issue.reactions;
  out.labels = issue.labels;

  std::vector<std::string_view> categories;
  for (const auto& [keyword, category] : CRITICAL_KEYWORDS) {
    // Once a category is found, its later keywords are not searched for.
    if (std::find(categories.begin(), categories.end(), category) == categories.end() &&
        has_word(match_text, keyword)) {
      categories.push_back(category);
    }
  }

  double sum = 0;
  // The critical and bug-word bonuses exclude each other: a critical hit earns 40 and never the
  // extra 15.
  if (!categories.empty()) {
    sum += CRITICAL_POINTS;
    // The joined categories form one reason, for example "crash, hang".
    out.reasons.push_back(fmt::format("{}", fmt::join(categories, ", ")));
  } else if (std::any_of(BUG_WORDS.begin(), BUG_WORDS.end(),
                         [&](std::string_view word) { return has_word(match_text, word); })) {
    sum += BUG_WORD_POINTS;
    out.reasons.emplace_back("broken");
  }

  if (any_label_in(lower_labels, BUG_LABELS)) {
    sum += BUG_LABEL_POINTS;
    out.reasons.emplace_back("bug label");
  }
  // The quality bonus adds points but no reason.
  if (any_label_in(lower_labels, QUALITY_LABELS)) sum += QUALITY_LABEL_POINTS;

  if (request) {
    sum += REQUEST_POINTS;
    out.reasons.emplace_back("request/docs");
  }

  if (contains(OUTSIDE_ASSOCIATIONS, issue.author_association)) {
    sum += OUTSIDE_REPORT_POINTS;
    out.reasons.emplace_back("user report");
  }

  const double engagement =
      2.0 * static_cast<double>(issue.comments) + 3.0 * static_cast<double>(issue.reactions);
  if (engagement > 0) {
    if (issue.reactions > 0) out.reasons.push_back(fmt::format("{} \U0001F44D", issue.reactions));
    // Example: 2 comments and 1 reaction give 7, and 10·ln 8 ≈ 20.8 points. The cap of 40 is
    // reached once engagement is about 53.6 or more.
    sum += std::min(10.0 * std::log(engagement + 1.0), ENGAGEMENT_CAP);
    if (issue.comments > 0) out.reasons.push_back(fmt::format("{} \U0001F4AC", issue.comments));
  }

  if (latest_tag) {
    const auto needle = version_needle(*latest_tag);
    if (needle && mentions_version(lower_title, *needle)) {
      sum += LATEST_BUILD_POINTS;
      out.reasons.emplace_back("latest build");
    }
  }

  // Ages are compared as `created > now - limit` rather than `now - created < limit`
  // so that far-apart times cannot overflow the nanosecond count.
  if (issue.created_at) {
    // Created within the last day earns 8 points, and within three days 4.
    if (*issue.created_at > now - NEW_AGE) {
      sum += NEW_POINTS;
      out.reasons.emplace_back("new");
    } else if (*issue.created_at > now - RECENT_AGE) {
      sum += RECENT_POINTS;
    }
  }
  // Last updated more than thirty days ago costs 5 points; a missing update time costs nothing.
  if (issue.updated_at && *issue.updated_at < now - STALE_AGE) sum += STALE_POINTS;

  // A keyword hit does not mark the issue critical when it is also a request.
  out.critical = !categories.empty() && !request;
  // Negative sums clamp to 0, so a request from an outside reporter (-25 + 10) scores 0 unless
  // other points lift it.
  out.score = std::round(std::max(sum, 0.0));
  return out;
}

void sort_urgent_issues(std::vector<UrgentIssue>& issues) {
  // The stable sort keeps input order for issues tied on score and creation time.
  std::stable_sort(issues.begin(), issues.end(), comes_before);
}

}  // namespace mirel
