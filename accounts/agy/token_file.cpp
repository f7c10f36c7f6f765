// accounts/agy/token_file.cpp: reading agy's token file.
#include "accounts/agy/token_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "accounts/agy/registry.h"
#include "ai/amounts.h"
#include "json/reader.h"
#include "state/lang/lang.h"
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
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const auto unreadable = [](int err) {
        return Out(std::in_place_index<1>,
                   state::translate_filled("The Antigravity access-token file could not be read: {}",
                                           {Error::from_errno("read", err).message()}));
    };
    if (fd < 0)
        return errno == ENOENT ? Out() : unreadable(errno);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return unreadable(err);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > TOKEN_MAX_BYTES)
            break;
    }
    ::close(fd);
    if (text.size() > TOKEN_MAX_BYTES || !text::utf8_is_valid(text))
        return Out(std::in_place_index<1>, malformed());
    return Out(std::in_place_index<2>, std::move(text));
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
    const std::optional<std::string> access = json_field_string(token, "access_token");
    if (!access || text::trim_unicode_white_space(*access).empty())
        return AgyTokenError{malformed()};
    const std::string_view key = json_field_raw(token, "expiry").empty() ? "expiry_date" : "expiry";
    const std::optional<uint64_t> expires = token_expiry_read(token, key);
    if (!expires || *expires == 0)
        return AgyTokenError{malformed()};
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
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    const uint64_t now_ms = now < 0 ? 0 : static_cast<uint64_t>(now);
    const uint64_t early = status.expires > 60000 ? status.expires - 60000 : 0;
    status.expired = now_ms >= early;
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

} // namespace quarnel::accounts
