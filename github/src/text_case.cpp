#include <unicode/ucasemap.h>

#include <memory>

#include "json_read.h"

namespace mirel::json_read {

// The root locale: identities must not depend on the language of the user's session
// (a Turkish locale would otherwise map "I" to a dotless "ı").
std::string unicode_lowercase(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                                 &ucasemap_close);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::string out(text.size() + 8, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) {
      return std::string(text);
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

}  // namespace mirel::json_read
