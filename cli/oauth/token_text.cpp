// cli/oauth/token_text.cpp: encoders, member readers, answer descriptions and token parsers.
#include "cli/oauth/token_text.h"

#include "accounts/credentials/jwt.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>

namespace quarnel::cli {

namespace {

constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

// The code point at `i` of valid UTF-8 text; `i` moves past it.
char32_t next_code_point(std::string_view s, size_t& i)
{
    const text::Utf8Step step = text::utf8_decode_at(s, i);
    i += step.length;
    return step.code_point;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Positions the reader at the value of the first top-level member named `key` (as written);
// false when the text is no object, the key is missing or a member before it is malformed.
bool seek_member(json::JsonReader& reader, std::string_view key)
{
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    for (;;) {
        auto next = json::json_next_key(reader);
        if (!next || !*next)
            return false;
        if ((*next)->bytes == key)
            return true;
        if (!json::json_skip_value(reader))
            return false;
    }
}

// The decoded text of a JSON string body: escapes decoded, invalid UTF-8 replaced.
std::optional<std::string> decode_string_body(const json::JsonRawStr& raw)
{
    if (!raw.has_backslash)
        return lossy(raw.bytes);
    std::string decoded;
    if (!json::json_unescape_into(raw.bytes, decoded))
        return std::nullopt;
    return lossy(decoded);
}

int64_t token_now_millis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string no_token(std::string_view body) { return "no token in the answer: " + describe_answer_shape(body); }

// "expires_in" when it is a non-negative integer, else the access token's exp.
uint64_t expires_in_of(std::string_view body, std::string_view access)
{
    if (auto value = json_top_level_uint(body, "expires_in"))
        return *value;
    return expires_in_from_exp(access, token_now_millis());
}

} // namespace

std::string base64url_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8)
            | static_cast<uint8_t>(bytes[i + 2]);
        out += B64URL[(n >> 18) & 63];
        out += B64URL[(n >> 12) & 63];
        out += B64URL[(n >> 6) & 63];
        out += B64URL[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out += B64URL[(n >> 18) & 63];
        out += B64URL[(n >> 12) & 63];
    } else if (rest == 2) {
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += B64URL[(n >> 18) & 63];
        out += B64URL[(n >> 12) & 63];
        out += B64URL[(n >> 6) & 63];
    }
    return out;
}

std::string form_urlencode(const FormPairs& pairs)
{
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += key;
        out += '=';
        out += url_percent_encode(value);
    }
    return out;
}

std::string url_query_decode(std::string_view text)
{
    return lossy(text::url_percent_decode_lenient(text, true));
}

