// accounts/credentials/local_sign_ins.cpp
#include "accounts/credentials/local_sign_ins.h"

#include <filesystem>

#include "state/fs/text_file.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/reader.h"
#include "json/text.h"

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;

constexpr size_t MUSE_FILE_MAX = 1u << 20;

struct MuseField {
    std::string MuseCredentials::*field;
    std::string_view keys[3];
};

// Candidate keys per value, tried in order.
constinit const MuseField MUSE_FIELDS[] = {
    {&MuseCredentials::key, {"api_key", "meta_api_key", ""}},
    {&MuseCredentials::token, {"access_token", "token", ""}},
    {&MuseCredentials::base, {"api_base_url", "base_url", ""}},
    {&MuseCredentials::person, {"user_email", "email", "user_full_name"}},
};

// The first member named `key` whose value is a string that is not blank after trimming.
std::optional<std::string> first_text_member(std::string_view object, std::string_view key)
{
    json::JsonReader reader(object);
    std::optional<std::string> found;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& name) -> json::JsonResult<void> {
        if (found || !json::json_key_equals(name, key) || reader.peek() != '"')
            return json::json_skip_value(reader);
        const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
        std::string value;
        if (json::json_unescape_into(raw.bytes, value) && text::utf8_is_valid(value)) {
            const std::string_view trimmed = text::trim_unicode_white_space(value);
            if (!trimmed.empty())
                found = std::string(trimmed);
        }
        return {};
    });
    (void)walked; // a fault later in the text keeps what was found before it
    return found;
}

// Fills the empty values of `into` from one object.
void fill_from_object(MuseCredentials& into, std::string_view object)
{
    for (const MuseField& field : MUSE_FIELDS) {
        std::string& value = into.*field.field;
        for (std::string_view key : field.keys) {
            if (!value.empty() || key.empty())
                break;
            if (std::optional<std::string> found = first_text_member(object, key))
                value = std::move(*found);
        }
    }
}

std::optional<std::string> object_member(std::string_view object, std::string_view key)
{
    json::JsonReader reader(object);
    std::optional<std::string> found;
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& name) -> json::JsonResult<void> {
        if (found || !json::json_key_equals(name, key) || reader.peek() != '{')
            return json::json_skip_value(reader);
        found = std::string(QUARNEL_TRY(json::json_read_raw_value(reader)));
        return {};
    });
    return found;
}

bool usable(const MuseCredentials& c)
{
    return !c.key.empty() || !c.token.empty();
}

void fill_empty(MuseCredentials& into, const MuseCredentials& from)
{
    for (const MuseField& field : MUSE_FIELDS)
        if ((into.*field.field).empty())
            into.*field.field = from.*field.field;
}

std::optional<MuseCredentials> read_file(const fs::path& path)
{
    Result<std::string> text = state::read_text_file(path.string(), MUSE_FILE_MAX);
    if (!text)
        return std::nullopt;
    return muse_auth_parse(*text);
}

std::optional<MuseCredentials> read_dir(const fs::path& base)
{
    const fs::path first = base / "muse" / "auth.json";
    const fs::path second = base.filename() == "quarnel" ? base.parent_path() / "muse" / "auth.json" : base / "auth.json";
    std::optional<MuseCredentials> found = read_file(first);
    if (second != first) {
        if (std::optional<MuseCredentials> more = read_file(second)) {
            if (found)
                fill_empty(*found, *more);
            else
                found = std::move(more);
        }
    }
    return found;
}

} // namespace

std::optional<MuseCredentials> muse_auth_parse(std::string_view text)
{
    MuseCredentials found;
    if (std::optional<std::string> providers = object_member(text, "providers")) {
        std::optional<std::string> own = object_member(*providers, "meta");
        if (!own)
            own = object_member(*providers, "muse");
        if (own)
            fill_from_object(found, *own);
    }
    fill_from_object(found, text);
    if (!usable(found))
        return std::nullopt;
    return found;
}

std::optional<MuseCredentials> muse_auth_load(const state::EnvSource& env)
{
    std::optional<std::string> home = state::env_non_empty(env, "HOME");
    if (!home)
        home = state::env_non_empty(env, "USERPROFILE");
    std::optional<fs::path> config_base, data_base;
    if (auto value = state::env_non_empty(env, "XDG_CONFIG_HOME"))
        config_base = fs::path(*value);
    else if (home)
        config_base = fs::path(*home) / ".config";
    if (auto value = state::env_non_empty(env, "XDG_DATA_HOME"))
        data_base = fs::path(*value);
    else if (home)
        data_base = fs::path(*home) / ".local" / "share";

    std::optional<MuseCredentials> found = config_base ? read_dir(*config_base) : std::nullopt;
    if (data_base) {
        if (std::optional<MuseCredentials> more = read_dir(*data_base)) {
            if (found)
                fill_empty(*found, *more);
            else
                found = std::move(more);
        }
    }
    if (!found || !usable(*found))
        return std::nullopt;
    std::string_view base = text::trim_unicode_white_space(found->base);
    while (base.ends_with('/'))
        base.remove_suffix(1);
    found->base = base == MUSE_DEFAULT_BASE ? std::string() : std::string(base);
    return found;
}

std::string claude_program_path(const state::EnvSource& env, const std::optional<std::string>& configured)
{
    if (std::optional<std::string> program = env.var("QUARNEL_CLAUDE"))
        return *program;
    if (!configured)
        return "claude";
    if (!configured->starts_with("~/"))
        return *configured;
    std::optional<std::string> home = state::env_non_empty(env, "HOME");
    if (!home)
        home = state::env_non_empty(env, "USERPROFILE");
    if (!home)
        return *configured;
    return (fs::path(*home) / configured->substr(2)).string();
}

} // namespace quarnel::accounts
