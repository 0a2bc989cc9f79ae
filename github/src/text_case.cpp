#include <unicode/ustring.h>

#include <cstdint>

#include "json_read.h"

namespace mirel::json_read {
namespace {

// The root locale: the default Unicode mappings, whatever the process locale says.
constexpr const char* ROOT_LOCALE = "";

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // Never more UTF-16 units than UTF-8 bytes.
  std::u16string wide(text.size(), u'\0');
  std::int32_t wide_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length,
                       text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(wide_length));

  std::u16string lowered(wide.size(), u'\0');
  for (;;) {
    status = U_ZERO_ERROR;
    const std::int32_t length =
        u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), wide.data(),
                     static_cast<std::int32_t>(wide.size()), ROOT_LOCALE, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    lowered.resize(static_cast<std::size_t>(length));
    break;
  }

  std::string out(lowered.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  std::int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, lowered.data(),
              static_cast<std::int32_t>(lowered.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace mirel::json_read
