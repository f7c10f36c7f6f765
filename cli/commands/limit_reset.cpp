// cli/commands/limit_reset.cpp: account request headers and the limit-reset request.
#include "cli/commands/limit_reset.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/amounts.h"
#include "ai/http/client.h"
#include "ai/http/uuid.h"
#include "ai/http/provider_error.h"
#include "ai/provider/endpoints.h"
#include "json/reader.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

constexpr std::string_view ANTIGRAVITY_VERSION = "1.5.22";
// Both bounds apply to the one reset request: 65536 bytes (64 KiB) of answer and 30 seconds.
constexpr uint64_t RESET_ANSWER_LIMIT = 65536;
constexpr std::chrono::seconds RESET_DEADLINE{30};

// For the `custom` row the credential's API type outranks the row's own wire family. ASCII case
// does not matter, so "Anthropic" counts too.
bool custom_anthropic(const accounts::ProviderSpec& row, const accounts::CatalogCredential& auth)
{
    return row.name == "custom" && text::ascii_equal_nocase(auth.api_type, "anthropic");
}

// The answer's `code` and `windows_reset`, read in order; reading stops at the first member that
// cannot be skipped, keeping what was read.
struct ResetAnswer {
    // Unset means no `code` was reached, which the caller reports as a refusal; an empty string is
    // a code that did arrive.
    std::optional<std::string> code;
    // 0 also stands for a count that was missing, malformed or out of range.
    uint32_t windows_reset = 0;
};

// Takes off one pair of quotes and decodes no escapes inside them. The length test keeps a lone
// quote from counting as both ends.
std::string_view unquoted(std::string_view raw)
{
    raw = text::trim_ascii_white_space(raw);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        raw = raw.substr(1, raw.size() - 2);
    return raw;
}

ResetAnswer reset_answer_read(std::string_view body)
{
    ResetAnswer answer;
    json::JsonReader reader(body);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return answer;
    for (;;) {
        const json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        // A read error and the end of the object both leave here with what was gathered. A member
        // that comes twice overwrites its earlier value.
        if (!key || !*key)
            return answer;
        const bool is_code = json::json_key_equals(**key, "code");
        const bool is_count = json::json_key_equals(**key, "windows_reset");
        // The value is read for unknown members too, since the reader must get past it to reach
        // the next key.
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return answer;
        if (is_code) {
            answer.code = std::string(unquoted(*raw));
        } else if (is_count) {
            // The count may come bare or quoted: 2 and "2" both give 2. A negative number, one
            // above 4294967295 or other text gives 0 instead of wrapping in the cast.
            const std::optional<int64_t> count = ai::money_parse_decimal(unquoted(*raw), 0);
            answer.windows_reset = count && *count >= 0 && *count <= std::numeric_limits<uint32_t>::max()
                                       ? uint32_t(*count)
                                       : 0;
        }
    }
}

LimitResetOutcome reset_refused(std::string text) { return {false, std::move(text)}; }

} // namespace

// The wire family picks the credential header, an empty key then takes it out again, and the
// headers tied to a sign-in kind or provider name are added last, so that removal does not touch
// them.
ai::http::HeaderList account_request_headers(const accounts::ProviderSpec& row, const accounts::CatalogCredential& auth)
{
    ai::http::HeaderList headers;
    const std::string bearer = "Bearer " + auth.key;
    if (row.name == "antigravity" && auth.sign_in) {
        headers.emplace_back("authorization", bearer);
        headers.emplace_back("user-agent", "antigravity/cli/" + std::string(ANTIGRAVITY_VERSION) +
                                               " (aidev_client; os_type=windows; arch=amd64; cl=1034017464; "
                                               "auth_method=consumer)");
        headers.emplace_back("x-goog-api-client",
                             "ide-name antigravity, ide-version " + std::string(ANTIGRAVITY_VERSION));
        headers.emplace_back("client-metadata",
                             "\"ideName\":\"antigravity\",\"ideVersion\":\"" + std::string(ANTIGRAVITY_VERSION) + "\"");
        return headers;
    }
    const uint8_t family = custom_anthropic(row, auth) ? accounts::WIRE_ANTHROPIC_MESSAGES : row.wire_family;
    switch (family) {
    case accounts::WIRE_ANTHROPIC_MESSAGES:
        if (auth.sign_in)
            headers.emplace_back("authorization", bearer);
        else
            headers.emplace_back("x-api-key", auth.key);
        headers.emplace_back("anthropic-version", std::string(ai::provider::ANTHROPIC_VERSION));
        break;
    case accounts::WIRE_GEMINI_GENERATE_CONTENT:
        headers.emplace_back("x-goog-api-key", auth.key);
        break;
    // These families get no credential header here; their requests carry only the additions below
    // that apply.
    case accounts::WIRE_GEMINI_INTERACTIONS:
    case accounts::WIRE_DEVIN_CONNECT:
    case accounts::WIRE_CURSOR:
        break;
    default:
        headers.emplace_back("authorization", bearer);
        break;
    }
    // Without a key the line would read "Bearer " with nothing after it. `anthropic-version`
    // stays, as it holds no secret.
    if (auth.key.empty())
        std::erase_if(headers, [](const auto& header) {
            return header.first == "x-api-key" || header.first == "authorization";
        });
    // All three conditions are needed: an account that uses a plain key sends no account id, even
    // when an organization is stored with it.
    if (auth.sign_in && !auth.organization_id.empty() && row.sign_in == accounts::SignInKind::ChatGptDevice)
        headers.emplace_back("chatgpt-account-id", auth.organization_id);
    if (row.name == "muse" || row.name == "meta")
        headers.emplace_back("x-client-id", "tbh:tui");
    return headers;
}

