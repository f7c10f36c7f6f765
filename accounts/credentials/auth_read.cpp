// accounts/credentials/auth_read.cpp: the lenient reader of auth.json. What it does not
// understand is kept raw so that a save by this program loses nothing another version wrote.
#include "accounts/credentials/auth_store.h"

#include <filesystem>

#include "state/fs/text_file.h"
#include "state/fs/dirs.h"
#include "json/reader.h"
#include "json/text.h"
#include "text/utf8.h"
#include "platform/file.h"

namespace quarnel::accounts {
namespace {

// A credentials file larger than this is not a credentials file.
constexpr size_t AUTH_FILE_MAX = 16u << 20;
constexpr size_t AUTH_MODELS_KEPT = 8;

using json::JsonError;
using json::JsonErrorKind;
using json::JsonReader;
using json::JsonResult;

// A string member (null reads as empty). Any other JSON type fails the read: a credentials
// file with a number where a key belongs is not something to guess about.
JsonResult<std::string> auth_read_text(JsonReader& reader)
{
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::string();
    }
    return json::json_read_owned_string(reader);
}

JsonResult<std::vector<std::string>> auth_read_models(JsonReader& reader)
{
    std::vector<std::string> models;
    if (reader.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(reader));
        return models;
    }
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (reader.peek() != '"') {
            QUARNEL_TRY(json::json_skip_value(reader));
            continue;
        }
        std::string model = QUARNEL_TRY(auth_read_text(reader));
        if (model.empty() || models.size() >= AUTH_MODELS_KEPT)
            continue;
        bool repeat = false;
        for (const std::string& seen : models)
            repeat = repeat || seen == model;
        if (!repeat)
            models.push_back(std::move(model));
    }
    return models;
}

struct EntryFields {
    std::string type, key, base, api, thinking_off, access, refresh, account, id;
    std::string access_key_id, access_key_secret;
    bool has_key = false;
    int64_t expires = 0;
};

// Reads one account's object (the reader sits on a value already known to be an object).
JsonResult<void> read_entry_members(JsonReader& reader, bool gemini_interactions, EntryFields& f, AuthEntry& entry)
{
    return json::json_each_member(reader, [&](const json::JsonRawStr& name) -> JsonResult<void> {
        struct TextMember {
            std::string_view name;
            std::string* field;
        };
        const TextMember texts[] = {
            {"type", &f.type},       {"key", &f.key},
            {"base", &f.base},       {"api", &f.api},
            {"thinking_off", &f.thinking_off},
            {"access", &f.access},   {"refresh", &f.refresh},
            {"account", &f.account}, {"id", &f.id},
            {"access_key_id", &f.access_key_id},
            {"access_key_secret", &f.access_key_secret},
        };
        for (const TextMember& member : texts) {
            if (!json::json_key_equals(name, member.name))
                continue;
            *member.field = QUARNEL_TRY(auth_read_text(reader));
            if (member.field == &f.key)
                f.has_key = true;
            return {};
        }
        if (json::json_key_equals(name, "expires")) {
            f.expires = QUARNEL_TRY(json::json_read_i64(reader));
            return {};
        }
        if (json::json_key_equals(name, "models")) {
            entry.models = QUARNEL_TRY(auth_read_models(reader));
            return {};
        }
        if (gemini_interactions && json::json_key_equals(name, "interactions_store")) {
            entry.interactions_store = QUARNEL_TRY(json::json_read_bool(reader));
            return {};
        }
        return json::json_append_raw_value(entry.raw_members, name.bytes, reader);
    });
}

// The credential the members make, or none when the entry is not understood.
std::optional<Credential> decide_credential(const EntryFields& f, std::string_view provider)
{
    const bool oauth = f.type == "oauth" || (f.type.empty() && !f.access.empty());
    if (oauth) {
        if (f.access.empty())
            return std::nullopt;
        return OAuthCredential{f.access, f.refresh, f.expires > 0 ? static_cast<uint64_t>(f.expires) : 0,
                               f.account, f.base, f.id};
    }
    // A custom endpoint may run without a key.
    if (!f.key.empty() || (f.has_key && provider == "custom"))
        return ApiKeyCredential{f.key};
    return std::nullopt;
}

bool key_taken(const AuthStore& store, std::string_view key)
{
    for (const AuthEntry& entry : store.entries)
        if (entry.key == key)
            return true;
    for (const auto& kept : store.kept_entries)
        if (kept.first == key)
            return true;
    return false;
}

bool key_is_storable(std::string_view key)
{
    const Result<state::AccountAddressParts> address = state::account_address_validate(key);
    return address && address->alias != std::optional<std::string_view>("env");
}

// An error inside one account's value: "{key}: {kind} at byte {position}", the position
// counted from the start of that value.
Error entry_error(std::string_view key, JsonError error, size_t value_start, const std::string& path)
{
    error.offset = error.offset >= value_start ? error.offset - value_start : 0;
    return Error::invalid(path + ": " + std::string(key) + ": " + json::json_error_text_at_byte(error));
}

