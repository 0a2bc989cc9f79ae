/*
 * Stores per-repository activity on disk as compact JSON, reads it back and decides how much of it
 * a new fetch must cover. parse_raw_activity reads a document member by member through read_field,
 * whose index follows the order of kFields. raw_activity_to_json writes the same seven members,
 * and write_raw_activity replaces the file atomically. activity_since picks the fetch start from
 * the stored times. prune_raw_activity drops entries older than a horizon, and commit_entries and
 * activity_dates flatten the maps for counting.
 */
#include "mirel/github/raw_activity.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "mirel/json_reader.h"
#include "mirel/json_writer.h"

namespace mirel {
namespace {

using ReadResult = Result<void, std::string>;

// Each member maps a commit key to a two-element array of a time and an identity string. A wrong
// kind, a wrong length, a bad time or a non-string fails the whole read with a located message.
Result<std::map<std::string, CommitEntry>, std::string> read_commits(const json::Value& value) {
  if (value.kind != json::Value::Kind::Object) {
    return fail(json::invalid_type(value, "a map"));
  }
  std::map<std::string, CommitEntry> commits;
  for (const json::Member& member : value.members) {
    const json::Value& entry = member.value;
    if (entry.kind != json::Value::Kind::Array) {
      return fail(json::invalid_type(entry, "a tuple of size 2"));
    }
    if (entry.elements.size() != 2) {
      return fail(json::error_at("invalid length " + std::to_string(entry.elements.size()) +
                                     ", expected a tuple of size 2",
                                 entry.end));
    }
    auto committed_at = json::read_time(entry.elements[0]);
    if (!committed_at) {
      return fail(std::move(committed_at.error()));
    }
    auto identity = json::read_string(entry.elements[1]);
    if (!identity) {
      return fail(std::move(identity.error()));
    }
    // try_emplace refuses a key already present, so a document repeating a member name is rejected
    // instead of letting one value silently win.
    if (!commits.try_emplace(member.key, CommitEntry{*committed_at, std::move(*identity)}).second) {
      return fail(json::error_at("duplicate field `" + member.key + "`", member.key_at));
    }
  }
  return commits;
}

// Accepts only plain ASCII digits, so "+1", "-1", " 1" and "" are refused before from_chars runs.
// A value above 18446744073709551615 overflows and is refused too.
std::optional<std::uint64_t> decimal_u64(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || stop != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

// Maps item numbers, written as object keys, to their times; for example, {"12": t} yields 12 ->
// t.
Result<std::map<std::uint64_t, Time>, std::string> read_number_map(const json::Value& value) {
  if (value.kind != json::Value::Kind::Object) {
    return fail(json::invalid_type(value, "a map"));
  }
  std::map<std::uint64_t, Time> dates;
  for (const json::Member& member : value.members) {
    const auto number = decimal_u64(member.key);
    if (!number) {
      return fail(
          json::error_at("invalid number `" + member.key + "`, expected u64", member.key_at));
    }
    auto t = json::read_time(member.value);
    if (!t) {
      return fail(std::move(t.error()));
    }
    // "9" and "09" are the same number: a repeat either way.
    if (!dates.try_emplace(*number, *t).second) {
      return fail(json::error_at("duplicate field `" + member.key + "`", member.key_at));
    }
  }
  return dates;
}

// read_field receives a member's position in this list, so the order here must match its switch
// cases 0 to 6.
constexpr json::Field kFields[] = {
    {"covers_from"}, {"fetched_at"}, {"full_at"},       {"commits"},
    {"prs_opened"},  {"prs_merged"}, {"issues_opened"},
};
constexpr json::RecordShape kShape{raw_activity_expecting, kFields, 0};

ReadResult read_field(RawActivity& raw, std::size_t index, const json::Value& value) {
  auto time = [](const json::Value& v) { return json::read_time(v); };
  switch (index) {
    case 0:
      return json::store(raw.covers_from, json::read_optional(value, time));
    case 1:
      return json::store(raw.fetched_at, json::read_optional(value, time));
    case 2:
      return json::store(raw.full_at, json::read_optional(value, time));
    case 3:
      return json::store(raw.commits, read_commits(value));
    case 4:
      return json::store(raw.prs_opened, read_number_map(value));
    case 5:
      return json::store(raw.prs_merged, read_number_map(value));
    // Index 6, the last entry of kFields, is issues_opened.
    default:
      return json::store(raw.issues_opened, read_number_map(value));
  }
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

std::filesystem::path raw_cache_path(const std::filesystem::path& cache_dir,
                                     std::string_view slug) {
  std::string file_name(slug);
  std::replace(file_name.begin(), file_name.end(), '/', '@');
  file_name += ".json";
  return cache_dir / "raw" / file_name;
}

Result<RawActivity, std::string> parse_raw_activity(std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return fail(std::move(document.error()));
  }
  return json::read_record_into<RawActivity>(*document, kShape, read_field);
}

RawActivity read_raw_activity(const std::filesystem::path& path) {
  // Any failure to read the file yields an empty record, the same result as a parse failure below.
  const auto content = read_whole_file(path, RAW_FILE_LIMIT);
  if (!content) {
    return {};
  }
  // A broken file only costs a full fetch, which then replaces it.
  return parse_raw_activity(*content).value_or(RawActivity{});
}

std::string raw_activity_to_json(const RawActivity& raw) {
  // Members are written in the order kFields lists them, so a written file reads back through
  // read_field. Maps iterate in key order, which keeps the output identical for equal contents.
  JsonWriter writer(JsonWriter::Style::Compact);
  writer.begin_object();
  writer.member("covers_from", raw.covers_from);
  writer.member("fetched_at", raw.fetched_at);
  writer.member("full_at", raw.full_at);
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
  return write_atomic(path, raw_activity_to_json(raw), DEFAULT_FILE_PERMS, FolderSweep::Skip);
}

void remove_stale_raw_temporaries(const std::filesystem::path& cache_dir) {
  // With an empty slug the path is cache_dir/raw/.json, whose parent is the raw folder itself, so
  // the sweep covers the folder the files live in.
  remove_stale_temporaries(raw_cache_path(cache_dir, "").parent_path(),
                           TemporaryTargets{{}, ".json"});
}

ActivitySince activity_since(const RawActivity& raw, Time horizon, Time now) {
  using std::chrono::seconds;
  const bool covers_horizon = raw.covers_from && *raw.covers_from <= horizon;
  // "Less than 21,600 whole seconds ago" is "after now - 21,600 s"; comparing instead
  // of subtracting keeps a wild time from a damaged file from overflowing.
  const bool full_recently = raw.full_at && *raw.full_at > now - seconds(FULL_FETCH_EVERY_SECS);
  if (covers_horizon && full_recently && raw.fetched_at) {
    // The start is never before the horizon. If FETCH_OVERLAP_SECS were 300 and the horizon were
    // at 1,000 s, fetched_at 1,200 s would give 1,000 s, while fetched_at 5,000 s would give 4,700
    // s.
    const Time overlap_from = *raw.fetched_at < horizon + seconds(FETCH_OVERLAP_SECS)
                                  ? horizon
                                  : *raw.fetched_at - seconds(FETCH_OVERLAP_SECS);
    return {overlap_from, false};
  }
  // A missing time, a covers_from later than the horizon or a full fetch too long ago all restart
  // from the horizon with the second member set to true.
  return {horizon, true};
}

void prune_raw_activity(RawActivity& raw, Time horizon) {
  // Entries dated exactly at the horizon are kept; only strictly older ones are erased.
  erase_before(raw.commits, horizon, [](const CommitEntry& e) { return e.committed_at; });
  auto date = [](Time t) { return t; };
  erase_before(raw.prs_opened, horizon, date);
  erase_before(raw.prs_merged, horizon, date);
  erase_before(raw.issues_opened, horizon, date);
}

// Entries come out in ascending key order of the map, not in time order.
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
