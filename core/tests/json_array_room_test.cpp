// What `read_array` takes from memory for an array's items before it has read them: no
// more than the array's text, however many values the text counts. The vector's storage
// of a wide item is counted by the allocator that std::vector gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "mirel/json_reader.h"

namespace mirel::json {
namespace {

// As wide as a repository entry and more: 1 KiB an item.
struct Wide {
  std::uint64_t number = 0;
  std::array<char, 1016> rest{};
};

// What the vectors of `Wide` took since the last reset.
struct Taken {
  std::size_t allocations = 0;
  std::size_t largest = 0;
};
Taken wide_taken;

}  // namespace
}  // namespace mirel::json

// std::vector<Wide> gets its storage here, so every reservation is seen.
template <>
struct std::allocator<mirel::json::Wide> {
  using value_type = mirel::json::Wide;
  allocator() = default;
  value_type* allocate(std::size_t count) {
    auto& taken = mirel::json::wide_taken;
    ++taken.allocations;
    taken.largest = std::max(taken.largest, count * sizeof(value_type));
    return static_cast<value_type*>(::operator new(count * sizeof(value_type)));
  }
  void deallocate(value_type* items, std::size_t count) {
    ::operator delete(items, count * sizeof(value_type));
  }
  bool operator==(const allocator& /*other*/) const { return true; }
};

namespace mirel::json {
namespace {

constexpr Field kWideFields[] = {{"number", true}, {"note"}};
constexpr RecordShape kWide{"struct Wide", kWideFields, 1};

Result<Wide, std::string> read_wide(const Value& value) {
  return read_record_into<Wide>(value, kWide, [](Wide& wide, std::size_t index, const Value& m) {
    if (index == 0) return store(wide.number, read_u64(m));
    return store(wide.rest[0], read_string(m).map([](const std::string& s) { return s[0]; }));
  });
}

// `[item,item,…]` of `count` items.
std::string array_of(const std::string& item, std::size_t count) {
  std::string text = "[" + item;
  for (std::size_t i = 1; i < count; ++i) text += "," + item;
  return text + "]";
}

TEST(JsonReadArray, AManyValuedArrayOfTheWrongKindCostsNoMoreThanItsText) {
  struct Case {
    std::string item;
    std::string error;
  };
  const std::vector<Case> cases{
      {"0", "invalid type: integer `0`, expected struct Wide at line 1 column 2"},
      {"\"\"", "invalid type: string \"\", expected struct Wide at line 1 column 3"},
      {"{}", "missing field `number` at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Wide with 2 elements at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const std::string text = array_of(c.item, 100'000);
    const auto document = parse(text);
    ASSERT_TRUE(document.has_value()) << document.error();
    wide_taken = {};
    const auto items = read_array(*document, read_wide);
    ASSERT_FALSE(items.has_value()) << c.item;
    EXPECT_EQ(items.error(), c.error);
    EXPECT_LE(wide_taken.largest, text.size()) << c.item;
  }
}

TEST(JsonReadArray, RealItemsLongerThanTheirRecordsGetTheirRoomAtOnce) {
  const std::string note(2000, 'n');
  const std::string text = array_of(R"({"number":7,"note":")" + note + "\"}", 64);
  const auto document = parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  wide_taken = {};
  const auto items = read_array(*document, read_wide);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->size(), 64u);
  EXPECT_EQ(items->back().number, 7u);
  EXPECT_EQ(items->back().rest[0], 'n');
  EXPECT_EQ(wide_taken.allocations, 1u);
  EXPECT_EQ(wide_taken.largest, 64 * sizeof(Wide));
}

}  // namespace
}  // namespace mirel::json
