#pragma once
// One run of the console tool: fetch the named or configured repositories once,
// print the table, optionally write the snapshot document.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/config.h"
#include "mirel/fetch/sink.h"
#include "mirel/github/decode.h"
#include "mirel/github/errors.h"
#include "mirel/github/raw_activity.h"
#include "mirel/result.h"
#include "mirel/store.h"
#include "mirel/time.h"

namespace mirel {

/// Exit statuses of a run.
inline constexpr int EXIT_RUN_DONE = 0;
inline constexpr int EXIT_NO_CLIENT = 1;      // no token, or no HTTP client
inline constexpr int EXIT_BAD_ARGUMENTS = 2;  // refused before any work
inline constexpr int EXIT_OUTPUT_FAILED = 3;  // table or snapshot file not written

/// What the run asks of GitHub, for one run.
class RepoSource {
 public:
  virtual ~RepoSource() = default;
  [[nodiscard]] virtual Result<RepoFetch, GitHubError> fetch_repo(std::string_view slug, Time now,
                                                                  RawActivity& raw) = 0;
  [[nodiscard]] virtual Result<std::string, GitHubError> fetch_icon(std::string_view slug,
                                                                    std::string_view oid) = 0;
};

/// The GitHub client built with `token`, or Network when it cannot be built.
[[nodiscard]] Result<std::unique_ptr<RepoSource>, GitHubError> connect_github(std::string token);

/// Everything a run reads or talks to besides its arguments; the defaults are the real ones.
struct FetchEnv {
  std::function<Time()> clock;
  std::function<Result<std::filesystem::path, StoreError>()> config_path;
  std::function<std::optional<std::filesystem::path>()> cache_folder;
  std::function<Result<std::string, GitHubError>(const Config&)> find_token;
  std::function<Result<std::unique_ptr<RepoSource>, GitHubError>(std::string)> connect;

  /// The real environment: clock, home and cache folders, token search, GitHub.
  [[nodiscard]] static FetchEnv system();
};

/// The command line split into the snapshot path and the repositories.
struct FetchArguments {
  std::optional<std::string> snapshot_path;
  std::vector<std::string> repos;
  bool operator==(const FetchArguments&) const = default;
};

/// Takes out the first "--snapshot" and the argument after it; the rest are
/// repositories. Fails with a message for a final "--snapshot" without a path and
/// for a repository argument that is not UTF-8.
[[nodiscard]] Result<FetchArguments, std::string> parse_fetch_arguments(
    std::vector<std::string> args);

/// The configuration file read, parsed and normalised, never written; the built-in
/// defaults on any failure.
[[nodiscard]] Config read_config_quietly(const FetchEnv& env);

/// The whole run; returns the exit status. `args` excludes the program name.
[[nodiscard]] int fetch_main(std::vector<std::string> args, const FetchEnv& env, TextSink& out,
                             TextSink& err);

}  // namespace mirel
