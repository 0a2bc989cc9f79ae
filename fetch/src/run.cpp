/*
 * Runs one fetch round. The arguments are parsed first, then the configuration is read, falling
 * back to defaults on any failure, and then a token and a repository source are obtained. After
 * that each repository is fetched in turn, and its table lines go to standard output as soon as
 * its fetch returns. Every repository, fetched or not, adds one entry to a Snapshot, which is
 * written as pretty JSON only when --snapshot names a path. Lines carries all output: a failed
 * standard-output write stops the run at once, while notes on standard error never change the
 * outcome.
 */
#include "mirel/fetch/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "mirel/fetch/table.h"
#include "mirel/snapshot.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

constexpr std::string_view SNAPSHOT_OPTION = "--snapshot";

// Owns one file descriptor.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  // A negative descriptor, from a failed open or left by close(), is never closed.
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now so that a failing close (delayed write errors) can be reported.
  [[nodiscard]] bool close() {
    // The descriptor is marked released before closing, so the destructor cannot close it a second
    // time even when close fails.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Creates or truncates the file at `path` as typed and writes `bytes` into it. The
// tool's own file is written in place: no temporary sibling, no folder created.
Result<void, StoreError> write_in_place(const std::string& path, std::string_view bytes) {
  // errno is read when the lambda is called, so it must be called straight after the failing
  // system call, before anything else can change errno.
  const auto io_error = [&path] { return StoreError{StoreError::Io{path, std::strerror(errno)}}; };
  // The 0666 mode is narrowed by the process umask, and O_TRUNC drops any earlier content before
  // the new bytes go in.
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(io_error());
  FdSink sink(fd.get());
  // FdSink resumes short writes and retries EINTR, so a false here is a real error, reported with
  // the sink's text rather than errno.
  if (!sink.write(bytes)) return fail(StoreError{StoreError::Io{path, sink.error_text()}});
  if (!fd.close()) return fail(io_error());
  return {};
}

// Gives "Some(4321)" for a budget of 4321 and "None" without one.
std::string budget_text(std::optional<std::uint64_t> remaining) {
  return remaining ? "Some(" + std::to_string(*remaining) + ")" : "None";
}

// The run's lines; standard output failing ends the run, standard error failing is
// not reportable anywhere and is let go.
struct Lines {
  TextSink& out;
  TextSink& err;

  [[nodiscard]] bool table(std::string_view text) { return out.write(text); }
  // The text is copied to add the line feed so the whole line goes out in one write call.
  void note(std::string_view text) {
    std::string line(text);
    line += '\n';
    (void)err.write(line);
  }
  // Returns the exit status itself, so each failing table write can end the run with `return
  // lines.output_failed();`.
  int output_failed() {
    note("could not write to standard output: " + out.error_text());
    return EXIT_OUTPUT_FAILED;
  }
};

}  // namespace

// Only the first --snapshot and the argument after it are taken out; the rest, in order, become
// the repository names. Example: {"a/b","--snapshot","s.json","c/d"} gives snapshot_path "s.json"
// and repos {"a/b","c/d"}. The path is not checked for UTF-8, only the names left over.
Result<FetchArguments, std::string> parse_fetch_arguments(std::vector<std::string> args) {
  FetchArguments parsed;
  const auto option = std::find(args.begin(), args.end(), SNAPSHOT_OPTION);
  if (option != args.end()) {
    const auto path = std::next(option);
    if (path == args.end()) return fail(std::string("--snapshot needs a file path after it"));
    parsed.snapshot_path = std::move(*path);
    args.erase(option, std::next(path));
  }
  for (const auto& arg : args) {
    if (!is_valid_utf8(arg)) {
      return fail("not a repository name (not valid UTF-8): " + utf8_lossy(arg));
    }
  }
  parsed.repos = std::move(args);
  return parsed;
}

// No path, a file read_whole_file cannot return, text that is not UTF-8, or text that does not
// deserialize all give default_config() with no message, so the configuration never stops the run.
Config read_config_quietly(const FetchEnv& env) {
  const auto path = env.config_path();
  if (!path) return default_config();
  const auto text = read_whole_file(*path, CONFIG_FILE_LIMIT);
  if (!text || !is_valid_utf8(*text)) return default_config();
  auto config = deserialize_config(*text);
  if (!config) return default_config();
  normalize_config(*config);
  return std::move(*config);
}