// Swaps the ending, so a path /v1/usage becomes /v1/rate-limit-reset-credits/consume. The match is
// exact: a trailing slash or a query after "usage" gives an empty string, which
// limit_reset_consume refuses.
std::string limit_reset_address(std::string_view usage_address)
{
    constexpr std::string_view USAGE = "/usage";
    if (!usage_address.ends_with(USAGE))
        return {};
    return std::string(usage_address.substr(0, usage_address.size() - USAGE.size())) +
           "/rate-limit-reset-credits/consume";
}

// The address, the identifier and the URL are checked before anything is sent, so a refusal there
// spends no credit. After a timeout the server may still have acted, so a failed answer does not
// prove that the credit is left.
LimitResetOutcome limit_reset_consume(const accounts::ProviderSpec& row, const accounts::CatalogCredential& auth,
                                      std::string_view usage_address)
{
    const std::string address = limit_reset_address(usage_address);
    if (address.empty())
        return reset_refused(std::string(state::translate_ui_text("no address to ask")));
    // Made anew on each call, so calling again is a new request to the server and not a repeat of
    // the last one.
    const Result<std::string> id = ai::http::uuid_v4_string();
    if (!id || id->empty())
        return reset_refused(std::string(state::translate_ui_text("no random source for the request's identifier")));
    ai::http::HeaderList headers = account_request_headers(row, auth);
    headers.emplace_back("content-type", "application/json");
    // Put together without JSON escaping, which is enough because a UUID holds only hex digits and
    // dashes.
    const std::string body = "{\"redeem_request_id\":\"" + *id + "\"}";
    const std::expected<ai::http::HttpUrl, std::string> url = accounts::endpoint_url_check(address);
    if (!url)
        return reset_refused(url.error());
    ai::http::HttpClient client;
    client.origin = *url;
    const ai::http::HttpRequest request{"POST", headers, body, RESET_ANSWER_LIMIT};
    const auto answer = ai::http::http_request(client, request, RESET_DEADLINE);
    if (!answer)
        return reset_refused(ai::http::describe_provider_error(answer.error()));
    // Only a 200 body is read. Any other status leaves the code unset and ends in the same refusal
    // as a 200 that carries no code.
    const ResetAnswer read = answer->status == 200 ? reset_answer_read(answer->body) : ResetAnswer{};
    if (!read.code)
        return reset_refused(accounts::auth_status_message(answer->status, "the reset was not used"));
    const std::string& code = *read.code;
    if (code == "reset") {
        // One window has its own sentence, as the filled one is plural. An unreadable count still
        // reports success, with 0 windows in the text.
        if (read.windows_reset == 1)
            return {true, std::string(state::translate_ui_text("the limit is reset: 1 window turned over"))};
        return {true, state::translate_filled("the limit is reset: {} windows turned over",
                                              {std::to_string(read.windows_reset)})};
    }
    // Counted as a success because the reset has already happened; no window count is shown.
    if (code == "already_redeemed")
        return {true, std::string(state::translate_ui_text("the limit is reset"))};
    if (code == "nothing_to_reset")
        return reset_refused(std::string(state::translate_ui_text("the usage does not need a reset right now")));
    if (code == "no_credit")
        return reset_refused(std::string(state::translate_ui_text("no limit resets are left on this plan")));
    // An unknown code is the server's own text, so it is made fit for the terminal first. `shown`
    // must stay alive while its view is used.
    const text::MaybeOwnedText shown = text::display_safe_text(code);
    return reset_refused(state::translate_filled("the server answered `{}`", {shown.view()}));
}

} // namespace quarnel::cli
