/*
 * Tests the GitHub client: the display text of each error kind, strict reading of integer headers,
 * how check_response turns HTTP failures into errors, and which headers go out. It also runs
 * graphql and send against a FakeGitHub server with injected faults. make_client points a client
 * at a fake server, and serve_small_repo gives that server one repository so graphql calls can
 * succeed. The timing tests read steady_clock around a call to check that graphql pauses after
 * each request and that timeouts apply.
 */
#include "mirel/github/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fake_github.h"
#include "mirel/github/queries.h"
#include "mirel/time.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using testing::FakeGitHub;
using testing::Fault;
using testing::Route;
using Clock = std::chrono::steady_clock;

// Takes the fake server's options so requests reach it, and overrides only the timeout; the tests
// expect creation to succeed.
GitHubClient make_client(const FakeGitHub& server, std::string token = "tok",
                         std::chrono::milliseconds timeout = REQUEST_TIMEOUT) {
  ClientOptions options = server.client_options();
  options.timeout = timeout;
  return GitHubClient::create(std::move(token), options).value();
}

// Names the repository that serve_small_repo serves, with no `after` value.
const nlohmann::json RELEASE_VARIABLES{{"owner", "o"}, {"name", "n"}, {"after", nullptr}};

// A server that knows "o/n", with one release and one contributor.
void serve_small_repo(FakeGitHub& server) {
  testing::FakeRepo repo;
  repo.owner = "o";
  repo.name = "n";
  testing::FakeRelease release;
  release.tag_name = "v1";
  release.created_at = Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1));
  repo.releases.push_back(release);
  repo.contributors.push_back({{"login", "a"}});
  server.add_repo(std::move(repo));
}

// Folds a success into the text "ok" so that both outcomes compare as one string.
std::string error_text_of(Result<HttpResponse, GitHubError> result) {
  return result ? std::string("ok") : github_error_text(result.error());
}

TEST(GitHubErrorText, EveryKindHasItsDisplayText) {
  const std::pair<GitHubError, std::string> cases[] = {
      {GitHubError::no_token(),
       "no GitHub token: set github_token in ~/.mirel_status_config.toml, export GITHUB_TOKEN, "
       "or run `gh auth login`"},
      {GitHubError::unauthorized(),
       "GitHub rejected the token (401); check github_token / `gh auth status`"},
      {GitHubError::rate_limited("later"), "rate limited by GitHub until later"},
      {GitHubError::not_found(), "repository not found or not accessible"},
      {GitHubError::http(502, "Bad Gateway"), "GitHub HTTP 502: Bad Gateway"},
      {GitHubError::network("connection refused"), "network: connection refused"},
      {GitHubError::other(""), "GitHub: "},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(github_error_text(error), text);
}

// Accepts one optional sign, then only digits, across the whole signed 64-bit range.
// 9223372036854775808 is one past INT64_MAX and fails. A leading or trailing space, a unit suffix,
// a second sign, a decimal point or a non-ASCII byte all make the value unreadable.
TEST(HeaderI64, ReadsOnlyWholeDecimalNumbers) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"60", 60},
      {"+60", 60},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"60s", std::nullopt},
      {" 60", std::nullopt},
      {"60 ", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"6\x80", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // The header is stored as Retry-After and looked up as retry-after, so the lookup ignores
    // letter case.
    const HttpResponse response(429, {{"Retry-After", value}}, "");
    EXPECT_EQ(header_i64(response, "retry-after"), expected) << '"' << value << '"';
  }
  // A missing header reads as no value, like an unreadable one.
  EXPECT_EQ(header_i64(HttpResponse(429, {}, ""), "retry-after"), std::nullopt);
}

