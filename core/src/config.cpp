#include "mirel/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "mirel/paths.h"
#include "mirel/slug_table.h"
#include "mirel/unicode.h"

namespace mirel {

const std::string_view DEFAULT_CONFIG_TEXT =
    "# Mirel Status \u2014 ~/.mirel_status_config.toml\n"
    "# The app re-reads this file before every poll; changes apply without a restart\n"
    "# (window/tray/shortcut changes apply on the next poll or relaunch).\n"
    "\n"
    "# Repositories to watch: \"owner/name\" or full GitHub URLs.\n"
    "repos = [\n"
    "  \"vostrelan/ambrelle\",\n"
    "  \"vostrelan/corvane\",\n"
    "  \"vostrelan/dellmoth\",\n"
    "  \"vostrelan/estravel\",\n"
    "  \"vostrelan/fennick\",\n"
    "  \"vostrelan/galdrin\",\n"
    "  \"vostrelan/hollisk\",\n"
    "  \"vostrelan/ivensy\",\n"
    "  \"vostrelan/jorvale\",\n"
    "  \"vostrelan/kestwin\",\n"
    "  \"vostrelan/lunmore\",\n"
    "  \"vostrelan/nestrel\",\n"
    "  \"vostrelan/oskarel\",\n"
    "  \"vostrelan/pavenna\",\n"
    "  \"vostrelan/sorrelby\",\n"
    "]\n"
    "\n"
    "# How often to poll GitHub (minutes, at least 1). Each poll costs roughly\n"
    "# 6 GraphQL requests + 1 REST request per repo, far below GitHub's 5000/hour.\n"
    "poll_minutes = 5.0\n"
    "\n"
    "# Data older than this is flagged STALE in the window (never less than poll_minutes).\n"
    "stale_minutes = 15.0\n"
    "\n"
    "# Leave empty to use $GITHUB_TOKEN / $GH_TOKEN, or else `gh auth token`.\n"
    "github_token = \"\"\n"
    "\n"
    "[window]\n"
    "width = 1340.0\n"
    "height = 560.0\n"
    "always_on_top = false\n"
    "start_hidden = false\n"
    "opacity = 0.96\n"
    "\n"
    "[tray]\n"
    "hide_dock_icon = true            # macOS: menu-bar-only app (restart to apply)\n"
    "visible_on_all_workspaces = true # summon onto the current desktop/space\n"
    "close_to_tray = true\n"
    "\n"
    "[shortcuts]\n"
    "toggle_window = \"CmdOrCtrl+Shift+G\"   # \"\" disables\n";

namespace {

// Pasted web addresses lose at most one of these, tried in this order.
constexpr std::string_view GITHUB_PREFIXES[] = {
    "https://github.com/",
    "http://github.com/",
    "github.com/",
};

std::string_view strip_github_prefix(std::string_view entry) {
  for (const auto prefix : GITHUB_PREFIXES) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return entry;
}

// "owner/name" from one configured entry, or nothing when it cannot name a repository.
// An entry that already is a bare slug is moved rather than copied.
std::optional<std::string> slug_from_entry(std::string& entry) {
  const std::string_view rest = strip_github_prefix(trim_white_space(entry));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  name = name.substr(0, name.find('/'));  // drops "/issues", "/tree/main" and the like
  while (name.ends_with(".git")) name.remove_suffix(4);
  if (!is_valid_repo_part(owner) || !is_valid_repo_part(name)) return std::nullopt;
  if (owner.data() == entry.data() && name.data() + name.size() == entry.data() + entry.size()) {
    return std::move(entry);
  }
  std::string slug;
  slug.reserve(owner.size() + 1 + name.size());
  slug.append(owner).append("/").append(name);
  return slug;
}

std::vector<std::string> normalize_repos(std::vector<std::string> entries) {
  std::vector<std::string> slugs;
  slugs.reserve(entries.size());
  for (auto& entry : entries) {
    if (auto slug = slug_from_entry(entry)) slugs.push_back(std::move(*slug));
  }

  // A slug seen before, in any letter case, goes: the first spelling stays. The table
  // views the slugs, so they are only moved once it is done with them.
  std::vector<char> keep(slugs.size());
  {
    SlugTable seen(slugs.size());
    for (std::size_t i = 0; i < slugs.size(); ++i) {
      if (i + SLUG_PREFETCH_DISTANCE < slugs.size())
        seen.prefetch(slugs[i + SLUG_PREFETCH_DISTANCE]);
      keep[i] = seen.insert(slugs[i]).second;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) slugs[kept] = std::move(slugs[i]);
    ++kept;
  }
  slugs.resize(kept);
  return slugs;
}

// Clamps into [low, high]; NaN, which lies in no range, becomes `fallback`.
double clamp_or(double value, double low, double high, double fallback) {
  if (std::isnan(value)) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

Config default_config() {
  Config config;
  config.repos = {
      "vostrelan/ambrelle", "vostrelan/corvane", "vostrelan/dellmoth", "vostrelan/estravel",
      "vostrelan/fennick",  "vostrelan/galdrin", "vostrelan/hollisk",  "vostrelan/ivensy",
      "vostrelan/jorvale",  "vostrelan/kestwin", "vostrelan/lunmore",  "vostrelan/nestrel",
      "vostrelan/oskarel",  "vostrelan/pavenna", "vostrelan/sorrelby",
  };
  return config;
}

bool is_valid_repo_part(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

void normalize_config(Config& config) {
  config.repos = normalize_repos(std::move(config.repos));

  const Config defaults;
  config.poll_minutes = clamp_or(config.poll_minutes, 1.0, 1440.0, defaults.poll_minutes);
  config.stale_minutes = std::isnan(config.stale_minutes)
                             ? config.poll_minutes
                             : std::max(config.stale_minutes, config.poll_minutes);
  config.window.opacity = clamp_or(config.window.opacity, 0.2, 1.0, defaults.window.opacity);
}

Result<std::filesystem::path, StoreError> config_file_path() {
  auto home = home_dir();
  if (!home) return fail(StoreError{StoreError::NoHome{}});
  return *home / CONFIG_FILE_NAME;
}

Result<Config, StoreError> load_config() {
  auto path = config_file_path();
  if (!path) return fail(std::move(path.error()));

  // lstat, not stat: a link whose target is missing (a dotfiles folder not mounted
  // yet) or a loop of links is the user's file all the same; it must fail to read,
  // never be replaced by the defaults.
  struct stat metadata {};
  if (::lstat(path->c_str(), &metadata) != 0) {
    // No metadata: the file counts as missing and gets the commented defaults. It is
    // where the user puts the GitHub token, so only its owner may read it. Whatever
    // appears there meanwhile is kept and read instead.
    constexpr auto owner_only =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    if (auto created = create_atomic(*path, DEFAULT_CONFIG_TEXT, owner_only); !created) {
      return fail(std::move(created.error()));
    }
  }

  auto text = read_whole_file(*path, CONFIG_FILE_LIMIT);
  if (!text) return fail(StoreError{StoreError::Io{path->string(), std::move(text.error())}});
  if (!is_valid_utf8(*text)) {
    return fail(StoreError{StoreError::Io{path->string(), "stream did not contain valid UTF-8"}});
  }

  auto config = deserialize_config(*text);
  if (!config) return fail(std::move(config.error()));
  normalize_config(*config);
  return config;
}

std::int64_t minutes_to_secs(double minutes) {
  const double secs = minutes * 60.0;
  if (std::isnan(secs)) return 0;
  // 2^63 is exactly representable; every double below it and above -2^63 converts.
  constexpr double limit = 9223372036854775808.0;
  if (secs >= limit) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(secs);
}

}  // namespace mirel
