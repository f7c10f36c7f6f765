// core/credentials/auth_store.cpp: lenient reader of auth.json.
#include "core/credentials/auth_store.h"

#include <filesystem>

#include "core/catalog/account_address.h"
#include "core/fs/dirs.h"
#include "core/credentials/text_file.h"
#include "json/reader.h"
#include "json/text.h"

namespace quarnel::core {
namespace {

// A credentials file larger than this is not a credentials file.
constexpr size_t AUTH_FILE_MAX = 16u << 20;

using json::JsonReader;
using json::JsonResult;

JsonResult<std::string> read_text(JsonReader& reader) {
    if (reader.peek() == 'n') {
        auto null = json::json_read_null(reader);
        if (!null)
            return std::unexpected(null.error());
        return std::string();
    }
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    std::string out;
    auto ok = json::json_unescape_into(raw->bytes, out);
    if (!ok) {
        // Report the place in the whole file, not within the string.
        json::JsonError error = ok.error();
        error.offset += static_cast<size_t>(raw->bytes.data() - reader.text().data());
        return std::unexpected(error);
    }
    return out;
}

// A member of the expected kind is read; any other value is skipped and counts as absent.
JsonResult<std::optional<std::string>> read_text_lenient(JsonReader& reader) {
    int next = reader.peek();
    if (next == '"' || next == 'n') {
        auto text = read_text(reader);
        if (!text)
            return std::unexpected(text.error());
        return std::optional<std::string>(std::move(*text));
    }
    auto skipped = json::json_skip_value(reader);
    if (!skipped)
        return std::unexpected(skipped.error());
    return std::optional<std::string>();
}

JsonResult<std::optional<AuthEntry>> read_entry(JsonReader& reader, std::string key) {
    AuthEntry entry;
    entry.key = std::move(key);
    if (reader.peek() != '{') {
        auto skipped = json::json_skip_value(reader);
        if (!skipped)
            return std::unexpected(skipped.error());
        return std::optional<AuthEntry>();
    }
    std::optional<std::string> type, access_id, access_secret;
    bool is_gemini_interactions = entry.provider() == "gemini-interactions";
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& name) -> JsonResult<void> {
        auto text_into = [&](std::string& field) -> JsonResult<void> {
            auto value = read_text_lenient(reader);
            if (!value)
                return std::unexpected(value.error());
            if (*value)
                field = std::move(**value);
            return {};
        };
        JsonResult<void> step;
        if (json::json_key_equals(name, "type")) {
            std::string value;
            step = text_into(value);
            type = value;
        } else if (json::json_key_equals(name, "key")) {
            step = text_into(entry.api_key);
        } else if (json::json_key_equals(name, "access")) {
            step = text_into(entry.access);
        } else if (json::json_key_equals(name, "base")) {
            step = text_into(entry.base);
        } else if (json::json_key_equals(name, "api")) {
            step = text_into(entry.api);
        } else if (json::json_key_equals(name, "access_key_id")) {
            std::string value;
            step = text_into(value);
            access_id = value;
        } else if (json::json_key_equals(name, "access_key_secret")) {
            std::string value;
            step = text_into(value);
            access_secret = value;
        } else if (json::json_key_equals(name, "expires") && reader.peek() != '"') {
            auto value = json::json_read_i64(reader);
            if (!value)
                return std::unexpected(value.error());
            entry.expires_ms = *value > 0 ? static_cast<uint64_t>(*value) : 0;
        } else if (json::json_key_equals(name, "interactions_store") && is_gemini_interactions &&
                   (reader.peek() == 't' || reader.peek() == 'f')) {
            auto value = json::json_read_bool(reader);
            if (!value)
                return std::unexpected(value.error());
            entry.interactions_store = *value;
        } else if (json::json_key_equals(name, "models") && reader.peek() == '[') {
            step = json::json_begin_array(reader);
            for (size_t n = 0; step; ++n) {
                auto more = json::json_array_has_next(reader);
                if (!more)
                    return std::unexpected(more.error());
                if (!*more)
                    break;
                std::string model;
                step = text_into(model);
                if (step && !model.empty() && entry.models.size() < 8)
                    entry.models.push_back(std::move(model));
            }
        } else {
            step = json::json_skip_value(reader);
        }
        return step;
    });
    if (!walked)
        return std::unexpected(walked.error());
    // The type decides; without one, an access token makes a sign-in.
    bool oauth = type ? *type == "oauth" : !entry.access.empty() && entry.api_key.empty();
    entry.kind = oauth ? AuthEntry::Kind::OAuth : AuthEntry::Kind::ApiKey;
    if (access_id && access_secret)
        entry.access_key = AccessKeyPair{*access_id, *access_secret};
    if (oauth && entry.access.empty())
        return std::optional<AuthEntry>();
    return std::optional<AuthEntry>(std::move(entry));
}

bool key_is_storable(std::string_view key) {
    auto address = account_address_validate(key);
    return address && address->alias != std::optional<std::string_view>("env");
}

JsonResult<AuthStore> parse(std::string_view text) {
    AuthStore store;
    JsonReader reader(text);
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& member) -> JsonResult<void> {
        if (json::json_key_equals(member, "use")) {
            auto value = read_text_lenient(reader);
            if (!value)
                return std::unexpected(value.error());
            if (*value && !(*value)->empty())
                store.use = std::move(**value);
            return {};
        }
        if (!json::json_key_equals(member, "providers") || reader.peek() != '{')
            return json::json_skip_value(reader);
        return json::json_each_member(reader, [&](const json::JsonRawStr& account) -> JsonResult<void> {
            auto key = json::json_string_to_owned(account.bytes);
            auto entry = read_entry(reader, key.value_or(""));
            if (!entry)
                return std::unexpected(entry.error());
            if (!*entry || !key || !key_is_storable(*key))
                return {};
            bool duplicate = false;
            for (const AuthEntry& seen : store.entries)
                duplicate = duplicate || seen.key == (*entry)->key;
            if (!duplicate)
                store.entries.push_back(std::move(**entry));
            return {};
        });
    });
    if (!walked)
        return std::unexpected(walked.error());
    return store;
}

} // namespace

Result<AuthStore> auth_parse(std::string_view text, std::string path) {
    auto store = parse(text);
    if (!store)
        return std::unexpected(Error::invalid(path + ": " + json::json_error_text(store.error())));
    store->path = std::move(path);
    return std::move(*store);
}

Result<AuthStore> auth_load(const std::string& directory) {
    std::string path = (std::filesystem::path(directory) / "auth.json").string();
    auto text = read_text_file(path, AUTH_FILE_MAX);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound) {
            AuthStore empty;
            empty.path = path;
            return empty;
        }
        return std::unexpected(text.error());
    }
    return auth_parse(*text, path);
}

std::optional<AuthStore> auth_load_from_env(const EnvSource& env) {
    auto dir = config_dir_from_env(env);
    if (!dir)
        return std::nullopt;
    auto store = auth_load(dir->string());
    if (!store)
        return std::nullopt;
    return std::move(*store);
}

std::vector<const AuthEntry*> auth_find_entries(const AuthStore& store, std::string_view name) {
    std::vector<const AuthEntry*> found;
    bool whole_provider = name.find('/') == std::string_view::npos;
    for (const AuthEntry& entry : store.entries) {
        if (whole_provider ? entry.provider() == name : entry.key == name)
            found.push_back(&entry);
    }
    return found;
}

} // namespace quarnel::core