TEST(CheckResponse, SuccessComesBackUnchanged) {
  auto checked = check_response(HttpResponse(204, {{"x-a", "1"}}, "body"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->status(), 204);
  EXPECT_EQ(checked->header("X-A"), "1");
  EXPECT_EQ(checked->read_body().value(), "body");
}

// 401 and 404 map to their own errors whatever the body or rate headers say. A 403 becomes a rate
// limit on the secondary-limit wording or on a remaining count of exactly "0", and a 429 always
// does. The time shown comes from a readable retry-after, else from x-ratelimit-reset, else it is
// "later". Any other failure shows its status and the body's string message, else the body itself
// cut to 200 characters, with bad bytes replaced.
TEST(CheckResponse, TurnsFailuresIntoTheirErrors) {
  const std::string html(1000, 'x');
  std::string two_byte;
  // Each é is two bytes, so the 300 of them make 600 bytes; the expected cut at 400 bytes is 200
  // characters, the same count as the one-byte html.
  for (int i = 0; i < 300; ++i) two_byte += "\xC3\xA9";  // é
  struct Case {
    std::uint16_t status;
    HttpHeaders headers;
    std::string body;
    std::string text;
  };
  // 1714568400 is 19844 days after the epoch, which is 2024-05-01, plus 46800 seconds, which is
  // 13:00.
  const Case cases[] = {
      {401,
       {},
       "rate limit",
       "GitHub rejected the token (401); check github_token / `gh auth status`"},
      {404,
       {{"x-ratelimit-remaining", "0"}},
       "rate limit",
       "repository not found or not accessible"},
      {403, {}, "You have exceeded a secondary rate limit.", "rate limited by GitHub until later"},
      {429, {}, "rate limit", "rate limited by GitHub until later"},
      {403,
       {{"x-ratelimit-remaining", "1"}},
       "Rate limit exceeded",
       "GitHub HTTP 403: Rate limit exceeded"},
      {403,
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1714568400"}},
       "{}",
       "rate limited by GitHub until 2024-05-01T13:00:00+00:00"},
      // A retry-after that is not a number falls back to the reset header.
      {429,
       {{"retry-after", "60s"},
        {"x-ratelimit-remaining", "0"},
        {"x-ratelimit-reset", "1714568400"}},
       "",
       "rate limited by GitHub until 2024-05-01T13:00:00+00:00"},
      {429,
       {{"retry-after", " 60"}, {"x-ratelimit-reset", "1714568400"}},
       "rate limit",
       "rate limited by GitHub until 2024-05-01T13:00:00+00:00"},
      {429,
       {{"x-ratelimit-reset", "-1"}},
       "rate limit",
       "rate limited by GitHub until 1969-12-31T23:59:59+00:00"},
      // Near the earliest instant of the time type: its text once overflowed.
      {429,
       {{"x-ratelimit-reset", "-9223372036"}},
       "rate limit",
       "rate limited by GitHub until 1677-09-21T00:12:44+00:00"},
      // Beyond the range of the time type: no instant.
      {429,
       {{"x-ratelimit-reset", "99999999999999"}},
       "rate limit",
       "rate limited by GitHub until later"},
      {429,
       {{"retry-after", "9223372036854775807"}},
       "rate limit",
       "rate limited by GitHub until later"},
      // Only exactly "0" counts as spent; other statuses never rate limit.
      {403,
       {{"x-ratelimit-remaining", "00"}},
       "{\"message\":\"Forbidden\"}",
       "GitHub HTTP 403: Forbidden"},
      {500, {{"x-ratelimit-remaining", "0"}}, "rate limit", "GitHub HTTP 500: rate limit"},
      {500, {}, R"({"message":"Server Error"})", "GitHub HTTP 500: Server Error"},
      {500, {}, R"({"message":7})", R"(GitHub HTTP 500: {"message":7})"},
      {502, {}, html, "GitHub HTTP 502: " + html.substr(0, 200)},
      {502, {}, two_byte, "GitHub HTTP 502: " + two_byte.substr(0, 400)},
      {503, {}, "", "GitHub HTTP 503: "},
      {418, {}, "bad \xFF byte", "GitHub HTTP 418: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text_of(check_response(HttpResponse(c.status, c.headers, c.body))), c.text)
        << c.status << " " << c.body.substr(0, 40);
  }
}

// The two clock readings around the call bound the expected instant: it must lie between them once
// both are shifted by the header's seconds. So "-60" gives an instant a minute in the past.
TEST(CheckResponse, RetryAfterCountsFromNowKeepingTheFraction) {
  for (const std::string value : {"60", "+60", "-60"}) {
    const auto before = std::chrono::system_clock::now();
    const auto error = check_response(HttpResponse(429, {{"retry-after", value}}, "rate limit"));
    const auto after = std::chrono::system_clock::now();
    ASSERT_FALSE(error);
    ASSERT_EQ(error.error().kind, GitHubErrorKind::RateLimited);
    const std::string& until = error.error().detail;
    ASSERT_TRUE(until.ends_with("+00:00")) << until;
    const auto instant = parse_time(until);
    ASSERT_TRUE(instant) << until;
    const auto shift = std::chrono::seconds(std::stoll(value));
    EXPECT_GE(*instant, Time(before) + shift) << until;
    EXPECT_LE(*instant, Time(after) + shift) << until;
    // Fractions come in 3, 6 or 9 digits.
    const auto dot = until.find('.');
    if (dot != std::string::npos) {
      // Counts the fraction digits between the dot and the six-character "+00:00" suffix; for
      // "...:00.123+00:00" that is 3.
      const auto digits = until.size() - 6 - dot - 1;
      EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << until;
    }
  }
}

// A line feed, carriage return, NUL or DEL leaves the token out of the headers entirely, while
// spaces, tabs and UTF-8 bytes keep it.
TEST(GitHubHeaders, AuthorizationOnlyWhenEveryByteIsSendable) {
  struct Case {
    std::string token;
    bool authorized;
  };
  const Case cases[] = {{"ghp_abc", true},
                        {"a b", true},
                        {"tab\there", true},
                        {"caf\xC3\xA9", true},
                        {"a\nb", false},
                        {"a\rb", false},
                        {std::string("a\0b", 3), false},
                        {"del\x7F", false}};
  for (const auto& c : cases) {
    const auto client = GitHubClient::create(c.token).value();
    HttpHeaders expected{{"user-agent", "mirel-status"}, {"accept", "application/vnd.github+json"}};
    // The headers compare as an ordered list, so authorization must come after user-agent and
    // accept.
    if (c.authorized) expected.emplace_back("authorization", "Bearer " + c.token);
    EXPECT_EQ(github_headers(client), expected) << c.token;
  }
}

// Clears MIREL_API_BASE first so that an override set in the environment cannot change the
// default.
TEST(DefaultApiBase, IsTheGitHubApiWithoutOverride) {
  ::unsetenv("MIREL_API_BASE");
  EXPECT_EQ(default_api_base(), "https://api.github.com");
  EXPECT_EQ(GitHubClient::create("t").value().url("/graphql"), "https://api.github.com/graphql");
}

// nlohmann::json keeps object members in key order. So the expected dump, and the body sent, list
// "query" before "variables", and the variables as after, name, owner.
TEST(Graphql, SendsTheHeadersAndASortedBody) {
  FakeGitHub server;
  serve_small_repo(server);
  const auto client = make_client(server, "tok en");
  const nlohmann::json& variables = RELEASE_VARIABLES;
  const auto data = graphql(client, RELEASES_QUERY, variables);
  ASSERT_TRUE(data) << github_error_text(data.error());
  EXPECT_EQ((*data)["repository"]["releases"]["nodes"][0]["tagName"], "v1");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/graphql");
  EXPECT_EQ(sent.headers.at("user-agent"), "mirel-status");
  EXPECT_EQ(sent.headers.at("accept"), "application/vnd.github+json");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok en");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_EQ(sent.headers.count("expect"), 0u);
  const std::string expected_body =
      nlohmann::json{{"query", RELEASES_QUERY}, {"variables", variables}}.dump();
  EXPECT_EQ(sent.body, expected_body);
  EXPECT_LT(sent.body.find("\"query\""), sent.body.find("\"variables\""));
  EXPECT_LT(sent.body.find("\"after\""), sent.body.find("\"name\""));
  EXPECT_LT(sent.body.find("\"name\""), sent.body.find("\"owner\""));
}

// The token's trailing line feed makes the client leave authorization out rather than send it. The
// injected 401 then surfaces as the unauthorized error.
TEST(Graphql, TokenWithALineBreakGoesOutWithoutAuthorization) {
  FakeGitHub server;
  server.inject(Route::Any, Fault::http(401, R"({"message":"Bad credentials"})"));
  const auto client = make_client(server, "abc\n");
  const auto data = graphql(client, RELEASES_QUERY, nlohmann::json::object());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(), GitHubError::unauthorized());
  EXPECT_EQ(server.requests().at(0).headers.count("authorization"), 0u);
}

// A RATE_LIMITED error type wins over everything, with "the top of the hour" as its time.
// NOT_FOUND is passed over when repository data came back, but with a null repository it becomes
// not_found. Otherwise the string messages are joined with "; ", entries without one are left out,
// and types compare with exact case. An errors member that is empty or not an array is ignored. A
// missing data member or a non-object body gives a null value.
TEST(Graphql, ReadsErrorsAndDataOfTheAnswer) {
  const nlohmann::json repo_data{{"repository", {{"x", 1}}}};
  const nlohmann::json null_repo{{"repository", nullptr}};
  struct Case {
    std::string name;
    Fault fault;
    Result<nlohmann::json, GitHubError> expected;
  };
  const Case cases[] = {
      {"rate limited wins over data",
       Fault::graphql_errors({{{"type", "NOT_FOUND"}}, {{"type", "RATE_LIMITED"}}}, repo_data),
       fail(GitHubError::rate_limited("the top of the hour"))},
      {"partial answer with repository data",
       Fault::graphql_errors({{{"type", "NOT_FOUND"}}}, repo_data), repo_data},
      {"not found without repository", Fault::graphql_errors({{{"type", "NOT_FOUND"}}}, null_repo),
       fail(GitHubError::not_found())},
      {"messages joined",
       Fault::graphql_errors(
           {{{"message", "a"}, {"type", "X"}}, {{"type", "Y"}}, {{"message", "b"}}}),
       fail(GitHubError::other("a; b"))},
      {"no message strings", Fault::graphql_errors({{{"message", 5}}, "oops"}),
       fail(GitHubError::other(""))},
      {"type compared exactly", Fault::graphql_errors({{{"type", "not_found"}, {"message", "m"}}}),
       fail(GitHubError::other("m"))},
      {"empty errors ignored", Fault::http(200, R"({"errors":[],"data":{"a":1}})"),
       nlohmann::json{{"a", 1}}},
      {"errors not an array ignored", Fault::http(200, R"({"errors":"x","data":{"a":1}})"),
       nlohmann::json{{"a", 1}}},
      {"no data is null", Fault::http(200, R"({"other":1})"), nlohmann::json()},
      {"not an object is null", Fault::http(200, "[1,2]"), nlohmann::json()},
      {"unauthorized", Fault::http(401, "{}"), fail(GitHubError::unauthorized())},
      {"http error", Fault::http(502, "<html>bad gateway</html>"),
       fail(GitHubError::http(502, "<html>bad gateway</html>"))},
      {"rate limit headers",
       Fault::rate_limited(403, Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + 13h),
       fail(GitHubError::rate_limited("2024-05-01T13:00:00+00:00"))},
  };
  // One server serves all cases; each case injects its fault before its own call.
  FakeGitHub server;
  const auto client = make_client(server);
  for (const auto& c : cases) {
    server.inject(Route::Any, c.fault);
    EXPECT_EQ(graphql(client, RELEASES_QUERY, nlohmann::json::object()), c.expected) << c.name;
  }
}

// Even with status 200, a body that fails to parse is reported as a network error, not as a GitHub
// error.
TEST(Graphql, BodyThatIsNotJsonIsANetworkError) {
  FakeGitHub server;
  server.inject(Route::Any, Fault::http(200, "<html>not json"));
  const auto data = graphql(make_client(server), RELEASES_QUERY, nlohmann::json::object());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind, GitHubErrorKind::Network);
  EXPECT_TRUE(github_error_text(data.error()).starts_with("network: "));
}

