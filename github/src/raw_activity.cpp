#include "mirel/github/raw_activity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mirel/json_writer.h"
#include "strict_json.h"

namespace mirel {
namespace {

using nlohmann::json;
using ReadError = std::string;

std::string expecting(std::string_view what) {
  return std::string("invalid type: expected ") + std::string(what);
}

Result<Time, ReadError> read_time_text(const json& value) {
  if (!value.is_string()) {
    return fail(expecting("a time text"));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (auto t = parse_time(text)) {
    return *t;
  }
  return fail("invalid time `" + text + "`");
}

Result<OptTime, ReadError> read_optional_time(const json& value) {
  if (value.is_null()) {
    return OptTime();
  }
  auto t = read_time_text(value);
  if (!t) {
    return fail(t.error());
  }
  return OptTime(*t);
}

Result<std::map<std::string, CommitEntry>, ReadError> read_commits(const json& value) {
  if (!value.is_object()) {
    return fail(expecting("a map of commits"));
  }
  std::map<std::string, CommitEntry> commits;
  for (const auto& [key, entry] : value.items()) {
    if (!entry.is_array() || entry.size() != 2) {
      return fail(expecting("an array of a time and an identity"));
    }
    auto committed_at = read_time_text(entry[0]);
    if (!committed_at) {
      return fail(committed_at.error());
    }
    if (!entry[1].is_string()) {
      return fail(expecting("an identity text"));
    }
    commits.emplace(key, CommitEntry{*committed_at, entry[1].get<std::string>()});
  }
  return commits;
}

Result<std::map<std::uint64_t, Time>, ReadError> read_number_map(const json& value) {
  if (!value.is_object()) {
    return fail(expecting("a map of numbers to times"));
  }
  std::map<std::uint64_t, Time> dates;
  for (const auto& [key, entry] : value.items()) {
    std::uint64_t number = 0;
    const char* end = key.data() + key.size();
    const auto [stop, ec] = std::from_chars(key.data(), end, number);
    const bool decimal = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (!decimal || ec != std::errc() || stop != end) {
      return fail("invalid number `" + key + "`");
    }
    auto t = read_time_text(entry);
    if (!t) {
      return fail(t.error());
    }
    dates[number] = *t;
  }
  return dates;
}

constexpr std::array<std::string_view, 7> kFields{
    "covers_from", "fetched_at", "full_at", "commits", "prs_opened", "prs_merged", "issues_opened",
};

// Reads field `index` (in declaration order) from `value` into `raw`.
Result<void, ReadError> read_field(RawActivity& raw, std::size_t index, const json& value) {
  auto assign = [](auto& field, auto read) -> Result<void, ReadError> {
    if (!read) {
      return fail(read.error());
    }
    field = std::move(*read);
    return {};
  };
  switch (index) {
    case 0:
      return assign(raw.covers_from, read_optional_time(value));
    case 1:
      return assign(raw.fetched_at, read_optional_time(value));
    case 2:
      return assign(raw.full_at, read_optional_time(value));
    case 3:
      return assign(raw.commits, read_commits(value));
    case 4:
      return assign(raw.prs_opened, read_number_map(value));
    case 5:
      return assign(raw.prs_merged, read_number_map(value));
    default:
      return assign(raw.issues_opened, read_number_map(value));
  }
}

Result<RawActivity, ReadError> read_record(const json& document) {
  RawActivity raw;
  if (document.is_array()) {
    if (document.size() > kFields.size()) {
      return fail("invalid length " + std::to_string(document.size()) + ", expected " +
                  std::string(raw_activity_expecting));
    }
    for (std::size_t i = 0; i < document.size(); ++i) {
      if (auto ok = read_field(raw, i, document[i]); !ok) {
        return fail(ok.error());
      }
    }
    return raw;
  }
  if (!document.is_object()) {
    return fail(expecting(raw_activity_expecting));
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto member = document.find(kFields[i]);
    if (member == document.end()) {
      continue;
    }
    if (auto ok = read_field(raw, i, *member); !ok) {
      return fail(ok.error());
    }
  }
  return raw;
}

void write_number_map(JsonWriter& writer, std::string_view name,
                      const std::map<std::uint64_t, Time>& dates) {
  writer.key(name);
  writer.begin_object();
  for (const auto& [number, t] : dates) {
    writer.key(std::to_string(number));
    writer.value(t);
  }
  writer.end_object();
}

template <class Map, class TimeOf>
void erase_before(Map& map, Time horizon, TimeOf time_of) {
  std::erase_if(map, [&](const auto& entry) { return time_of(entry.second) < horizon; });
}

}  // namespace

std::filesystem::path raw_cache_path(const std::filesystem::path& cache_dir, std::string_view slug) {
  std::string file_name(slug);
  std::replace(file_name.begin(), file_name.end(), '/', '@');
  file_name += ".json";
  return cache_dir / "raw" / file_name;
}

Result<RawActivity, std::string> parse_raw_activity(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) {
    return fail(document.error());
  }
  return read_record(*document);
}

RawActivity read_raw_activity(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return {};
  }
  // A broken file only costs a full fetch, which then replaces it.
  return parse_raw_activity(content.str()).value_or(RawActivity{});
}

