/*
 * Sends GraphQL queries and turns each answer into a JSON data value or a GitHubError. graphql
 * builds the POST body, sends it through the client, optionally paces the caller, checks the HTTP
 * status and passes the body to read_graphql_answer. read_graphql_answer maps GraphQL error
 * entries to rate-limit, not-found or other errors. require_repository is a separate, stricter
 * step for callers that need data.repository to be an object.
 */
#include <thread>

#include "mirel/github/client.h"

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;

// True when some element is an object whose "type" member is a string equal to type; elements of
// any other shape never match.
bool has_type(const nlohmann::json& errors, std::string_view type) {
  return std::any_of(errors.begin(), errors.end(), [type](const nlohmann::json& error) {
    if (!error.is_object()) return false;
    const auto member = error.find("type");
    return member != error.end() && member->is_string() &&
           member->get_ref<const std::string&>() == type;
  });
}

// Joins the string "message" members with "; " and skips elements without one. For example,
// [{"message":"a"},{},{"message":"b"}] gives "a; b", and an array with no usable message gives an
// empty string.
std::string joined_messages(const nlohmann::json& errors) {
  std::string joined;
  bool first = true;
  for (const auto& error : errors) {
    if (!error.is_object()) continue;
    const auto message = error.find("message");
    if (message == error.end() || !message->is_string()) continue;
    if (!first) joined += "; ";
    joined += message->get_ref<const std::string&>();
    first = false;
  }
  return joined;
}

// True only when data is an object holding a repository member that is not JSON null; an empty
// repository object still counts as present.
bool has_repository_data(const nlohmann::json& answer) {
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return false;
  const auto repository = data->find("repository");
  return repository != data->end() && !repository->is_null();
}

}  // namespace

Result<nlohmann::json, GitHubError> graphql(const GitHubClient& client, std::string_view query,
                                            const nlohmann::json& variables) {
  const auto started = Clock::now();
  // nlohmann's objects keep their members sorted by name, which is the order required.
  const nlohmann::json payload{{"query", std::string(query)}, {"variables", variables}};
  // The replace handler substitutes invalid UTF-8 in the query or variables instead of throwing,
  // so building the body cannot fail here.
  HttpRequest request{"POST", client.url("/graphql"), github_headers(client),
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  request.headers.emplace_back("content-type", "application/json");

  auto sent = client.send(request);
  if (client.options().pace_graphql) {
    // The only throttle of the GraphQL budget: every request holds its caller twice as
    // long as the request itself took, also when it failed.
    const auto elapsed = Clock::now() - started;
    if (elapsed > Clock::duration::zero()) std::this_thread::sleep_for(elapsed);
  }
  if (!sent) return fail(std::move(sent.error()));

  auto checked = check_response(std::move(*sent));
  if (!checked) return fail(std::move(checked.error()));
  auto body = checked->read_body();
  if (!body) return fail(std::move(body.error()));
  return read_graphql_answer(*body);
}

Result<nlohmann::json, GitHubError> read_graphql_answer(std::string_view body) {
  auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded()) {
    return fail(GitHubError::network("could not decode the response body as JSON"));
  }
  // A well-formed body that is not an object, such as an array or a number, is a success with a
  // null value, which require_repository later rejects.
  if (!answer.is_object()) return nlohmann::json();

  if (const auto errors = answer.find("errors");
      errors != answer.end() && errors->is_array() && !errors->empty()) {
    // Rate limiting is checked first and wins even when repository data came back as well.
    if (has_type(*errors, "RATE_LIMITED")) {
      return fail(GitHubError::rate_limited("the top of the hour"));
    }
    // Errors that arrive beside a usable repository are dropped, so partial answers still return
    // their data. Without one, NOT_FOUND becomes not_found and anything else carries the joined
    // messages.
    if (!has_repository_data(answer)) {
      if (has_type(*errors, "NOT_FOUND")) return fail(GitHubError::not_found());
      return fail(GitHubError::other(joined_messages(*errors)));
    }
  }
  const auto data = answer.find("data");
  return data == answer.end() ? nlohmann::json() : std::move(*data);
}

Result<nlohmann::json, GitHubError> require_repository(nlohmann::json data) {
  // Only the envelope is checked: members inside the repository object stay lenient.
  if (data.is_null()) return fail(GitHubError::other("unusable answer: no data"));
  if (!data.is_object()) return fail(GitHubError::other("unusable answer: data is not an object"));
  const auto repository = data.find("repository");
  if (repository == data.end() || !repository->is_object()) {
    return fail(GitHubError::other("unusable answer: no repository object"));
  }
  return data;
}

}  // namespace mirel