std::optional<std::string> url_query_param(std::string_view url, std::string_view key)
{
    const size_t q = url.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = url.substr(q + 1);
    for (;;) {
        const size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == key)
            return url_query_decode(piece.substr(eq + 1));
        if (amp == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

std::optional<uint64_t> jwt_exp_claim(std::string_view token)
{
    const auto payload = accounts::jwt_payload_decode(token);
    if (!payload)
        return std::nullopt;
    return json_top_level_uint(*payload, "exp");
}

std::optional<std::string> json_top_level_string(std::string_view json, std::string_view key)
{
    json::JsonReader reader(json);
    if (!seek_member(reader, key) || reader.peek() != '"')
        return std::nullopt;
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    return decode_string_body(*raw);
}

std::optional<uint64_t> json_top_level_uint(std::string_view json, std::string_view key)
{
    json::JsonReader reader(json);
    if (!seek_member(reader, key))
        return std::nullopt;
    const int next = reader.peek();
    if (next != '-' && (next < '0' || next > '9'))
        return std::nullopt;
    auto value = json::json_read_i64(reader);
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<uint64_t>(*value);
}

std::optional<bool> json_top_level_bool(std::string_view json, std::string_view key)
{
    json::JsonReader reader(json);
    if (!seek_member(reader, key))
        return std::nullopt;
    const int next = reader.peek();
    if (next != 't' && next != 'f')
        return std::nullopt;
    auto value = json::json_read_bool(reader);
    if (!value)
        return std::nullopt;
    return *value;
}

std::string json_object_of_strings(const FormPairs& pairs)
{
    std::string out = "{";
    for (const auto& [key, value] : pairs) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        json::jsonw_escape_str(out, key);
        out += "\":\"";
        json::jsonw_escape_str(out, value);
        out += '"';
    }
    out += '}';
    return out;
}

std::string escape_control_chars(std::string_view text)
{
    const std::string valid = lossy(text);
    std::string out;
    for (size_t i = 0; i < valid.size();) {
        const size_t start = i;
        const char32_t c = next_code_point(valid, i);
        if (!is_control(c)) {
            out.append(valid, start, i - start);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\u{" + text::hex_number(c) + "}";
        }
    }
    return out;
}

std::string http_answer_summary(std::string_view body)
{
    const std::string whole = lossy(body);
    const std::string_view text = text::trim_ascii_white_space(whole);
    if (!text.empty() && text.front() == '<') {
        const size_t open = text.find("<title>");
        if (open != std::string_view::npos) {
            const size_t from = open + 7;
            const size_t close = text.find("</title>", from);
            if (close != std::string_view::npos) {
                const std::string_view title = text::trim_ascii_white_space(text.substr(from, close - from));
                if (!title.empty())
                    return "a page instead of an API answer (" + escape_control_chars(title) + ")";
            }
        }
        return "a page instead of an API answer";
    }
    size_t i = 0;
    size_t characters = 0;
    while (i < text.size() && characters < 200) {
        next_code_point(text, i);
        ++characters;
    }
    if (i >= text.size())
        return escape_control_chars(text);
    return escape_control_chars(text.substr(0, i)) + "…";
}

std::string describe_answer_shape(std::string_view body)
{
    std::vector<std::string> keys;
    json::JsonReader reader(body);
    if (reader.peek() == '{' && json::json_begin_object(reader)) {
        while (keys.size() < 12) {
            auto next = json::json_next_key(reader);
            if (!next || !*next)
                break;
            std::string key = decode_string_body(**next).value_or(lossy((*next)->bytes));
            std::string shown;
            for (size_t i = 0; i < key.size();) {
                const size_t start = i;
                const char32_t c = next_code_point(key, i);
                if (c == '"' || c == '\\')
                    shown += std::string("\\") + static_cast<char>(c);
                else if (is_control(c))
                    shown += escape_control_chars(std::string_view(key).substr(start, i - start));
                else
                    shown.append(key, start, i - start);
            }
            keys.push_back(std::move(shown));
            if (!json::json_skip_value(reader))
                break;
        }
    }
    std::string out = std::to_string(body.size()) + " bytes, ";
    if (keys.empty())
        return out + "not a JSON object";
    out += "fields: ";
    for (size_t k = 0; k < keys.size(); ++k)
        out += (k ? ", " : "") + keys[k];
    return out;
}

std::optional<std::string> connect_error_text(std::string_view body)
{
    auto code = json_top_level_string(body, "code");
    if (!code)
        return std::nullopt;
    auto message = json_top_level_string(body, "message");
    if (message && !message->empty())
        return escape_control_chars(*code) + ": " + escape_control_chars(*message);
    return escape_control_chars(*code);
}

std::string error_body_text(std::string_view body)
{
    if (auto text = connect_error_text(body))
        return *text;
    return http_answer_summary(body);
}

uint64_t expires_in_from_exp(std::string_view access_token, int64_t now_ms)
{
    const auto exp = jwt_exp_claim(access_token);
    if (!exp)
        return 0;
    if (now_ms < 0)
        return *exp;
    const auto now_s = static_cast<uint64_t>(now_ms / 1000);
    return *exp > now_s ? *exp - now_s : 0;
}

namespace {

// The members every snake_case token answer shares; one without an access token is refused.
OAuthResult<OAuthTokenSet> snake_token_set(std::string_view body)
{
    auto access = json_top_level_string(body, "access_token");
    if (!access)
        return std::unexpected(no_token(body));
    OAuthTokenSet set;
    set.access_token = std::move(*access);
    set.refresh_token = json_top_level_string(body, "refresh_token").value_or("");
    set.expires_in = expires_in_of(body, set.access_token);
    return set;
}

} // namespace

OAuthResult<OAuthTokenSet> oauth_tokens_parse(std::string_view body)
{
    auto read = snake_token_set(body);
    if (!read)
        return read;
    OAuthTokenSet& set = *read;
    set.base_url = std::string(CHATGPT_CODEX_BASE_URL);
    if (auto id_token = json_top_level_string(body, "id_token")) {
        if (auto payload = accounts::jwt_payload_decode(*id_token)) {
            set.email = accounts::jwt_email_claim(*id_token).value_or("");
            set.account_id = json_top_level_string(*payload, "chatgpt_account_id").value_or("");
        }
    }
    return read;
}

OAuthResult<OAuthTokenSet> plain_token_answer_parse(std::string_view body)
{
    auto read = snake_token_set(body);
    if (!read)
        return read;
    OAuthTokenSet& set = *read;
    if (auto id_token = json_top_level_string(body, "id_token"))
        set.email = accounts::jwt_email_claim(*id_token).value_or("");
    return read;
}

OAuthResult<OAuthTokenSet> device_token_answer_parse(std::string_view body)
{
    auto read = snake_token_set(body);
    if (!read)
        return read;
    OAuthTokenSet& set = *read;
    std::optional<std::string> email;
    if (auto id_token = json_top_level_string(body, "id_token"))
        email = accounts::jwt_email_claim(*id_token);
    if (!email)
        email = accounts::jwt_email_claim(set.access_token);
    set.email = email.value_or("");
    set.base_url = json_top_level_string(body, "resource_url").value_or("");
    return read;
}

OAuthResult<OAuthTokenSet> camel_token_answer_parse(std::string_view body)
{
    auto access = json_top_level_string(body, "accessToken");
    if (!access)
        access = json_top_level_string(body, "access_token");
    if (!access || access->empty())
        return std::unexpected(no_token(body));
    OAuthTokenSet set;
    set.access_token = std::move(*access);
    auto refresh = json_top_level_string(body, "refreshToken");
    if (!refresh)
        refresh = json_top_level_string(body, "refresh_token");
    set.refresh_token = refresh.value_or("");
    set.expires_in = expires_in_from_exp(set.access_token, token_now_millis());
    set.email = accounts::jwt_email_claim(set.access_token).value_or("");
    if (auto payload = accounts::jwt_payload_decode(set.access_token))
        set.account_id = json_top_level_string(*payload, "sub").value_or("");
    return set;
}

OAuthResult<OAuthTokenSet> google_token_answer_parse(std::string_view body, std::string_view fallback_refresh)
{
    auto access = json_top_level_string(body, "access_token");
    if (!access)
        return std::unexpected(no_token(body));
    if (text::trim_ascii_white_space(*access).empty())
        return std::unexpected(std::string("the token endpoint returned no access token"));
    OAuthTokenSet set;
    set.access_token = std::move(*access);
    auto refresh = json_top_level_string(body, "refresh_token");
    set.refresh_token = refresh && !refresh->empty() ? *refresh : std::string(fallback_refresh);
    const auto expires = json_top_level_uint(body, "expires_in");
    set.expires_in = expires && *expires != 0 ? *expires : expires_in_from_exp(set.access_token, token_now_millis());
    if (auto id_token = json_top_level_string(body, "id_token"))
        set.email = accounts::jwt_email_claim(*id_token).value_or("");
    return set;
}

accounts::OAuthCredential oauth_entry_from_tokens(const OAuthTokenSet& tokens, uint64_t now_ms,
                                              std::string_view account_override)
{
    accounts::OAuthCredential entry;
    entry.access = tokens.access_token;
    entry.refresh = tokens.refresh_token;
    entry.account = account_override.empty() ? tokens.email : std::string(account_override);
    entry.base = tokens.base_url;
    entry.id = tokens.account_id;
    entry.expires = tokens.expires_in != 0 ? accounts::oauth_expires_after(now_ms, tokens.expires_in) : 0;
    return entry;
}

} // namespace quarnel::cli
