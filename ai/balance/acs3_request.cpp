/*
 * Signs GET requests for Alibaba Cloud with an AccessKey pair, sends them and turns the answer
 * into a body or an error text. The signer is a pure step: it encodes path and query, hashes the
 * canonical request, and signs that hash with the time and nonce it is given. The sending function
 * supplies a random nonce, and checks first that digests are available, since the signer cannot
 * report a failure. The encoded path and query go unchanged into both the signature and the
 * address.
 */
#include "ai/balance/acs3_request.h"

#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "json/reader.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "text/dates.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <string>

namespace quarnel::ai {
namespace {

constexpr std::string_view SCHEME = "ACS3-HMAC-SHA256";
// Has to list the same names in the same order as the signed_headers table in acs3_sign, because
// both are part of the signed text.
constexpr std::string_view SIGNED_HEADERS = "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version";
constexpr uint64_t ANSWER_LIMIT = 262144;
constexpr std::chrono::seconds TIMEOUT{15};
constexpr size_t CODE_LIMIT = 80;

std::string sha256_hex(std::string_view bytes) { return text::hex_encode(std::span<const uint8_t>(platform::sha256(bytes))); }

// Decides whether a code from an answer body may be quoted in an error text; the length and
// character limits keep arbitrary body text out of it.
bool code_is_plain(std::string_view code) {
    if (code.empty() || code.size() > CODE_LIMIT || text::utf8_valid_prefix(code) != code.size())
        return false;
    return std::ranges::all_of(code, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

// The first "Code" or "code" member of a JSON object, when it is a string.
std::optional<std::string> error_code_of(std::string_view body) {
    const std::string_view trimmed = text::trim_ascii_white_space(body);
    if (!trimmed.starts_with('{'))
        return std::nullopt;
    std::optional<std::string> code;
    bool seen = false;
    json::JsonReader reader(trimmed);
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (seen || (key.bytes != "Code" && key.bytes != "code"))
            return json::json_skip_value(reader);
        // Set before the value is read, so a first member that is not a string still uses up the
        // search and a later one is not taken instead.
        seen = true;
        json::JsonResult<json::JsonRawStr> value = json::json_read_string(reader);
        if (!value)
            return std::unexpected(value.error());
        code = json::json_raw_text(*value);
        return {};
    });
    return code;
}

// The value in at least `width` digits, zeros in front.
void push_padded(std::string& out, int64_t value, size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width)
        out.append(width - digits.size(), '0');
    out += digits;
}

} // namespace

AcsTimestamps acs3_timestamps(int64_t seconds) {
    const text::CivilDate date = text::civil_from_time(seconds);
    // Rounding the day down keeps the time of day within 0 to 86399 before 1970 as well: -1 gives
    // day -1 and 86399, which prints as 23:59:59.
    const int64_t of_day = seconds - text::floor_div(seconds, 86400) * 86400;
    AcsTimestamps out;
    push_padded(out.month, date.year, 4);
    out.month += '-';
    push_padded(out.month, date.month, 2);
    // The date text continues the month text, so the month must be finished before this copy.
    out.date = out.month;
    out.date += '-';
    push_padded(out.date, date.day, 2);
    out.date += 'T';
    push_padded(out.date, of_day / 3600, 2);
    out.date += ':';
    push_padded(out.date, of_day / 60 % 60, 2);
    out.date += ':';
    push_padded(out.date, of_day % 60, 2);
    out.date += 'Z';
    return out;
}

