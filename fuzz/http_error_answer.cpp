// An answer with an error status, its rate-limit headers and its body: every error
// text is UTF-8 and survives the snapshot form, and a rate limit ends at a readable
// instant or "later".
//
// Input: one byte choosing the status, then up to three lines holding the values of
// x-ratelimit-remaining, retry-after and x-ratelimit-reset, an empty line, the body.
#include <array>

#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/client.h"
#include "mirel/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  if (size == 0) return 0;
  static constexpr std::array<std::uint16_t, 12> statuses{200, 204, 301, 400, 401, 403,
                                                          404, 422, 429, 500, 502, 503};
  const std::uint16_t status = statuses[data[0] % statuses.size()];
  std::string_view rest = fuzzing::input_text(data + 1, size - 1);
  const auto blank = rest.find("\n\n");
  std::string_view head = rest.substr(0, blank);
  const std::string body(blank == std::string_view::npos ? std::string_view()
                                                         : rest.substr(blank + 2));
  HttpHeaders headers;
  for (const char* name : {"x-ratelimit-remaining", "retry-after", "x-ratelimit-reset"}) {
    if (head.empty()) break;
    const auto feed = head.find('\n');
    headers.emplace_back(name, std::string(head.substr(0, feed)));
    head = feed == std::string_view::npos ? std::string_view() : head.substr(feed + 1);
  }

  auto checked = check_response(HttpResponse(status, std::move(headers), body));
  if (checked) {
    MIREL_FUZZ_CHECK(status >= 200 && status <= 299);
    return 0;
  }
  const GitHubError& error = checked.error();
  MIREL_FUZZ_CHECK(!(status >= 200 && status <= 299));
  MIREL_FUZZ_CHECK((status == 401) == (error.kind == GitHubErrorKind::Unauthorized));
  MIREL_FUZZ_CHECK((status == 404) == (error.kind == GitHubErrorKind::NotFound));
  if (error.kind == GitHubErrorKind::RateLimited) {
    MIREL_FUZZ_CHECK(error.detail == "later" || parse_time(error.detail).has_value());
  }
  fuzzing::check_error_text(error);
  return 0;
}
