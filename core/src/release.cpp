#include "mirel/release.h"

#include <algorithm>
#include <array>
#include <limits>

namespace mirel {
namespace {

constexpr std::array<std::string_view, 2> CHECKSUM_PREFIXES{"sha256sums", "checksums"};

constexpr std::array<std::string_view, 13> NON_PROGRAM_SUFFIXES{
    ".zsync",    ".sha256", ".sha512", ".sha256sum", ".sig", ".asc",          ".minisig",
    ".blockmap", ".json",   ".yml",    ".yaml",      ".txt", ".intoto.jsonl",
};

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Counts come from GitHub's answers; a sum past the largest count stays there
// rather than wrapping round to a small number.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t countable_downloads(const Release& release) {
  std::uint64_t sum = 0;
  for (const auto& asset : release.assets) {
    if (is_countable_asset(asset.name)) sum = add_counts(sum, asset.download_count);
  }
  return sum;
}

// The time a release counts as built: published, or created when never published.
OptTime build_time(const Release& release) {
  return release.published_at ? release.published_at : release.created_at;
}

}  // namespace

bool is_countable_asset(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  const std::string_view view = lower;
  const auto starts = [&](std::string_view p) { return view.starts_with(p); };
  const auto ends = [&](std::string_view s) { return view.ends_with(s); };
  return std::none_of(CHECKSUM_PREFIXES.begin(), CHECKSUM_PREFIXES.end(), starts) &&
         std::none_of(NON_PROGRAM_SUFFIXES.begin(), NON_PROGRAM_SUFFIXES.end(), ends);
}

ReleaseSummary release_stats(const std::vector<Release>& releases) {
  ReleaseSummary summary;
  const Release* latest = nullptr;
  for (const auto& release : releases) {
    if (release.draft) continue;
    summary.downloads_total = add_counts(summary.downloads_total, countable_downloads(release));
    // `>=` lets a later release in the list win a tie; an absent time (nullopt)
    // compares below every present one.
    if (latest == nullptr || build_time(release) >= build_time(*latest)) latest = &release;
  }
  if (latest == nullptr) return summary;

  summary.latest_build = latest->tag_name;
  summary.latest_build_at = build_time(*latest);
  summary.latest_build_prerelease = latest->prerelease;
  summary.latest_build_sha = latest->tag_commit_oid;
  summary.latest_build_committed_at = latest->tag_committed_at;
  summary.latest_build_downloads = countable_downloads(*latest);
  return summary;
}

}  // namespace mirel