std::string raw_activity_to_json(const RawActivity& raw) {
  JsonWriter writer(JsonWriter::Style::Compact);
  writer.begin_object();
  writer.key("covers_from");
  writer.value(raw.covers_from);
  writer.key("fetched_at");
  writer.value(raw.fetched_at);
  writer.key("full_at");
  writer.value(raw.full_at);
  writer.key("commits");
  writer.begin_object();
  for (const auto& [key, entry] : raw.commits) {
    writer.key(key);
    writer.begin_array();
    writer.value(entry.committed_at);
    writer.value(entry.identity);
    writer.end_array();
  }
  writer.end_object();
  write_number_map(writer, "prs_opened", raw.prs_opened);
  write_number_map(writer, "prs_merged", raw.prs_merged);
  write_number_map(writer, "issues_opened", raw.issues_opened);
  writer.end_object();
  return writer.take();
}

Result<void, StoreError> write_raw_activity(const std::filesystem::path& path,
                                            const RawActivity& raw) {
  return write_atomic(path, raw_activity_to_json(raw));
}

ActivitySince activity_since(const RawActivity& raw, Time horizon, Time now) {
  using std::chrono::seconds;
  const bool covers_horizon = raw.covers_from && *raw.covers_from <= horizon;
  const bool full_recently =
      raw.full_at &&
      std::chrono::duration_cast<seconds>(now - *raw.full_at).count() < FULL_FETCH_EVERY_SECS;
  if (covers_horizon && full_recently && raw.fetched_at) {
    return {std::max(horizon, *raw.fetched_at - seconds(FETCH_OVERLAP_SECS)), false};
  }
  return {horizon, true};
}

void prune_raw_activity(RawActivity& raw, Time horizon) {
  erase_before(raw.commits, horizon, [](const CommitEntry& e) { return e.committed_at; });
  auto date = [](Time t) { return t; };
  erase_before(raw.prs_opened, horizon, date);
  erase_before(raw.prs_merged, horizon, date);
  erase_before(raw.issues_opened, horizon, date);
}

std::vector<CommitEntry> commit_entries(const RawActivity& raw) {
  std::vector<CommitEntry> entries;
  entries.reserve(raw.commits.size());
  for (const auto& [key, entry] : raw.commits) {
    entries.push_back(entry);
  }
  return entries;
}

ActivityDates activity_dates(const RawActivity& raw) {
  auto values = [](const std::map<std::uint64_t, Time>& dates) {
    std::vector<Time> out;
    out.reserve(dates.size());
    std::transform(dates.begin(), dates.end(), std::back_inserter(out),
                   [](const auto& entry) { return entry.second; });
    return out;
  };
  return {values(raw.prs_opened), values(raw.prs_merged), values(raw.issues_opened)};
}

}  // namespace mirel
