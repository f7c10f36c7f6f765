// accounts/agy/token_file.cpp: reading agy's token file.
#include "accounts/agy/token_file.h"

#include <algorithm>
#include <chrono>

#include "accounts/agy/registry.h"
#include "ai/amounts.h"
#include "json/reader.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/dates.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr size_t TOKEN_MAX_BYTES = 1048576;

std::string malformed() { return std::string(state::translate_ui_text("The Antigravity access-token file is malformed")); }

bool has_control(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        if (step.code_point < 0x20 || (step.code_point >= 0x7f && step.code_point <= 0x9f))
            return true;
        i += step.length;
    }
    return false;
}

bool digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, text::is_ascii_digit);
}

std::optional<uint64_t> parse_u64(std::string_view text)
{
    uint64_t value = 0;
    for (char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<uint64_t> token_expiry_read(std::string_view token, std::string_view key)
{
    const std::string_view raw = text::trim_unicode_white_space(json_field_raw(token, key));
    if (digits(raw))
        return parse_u64(raw);
    const std::optional<std::string> text = json_field_string(token, key);
    if (!text)
        return std::nullopt;
    return rfc3339_to_unix_ms(*text);
}

// None for a missing file; an error text for one that cannot be read or is not UTF-8.
std::variant<std::monostate, std::string, std::string> token_file_load(const std::filesystem::path& home)
{
    using Out = std::variant<std::monostate, std::string, std::string>;
    const std::filesystem::path path = home / AGY_TOKEN_RELATIVE;
    const Result<platform::Fd> file = platform::open_file(path, {.wait_on_pipe = false});
    const auto unreadable = [](const Error& error) {
        return Out(std::in_place_index<1>,
                   state::translate_filled("The Antigravity access-token file could not be read: {}",
                                           {Error::from_errno("read", error.os_code()).message()}));
    };
    if (!file)
        return file.error().kind() == ErrorKind::NotFound ? Out() : unreadable(file.error());
    std::string text;
    char buffer[16384];
    for (;;) {
        const Result<size_t> got = platform::read_some(file->get(), buffer);
        if (!got)
            return unreadable(got.error());
        if (*got == 0)
            break;
        text.append(buffer, *got);
        if (text.size() > TOKEN_MAX_BYTES)
            break;
    }
    if (text.size() > TOKEN_MAX_BYTES || !text::utf8_is_valid(text))
        return Out(std::in_place_index<1>, malformed());
    return Out(std::in_place_index<2>, std::move(text));
}

// The two members every reading needs: the access token (as stored) and a non-zero expiry.
struct TokenCore {
    std::string access;
    uint64_t expires = 0;
};
std::optional<TokenCore> token_core_read(std::string_view token)
{
    std::optional<std::string> access = json_field_string(token, "access_token");
    if (!access || text::trim_unicode_white_space(*access).empty())
        return std::nullopt;
    const std::string_view key = json_field_raw(token, "expiry").empty() ? "expiry_date" : "expiry";
    const std::optional<uint64_t> expires = token_expiry_read(token, key);
    if (!expires || *expires == 0)
        return std::nullopt;
    return TokenCore{std::move(*access), *expires};
}

uint64_t now_millis()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::string unreadable_because(std::string_view why)
{
    return state::translate_filled("The Antigravity access-token file could not be read: {}",
                                   {state::translate_ui_text(why)});
}

// The own token file is used as a bearer token: one that other users can read, or that a link
// takes out of the home, is not ours to send.
std::optional<std::string> own_token_file_refusal(const std::filesystem::path& home)
{
    const std::filesystem::path path = home / AGY_TOKEN_RELATIVE;
    const std::optional<unsigned> mode = platform::file_mode(path);
    if (!mode)
        return std::nullopt; // missing or unreadable: the load says which
    if ((*mode & 0044) != 0)
        return unreadable_because("other users can read it (chmod 600 it)");
    std::error_code ec;
    const std::filesystem::path real_home = std::filesystem::canonical(home, ec);
    const std::filesystem::path real_file = ec ? std::filesystem::path() : std::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    const std::filesystem::path inside = real_file.lexically_relative(real_home);
    if (inside.empty() || *inside.begin() == "..")
        return unreadable_because("a link takes it out of the home");
    return std::nullopt;
}

} // namespace

std::string_view json_field_raw(std::string_view object, std::string_view key)
{
    json::JsonReader reader(object);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return {};
    for (;;) {
        auto name = json::json_next_key(reader);
        if (!name || !*name)
            return {};
        reader.skip_whitespace();
        const size_t start = reader.position();
        if (!json::json_skip_value(reader))
            return {};
        if ((*name)->bytes == key) {
            const std::string_view value = object.substr(start, reader.position() - start);
            return text::utf8_is_valid(value) ? value : std::string_view();
        }
    }
}

std::optional<std::string> json_field_string(std::string_view object, std::string_view key)
{
    std::string_view value = json_field_raw(object, key);
    while (!value.empty() && json::json_is_whitespace(value.front()))
        value.remove_prefix(1);
    if (value.empty() || value.front() != '"')
        return std::nullopt;
    size_t at = 1;
    while (at < value.size() && value[at] != '"')
        at += value[at] == '\\' ? 2 : 1;
    if (at >= value.size())
        return std::nullopt;
    std::string out;
    if (!json::json_unescape_strict_into(value.substr(1, at - 1), out) || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

std::optional<uint64_t> rfc3339_to_unix_ms(std::string_view s)
{
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const auto field = [&](size_t from, size_t to) -> std::optional<int64_t> {
        const std::string_view part = s.substr(from, to - from);
        if (!digits(part))
            return std::nullopt;
        return static_cast<int64_t>(*parse_u64(part));
    };
    const auto year = field(0, 4), month = field(5, 7), day = field(8, 10);
    const auto hour = field(11, 13), minute = field(14, 16), second = field(17, 19);
    if (!year || !month || !day || !hour || !minute || !second || *hour >= 24 || *minute >= 60 || *second >= 60)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    const int64_t days = ai::days_from_civil(*year, static_cast<uint32_t>(*month), static_cast<uint32_t>(*day));
    if (text::civil_from_days(days) != text::CivilDate{*year, static_cast<uint32_t>(*month), static_cast<uint32_t>(*day)})
        return std::nullopt;
    size_t at = 19;
    int64_t fraction = 0;
    if (s[at] == '.') {
        ++at;
        const size_t first = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (at - first < 3)
                fraction += (s[at] - '0') * (at - first == 0 ? 100 : at - first == 1 ? 10 : 1);
            ++at;
        }
        if (at == first)
            return std::nullopt;
    }
    int64_t offset = 0;
    if (at + 1 == s.size() && s[at] == 'Z') {
        offset = 0;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-') && s.size() - at == 6 && s[at + 3] == ':') {
        const auto hours = field(at + 1, at + 3), minutes = field(at + 4, at + 6);
        if (!hours || !minutes || *hours >= 24 || *minutes >= 60)
            return std::nullopt;
        offset = (*hours * 3600 + *minutes * 60) * (s[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    int64_t seconds = 0;
    if (__builtin_mul_overflow(days, int64_t{86400}, &seconds))
        return std::nullopt;
    seconds += *hour * 3600 + *minute * 60 + *second - offset;
    int64_t ms = 0;
    if (seconds < 0 || __builtin_mul_overflow(seconds, int64_t{1000}, &ms) || __builtin_add_overflow(ms, fraction, &ms))
        return std::nullopt;
    return static_cast<uint64_t>(ms);
}

AgyTokenRead agy_token_status_read(const std::filesystem::path& home)
{
    auto loaded = token_file_load(home);
    if (loaded.index() == 0)
        return AgyTokenNoFile{};
    if (loaded.index() == 1)
        return AgyTokenError{std::get<1>(loaded)};
    const std::string& text = std::get<2>(loaded);
    const std::string_view token = json_field_raw(text, "token");
    const std::optional<TokenCore> core = token_core_read(token);
    if (!core)
        return AgyTokenError{malformed()};
    const std::optional<uint64_t> expires = core->expires;
    AgyTokenStatus status;
    const std::optional<std::string> refresh = json_field_string(token, "refresh_token");
    status.has_refresh = refresh && !text::trim_unicode_white_space(*refresh).empty();
    if (const std::optional<std::string> email = json_field_string(text, "id_token_email")) {
        const std::string_view trimmed = text::trim_unicode_white_space(*email);
        if (account_email_valid(trimmed))
            status.email = std::string(trimmed);
    }
    if (const std::optional<std::string> method = json_field_string(text, "auth_method")) {
        const std::string_view trimmed = text::trim_unicode_white_space(*method);
        if (!trimmed.empty() && !has_control(trimmed))
            status.auth_method = std::string(trimmed);
    }
    status.expires = *expires;
    status.expired = agy_file_token_expired(status.expires, now_millis());
    return status;
}

bool agy_token_usable(const AgyTokenRead& read)
{
    const AgyTokenStatus* status = std::get_if<AgyTokenStatus>(&read);
    return status && (!status->expired || status->has_refresh);
}

AgyTokenRead agy_slot_token_read(const std::filesystem::path& home)
{
    const std::filesystem::path parent = home.parent_path();
    const std::filesystem::path root = parent.has_parent_path() && parent != parent.root_path() ? parent.parent_path() : home;
    if (path_crosses_symlink(root, home / AGY_TOKEN_RELATIVE))
        return AgyTokenError{std::string(state::translate_ui_text("an agy-cli slot path cannot be a symlink"))};
    return agy_token_status_read(home);
}

std::optional<std::filesystem::path> agy_own_home(const state::EnvSource& env)
{
    if (std::optional<std::string> home = state::env_non_empty(env, "HOME"))
        return std::filesystem::path(*home);
    if (std::optional<std::string> profile = state::env_non_empty(env, "USERPROFILE"))
        return std::filesystem::path(*profile);
    return std::nullopt;
}

bool agy_file_token_expired(uint64_t expires_ms, uint64_t now_ms)
{
    if (expires_ms == 0)
        return false;
    const uint64_t early = expires_ms > 60000 ? expires_ms - 60000 : 0;
    return now_ms >= early;
}

std::optional<std::expected<OAuthCredential, std::string>> agy_file_token_read(const state::EnvSource& env)
{
    using Read = std::expected<OAuthCredential, std::string>;
    const std::optional<std::filesystem::path> home = agy_own_home(env);
    if (!home)
        return std::nullopt;
    auto loaded = token_file_load(*home);
    if (loaded.index() == 0)
        return std::nullopt;
    if (loaded.index() == 1)
        return Read(std::unexpected(std::get<1>(loaded)));
    if (std::optional<std::string> refusal = own_token_file_refusal(*home))
        return Read(std::unexpected(std::move(*refusal)));
    std::optional<TokenCore> core = token_core_read(json_field_raw(std::get<2>(loaded), "token"));
    if (!core)
        return Read(std::unexpected(malformed()));
    OAuthCredential token;
    token.access = std::move(core->access);
    token.expires = core->expires;
    return Read(std::move(token));
}

bool agy_file_token_usable(const state::EnvSource& env)
{
    const auto read = agy_file_token_read(env);
    return read && *read && !agy_file_token_expired((*read)->expires, now_millis());
}

std::string agy_file_token_expired_text()
{
    return std::string(state::translate_ui_text(
        "The Antigravity file token expired; run `quarnel login antigravity` or refresh the `agy` login"));
}

std::optional<std::string> agy_file_token_problem(const state::EnvSource& env)
{
    const auto read = agy_file_token_read(env);
    if (!read)
        return std::nullopt;
    if (!*read)
        return read->error();
    if (agy_file_token_expired((*read)->expires, now_millis()))
        return agy_file_token_expired_text();
    return std::nullopt;
}

} // namespace quarnel::accounts