int fetch_main(std::vector<std::string> args, const FetchEnv& env, TextSink& out, TextSink& err) {
  Lines lines{out, err};

  // Bad arguments end the run before the configuration, the token or the network are touched, with
  // nothing on standard output.
  auto arguments = parse_fetch_arguments(std::move(args));
  if (!arguments) {
    lines.note(arguments.error());
    return EXIT_BAD_ARGUMENTS;
  }

  const Config config = read_config_quietly(env);
  // Named repositories replace the configured list; the configured list is used only when none are
  // named.
  const std::vector<std::string> repos =
      arguments->repos.empty() ? config.repos : std::move(arguments->repos);

  // A missing token or a failed connection ends the run before the header line, so standard output
  // stays empty.
  auto token = env.find_token(config);
  if (!token) {
    lines.note(github_error_text(token.error()));
    return EXIT_NO_CLIENT;
  }
  auto source = env.connect(std::move(*token));
  if (!source) {
    lines.note(github_error_text(source.error()));
    return EXIT_NO_CLIENT;
  }

  // One `now` serves the whole round: every fetch call and every entry's attempt and fetch times
  // share it.
  const Time now = env.clock();
  Snapshot snapshot;
  snapshot.poll_secs = minutes_to_secs(config.poll_minutes);
  snapshot.stale_after_secs = minutes_to_secs(config.stale_minutes);

  if (!lines.table(header_line())) return lines.output_failed();

  // The raw folder is cleared of dead writers' temporaries once, at its first write.
  bool raw_folder_swept = false;
  for (const std::string& slug : repos) {
    RepoEntry entry;
    entry.repo = slug;
    entry.last_attempt_at = now;

    // Without a cache folder there is no raw path: the fetch starts from an empty RawActivity and
    // nothing is saved afterwards.
    const auto cache = env.cache_folder();
    const auto raw_path = cache ? std::optional(raw_cache_path(*cache, slug)) : std::nullopt;
    RawActivity raw = raw_path ? read_raw_activity(*raw_path) : RawActivity{};

    // fetch_repo takes `raw` by non-const reference; what it holds afterwards is what gets saved
    // below.
    auto fetched = (*source)->fetch_repo(slug, now, raw);
    if (!fetched) {
      // NotFound marks the entry inaccessible and fetched at `now`, while any other error only
      // records its text. Neither writes the raw file or touches the budget, and the loop moves
      // on.
      if (fetched.error().kind == GitHubErrorKind::NotFound) {
        if (!lines.table(not_accessible_line(slug))) return lines.output_failed();
        entry.fetched_at = now;
        entry.inaccessible = true;
      } else {
        const std::string text = github_error_text(fetched.error());
        if (!lines.table(error_line(slug, text))) return lines.output_failed();
        entry.error = text;
      }
      snapshot.repos.push_back(std::move(entry));
      continue;
    }

    if (raw_path) {
      if (!raw_folder_swept) {
        remove_stale_raw_temporaries(*cache);
        raw_folder_swept = true;
      }
      // A failed save is only noted; the repository's row is still printed and its entry kept.
      if (auto saved = write_raw_activity(*raw_path, raw); !saved) {
        lines.note(slug + ": could not save raw cache: " + store_error_message(saved.error()));
      }
    }
    if (!lines.table(repo_block(slug, fetched->stats))) return lines.output_failed();
    // The budget kept is the one from the last successful fetch, so a run in which no fetch
    // succeeds reports None.
    snapshot.rate_limit_remaining = fetched->rate_limit_remaining;

    // icon and icon_oid are set together, only when the icon arrives; an icon error is only noted.
    if (fetched->stats.icon_oid) {
      auto icon = (*source)->fetch_icon(slug, *fetched->stats.icon_oid);
      if (icon) {
        entry.icon = std::move(*icon);
        entry.icon_oid = fetched->stats.icon_oid;
      } else {
        lines.note(slug + ": icon: " + github_error_text(icon.error()));
      }
    }
    // The stats are moved only after their icon_oid has been read above.
    entry.stats = std::move(fetched->stats);
    entry.fetched_at = now;
    snapshot.repos.push_back(std::move(entry));
  }

  // A wall clock set back during the run must not date the round before its entries.
  snapshot.last_full_refresh_at = std::max(env.clock(), now);
  lines.note("graphql budget remaining: " + budget_text(snapshot.rate_limit_remaining));

  // The snapshot is written after the table and the budget note; a failed write returns
  // EXIT_OUTPUT_FAILED, the same status as a standard-output failure.
  if (arguments->snapshot_path) {
    const std::string& path = *arguments->snapshot_path;
    if (auto written = write_in_place(path, snapshot_to_json_pretty(snapshot)); !written) {
      lines.note("could not write snapshot: " + store_error_message(written.error()));
      return EXIT_OUTPUT_FAILED;
    }
    lines.note("wrote " + path);
  }
  return EXIT_RUN_DONE;
}

}  // namespace mirel
