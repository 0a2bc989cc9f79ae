/*
 * Sends HTTP requests through libcurl's multi interface so that a response's status and headers
 * can be handed back before its body is read. GitHubClient::create initialises libcurl once per
 * process and owns a single multi handle that every request of the client shares. send builds an
 * easy handle inside a Transfer, attaches it to that multi handle and drives it until the final
 * head has arrived. If the whole body came too, the response carries it directly; otherwise the
 * Transfer moves into the HttpResponse, and read_body drives it to the end later under a fresh
 * time-out. github_headers supplies the user agent, the accept type and, when the token's bytes
 * can go in a header, the bearer authorization.
 */
#include "mirel/github/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <thread>

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;

// These deleters let unique_ptr free each libcurl handle or header list when its owner is
// destroyed, including on every early return in send.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The function-local static runs curl_global_init at most once, even with concurrent first calls;
// its outcome is not checked here.
void ensure_curl_initialised() {
  static const bool initialised = [] {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)initialised;
}

// Only ASCII A–Z are folded, so "ETag" matches "etag" while other bytes must be equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Trailing CR and LF go too, so a raw header line "  X-A: b \r\n" trims to "X-A: b"; leading CR or
// LF are kept.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// Only in builds with MIREL_API_BASE_FROM_ENV does a non-empty MIREL_API_BASE replace API_BASE; an
// unset or empty variable is ignored.
std::string default_api_base() {
#if defined(MIREL_API_BASE_FROM_ENV) && MIREL_API_BASE_FROM_ENV
  if (const char* base = std::getenv("MIREL_API_BASE"); base != nullptr && *base != '\0') {
    return base;
  }
#endif
  return std::string(API_BASE);
}

// One request on the wire. It stays attached to the client's multi handle until its
// body has been read or the response is dropped.
struct HttpResponse::Transfer {
  // The client's shared multi handle, not owned; the destructor still uses it to detach the easy
  // handle.
  CURLM* multi = nullptr;
  std::unique_ptr<CURL, EasyDeleter> easy;
  // Held for the whole transfer because libcurl reads the list while sending instead of copying
  // it.
  std::unique_ptr<curl_slist, SlistDeleter> request_headers;
  // Owned here because CURLOPT_POSTFIELDS keeps only the pointer.
  std::string request_body;
  // Zero-filled so that an empty first byte means libcurl wrote no message.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::chrono::milliseconds timeout{};
  // Set only after curl_multi_add_handle succeeds, so the destructor detaches only a handle that
  // was added.
  bool attached = false;

  // Stays 0 until a status line parses; each new "HTTP/" line resets it.
  std::uint16_t status = 0;
  HttpHeaders headers;
  // Set only at the blank line ending a head with status 200 or more, so an interim 1xx head never
  // counts.
  bool head_complete = false;
  std::string body;
  // Set by whichever run call reads this transfer's completion message, which may be a run of
  // another transfer on the same multi handle.
  bool done = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle must leave the multi handle before it is cleaned up; the body runs before the
  // member `easy` is destroyed, which keeps that order.
  ~Transfer() {
    if (attached) curl_multi_remove_handle(multi, easy.get());
  }

  // libcurl calls this once per header line, including each status line and the blank line after
  // each head. Returning the full size lets the transfer go on; any other count would abort it.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new head begins (after an interim 1xx answer, for instance).
      t.headers.clear();
      t.status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        // The three characters after the first space: "HTTP/1.1 200 OK" gives "200". A code that
        // fails to parse leaves status at 0.
        const auto code = line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), t.status);
      }
    } else if (trim_ows(line).empty()) {
      if (t.status >= 200) t.head_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Repeated names are all kept in arrival order; header() returns the first of them.
      t.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim_ows(line.substr(colon + 1))));
    }
    return size * count;
  }

  // The body keeps growing in memory until read_body takes it.
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->body.append(data, size * count);
    return size * count;
  }

  // Prefers libcurl's detailed message and falls back to the generic text for the result code.
  std::string error_text() const {
    if (error_buffer[0] != '\0') return std::string(error_buffer.data());
    return curl_easy_strerror(result);
  }

  // Drives the transfer until its head (or its whole body) has arrived, within a
  // fresh time-out. Returns the error text on failure.
  std::optional<std::string> run(bool until_head) {
    // The deadline counts from this call, so waiting for the head and reading the body each get
    // the full time-out.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int running = 0;
      // Advances every handle on the shared multi handle, not only this one.
      if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        return std::string(curl_multi_strerror(code));
      }
      int left = 0;
      // Completion messages can belong to any transfer on the multi handle; the CURLINFO_PRIVATE
      // pointer set in send finds the owner, so a transfer that finished while another was being
      // driven shows as done when its own run starts.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner != nullptr) {
          owner->done = true;
          owner->result = message->data.result;
        }
      }
      // When only the head is wanted, this returns as soon as it is complete, even with the body
      // still arriving or an error already recorded.
      if (until_head && head_complete) return std::nullopt;
      if (done) {
        if (result != CURLE_OK) return error_text();
        // A transfer that ended cleanly after only 1xx heads, or with no head at all, lands here.
        if (!head_complete) return std::string("the response ended without a complete head");
        return std::nullopt;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        return std::string(until_head ? "timed out waiting for the response head"
                                      : "timed out reading the response body");
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // Waits at most the remaining time plus 1 ms, capped at 1000 ms, so the deadline is
      // rechecked at least once a second; the extra millisecond keeps a sub-millisecond remainder
      // from becoming a zero wait and a busy loop.
      curl_multi_poll(multi, nullptr, 0,
                      static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 1000)), nullptr);
    }
  }
};