// The server holds the answer for 200 ms and the client then pauses as long again, so the call
// lasts at least 400 ms.
TEST(Graphql, PausesAsLongAsTheRequestTook) {
  FakeGitHub server;
  serve_small_repo(server);
  server.inject(Route::Any, Fault::delayed(200ms));
  const auto client = make_client(server);
  const auto started = Clock::now();
  ASSERT_TRUE(graphql(client, RELEASES_QUERY, RELEASE_VARIABLES));
  EXPECT_GE(Clock::now() - started, 400ms);
}

// The 300 ms timeout ends the request, and a pause of the same length still follows, giving at
// least 600 ms.
TEST(Graphql, PausesAfterATimeOutToo) {
  FakeGitHub server;
  server.inject(Route::Any, Fault::delayed(5s));
  const auto client = make_client(server, "tok", 300ms);
  const auto started = Clock::now();
  const auto data = graphql(client, RELEASES_QUERY, nlohmann::json::object());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind, GitHubErrorKind::Network);
  EXPECT_GE(Clock::now() - started, 600ms);
}

// Builds the client straight from options with pace_graphql false, so only the server's delay
// counts toward the elapsed time.
TEST(Graphql, BenchmarkOptionTurnsThePauseOff) {
  FakeGitHub server;
  serve_small_repo(server);
  // Paced, the call would take at least twice the delay; the second delay is the
  // margin left for a loaded machine.
  server.inject(Route::Any, Fault::delayed(1000ms));
  ClientOptions options = server.client_options();
  options.pace_graphql = false;
  const auto client = GitHubClient::create("t", options).value();
  const auto started = Clock::now();
  ASSERT_TRUE(graphql(client, RELEASES_QUERY, RELEASE_VARIABLES));
  EXPECT_LT(Clock::now() - started, 2000ms);
}

