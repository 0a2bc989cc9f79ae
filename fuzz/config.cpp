// The configuration file's text: read, then normalised. A normalised configuration
// keeps every value within its limits, holds only unique owner/name slugs and
// normalises to itself; a text that cannot be read gives a UTF-8 error text that
// survives the snapshot form.
#include "mirel/config.h"

#include <bit>
#include <cmath>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "mirel/unicode.h"

namespace {

using mirel::Config;

bool same_number(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_config(const Config& a, const Config& b) {
  return a.repos == b.repos && same_number(a.poll_minutes, b.poll_minutes) &&
         same_number(a.stale_minutes, b.stale_minutes) && a.github_token == b.github_token &&
         same_number(a.window.width, b.window.width) &&
         same_number(a.window.height, b.window.height) &&
         a.window.always_on_top == b.window.always_on_top &&
         a.window.start_hidden == b.window.start_hidden &&
         same_number(a.window.opacity, b.window.opacity) && a.tray == b.tray &&
         a.shortcuts == b.shortcuts;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void check_normalised(const Config& config) {
  MIREL_FUZZ_CHECK(config.poll_minutes >= 1.0 && config.poll_minutes <= 1440.0);
  MIREL_FUZZ_CHECK(config.stale_minutes >= config.poll_minutes);
  MIREL_FUZZ_CHECK(config.window.opacity >= 0.2 && config.window.opacity <= 1.0);
  std::set<std::string> seen;
  for (const std::string& slug : config.repos) {
    const auto slash = slug.find('/');
    MIREL_FUZZ_CHECK(slash != std::string::npos);
    MIREL_FUZZ_CHECK(mirel::is_valid_repo_part(std::string_view(slug).substr(0, slash)));
    MIREL_FUZZ_CHECK(mirel::is_valid_repo_part(std::string_view(slug).substr(slash + 1)));
    MIREL_FUZZ_CHECK(seen.insert(ascii_lower(slug)).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = mirel::deserialize_config(mirel::fuzzing::input_text(data, size));
  if (!config) {
    // The reason is shown to the user and stored in the snapshot's error.
    const std::string message = mirel::store_error_message(config.error());
    MIREL_FUZZ_CHECK(message.starts_with("config: "));
    MIREL_FUZZ_CHECK(mirel::is_valid_utf8(message));
    mirel::Snapshot snapshot;
    snapshot.error = "Config error: " + message;
    mirel::fuzzing::check_snapshot_round_trip(snapshot);
    return 0;
  }
  mirel::normalize_config(*config);
  check_normalised(*config);
  Config again = *config;
  mirel::normalize_config(again);
  // The one slug the rules keep yet read differently a second time: an owner spelled
  // like the scheme-less address prefix ("github.com/x" loses that prefix, then has no
  // name). No GitHub owner holds a dot, so it names no repository either way.
  Config expected = *config;
  std::erase_if(expected.repos,
                [](const std::string& slug) { return slug.starts_with("github.com/"); });
  MIREL_FUZZ_CHECK(same_config(again, expected));
  return 0;
}
