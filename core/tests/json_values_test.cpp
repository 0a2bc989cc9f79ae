// The document's values as the reader gives them, read from the text on visiting, next to
// what nlohmann's parser reports while it reads the same text: every value, key and
// number kind, and the place of each, the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirel/json_reader.h"
#include "mirel/json_writer.h"
#include "mirel/testing/file.h"

namespace mirel::json {
namespace {

namespace fs = std::filesystem;

// Formats a Position as "line:column", the one form both event lists use, so the reader's places
// and nlohmann's can be compared as plain strings.
std::string place(Position p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// Counts lines and columns as nlohmann's parser moves through the text, keeping the
// place before the last byte too, for the byte the lexer reads past a number.
struct Tracked {
  // Place just after the last byte stepped past: line counts newlines, column counts bytes since
  // the last newline, so a multi-byte UTF-8 character moves it by its byte count.
  Position current;
  Position previous;
  char last = '\0';
};

// Input iterator over a char buffer that updates the shared Tracked on each increment; begin and
// end share one Tracked and compare by pointer only.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  TrackingIterator(const char* p, Tracked* tracked) : p_(p), tracked_(tracked) {}
  reference operator*() const { return *p_; }
  // Saves current as previous and the byte as last before moving, so stepping past "\n" in "1,\n2"
  // adds a line and sets column to 0, and stepping past "2" then makes it 1.
  TrackingIterator& operator++() {
    tracked_->previous = tracked_->current;
    tracked_->last = *p_;
    if (*p_ == '\n') {
      ++tracked_->current.line;
      tracked_->current.column = 0;
    } else {
      ++tracked_->current.column;
    }
    ++p_;
    return *this;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const TrackingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_;
  Tracked* tracked_;
};

// nlohmann's events as lines "what value @ line:column".
class EventLog {
 public:
  using string_t = nlohmann::json::string_t;
  explicit EventLog(const Tracked& tracked) : tracked_(tracked) {}

  bool null() { return add("null", tracked_.current); }
  bool boolean(bool b) { return add(b ? "true" : "false", tracked_.current); }
  bool number_integer(std::int64_t n) { return add("i " + std::to_string(n), number_end()); }
  bool number_unsigned(std::uint64_t n) { return add("u " + std::to_string(n), number_end()); }
  bool number_float(double d, const string_t&) {
    return add("f " + format_json_float(d), number_end());
  }
  bool string(string_t& s) { return add("s " + s, tracked_.current); }
  // Returning false stops nlohmann's parse, so binary data or a parse error leaves lines with only
  // the events so far.
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool key(string_t& k) { return add("key " + k, tracked_.current); }
  bool start_object(std::size_t) { return add("{", tracked_.current); }
  bool end_object() { return add("}", tracked_.current); }
  bool start_array(std::size_t) { return add("[", tracked_.current); }
  bool end_array() { return add("]", tracked_.current); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }
  std::vector<std::string> lines;

 private:
  // A number always ends in a digit, so a digit as the last byte means the number ran to the end
  // of the text and nothing was read past it; otherwise the last byte is the one read past it. In
  // "[1,2]" last is "]", so previous, the place just after "2", is taken.
  Position number_end() const {
    return tracked_.last >= '0' && tracked_.last <= '9' ? tracked_.current : tracked_.previous;
  }
  bool add(std::string what, Position p) {
    lines.push_back(what + " @ " + place(p));
    return true;
  }
  const Tracked& tracked_;
};

// The log holds tracked by reference and both iterators point to it, so it must live through
// sax_parse; sax_parse's result is not checked, and a failed parse shows only as a shorter event
// list.
std::vector<std::string> nlohmann_events(const std::string& text) {
  Tracked tracked;
  EventLog log(tracked);
  nlohmann::json::sax_parse(TrackingIterator(text.data(), &tracked),
                            TrackingIterator(text.data() + text.size(), &tracked), &log);
  return log.lines;
}

// The same lines from the reader's values; a container's size is checked on the way.
void walk(const Value& value, std::vector<std::string>& lines) {
  const auto add = [&](std::string what, Position p) { lines.push_back(what + " @ " + place(p)); };
  switch (value.kind) {
    case Value::Kind::Null:
      return add("null", value.at);
    case Value::Kind::Bool:
      return add(value.boolean ? "true" : "false", value.at);
    case Value::Kind::Signed:
      return add("i " + std::to_string(value.signed_number), value.at);
    case Value::Kind::Unsigned:
      return add("u " + std::to_string(value.unsigned_number), value.at);
    case Value::Kind::Float:
      return add("f " + format_json_float(value.float_number), value.at);
    case Value::Kind::String:
      return add("s " + value.text, value.at);
    case Value::Kind::Array: {
      add("[", value.at);
      std::size_t count = 0;
      for (const Value& element : value.elements) {
        walk(element, lines);
        ++count;
      }
      EXPECT_EQ(count, value.elements.size());
      // The closing event uses value.end, which must equal the place nlohmann reports for
      // end_array, just past the closing bracket.
      return add("]", value.end);
    }
    case Value::Kind::Object: {
      add("{", value.at);
      std::size_t count = 0;
      for (const Member& member : value.members) {
        add("key " + member.key, member.key_at);
        walk(member.value, lines);
        ++count;
      }
      EXPECT_EQ(count, value.members.size());
      return add("}", value.end);
    }
  }
}

void expect_same_values(const std::string& text, const std::string& name) {
  const auto doc = parse(text);
  ASSERT_TRUE(doc.has_value()) << name << ": " << doc.error();
  std::vector<std::string> read;
  walk(*doc, read);
  EXPECT_EQ(read, nlohmann_events(text)) << name;
}

TEST(JsonValues, SameAsTheParserReportsThem) {
  // Edge cases: 18446744073709551615 is the largest uint64 and the next value must come out as a
  // float, likewise -9223372036854775808 and one below for int64; the floats include the largest
  // double, an underflowing -1e-400 and the smallest subnormal; CRLF lines check that "\r" only
  // moves the column, and 128 nested arrays check depth.
  const std::vector<std::string> cases{
      "0",
      "-0",
      "  12345\n",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "[1.7976931348623157e308, -1e-400, 2.5E+3, 0.1, 1E2, 5e-324]",
      "\"plain\"",
      R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000")",
      "\"raw é 😀\"",
      "[]",
      "{}",
      "[ [ ] , { } , [ [ [ 1 ] ] ] ]",
      "\r\n[\r\n1,\r\n\t2\r\n]\r\n",
      "{\"a\":{\"b\":[true,false,null,{\"c\":\"}]\\\"{[\"}]},\"a\":1}",
      "{\"\":\"\", \"k\\u0041\":[\"[\",\"]\",\"{\",\"}\",\",\"]}",
      "[1,\n2\n,\n3\n]",
      "{\"n\":1\n,\"m\":-2.50\n}",
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const auto& text : cases) expect_same_values(text, text);
}

TEST(JsonValues, SameForTheSuiteAndTheFixtures) {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(MIREL_TEST_DATA_DIR) / "json-conformance")) {
    const std::string name = entry.path().filename().string();
    // Only y_ files of the conformance folder are taken, since every file taken must parse.
    if (name.starts_with("y_") && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  for (const auto& entry :
       fs::directory_iterator(fs::path(MIREL_SOURCE_DIR) / "ui/tests/fixtures")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // More than 95 files must be found, so a wrong or empty folder fails here instead of passing
  // with nothing checked.
  ASSERT_GT(files.size(), 95u);
  for (const auto& file : files) {
    expect_same_values(testing::read_file(file), file.filename().string());
  }
}

TEST(JsonValues, ContainersReadAgainAndByIndex) {
  const std::string text = "{\"list\": [10, [20, 21], {\"x\": 30}, 40]}";
  const auto doc = parse(text);
  ASSERT_TRUE(doc.has_value());
  const Value list = doc->members[0].value;
  // Visiting twice gives the same values; an index reads up to it.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> lines;
    walk(list, lines);
    // Twelve lines: the outer brackets, 10 and 40, the inner array's brackets with 20 and 21, and
    // the object's braces with its key and 30.
    EXPECT_EQ(lines.size(), 12u);
  }
  EXPECT_EQ(list.elements[3].unsigned_number, 40u);
  EXPECT_EQ(list.elements[1].elements[1].unsigned_number, 21u);
  EXPECT_EQ(list.elements[2].members[0].key, "x");
  // Column 33 counts the bytes up to and including the nested object's closing brace, so end is
  // the place just after that brace.
  EXPECT_EQ(place(list.elements[2].end), "1:33");
}

}  // namespace
}  // namespace mirel::json
