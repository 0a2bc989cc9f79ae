#include "large_raw_file.h"

#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace mirel::testing {

namespace {

// Writes the text in pieces of about a megabyte.
class ChunkedFile {
 public:
  explicit ChunkedFile(const std::filesystem::path& path) : out_(path, std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
  }
  void add(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= (1u << 20)) flush();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::ofstream out_;
  std::string buffer_;
};

}  // namespace

std::string_view raw_fill_name(RawFill fill) {
  return fill == RawFill::UnreadNumbers ? "[0,0,…] in an unknown member" : "commit entries";
}

void write_large_raw_file(const std::filesystem::path& path, std::uint64_t size, RawFill fill,
                          Time at) {
  ChunkedFile file(path);
  std::uint64_t written = 0;
  const auto add = [&](std::string_view text) {
    file.add(text);
    written += text.size();
  };
  const std::string tail =
      fill == RawFill::UnreadNumbers
          ? R"(},"prs_opened":{},"prs_merged":{},"issues_opened":{},"unread":[0)"
          : R"(},"prs_opened":{},"prs_merged":{},"issues_opened":{})";
  const std::string_view close = fill == RawFill::UnreadNumbers ? "]}" : "}";
  if (size < 200 + tail.size() + close.size() + 64) {
    throw std::invalid_argument("a raw file needs more room");
  }
  // Fetched at `at` over thirty days, beyond any release horizon of the tests: the next fetch adds
  // to the record.
  const std::string head =
      fmt::format(R"({{"covers_from":"{}","fetched_at":"{}","full_at":"{}","commits":{{)",
                  format_time(at - std::chrono::hours(24 * 30)), format_time(at), format_time(at));
  add(head);
  if (fill == RawFill::Commits) {
    // "c0000000001":["2026-12-15T08:00:00Z","someone"] with a comma before all but the first
    const std::string time = format_time(at);
    for (std::uint64_t n = 0;; ++n) {
      const std::string entry =
          fmt::format(R"({}"c{:010}":["{}","someone"])", n == 0 ? "" : ",", n, time);
      if (written + entry.size() + tail.size() + close.size() > size) break;
      add(entry);
    }
    add(tail);
  } else {
    add(tail);
    std::string zeros;
    for (int i = 0; i < 4096; ++i) zeros += ",0";
    while (written + zeros.size() + close.size() <= size) add(zeros);
    while (written + 2 + close.size() <= size) add(",0");
  }
  // White space makes up the rest before the last bracket.
  add(std::string(size - written - close.size(), ' '));
  add(close);
  file.flush();
}

}  // namespace mirel::testing
