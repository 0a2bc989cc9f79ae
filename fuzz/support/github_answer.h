#pragma once
// What the targets of GitHub's answers share: the answer's way into the decoders as
// the client takes it, the checks of the error texts and of the raw activity file.
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mirel/github/client.h"
#include "mirel/github/errors.h"
#include "mirel/github/raw_activity.h"
#include "mirel/snapshot.h"
#include "mirel/time.h"
#include "mirel/unicode.h"

namespace mirel::fuzzing {

/// The one `now` of every decode.
inline Time fixed_now() { return *parse_time("2024-05-01T12:00:00Z"); }

/// The member at the end of `path`, or null when a step is missing (as the fetch walks it).
inline const nlohmann::json& json_at(const nlohmann::json& value,
                                     std::initializer_list<std::string_view> path) {
  static const nlohmann::json absent;
  const nlohmann::json* at = &value;
  for (const std::string_view name : path) {
    if (!at->is_object()) return absent;
    const auto found = at->find(name);
    if (found == at->end()) return absent;
    at = &*found;
  }
  return *at;
}

/// An error's display text is shown as it is and stored in the snapshot's `error`
/// members, so it must be UTF-8 and survive the snapshot form.
inline void check_error_text(const GitHubError& error) {
  const std::string text = github_error_text(error);
  MIREL_FUZZ_CHECK(is_valid_utf8(text));
  RepoEntry entry;
  entry.repo = "octo/demo";
  entry.error = text;
  check_snapshot_round_trip(snapshot_of(std::move(entry)));
}

/// The "data" of a GraphQL answer body as the fetch takes it (holding a repository
/// object), or nothing when the answer is an error.
inline std::optional<nlohmann::json> graphql_data(std::string_view body) {
  auto data = read_graphql_answer(body);
  if (data) data = require_repository(std::move(*data));
  if (!data) {
    check_error_text(data.error());
    return std::nullopt;
  }
  MIREL_FUZZ_CHECK(data->at("repository").is_object());
  return std::move(*data);
}

/// A record written to its file reads back equal and is written to the same bytes again.
inline void check_raw_round_trip(const RawActivity& raw) {
  const std::string text = raw_activity_to_json(raw);
  const auto again = parse_raw_activity(text);
  if (!again) std::fprintf(stderr, "%s\n", again.error().c_str());
  MIREL_FUZZ_CHECK(again.has_value());
  MIREL_FUZZ_CHECK(*again == raw);
  MIREL_FUZZ_CHECK(raw_activity_to_json(*again) == text);
}

}  // namespace mirel::fuzzing
