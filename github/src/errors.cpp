/*
 * Turns a GitHubError into a one-line message for the user, one wording per kind, filling in the
 * detail and status for the kinds that carry them.
 */
#include "mirel/github/errors.h"

#include <fmt/core.h>

namespace mirel {

std::string github_error_text(const GitHubError& error) {
  switch (error.kind) {
    case GitHubErrorKind::NoToken:
      return "no GitHub token: set github_token in ~/.mirel_status_config.toml, export "
             "GITHUB_TOKEN, or run `gh auth login`";
    case GitHubErrorKind::Unauthorized:
      return "GitHub rejected the token (401); check github_token / `gh auth status`";
    case GitHubErrorKind::RateLimited:
      return fmt::format("rate limited by GitHub until {}", error.detail);
    case GitHubErrorKind::NotFound:
      return "repository not found or not accessible";
    case GitHubErrorKind::Http:
      return fmt::format("GitHub HTTP {}: {}", error.status, error.detail);
    case GitHubErrorKind::Network:
      return fmt::format("network: {}", error.detail);
    case GitHubErrorKind::Other:
      return fmt::format("GitHub: {}", error.detail);
  }
  // A kind outside the listed enumerators gets the generic wording.
  return fmt::format("GitHub: {}", error.detail);
}

}  // namespace mirel
