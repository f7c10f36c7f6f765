// accounts/codex/config.cpp: reading a Codex home's config.toml limits.
#include "accounts/codex/config.h"

#include <string>

#include "accounts/codex/store.h"
#include "json/reader.h"
#include "json/text.h"
#include "state/fs/text_file.h"
#include "state/models/model_ref.h"
#include "state/models/account_address.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"

namespace quarnel::accounts {
namespace {

constexpr size_t CONFIG_MAX_BYTES = 4 * 1024 * 1024;

bool config_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view config_trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The end of the string opening at `at` (just past its closing quote); none when it never closes.
std::optional<size_t> config_string_end(std::string_view text, size_t at)
{
    const char quote = text[at];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? std::string_view("\"\"\"") : std::string_view("'''");
    if (text.substr(at, 3) == triple) {
        for (size_t i = at + 3; i + 3 <= text.size(); ++i) {
            if (basic && text[i] == '\\') {
                ++i;
                continue;
            }
            if (text.substr(i, 3) == triple) {
                // A closing run may carry one or two more quotes that belong to the string.
                size_t end = i + 3;
                while (end < text.size() && text[end] == quote && end - i < 5)
                    ++end;
                return end;
            }
        }
        return std::nullopt;
    }
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\n')
            return std::nullopt;
        if (basic && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == quote)
            return i + 1;
    }
    return std::nullopt;
}

// A positive TOML decimal integer: `+`, digits with single `_` between them, no leading zero.
std::optional<uint64_t> config_positive_integer(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9' || text.back() == '_')
        return std::nullopt;
    if (text.front() == '0' && text.size() > 1)
        return std::nullopt;
    uint64_t value = 0;
    char previous = 0;
    for (const char c : text) {
        if (c == '_') {
            if (previous == '_')
                return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        } else {
            return std::nullopt;
        }
        previous = c;
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

std::string_view config_key_unquoted(std::string_view key)
{
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
        return key.substr(1, key.size() - 2);
    return key;
}

} // namespace

CodexConfigLimits codex_config_limits_parse(std::string_view text)
{
    CodexConfigLimits limits;
    bool window_seen = false;
    bool compact_seen = false;
    // Read with the mark, a first line holding one of the limits would go unseen.
    text = text::utf8_skip_byte_order_mark(text);
    size_t i = 0;
    for (;;) {
        while (i < text.size() && config_space(text[i]))
            ++i;
        if (i >= text.size() || text[i] == '[')
            break;
        // One logical line: to the first line feed outside strings and brackets.
        const size_t start = i;
        size_t depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\n' && depth == 0)
                break;
            if (c == '#') {
                while (i < text.size() && text[i] != '\n')
                    ++i;
                continue;
            }
            if (c == '"' || c == '\'') {
                const std::optional<size_t> end = config_string_end(text, i);
                if (!end)
                    return {};
                i = *end;
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return {};
                --depth;
            }
            ++i;
        }
        if (depth != 0)
            return {};
        const std::string_view line = text.substr(start, i - start);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = config_key_unquoted(config_trim(line.substr(0, equals)));
        const bool window = key == "model_context_window";
        if (!window && key != "model_auto_compact_token_limit")
            continue;
        bool& seen = window ? window_seen : compact_seen;
        if (seen)
            return {};
        seen = true;
        std::string_view value = line.substr(equals + 1);
        value = config_trim(value.substr(0, value.find('#')));
        (window ? limits.context_window : limits.auto_compact_token_limit) = config_positive_integer(value);
    }
    return limits;
}

CodexConfigLimits codex_config_read(const state::EnvSource& env, std::string_view account)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address || address->provider != "codex")
        return {};
    const std::optional<std::filesystem::path> home = codex_account_home(env, *address);
    if (!home)
        return {};
    const Result<std::string> text = state::read_text_file((*home / "config.toml").string(), CONFIG_MAX_BYTES);
    if (!text || !text::utf8_is_valid(*text))
        return {};
    return codex_config_limits_parse(*text);
}

