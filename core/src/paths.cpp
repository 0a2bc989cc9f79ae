/*
 * Finds per-user directories. home_dir prefers a non-empty HOME and otherwise looks up the current
 * user's home in the password database. cache_dir and data_dir put mirel-status under an absolute
 * XDG variable or under a fallback path in the home directory. Each returns nullopt when no
 * directory can be found.
 */
#include "mirel/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace mirel {
namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The buffer starts at the size sysconf suggests, or 4096 when there is none, and doubles on
  // each ERANGE: 4096, 8192, and so on, up to 1 MiB. A later ERANGE ends in nullopt.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An error, a missing user, or an empty home directory all give nullopt.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

// <$variable>/mirel-status when the variable holds an absolute path, else
// ~/<in_home>/mirel-status.
std::optional<std::filesystem::path> program_dir(const char* variable,
                                                 const std::filesystem::path& in_home) {
  // A relative or empty value is ignored. For example, with XDG_CACHE_HOME unset and HOME=/home/u,
  // the cache directory is /home/u/.cache/mirel-status.
  if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "mirel-status";
  }
  if (auto home = home_dir()) return *home / in_home / "mirel-status";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_password_database();
}

std::optional<std::filesystem::path> cache_dir() { return program_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> data_dir() {
  return program_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

}  // namespace mirel
