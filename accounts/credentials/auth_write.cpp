// accounts/credentials/auth_write.cpp: auth.json as written back: one compact line, understood
// entries first, then what was kept raw, exactly as it was read.
#include "accounts/credentials/auth_store.h"

#include <filesystem>
#include <system_error>

#include "state/fs/atomic_write.h"
#include "json/writer.h"
#include "platform/file.h"

namespace quarnel::accounts {
namespace {

void member(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, value);
}

void member_if_set(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    if (!value.empty())
        member(w, key, value);
}

// Raw text (members or "key":value pairs) appended inside the open object.
void raw_members(json::JsonWriter& w, std::string_view raw)
{
    if (raw.empty())
        return;
    if (w.comma_pending)
        w.buffer.push_back(',');
    w.buffer.append(raw);
    w.comma_pending = true;
}

void write_entry(json::JsonWriter& w, const AuthEntry& entry)
{
    json::jsonw_key(w, entry.key);
    json::jsonw_begin_object(w);
    if (const ApiKeyCredential* api = entry.api_key()) {
        member(w, "type", "api-key");
        member(w, "key", api->key);
        member_if_set(w, "base", entry.base);
        member_if_set(w, "api", entry.api);
        member_if_set(w, "thinking_off", entry.thinking_off);
        if (entry.interactions_store) {
            json::jsonw_key(w, "interactions_store");
            json::jsonw_bool(w, true);
        }
    } else if (const OAuthCredential* oauth = entry.oauth()) {
        member(w, "type", "oauth");
        member(w, "access", oauth->access);
        member(w, "refresh", oauth->refresh);
        json::jsonw_key(w, "expires");
        json::jsonw_u64(w, oauth->expires);
        member_if_set(w, "account", oauth->account);
        member_if_set(w, "base", oauth->base);
        member_if_set(w, "id", oauth->id);
    }
    if (entry.access_key) {
        member(w, "access_key_id", entry.access_key->id);
        member(w, "access_key_secret", entry.access_key->secret);
    }
    if (!entry.models.empty()) {
        json::jsonw_key(w, "models");
        json::jsonw_begin_array(w);
        for (const std::string& model : entry.models)
            json::jsonw_string(w, model);
        json::jsonw_end_array(w);
    }
    raw_members(w, entry.raw_members);
    json::jsonw_end_object(w);
}

} // namespace

std::string auth_text(const AuthStore& store)
{
    json::JsonWriter w;
    w.buffer.reserve(8192);
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "version");
    json::jsonw_i64(w, 2);
    if (std::optional<state::AccountAddress> use = auth_use_address(store))
        member(w, "use", state::account_address_text(*use));
    json::jsonw_key(w, "providers");
    json::jsonw_begin_object(w);
    for (const AuthEntry& entry : store.entries)
        write_entry(w, entry);
    for (const auto& [key, value] : store.kept_entries) {
        json::jsonw_key(w, key);
        json::jsonw_raw(w, value);
    }
    json::jsonw_end_object(w);
    raw_members(w, store.extra_members);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

namespace {

// Keeps a damaged auth.json under a name not yet taken, private to the user: a second link to
// the file (a copy where links cannot be made), so that auth.json is never missing meanwhile.
Result<std::string> auth_move_aside(const std::filesystem::path& path)
{
    std::filesystem::path aside = path;
    aside += ".broken";
    std::error_code error;
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(aside, error)); ++n) {
        if (n > 99)
            return std::unexpected(Error(ErrorKind::AlreadyExists, aside.string() + ": too many damaged copies kept"));
        aside = path;
        aside += ".broken-" + std::to_string(n);
    }
    std::filesystem::create_hard_link(path, aside, error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(path, aside, std::filesystem::copy_options::none, error);
        if (error)
            return std::unexpected(Error::from_errno("copy", error.value(), aside.string()));
    }
    std::filesystem::permissions(aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (error)
        return std::unexpected(Error::from_errno("chmod", error.value(), aside.string()));
    return aside.string();
}

} // namespace

std::optional<std::string> auth_set_aside_note(const AuthStore& store)
{
    if (!store.damage || !store.set_aside)
        return std::nullopt;
    return *store.damage + " — the damaged file is kept as " + *store.set_aside +
           "; auth.json was written whole with the accounts that read";
}

Result<void> auth_save(AuthStore& store)
{
    const std::filesystem::path path(store.path);
    if (path.has_parent_path())
        QUARNEL_TRY(platform::create_directories(path.parent_path(), 0700));
    // A damaged file is never written over: what did not read stays in the copy set aside.
    if (store.damage && !store.set_aside) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            store.set_aside = QUARNEL_TRY(auth_move_aside(path));
    }
    // The file holds keys: an older copy readable by others does not pass its mode on, and the
    // new one is owner-only from its first byte.
    return state::write_file_atomic_owner_only(path, auth_text(store));
}

} // namespace quarnel::accounts
