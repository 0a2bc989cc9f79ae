/*
 * Finds a GitHub token by trying sources in a fixed order. The configured value comes first, then
 * the GITHUB_TOKEN and GH_TOKEN environment variables, then each given program run as `program
 * auth token`. The first source that gives a non-empty value after trimming white space wins;
 * otherwise the result is the no_token error. The deleters hand GLib-allocated output and errors
 * to unique_ptr.
 */
#include "mirel/github/token.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "mirel/unicode.h"

namespace mirel {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::optional<std::string> non_empty_trimmed(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> token_from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset variable, or one that is not valid UTF-8, is skipped so that the next source is
  // tried.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return non_empty_trimmed(value);
}

// Runs `program auth token` directly (no shell), standard input from /dev/null and
// both output streams captured; the token is its trimmed standard output on success.
std::optional<std::string> token_from_program(std::string_view program) {
  std::string path(program);
  std::array<gchar*, 4> argv{path.data(), const_cast<gchar*>("auth"), const_cast<gchar*>("token"),
                             nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* spawn_error = nullptr;
  // G_SPAWN_SEARCH_PATH looks the program up on PATH. The null working directory and environment
  // leave the child with the parent's.
  const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                        nullptr, &out, &err, &wait_status, &spawn_error);
  // Ownership is taken before any check, so every early return frees the captured output, the
  // discarded error output and the spawn error.
  const GText captured(out);
  const GText discarded(err);
  const std::unique_ptr<GError, GErrorDeleter> error_holder(spawn_error);
  if (!started || captured == nullptr) return std::nullopt;
  // A non-zero exit or a death by signal rejects the output, whatever it contains.
  if (!g_spawn_check_wait_status(wait_status, nullptr)) return std::nullopt;
  return non_empty_trimmed(utf8_lossy(captured.get()));
}

}  // namespace

Result<std::string, GitHubError> resolve_token(const Config& config,
                                               std::span<const std::string_view> programs) {
  // A configured value of only white space falls through to the environment.
  if (auto token = non_empty_trimmed(config.github_token)) return std::move(*token);
  for (const char* variable : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    if (auto token = token_from_environment(variable)) return std::move(*token);
  }
  for (const auto program : programs) {
    if (auto token = token_from_program(program)) return std::move(*token);
  }
  return fail(GitHubError::no_token());
}

}  // namespace mirel