// send returns once the head arrives. So a body stalled for 3 s against the 2000 ms bound fails
// only later, in read_body, as a network error.
TEST(Send, BodyReadHasItsOwnTimeOut) {
  FakeGitHub server;
  serve_small_repo(server);
  const auto client = make_client(server, "tok", 2000ms);
  const HttpRequest request{"GET", client.url("/repos/o/n/contributors"), github_headers(client),
                            ""};

  // Head after 1.2 s and body 1.2 s later: each wait is well within the bound, the sum is not.
  Fault slow;
  slow.delay = 1200ms;
  slow.body_delay = 1200ms;
  server.inject(Route::Contributors, slow);
  auto response = client.send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->read_body().value(), R"([{"login":"a"}])");

  server.inject(Route::Contributors, Fault::stalled_body(3s));
  response = client.send(request);
  ASSERT_TRUE(response) << github_error_text(response.error());
  const auto body = response->read_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, GitHubErrorKind::Network);
}

// A refused connection must fail in send with the Network kind and carry the underlying reason as
// its detail.
TEST(Send, RefusedConnectionIsANetworkError) {
  std::string base;
  {
    FakeGitHub server;  // gone again: its port is closed
    base = server.base_url();
  }
  ClientOptions options;
  options.api_base = base;
  const auto client = GitHubClient::create("t", options).value();
  const auto response = client.send({"GET", client.url("/x"), {}, ""});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, GitHubErrorKind::Network);
  EXPECT_FALSE(response.error().detail.empty());
}

}  // namespace
}  // namespace mirel