std::optional<std::vector<CodexCachedModel>> codex_models_cache_models(const std::filesystem::path& home)
{
    const Result<std::string> text = state::read_text_file((home / "models_cache.json").string(), CONFIG_MAX_BYTES);
    if (!text)
        return std::nullopt;
    const std::optional<std::string_view> models = json_object_field_raw(*text, "models");
    if (!models)
        return std::nullopt;
    json::JsonReader reader(*models);
    if (reader.peek() != '[')
        return std::nullopt;
    std::vector<CodexCachedModel> out;
    const json::JsonResult<void> walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        const std::optional<std::string_view> slug_raw = json_object_field_raw(*raw, "slug");
        const std::optional<std::string> slug = slug_raw ? json::json_parse_string_document(*slug_raw) : std::nullopt;
        if (!slug || slug->empty())
            return {};
        const Result<state::ModelRef> parsed = state::model_ref_parse(*slug);
        if (!parsed || parsed->account || parsed->model != *slug)
            return {};
        CodexCachedModel model{*slug, 0};
        if (const std::optional<std::string_view> window = json_object_field_raw(*raw, "context_window")) {
            json::JsonReader number(*window);
            if (const json::JsonResult<int64_t> value = json::json_read_i64(number); value && *value >= 0)
                model.number = static_cast<uint64_t>(*value);
        }
        out.push_back(std::move(model));
        return {};
    });
    if (!walked || out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint64_t>> version_parse_numeric(std::string_view text)
{
    if (text.size() > 32)
        return std::nullopt;
    std::vector<uint64_t> parts;
    for (;;) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty())
            return std::nullopt;
        uint64_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

std::optional<std::string> codex_models_cache_client_version(std::string_view cache_text)
{
    const std::optional<std::string_view> raw = json_object_field_raw(cache_text, "client_version");
    if (!raw)
        return std::nullopt;
    std::optional<std::string> version = json::json_parse_string_document(*raw);
    if (!version || version->empty() || !version_parse_numeric(*version))
        return std::nullopt;
    return version;
}

std::string codex_client_version_floor(const std::optional<std::string>& cached)
{
    constexpr std::string_view FLOOR = "0.169.0";
    if (!cached)
        return std::string(FLOOR);
    const std::optional<std::vector<uint64_t>> mine = version_parse_numeric(*cached);
    const std::optional<std::vector<uint64_t>> floor = version_parse_numeric(FLOOR);
    // Part by part, a longer list winning over its own prefix: std::vector's ordering.
    if (mine && floor && *mine > *floor)
        return *cached;
    return std::string(FLOOR);
}

std::string codex_client_version(const state::EnvSource& env)
{
    std::optional<std::string> cached;
    if (const std::optional<std::filesystem::path> home = codex_home_resolve(env))
        if (const Result<std::string> text = state::read_text_file((*home / "models_cache.json").string(), CONFIG_MAX_BYTES))
            cached = codex_models_cache_client_version(*text);
    return codex_client_version_floor(cached);
}

std::string codex_account_client_version(const state::EnvSource& env, const state::AccountAddress& address)
{
    std::optional<std::string> cached;
    if (const std::optional<std::filesystem::path> path = codex_account_models_cache_path(env, address))
        if (const Result<std::string> text = state::read_text_file(path->string(), CONFIG_MAX_BYTES))
            cached = codex_models_cache_client_version(*text);
    return codex_client_version_floor(cached);
}

std::optional<std::filesystem::path> codex_config_watched_file(const state::EnvSource& env, std::string_view account)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return std::nullopt;
    std::optional<std::filesystem::path> home;
    if (!address->alias)
        home = codex_home_resolve(env);
    else
        home = codex_account_home(env, *address);
    if (!home)
        return std::nullopt;
    return *home / "config.toml";
}

} // namespace quarnel::accounts