// A response whose body is complete; read_body just hands it over.
HttpResponse::HttpResponse(std::uint16_t status, HttpHeaders headers, std::string body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

// A response whose body is still on the wire; read_body drives the transfer to completion.
HttpResponse::HttpResponse(std::uint16_t status, HttpHeaders headers,
                           std::unique_ptr<Transfer> transfer)
    : status_(status), headers_(std::move(headers)), transfer_(std::move(transfer)) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

// Linear scan, first case-insensitive match; the view points into headers_ and is valid only while
// the response lives.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// A pending transfer is moved into a local, so it is destroyed, and its handle detached, on
// return, whether the read succeeded or not. A completion error recorded while send waited for the
// head comes out here as a network error. The body is moved out on each call.
Result<std::string, GitHubError> HttpResponse::read_body() {
  if (transfer_) {
    const auto transfer = std::move(transfer_);
    if (auto error = transfer->run(false)) return fail(GitHubError::network(std::move(*error)));
    body_ = std::move(transfer->body);
  }
  return std::move(body_);
}

struct GitHubClient::Impl {
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

GitHubClient::GitHubClient(std::string token, ClientOptions options, std::unique_ptr<Impl> impl)
    : token_(std::move(token)), options_(std::move(options)), impl_(std::move(impl)) {}
GitHubClient::GitHubClient(GitHubClient&&) noexcept = default;
GitHubClient& GitHubClient::operator=(GitHubClient&&) noexcept = default;
GitHubClient::~GitHubClient() = default;

// Initialises libcurl, then creates the one multi handle all of this client's requests share; a
// null handle gives a network error.
Result<GitHubClient, GitHubError> GitHubClient::create(std::string token, ClientOptions options) {
  ensure_curl_initialised();
  auto impl = std::make_unique<Impl>();
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return fail(GitHubError::network("could not initialise the HTTP client"));
  return GitHubClient(std::move(token), std::move(options), std::move(impl));
}

std::string GitHubClient::url(std::string_view path) const {
  std::string url = options_.api_base;
  url += path;
  return url;
}

Result<HttpResponse, GitHubError> GitHubClient::send(const HttpRequest& request) const {
  auto transfer = std::make_unique<HttpResponse::Transfer>();
  transfer->multi = impl_->multi.get();
  transfer->timeout = options_.timeout;
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return fail(GitHubError::network("could not create an HTTP request"));

  curl_slist* list = nullptr;
  // On a failed append the list built so far is kept, so request_headers can still free every
  // node.
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) list = grown;
    return grown != nullptr;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers) {
    // An empty value is sent in libcurl's "name;" form, which sends the header with no value;
    // "name:" would remove it instead. After the first failure the remaining headers are skipped.
    headers_ok = headers_ok && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
  headers_ok = headers_ok && append("Expect:");
  // Ownership passes before the failure check so that a partial list is freed either way.
  transfer->request_headers.reset(list);
  if (!headers_ok) return fail(GitHubError::network("could not build the request headers"));

  CURL* easy = transfer->easy.get();
  transfer->request_body = request.body;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Only http and https URLs are followed.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals, which matters when requests run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer.data());
  // Lets run map a completion message back to this Transfer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  // Any other method sends request_body with an explicit size, so a body holding NUL bytes goes
  // out whole.
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer->request_body.size()));
  }

  if (const CURLMcode code = curl_multi_add_handle(transfer->multi, easy); code != CURLM_OK) {
    return fail(GitHubError::network(curl_multi_strerror(code)));
  }
  transfer->attached = true;
  if (auto error = transfer->run(true)) return fail(GitHubError::network(std::move(*error)));

  const std::uint16_t status = transfer->status;
  HttpHeaders headers = std::move(transfer->headers);
  // Here the whole answer arrived while waiting for the head, so the Transfer is destroyed on
  // return and its handle detached. If the transfer ended with an error after the head, it moves
  // into the response and read_body reports that error.
  if (transfer->done && transfer->result == CURLE_OK) {
    // The whole answer came with its head; nothing is left on the wire.
    std::string body = std::move(transfer->body);
    return HttpResponse(status, std::move(headers), std::move(body));
  }
  return HttpResponse(status, std::move(headers), std::move(transfer));
}

// Every request gets the user agent and the GitHub JSON media type. A token with control bytes
// other than tab, such as CR or LF, would break the header block, so it is left out and the
// request goes without authorization.
HttpHeaders github_headers(const GitHubClient& client) {
  HttpHeaders headers{{"user-agent", std::string(USER_AGENT)},
                      {"accept", "application/vnd.github+json"}};
  const std::string& token = client.token();
  const bool sendable = std::all_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte != 127);
  });
  if (sendable) headers.emplace_back("authorization", "Bearer " + token);
  return headers;
}

}  // namespace mirel
