// The run's real surroundings: the GitHub client, the token search, the user's folders.
#include <utility>

#include "mirel/fetch/run.h"
#include "mirel/github/client.h"
#include "mirel/github/fetch.h"
#include "mirel/github/token.h"
#include "mirel/paths.h"

namespace mirel {
namespace {

// Adapts one owned GitHubClient to the RepoSource interface the run calls, passing the client as
// the first argument of both fetches.
class GitHubSource final : public RepoSource {
 public:
  explicit GitHubSource(GitHubClient client) : client_(std::move(client)) {}

  Result<RepoFetch, GitHubError> fetch_repo(std::string_view slug, Time now,
                                            RawActivity& raw) override {
    return mirel::fetch_repo(client_, slug, now, raw);
  }
  Result<std::string, GitHubError> fetch_icon(std::string_view slug,
                                              std::string_view oid) override {
    return mirel::fetch_icon(client_, slug, oid);
  }

 private:
  GitHubClient client_;
};

}  // namespace

// A client that cannot be created passes its GitHubError through, which the run reports with
// EXIT_NO_CLIENT before printing anything.
Result<std::unique_ptr<RepoSource>, GitHubError> connect_github(std::string token) {
  auto client = GitHubClient::create(std::move(token));
  if (!client) return fail(std::move(client.error()));
  return std::make_unique<GitHubSource>(std::move(*client));
}

// Binds each FetchEnv slot to its real function; only find_token is wrapped, in a lambda that
// takes the configuration.
FetchEnv FetchEnv::system() {
  return FetchEnv{
      .clock = now_utc,
      .config_path = config_file_path,
      .cache_folder = cache_dir,
      .find_token = [](const Config& config) { return resolve_token(config); },
      .connect = connect_github,
  };
}

}  // namespace mirel
