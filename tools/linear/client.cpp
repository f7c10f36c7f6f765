// tools/linear/client.cpp: the Linear GraphQL request, its 401 resend, rate-limit wait and lines.
#include "tools/linear/client.h"

#include <chrono>
#include <thread>

#include "ai/http/message.h"
#include "ai/http/url_check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/wall_clock.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/white_space.h"

namespace quarnel::tools::linear {

namespace {

// Linear's access tokens from its OAuth sign-in begin so; API keys do not.
constexpr std::string_view OAUTH_TOKEN_PREFIX = "lin_oauth_";
// Given to each POST on its own. One linear_graphql call can make up to three: the first, one
// resend after a 401 and one after a rate-limit wait.
constexpr std::chrono::seconds EXCHANGE_TIMEOUT{30};
// A reset further off than this is not waited for; the rate-limit line goes back to the caller at
// once.
constexpr uint64_t LONGEST_RATE_WAIT_MS = 5000;
// The longest single sleep, and so roughly how late a cancel is noticed during a wait.
constexpr std::chrono::milliseconds WAIT_SLICE{50};
// Caps the turns of each loop in linear_graphql_errors, which walks a body that came from the
// network.
constexpr size_t LINEAR_ERRORS_BOUND = 10000;

constexpr std::string_view LINEAR_NO_KEY = "linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear` "
                                    "(and `linear = \"off\"` in settings.toml turns this off)";
constexpr std::string_view LINEAR_NOT_A_URL = "linear: the endpoint is not a URL";
constexpr std::string_view LINEAR_NOT_SECURE =
    "linear: the endpoint must be https (plain http only to this machine)";
constexpr std::string_view LINEAR_NOTHING_BACK = "linear: request failed (network, cancellation or deadline)";

Error client_failure(std::string text) { return Error::invalid(std::move(text)); }

std::string_view client_trimmed(std::string_view text) { return text::trim_ascii_white_space(text); }

// Names are compared without case, as HTTP header names require, and the first match wins. The
// view points into the list, so the list must outlive it.
std::optional<std::string_view> client_header(const ai::http::HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (text::ascii_equal_nocase(key, name))
            return std::string_view(value);
    return std::nullopt;
}

// The moment the rate window resets, in milliseconds since 1970, when the header reads as one.
std::optional<uint64_t> rate_reset_ms(const ai::http::HeaderList& headers)
{
    const std::optional<std::string_view> value = client_header(headers, "x-ratelimit-requests-reset");
    if (!value)
        return std::nullopt;
    // A value that is not a number gives none, the same as a missing header, so both callers need
    // one test.
    return text::parse_u64(client_trimmed(*value), text::LeadingPlus::allowed);
}

Result<ai::http::HttpResponse> client_post_once(const std::string& endpoint, std::string_view token, std::string_view body,
                                         const LinearCancel& cancel)
{
    // Parsing comes before the https test so that a mistyped endpoint is reported as no URL
    // instead of as an insecure one.
    if (!ai::http::http_url_parse(endpoint))
        return std::unexpected(client_failure(std::string(LINEAR_NOT_A_URL)));
    // The key travels in a header: never in the clear to another machine.
    if (!ai::http::url_is_secure_or_loopback(endpoint))
        return std::unexpected(client_failure(std::string(LINEAR_NOT_SECURE)));
    auto client = ai::http::http_client_new(endpoint);
    if (!client)
        return std::unexpected(client_failure(std::string(LINEAR_NOT_A_URL)));
    client->cancel = cancel;
    const ai::http::HeaderList headers{{"content-type", "application/json"},
                                       {"authorization", linear_authorization_value(token)}};
    // The request carries the body as a view, so the caller's text must live until http_request
    // returns. The last value caps the answer at 2097152 bytes.
    const ai::http::HttpRequest request{"POST", headers, body, LINEAR_ANSWER_LIMIT};
    auto answer = ai::http::http_request(*client, request, EXCHANGE_TIMEOUT);
    // An error here means that no answer came. A 401, 429 or 500 is an answer and is returned for
    // the caller to judge.
    if (!answer)
        return std::unexpected(client_failure(std::string(LINEAR_NOTHING_BACK)));
    return std::move(*answer);
}

// Sleeps until the deadline in short slices; false when the cancel flag ended the wait.
bool client_wait_until(std::chrono::steady_clock::time_point deadline, const LinearCancel& cancel)
{
    for (;;) {
        // The flag is tested before the clock, so a cancel wins even when the deadline has passed
        // too. A null cancel means the wait cannot be interrupted.
        if (cancel && cancel->load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        // The shorter of the slice and the time left, so the wait does not overshoot by a slice:
        // 120 ms are slept as about 50, 50 and 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(WAIT_SLICE, deadline - now));
    }
}

std::string client_status_line(const ai::http::HttpResponse& answer)
{
    const std::string status = std::to_string(answer.status);
    if (answer.status == 401 || answer.status == 403)
        return "linear: HTTP " + status
            + ": the API key was refused: check LINEAR_API_KEY or the `linear` account (`quarnel login linear`)";
    if (answer.status != 429)
        return "linear: HTTP " + status;
    std::string text = "linear: rate limit: an API key may ask 2,500 times an hour";
    if (const auto remaining = client_header(answer.headers, "x-ratelimit-requests-remaining"))
        text += "; " + std::string(client_trimmed(*remaining)) + " left";
    if (const auto reset = rate_reset_ms(answer.headers)) {
        const uint64_t now = platform::unix_time_millis();
        // Both numbers are unsigned: without the comparison, a reset that has passed would wrap to
        // a huge wait.
        const uint64_t left = *reset > now ? *reset - now : 0;
        // Rounds up to whole seconds: 4200 ms shows as 5s and 4000 ms as 4s, so a wait that is
        // still running does not read as 0s.
        text += ", the window resets in about " + std::to_string(left / 1000 + (left % 1000 != 0 ? 1 : 0)) + "s";
    }
    return text;
}

} // namespace

LinearClient::LinearClient(LinearAuthProvider provider, LinearRefresh refresh)
    : m_provider(std::move(provider)), m_refresh(std::move(refresh))
{
}

std::optional<LinearAuth> LinearClient::auth()
{
    // Whatever the provider returns, none included, is kept for the client's life. After call_once
    // m_auth is not written again, which is why it is copied out below without a lock.
    std::call_once(m_auth_once, [this] {
        if (m_provider)
            m_auth = m_provider();
        m_provider = nullptr; // whatever it held (a key not handed out) goes now
    });
    return m_auth;
}

std::optional<std::string> LinearClient::refreshed_token() const
{
    std::lock_guard lock(m_token_mutex);
    return m_refreshed;
}

void LinearClient::store_refreshed_token(std::string token)
{
    std::lock_guard lock(m_token_mutex);
    // Two requests may meet a 401 together and both refresh. The later token serves its own resend
    // but does not replace the stored one.
    if (!m_refreshed)
        m_refreshed = std::move(token);
}

std::shared_ptr<LinearClient> linear_client_new(LinearAuthProvider provider, LinearRefresh refresh)
{
    return std::make_shared<LinearClient>(std::move(provider), std::move(refresh));
}

std::optional<LinearAuth> linear_client_auth(LinearClient& client) { return client.auth(); }

LinearAuthProvider linear_auth_once(std::string key)
{
    // Held through a shared pointer because std::function copies what it captures: copies of the
    // provider share this one slot, and just one call gets the credential.
    struct Held {
        std::mutex mutex;
        std::optional<LinearAuth> auth;
    };
    auto held = std::make_shared<Held>();
    held->auth = LinearAuth{std::move(key), std::string(LINEAR_API_GRAPHQL), std::nullopt};
    return [held]() -> std::optional<LinearAuth> {
        std::lock_guard lock(held->mutex);
        std::optional<LinearAuth> out = std::move(held->auth);
        // Moving out of an optional leaves it engaged. Without this reset a second call would hand
        // out a credential with a moved-from token instead of none.
        held->auth.reset();
        return out;
    };
}

std::string linear_authorization_value(std::string_view token)
{
    // `lin_oauth_x` becomes `Bearer lin_oauth_x`. A token that already begins with `Bearer ` lacks
    // the prefix tested here and passes unchanged, so the word is not doubled.
    if (token.starts_with(OAUTH_TOKEN_PREFIX))
        return "Bearer " + std::string(token);
    return std::string(token);
}

std::string linear_graphql_body(std::string_view query, const std::vector<GraphqlVariable>& variables)
{
    std::string body;
    body.reserve(json::JSONW_FIRST_RESERVE);
    body += "{\"query\":\"";
    json::jsonw_escape_str(body, query);
    body += '"';
    if (!variables.empty()) {
        body += ",\"variables\":{";
        for (size_t i = 0; i < variables.size(); ++i) {
            if (i > 0)
                body += ',';
            body += '"';
            json::jsonw_escape_str(body, variables[i].name);
            body += "\":";
            if (variables[i].raw) {
                // Raw values go in unescaped and unquoted, so the caller must supply valid JSON; a
                // broken one breaks the whole body.
                body += variables[i].value;
            } else {
                body += '"';
                json::jsonw_escape_str(body, variables[i].value);
                body += '"';
            }
        }
        body += '}';
    }
    body += '}';
    return body;
}

// Walks the top-level members until `errors` is found. For
// {"data":null,"errors":[{"message":"a"},7,{"code":1},{"message":"b"}]} the result is a and b: the
// number and the object without a message add nothing.
std::vector<std::string> linear_graphql_errors(std::string_view body)
{
    std::vector<std::string> messages;
    json::JsonReader reader(body);
    if (!json::json_begin_object(reader))
        return messages;
    for (size_t member = 0; member < LINEAR_ERRORS_BOUND; ++member) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return messages;
        if (!json::json_key_equals(**key, "errors")) {
            // The value must be consumed even though it is unwanted, or the next key would be
            // looked for in the middle of it.
            if (!json::json_skip_value(reader))
                return messages;
            continue;
        }
        // An `errors` member that is no array, such as null, counts as no errors.
        if (reader.peek() != '[')
            return messages;
        if (!json::json_begin_array(reader))
            return messages;
        // Kept apart from `messages`, which stays empty: a body that breaks off inside the array
        // then yields nothing instead of half a list.
        std::vector<std::string> found;
        for (size_t element = 0; element < LINEAR_ERRORS_BOUND; ++element) {
            auto more = json::json_array_has_next(reader);
            if (!more)
                return messages;
            if (!*more)
                return found;
            if (reader.peek() != '{') {
                if (!json::json_skip_value(reader))
                    return messages;
                continue;
            }
            json::json_begin_object(reader);
            std::optional<std::string> message;
            for (size_t inner = 0; inner < LINEAR_ERRORS_BOUND; ++inner) {
                auto field = json::json_next_key(reader);
                if (!field)
                    return messages;
                if (!*field)
                    break;
                // Takes the first string under `message`; a repeated one or one of another type is
                // skipped as any other field is.
                if (json::json_key_equals(**field, "message") && reader.peek() == '"' && !message) {
                    auto raw = json::json_read_string_fast(reader);
                    if (!raw)
                        return messages;
                    message = json::json_raw_text(*raw);
                } else if (!json::json_skip_value(reader)) {
                    return messages;
                }
            }
            if (message)
                found.push_back(std::move(*message));
        }
        return found;
    }
    return messages;
}

Result<ai::http::HttpResponse> linear_graphql_send(LinearClient& client, const LinearAuth& auth, std::string_view body,
                                                   const LinearCancel& cancel)
{
    const std::string used = client.refreshed_token().value_or(auth.token);
    auto answer = client_post_once(auth.endpoint, used, body, cancel);
    // A resend needs a 401, no refreshed token stored yet and a refresh callback. Once a token is
    // stored, a later 401 is final, which keeps a refused sign-in from refreshing on each request.
    if (!answer || answer->status != 401 || client.refreshed_token() || !client.refresh())
        return answer;
    // The first pair of parentheses fetches the callback, the second runs it. The token mutex is
    // not held meanwhile, so other threads can go on.
    const std::optional<std::string> fresh = client.refresh()();
    if (!fresh)
        return answer;
    const std::string token(client_trimmed(*fresh));
    // Compares the header values, not the raw tokens, so the same token with and without `Bearer `
    // counts as unchanged and is not sent a second time.
    if (token.empty() || linear_authorization_value(token) == linear_authorization_value(used))
        return answer;
    auto again = client_post_once(auth.endpoint, token, body, cancel);
    // The token is kept only after the server took it; a 429 counts, being a refusal for rate and
    // not for the key. After another 401 the next request starts from the old token again.
    if (again && ((again->status >= 200 && again->status <= 299) || again->status == 429))
        client.store_refreshed_token(token);
    return again;
}

Result<std::string> linear_graphql(LinearClient& client, std::string_view query,
                                   const std::vector<GraphqlVariable>& variables, const LinearCancel& cancel,
                                   bool wait_on_rate_limit)
{
    const std::optional<LinearAuth> auth = linear_client_auth(client);
    // A blank token is treated like a missing one, so no request goes out that would have to fail.
    if (!auth || client_trimmed(auth->token).empty())
        return std::unexpected(client_failure(std::string(LINEAR_NO_KEY)));
    const std::string body = linear_graphql_body(query, variables);
    auto answer = linear_graphql_send(client, *auth, body, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    if (wait_on_rate_limit && answer->status == 429) {
        if (const std::optional<uint64_t> reset = rate_reset_ms(answer->headers)) {
            const uint64_t now = platform::unix_time_millis();
            // The first test keeps the unsigned subtraction from wrapping. With a reset 3200 ms
            // ahead the call waits; 9000 ms ahead it does not, and neither does it for one that
            // has passed.
            if (*reset > now && *reset - now <= LONGEST_RATE_WAIT_MS) {
                // The span is taken from the wall clock, which the header uses, but waited on the
                // steady clock, so a clock change during the wait does not stretch it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*reset - now);
                if (!client_wait_until(deadline, cancel))
                    return std::unexpected(client_failure("linear: interrupted"));
                // Sent once more and not in a loop: a second 429 falls through to the status line
                // below.
                answer = linear_graphql_send(client, *auth, body, cancel);
                if (!answer)
                    return std::unexpected(answer.error());
            }
        }
    }
    const std::vector<std::string> errors = linear_graphql_errors(answer->body);
    if (answer->status >= 200 && answer->status <= 299) {
        // GraphQL reports failures inside a 200 answer, so a 2xx status alone is not success. With
        // errors present, the data that came along is dropped.
        if (errors.empty())
            return std::move(answer->body);
        std::string text = "linear: ";
        for (size_t i = 0; i < errors.size(); ++i)
            text += (i > 0 ? "; " : "") + errors[i];
        return std::unexpected(client_failure(std::move(text)));
    }
    // Outside 2xx the status leads and just the first server message follows it.
    std::string text = client_status_line(*answer);
    if (!errors.empty())
        text += ": " + errors.front();
    return std::unexpected(client_failure(std::move(text)));
}

} // namespace quarnel::tools::linear
