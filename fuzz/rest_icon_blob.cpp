// The icon blob answer: a PNG data address whose Base64 part holds no white space,
// which reads the same when read again, and which survives the snapshot form.
#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/fetch.h"
#include "mirel/unicode.h"

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

bool holds_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (mirel::is_white_space(c)) return true;
    i += length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto blob = nlohmann::json::parse(fuzzing::input_text(data, size), nullptr, false);
  if (blob.is_discarded()) return 0;
  const std::string icon = decode_icon_blob(blob);
  MIREL_FUZZ_CHECK(icon.starts_with(kPrefix));
  MIREL_FUZZ_CHECK(is_valid_utf8(icon));
  const std::string content = icon.substr(kPrefix.size());
  MIREL_FUZZ_CHECK(!holds_white_space(content));
  MIREL_FUZZ_CHECK(decode_icon_blob(nlohmann::json{{"content", content}}) == icon);

  RepoEntry entry;
  entry.repo = "octo/demo";
  entry.icon = icon;
  fuzzing::check_snapshot_round_trip(fuzzing::snapshot_of(std::move(entry)));
  return 0;
}
