#pragma once
// Finding a GitHub access token without asking the user.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "mirel/config.h"
#include "mirel/github/errors.h"
#include "mirel/result.h"

namespace mirel {

/// The GitHub command-line tool, asked with "auth token": "gh" through PATH first,
/// then its usual install locations.
inline constexpr std::array<std::string_view, 4> GH_PROGRAMS = {"gh", "/opt/homebrew/bin/gh",
                                                                "/usr/local/bin/gh", "/usr/bin/gh"};

/// The configured token, else GITHUB_TOKEN, else GH_TOKEN, else the first of
/// `programs` whose "auth token" succeeds; trimmed and never empty. Else NoToken.
[[nodiscard]] Result<std::string, GitHubError> resolve_token(
    const Config& config, std::span<const std::string_view> programs = GH_PROGRAMS);

}  // namespace mirel
