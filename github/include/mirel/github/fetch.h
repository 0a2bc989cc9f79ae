#pragma once
// Fetching one repository: the GraphQL queries with their paging, the incremental use
// of the raw activity record, and the REST contributor and icon calls.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/github/client.h"
#include "mirel/github/decode.h"
#include "mirel/github/errors.h"
#include "mirel/github/raw_activity.h"
#include "mirel/result.h"
#include "mirel/time.h"

namespace mirel {

inline constexpr int RELEASES_MAX_REQUESTS = 20;
inline constexpr int HISTORY_MAX_REQUESTS = 30;
inline constexpr int ACTIVITY_MAX_REQUESTS = 30;
inline constexpr int CONTRIBUTORS_MAX_PAGES = 20;
inline constexpr std::size_t CONTRIBUTORS_PER_PAGE = 100;
/// The activity record reaches back this far, or to the latest build when earlier.
inline constexpr std::int64_t ACTIVITY_HORIZON_SECS = 604'800;

/// Everything the dashboard shows for `repo` ("owner/name") as of `now`. `raw` is
/// brought up to date only when every request succeeded; otherwise it is untouched.
[[nodiscard]] Result<RepoFetch, GitHubError> fetch_repo(const GitHubClient& client,
                                                        std::string_view repo, Time now,
                                                        RawActivity& raw);

/// The contributor identities of the REST contributors list, in answer order.
[[nodiscard]] Result<std::vector<std::string>, GitHubError> fetch_contributors(
    const GitHubClient& client, std::string_view repo);

/// "login", else "email" lower-cased, of one contributors element.
[[nodiscard]] std::optional<std::string> contributor_identity(const nlohmann::json& element);

/// The identities of one contributors page, in answer order; elements without one are left out.
[[nodiscard]] std::vector<std::string> decode_contributors(const nlohmann::json& page);

/// A blob answer's "content" as "data:image/png;base64,...", its white space removed.
[[nodiscard]] std::string decode_icon_blob(const nlohmann::json& blob);

/// The icon blob `oid` of `repo` as "data:image/png;base64,..." (content unchecked).
[[nodiscard]] Result<std::string, GitHubError> fetch_icon(const GitHubClient& client,
                                                          std::string_view repo,
                                                          std::string_view oid);

}  // namespace mirel