// Reads the accounts. An account that does not read is named in `store.damage`: one whose value
// is whole is kept raw and the rest read on; one cut short ends the reading, and what came before
// it stands.
Result<void> read_providers(JsonReader& reader, AuthStore& store)
{
    auto fail = [&](JsonError error) { return Error::invalid(store.path + ": " + json::json_error_text_at_byte(error)); };
    auto damaged = [&](Error error) -> Result<void> {
        if (!store.damage)
            store.damage = error.message();
        return {};
    };
    if (auto begun = json::json_begin_object(reader); !begun)
        return std::unexpected(fail(begun.error()));
    for (;;) {
        auto name = json::json_next_key(reader);
        if (!name)
            return std::unexpected(fail(name.error()));
        if (!*name)
            return {};
        std::string key = json::json_string_to_owned((*name)->bytes).value_or(std::string());
        reader.skip_whitespace();
        const size_t value_start = reader.position();
        auto raw = json::json_read_raw_value(reader);
        if (!raw) {
            const Error cut = entry_error(key, raw.error(), value_start, store.path);
            QUARNEL_TRY(damaged(cut));
            return std::unexpected(cut); // where the accounts after it begin cannot be told
        }
        if (raw->empty() || raw->front() != '{') {
            QUARNEL_TRY(damaged(entry_error(key, JsonError{JsonErrorKind::UnexpectedByte, value_start}, value_start,
                                            store.path)));
            if (!key_taken(store, key))
                store.kept_entries.emplace_back(std::move(key), std::string(*raw));
            continue;
        }

        AuthEntry entry;
        entry.key = key;
        EntryFields fields;
        JsonReader value_reader(*raw);
        if (auto read = read_entry_members(value_reader, entry.provider() == "gemini-interactions", fields, entry); !read) {
            QUARNEL_TRY(damaged(entry_error(key, read.error(), 0, store.path)));
            if (!key_taken(store, key))
                store.kept_entries.emplace_back(std::move(key), std::string(*raw));
            continue;
        }

        // The first of two accounts with one key wins; unusable keys and "env" are dropped.
        if (key_taken(store, key) || !key_is_storable(key))
            continue;
        std::optional<Credential> credential = decide_credential(fields, entry.provider());
        if (!credential) {
            store.kept_entries.emplace_back(std::move(key), std::string(*raw));
            continue;
        }
        entry.credential = std::move(*credential);
        if (!entry.oauth())
            entry.base = fields.base;
        entry.api = fields.api;
        entry.thinking_off = fields.thinking_off;
        if (!fields.access_key_id.empty() && !fields.access_key_secret.empty())
            entry.access_key = AccessKeyPair{fields.access_key_id, fields.access_key_secret};
        store.entries.push_back(std::move(entry));
    }
}

Result<void> auth_parse_into(std::string_view text, AuthStore& store)
{
    auto fail = [&](JsonError error) { return Error::invalid(store.path + ": " + json::json_error_text_at_byte(error)); };
    JsonReader reader(text);
    if (auto begun = json::json_begin_object(reader); !begun)
        return std::unexpected(fail(begun.error()));
    // Text after the closing brace is not looked at.
    for (;;) {
        auto name = json::json_next_key(reader);
        if (!name)
            return std::unexpected(fail(name.error()));
        if (!*name)
            return {};
        const json::JsonRawStr& member = **name;
        if (json::json_key_equals(member, "version")) {
            if (auto skipped = json::json_skip_value(reader); !skipped)
                return std::unexpected(fail(skipped.error()));
        } else if (json::json_key_equals(member, "use")) {
            // Anything but a non-empty string means no default account.
            store.use.reset();
            if (reader.peek() == '"') {
                auto value = auth_read_text(reader);
                if (!value)
                    return std::unexpected(fail(value.error()));
                if (!value->empty())
                    store.use = std::move(*value);
            } else if (auto skipped = json::json_skip_value(reader); !skipped) {
                return std::unexpected(fail(skipped.error()));
            }
        } else if (json::json_key_equals(member, "providers")) {
            QUARNEL_TRY(read_providers(reader, store));
        } else if (auto kept = json::json_append_raw_value(store.extra_members, member.bytes, reader); !kept) {
            return std::unexpected(fail(kept.error()));
        }
    }
}

} // namespace

AuthStore auth_parse_readable(std::string_view text, std::string path)
{
    AuthStore store;
    store.path = std::move(path);
    if (Result<void> read = auth_parse_into(text, store); !read && !store.damage)
        store.damage = read.error().message();
    return store;
}

Result<AuthStore> auth_load(const std::string& directory)
{
    std::string path = (std::filesystem::path(directory) / "auth.json").string();
    Result<std::string> text = state::read_text_file(path, AUTH_FILE_MAX);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound) {
            AuthStore empty;
            empty.path = std::move(path);
            return empty;
        }
        return std::unexpected(text.error());
    }
    return auth_parse_readable(*text, std::move(path));
}

Result<LockedAuthStore> auth_load_locked(const std::string& directory, uint64_t wait_seconds)
{
    QUARNEL_TRY(platform::create_directories(directory, 0700));
    platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(std::filesystem::path(directory) / "auth.json.lock"));
    state::FileLock lock = QUARNEL_TRY(state::file_lock_wait(std::move(file), "auth.json", wait_seconds));
    AuthStore store = QUARNEL_TRY(auth_load(directory));
    return LockedAuthStore{std::move(lock), std::move(store)};
}

std::optional<AuthStore> auth_load_from_env(const state::EnvSource& env)
{
    std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir)
        return std::nullopt;
    Result<AuthStore> store = auth_load(dir->string());
    if (!store)
        return std::nullopt;
    return std::move(*store);
}

} // namespace quarnel::accounts