std::string acs3_canonical_uri(std::string_view path) {
    std::string out;
    size_t start = 0;
    while (true) {
        // The slashes are copied apart from the pieces, so leading, doubled and trailing slashes
        // keep their places.
        const size_t slash = path.find('/', start);
        out += text::url_percent_encode(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

std::string acs3_canonical_query(std::span<const std::pair<std::string, std::string>> pairs) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(pairs.size());
    for (const auto& [key, value] : pairs)
        encoded.emplace_back(text::url_percent_encode(key), text::url_percent_encode(value));
    // Sorted after encoding because the encoded bytes set the order, which can differ from that of
    // the raw text. Pairs compare by key, then by value.
    std::ranges::stable_sort(encoded);
    std::string out;
    for (const auto& [key, value] : encoded) {
        // Works as the "not the first" test because even a pair with empty key and value writes
        // "=".
        if (!out.empty())
            out += '&';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

// Time and nonce come from the caller, so equal arguments give an equal signature.
AcsSignedRequest acs3_sign(const AcsRequest& request, const AcsAccessKey& key, int64_t now_s, std::string_view nonce) {
    const std::string payload_hash = sha256_hex("");
    const std::string date = acs3_timestamps(now_s).date;
    // The rows stand in the order of SIGNED_HEADERS with host first. They hold views, so
    // payload_hash and date must live as long as the table.
    const std::pair<std::string_view, std::string_view> signed_headers[] = {
        {"host", request.host},
        {"x-acs-action", request.action},
        {"x-acs-content-sha256", payload_hash},
        {"x-acs-date", date},
        {"x-acs-signature-nonce", nonce},
        {"x-acs-version", request.version},
    };
    std::string canonical_headers;
    for (const auto& [name, value] : signed_headers) {
        canonical_headers += name;
        canonical_headers += ':';
        canonical_headers += text::trim_ascii_white_space(value);
        canonical_headers += '\n';
    }
    const std::string uri = acs3_canonical_uri(request.path);
    const std::string query = acs3_canonical_query(request.query);

    AcsSignedRequest out;
    // The header block already ends in a newline; the one added after it makes the blank line that
    // separates headers from the list of their names.
    out.canonical_request = "GET\n" + uri + '\n' + query + '\n' + canonical_headers + '\n' + std::string(SIGNED_HEADERS) + '\n' + payload_hash;
    const std::string to_sign = std::string(SCHEME) + '\n' + sha256_hex(out.canonical_request);
    const std::string signature = text::hex_encode(std::span<const uint8_t>(platform::hmac_sha256(key.secret, to_sign)));
    // Uses the strings that were signed. Encoding them differently here would make the server
    // compute another signature.
    out.address = "https://" + request.host + uri;
    if (!query.empty())
        out.address += '?' + query;
    // Host is signed but left out of the list, since HTTP clients derive that header from the
    // address.
    for (const auto& [name, value] : std::span(signed_headers).subspan(1))
        out.headers.emplace_back(std::string(name), std::string(value));
    // Added last and not listed among the signed headers, as it carries the signature itself.
    out.headers.emplace_back("authorization", std::string(SCHEME) + " Credential=" + key.key_id + ",SignedHeaders=" +
                                                  std::string(SIGNED_HEADERS) + ",Signature=" + signature);
    return out;
}

std::expected<std::string, std::string> acs3_answer_outcome(std::string_view action, uint16_t status, std::string body) {
    // Other success codes such as 204 count as errors too.
    if (status == 200)
        return body;
    std::string detail;
    // An action "QueryAccountBalance" with status 403 and body {"Code":"Forbidden"} gives
    // "QueryAccountBalance answered 403 (Forbidden)"; without a plain code the text ends after the
    // status.
    if (std::optional<std::string> code = error_code_of(body); code && code_is_plain(*code))
        detail = " (" + *code + ")";
    return std::unexpected(std::string(action) + " answered " + std::to_string(status) + detail);
}

std::expected<std::string, std::string> acs3_signed_get(const AcsRequest& request, const AcsAccessKey& key, int64_t now_s) {
    if (Result<void> ready = platform::digests_available(); !ready)
        return std::unexpected(ready.error().message());
    std::array<uint8_t, 16> nonce_bytes{};
    // 16 random bytes become 32 hex digits. A failure returns before anything is sent, so no
    // request goes out without a fresh nonce.
    if (Result<void> filled = platform::random_fill(nonce_bytes); !filled)
        return std::unexpected(filled.error().message());
    const AcsSignedRequest signed_request = acs3_sign(request, key, now_s, text::hex_encode(std::span<const uint8_t>(nonce_bytes)));
    http::HttpResult<http::HttpClient> client = http::http_client_new(signed_request.address);
    if (!client)
        return std::unexpected(http::describe_provider_error(client.error()));
    http::HttpResult<http::HttpResponse> answer =
        http::http_request(*client, {.method = "GET", .headers = signed_request.headers, .body = {}, .body_limit = ANSWER_LIMIT},
                           TIMEOUT);
    // A request that got no answer is reported as "ACTION: reason", unlike an answer with a bad
    // status, which reads "ACTION answered STATUS".
    if (!answer)
        return std::unexpected(request.action + ": " + http::describe_provider_error(answer.error()));
    return acs3_answer_outcome(request.action, answer->status, std::move(answer->body));
}

} // namespace quarnel::ai
