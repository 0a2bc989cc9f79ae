#pragma once
// Scoring open issues for how urgently they need attention.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel {

struct OpenIssue {
  std::uint64_t number = 0;
  std::string title;
  std::string url;
  std::vector<std::string> labels;
  std::string author_association;
  std::uint64_t comments = 0;
  std::uint64_t reactions = 0;
  OptTime created_at;
  OptTime updated_at;
  bool operator==(const OpenIssue&) const = default;
};

using SeenIssues = std::set<std::uint64_t>;

/// Scores one issue; nothing when it was seen before or carries an excluded label.
/// `seen` is the caller's per-repository set and is updated.
[[nodiscard]] std::optional<UrgentIssue> score_issue(const OpenIssue& issue, SeenIssues& seen,
                                                     Time now,
                                                     const std::optional<std::string>& latest_tag);

/// Higher score first, then later created_at, missing created_at last; stable.
void sort_urgent_issues(std::vector<UrgentIssue>& issues);

}  // namespace mirel
