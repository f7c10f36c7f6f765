// accounts/codex/store.cpp: the Codex homes, drovik's profile store and codex-auth's registry.
#include "accounts/codex/store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>


#include "accounts/credentials/known_models.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/dir_handle.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/random.h"
#include "state/fs/text_file.h"
#include "text/base64.h"
#include "text/char_class.h"
#include "text/utf8.h"

namespace quarnel::accounts {
namespace {

constexpr size_t STORE_FILE_MAX = 16u << 20;
constexpr std::string_view UNREADABLE = "profiles.json is unreadable";

std::optional<std::string> non_empty(const state::EnvSource& env, std::string_view name)
{
    return state::env_non_empty(env, name);
}

std::optional<std::string> store_read_whole(const std::filesystem::path& path)
{
    Result<std::string> text = state::read_text_file(path.string(), STORE_FILE_MAX);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// The decoded name of a raw key; none when its escapes do not decode or it is not UTF-8.
std::optional<std::string> store_key_text(const json::JsonRawStr& raw)
{
    std::string out;
    if (raw.has_backslash) {
        if (!json::json_unescape_into(raw.bytes, out))
            return std::nullopt;
    } else {
        out = std::string(raw.bytes);
    }
    if (!text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

// Walks an object's members, each with its decoded key and raw value; a key that does not decode
// sets `bad` and its member is passed over.
template <class Visit>
json::JsonResult<void> store_each_member(json::JsonReader& reader, bool& bad, Visit&& visit)
{
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        const std::optional<std::string> name = store_key_text(key);
        if (!name) {
            bad = true;
            return {};
        }
        visit(*name, *value);
        return {};
    });
}

std::optional<std::string> store_raw_string(std::string_view object_text, std::string_view name)
{
    std::optional<std::string_view> raw = json_object_field_raw(object_text, name);
    if (!raw)
        return std::nullopt;
    return json::json_parse_string_document(*raw);
}

bool alias_forms_address(std::string_view alias)
{
    return state::account_address_parse("codex/" + std::string(alias)).has_value();
}

Error store_error(std::string message) { return Error::invalid(std::move(message)); }

} // namespace

std::optional<std::filesystem::path> codex_home_resolve(const state::EnvSource& env)
{
    return codex_default_home(env);
}

std::optional<std::filesystem::path> codex_store_root(const state::EnvSource& env)
{
    std::optional<std::string> home = non_empty(env, "HOME");
    if (!home)
        home = non_empty(env, "USERPROFILE");
    if (!home)
        return std::nullopt;
    return std::filesystem::path(*home) / ".subs" / "codex";
}

std::filesystem::path codex_profile_home(const std::filesystem::path& store_root, uint32_t number)
{
    return store_root / "profiles" / std::to_string(number);
}

std::optional<std::string_view> json_object_field_raw(std::string_view object_text, std::string_view name)
{
    json::JsonReader reader(object_text);
    if (reader.peek() != '{')
        return std::nullopt;
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        if (json::json_key_equals(**key, name)) {
            auto value = json::json_read_raw_value(reader);
            if (!value)
                return std::nullopt;
            return *value;
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

std::optional<uint32_t> codex_profile_number_parse(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::vector<CodexProfile>> codex_profiles_parse(std::string_view text)
{
    std::optional<std::string_view> profiles = json_object_field_raw(text, "profiles");
    if (!profiles)
        return std::nullopt;
    json::JsonReader reader(*profiles);
    if (reader.peek() != '{')
        return std::nullopt;
    std::vector<CodexProfile> list;
    const json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        const std::optional<std::string> name = store_key_text(key);
        if (!name)
            return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidEscape, reader.position()});
        const std::optional<uint32_t> number = codex_profile_number_parse(*name);
        if (!number)
            return {};
        CodexProfile profile;
        profile.number = *number;
        if (std::optional<std::string> alias = store_raw_string(*value, "alias"); alias && alias_forms_address(*alias))
            profile.alias = std::move(alias);
        profile.disabled = json_object_field_raw(*value, "disabled") == std::optional<std::string_view>("true");
        list.push_back(std::move(profile));
        return {};
    });
    if (!walked)
        return std::nullopt;
    return list;
}

std::vector<CodexProfile> codex_profiles_list(const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> root = codex_store_root(env);
    if (!root)
        return {};
    const std::optional<std::string> text = store_read_whole(*root / "profiles.json");
    if (!text || !text::utf8_is_valid(*text))
        return {};
    std::optional<std::vector<CodexProfile>> list = codex_profiles_parse(*text);
    if (!list)
        return {};
    std::stable_sort(list->begin(), list->end(),
                     [](const CodexProfile& a, const CodexProfile& b) { return a.number < b.number; });
    return std::move(*list);
}

Result<std::string> codex_profiles_text_read(const std::filesystem::path& store_root)
{
    Result<std::string> text = state::read_text_file((store_root / "profiles.json").string(), STORE_FILE_MAX);
    if (!text && text.error().kind() == ErrorKind::NotFound)
        return std::string(R"({"profiles":{}})");
    return text;
}

Result<std::string> codex_profiles_splice(std::string_view text, uint32_t number, std::optional<std::string_view> entry)
{
    const std::string number_text = std::to_string(number);
    json::JsonReader reader(text);
    if (reader.peek() != '{')
        return std::unexpected(store_error(std::string(UNREADABLE)));
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    bool met = false;
    bool bad = false;
    json::JsonResult<void> entries;
    const json::JsonResult<void> walked = store_each_member(reader, bad, [&](const std::string& name, std::string_view value) {
        json::jsonw_key(w, name);
        if (name != "profiles") {
            json::jsonw_raw(w, value);
            return;
        }
        met = true;
        json::JsonReader inner(value);
        if (inner.peek() != '{') {
            bad = true;
            return;
        }
        json::jsonw_begin_object(w);
        entries = store_each_member(inner, bad, [&](const std::string& entry_name, std::string_view entry_value) {
            if (entry_name == number_text)
                return;
            json::jsonw_key(w, entry_name);
            json::jsonw_raw(w, entry_value);
        });
        if (entry) {
            json::jsonw_key(w, number_text);
            json::jsonw_raw(w, *entry);
        }
        json::jsonw_end_object(w);
    });
    if (!walked || !entries || bad || !met)
        return std::unexpected(store_error(std::string(UNREADABLE)));
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

Result<void> file_write_via_temp(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path temp = path;
    temp.replace_extension("json.quarnel-" + std::to_string(platform::process_id()));
    // A leftover of an earlier process with our id (or something planted there) is removed, not
    // written through: the new file is created afresh and never follows a link.
    (void)platform::remove_file(temp);
    const auto fail = [&](Error error) -> Result<void> {
        (void)platform::remove_file(temp);
        return std::unexpected(std::move(error));
    };
    Result<platform::Fd> file = platform::create_new_file(temp, 0600);
    if (!file)
        return std::unexpected(file.error());
    if (Result<void> wrote = platform::write_all(file->get(), bytes); !wrote)
        return fail(wrote.error());
    if (Result<void> synced = platform::sync_file(*file); !synced)
        return fail(synced.error());
    if (Result<void> closed = file->close(); !closed)
        return fail(closed.error());
    if (Result<void> moved = platform::rename_replace(temp, path); !moved)
        return fail(moved.error());
    return {};
}

Result<void> codex_profiles_write(const std::filesystem::path& store_root, std::string_view bytes)
{
    if (Result<void> wrote = file_write_via_temp(store_root / "profiles.json", bytes); !wrote)
        return std::unexpected(store_error(wrote.error().message()));
    return {};
}

CodexStoreLock::~CodexStoreLock()
{
    if (!m_dir.empty())
        (void)platform::remove_file(m_dir);
}

Result<CodexStoreLock> codex_store_lock(const std::filesystem::path& store_root, int64_t wait_ms)
{
    if (Result<void> made = platform::create_directories(store_root, 0700); !made)
        return std::unexpected(made.error());
    const std::filesystem::path dir = store_root / ".store.lock.d";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const Result<void> made = platform::create_directory(dir, 0700);
        if (made)
            return CodexStoreLock(dir);
        if (made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(made.error());
        if (const Result<platform::PathFacts> facts = platform::path_facts(dir, platform::FollowLinks::No)) {
            const int64_t modified_ns = facts->modified_ns;
            const int64_t now_ns = platform::wall_clock_ns();
            if (now_ns >= modified_ns && now_ns - modified_ns > 30LL * 1000000000) {
                // Two processes can both find the lock stale: each moves it to a name of its
                // own first, and only the one whose rename wins removes it, so neither takes
                // away a lock the other has just made.
                std::array<uint8_t, 8> nonce{};
                (void)platform::random_fill(nonce);
                std::string stale = ".store.lock.d.stale-" + std::to_string(platform::process_id()) + "-";
                for (const uint8_t byte : nonce)
                    stale += "0123456789abcdef"[byte & 15];
                const std::filesystem::path aside = store_root / stale;
                if (platform::rename_replace(dir, aside))
                    platform::remove_tree(aside);
                continue;
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(store_error("drovik's store is locked"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

double unix_time_now_f64()
{
    const int64_t ns = platform::wall_clock_ns();
    if (ns <= 0)
        return 0;
    return static_cast<double>(ns / 100) / 1e7;
}

Result<void> codex_profile_mark_signed_in(const state::EnvSource& env, uint32_t number)
{
    const std::optional<std::filesystem::path> root = codex_store_root(env);
    if (!root)
        return std::unexpected(store_error("no store"));
    Result<CodexStoreLock> lock = codex_store_lock(*root);
    if (!lock)
        return std::unexpected(lock.error());
    const std::string text = QUARNEL_TRY(codex_profiles_text_read(*root));
    const std::optional<std::string_view> profiles = json_object_field_raw(text, "profiles");
    if (!profiles)
        return std::unexpected(store_error("profiles.json has no profiles"));
    std::optional<std::string_view> entry;
    {
        json::JsonReader reader(*profiles);
        const std::string number_text = std::to_string(number);
        const json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            auto value = json::json_read_raw_value(reader);
            if (!value)
                return std::unexpected(value.error());
            if (json::json_key_equals(key, number_text))
                entry = *value;
            return {};
        });
        if (!walked)
            return std::unexpected(store_error(std::string(UNREADABLE)));
    }
    if (!entry)
        return {};
    json::JsonReader reader(*entry);
    if (reader.peek() != '{')
        return std::unexpected(store_error(std::string(UNREADABLE)));
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    bool bad = false;
    const json::JsonResult<void> walked = store_each_member(reader, bad, [&](const std::string& name, std::string_view value) {
        if (name == "awaiting_login")
            return;
        json::jsonw_key(w, name);
        if (name == "updated_at")
            json::jsonw_f64(w, unix_time_now_f64());
        else
            json::jsonw_raw(w, value);
    });
    if (!walked || bad)
        return std::unexpected(store_error(std::string(UNREADABLE)));
    json::jsonw_end_object(w);
    const std::string spliced = QUARNEL_TRY(codex_profiles_splice(text, number, w.buffer));
    return codex_profiles_write(*root, spliced);
}

bool codex_profile_number_free(const std::vector<CodexProfile>& profiles, const std::filesystem::path& store_root,
                               uint32_t number)
{
    for (const CodexProfile& profile : profiles)
        if (profile.number == number)
            return false;
    const Result<std::optional<platform::EntryType>> there = platform::entry_type(codex_profile_home(store_root, number));
    return !there || !*there;
}

CodexProfileDisplay codex_profile_display(const state::EnvSource& env, uint32_t number)
{
    for (const CodexProfile& profile : codex_profiles_list(env))
        if (profile.number == number)
            return {profile.alias.value_or(std::to_string(number)), profile.disabled ? " (held)" : ""};
    return {std::to_string(number), ""};
}

Result<void> codex_profile_remove(const state::EnvSource& env, uint32_t number)
{
    const std::optional<std::filesystem::path> root = codex_store_root(env);
    if (!root)
        return std::unexpected(store_error("no store"));
    Result<CodexStoreLock> lock = codex_store_lock(*root);
    if (!lock)
        return std::unexpected(lock.error());
    const std::string text = QUARNEL_TRY(codex_profiles_text_read(*root));
    const std::string spliced = QUARNEL_TRY(codex_profiles_splice(text, number, std::nullopt));
    QUARNEL_TRY(codex_profiles_write(*root, spliced));
    const std::filesystem::path home = codex_profile_home(*root, number);
    std::error_code failed;
    if (std::filesystem::symlink_status(home, failed).type() == std::filesystem::file_type::not_found)
        return std::unexpected(Error::from_errno("remove", ENOENT, home.native()));
    platform::remove_tree(home);
    if (std::filesystem::exists(std::filesystem::symlink_status(home, failed)))
        return std::unexpected(Error::from_errno("remove", EACCES, home.native()));
    return {};
}

// ---- codex-auth's registry ----

std::vector<CodexRegistryAccount> codex_registry_read(const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> home = codex_home_resolve(env);
    if (!home)
        return {};
    const std::optional<std::string> text = store_read_whole(*home / "accounts" / "registry.json");
    if (!text)
        return {};
    const std::optional<std::string> active = store_raw_string(*text, "active_account_key");
    const std::optional<std::string_view> accounts = json_object_field_raw(*text, "accounts");
    if (!accounts)
        return {};
    json::JsonReader reader(*accounts);
    if (reader.peek() != '[')
        return {};
    std::vector<CodexRegistryAccount> list;
    uint32_t position = 0;
    const json::JsonResult<void> walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        ++position;
        CodexRegistryAccount account;
        account.position = position;
        std::optional<std::string> key = store_raw_string(*value, "account_key");
        if (!key)
            return {};
        account.account_key = std::move(*key);
        if (std::optional<std::string> alias = store_raw_string(*value, "alias")) {
            const bool slot_name = alias->size() > 4 && alias->starts_with("slot") &&
                                   std::all_of(alias->begin() + 4, alias->end(), text::is_ascii_digit);
            if (!slot_name && alias_forms_address(*alias))
                account.alias = std::move(alias);
        }
        account.email = store_raw_string(*value, "email").value_or("");
        account.plan = store_raw_string(*value, "plan").value_or("");
        account.active = active && *active == account.account_key;
        list.push_back(std::move(account));
        return {};
    });
    if (!walked)
        return {};
    const std::vector<CodexProfile> profiles = codex_profiles_list(env);
    for (CodexRegistryAccount& account : list) {
        if (!account.alias)
            continue;
        for (const CodexProfile& profile : profiles)
            if (profile.alias == account.alias || std::to_string(profile.number) == *account.alias) {
                account.alias.reset();
                break;
            }
    }
    return list;
}

std::string codex_registry_name(const CodexRegistryAccount& account)
{
    return account.alias ? *account.alias : "slot" + std::to_string(account.position);
}

std::optional<CodexRegistryAccount> codex_registry_find(const state::EnvSource& env, const state::AccountAddress& address)
{
    if (!address.alias)
        return std::nullopt;
    for (CodexRegistryAccount& account : codex_registry_read(env)) {
        if (account.alias ? *account.alias == *address.alias : codex_registry_name(account) == *address.alias)
            return std::move(account);
    }
    return std::nullopt;
}

// ---- what an address names ----

std::optional<CodexProfile> codex_profile_find(const state::EnvSource& env, const state::AccountAddress& address)
{
    if (!address.alias)
        return std::nullopt;
    const std::vector<CodexProfile> profiles = codex_profiles_list(env);
    for (const CodexProfile& profile : profiles)
        if (profile.alias == address.alias)
            return profile;
    if (const std::optional<uint32_t> number = codex_profile_number_parse(*address.alias))
        for (const CodexProfile& profile : profiles)
            if (profile.number == *number)
                return profile;
    return std::nullopt;
}

std::optional<std::filesystem::path> codex_account_home(const state::EnvSource& env, const state::AccountAddress& address)
{
    if (!address.alias)
        return codex_home_resolve(env);
    if (const std::optional<CodexProfile> profile = codex_profile_find(env, address)) {
        const std::optional<std::filesystem::path> root = codex_store_root(env);
        if (!root)
            return std::nullopt;
        return codex_profile_home(*root, profile->number);
    }
    if (codex_registry_find(env, address))
        return codex_home_resolve(env);
    return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> snapshot_file(const std::filesystem::path& home, std::string_view key)
{
    const std::filesystem::path dir = home / "accounts";
    std::optional<std::filesystem::path> found;
    constexpr std::string_view SUFFIX = ".auth.json";
    (void)platform::list_directory(dir, 100000, [&](const platform::DirEntry& entry) {
        if (!text::utf8_is_valid(entry.name) || !std::string_view(entry.name).ends_with(SUFFIX))
            return true;
        const std::expected<std::string, text::Base64Fault> decoded =
            text::base64_decode_lenient(std::string_view(entry.name).substr(0, entry.name.size() - SUFFIX.size()));
        if (decoded && *decoded == key) {
            found = dir / entry.name;
            return false;
        }
        return true;
    });
    return found;
}

} // namespace

std::optional<std::filesystem::path> codex_account_auth_path(const state::EnvSource& env,
                                                            const state::AccountAddress& address)
{
    const std::optional<std::filesystem::path> home = codex_account_home(env, address);
    if (!home)
        return std::nullopt;
    if (!address.alias || codex_profile_find(env, address))
        return *home / "auth.json";
    const std::optional<CodexRegistryAccount> account = codex_registry_find(env, address);
    if (!account)
        return std::nullopt;
    if (account->active)
        return *home / "auth.json";
    return snapshot_file(*home, account->account_key);
}

std::optional<std::filesystem::path> codex_account_models_cache_path(const state::EnvSource& env,
                                                                    const state::AccountAddress& address)
{
    const std::optional<std::filesystem::path> home = codex_account_home(env, address);
    if (!home)
        return std::nullopt;
    if (!address.alias || codex_profile_find(env, address))
        return *home / "models_cache.json";
    const std::optional<CodexRegistryAccount> account = codex_registry_find(env, address);
    if (account && account->active)
        return *home / "models_cache.json";
    return std::nullopt;
}

Result<std::string> codex_secret_file_read(const std::filesystem::path& path, const std::filesystem::path& home)
{
    std::filesystem::path target = path;
    Result<platform::HandleFacts> facts = platform::entry_facts(path);
    if (!facts)
        return std::unexpected(platform::error_on_path("open", facts.error(), path));
    if (facts->type == platform::EntryType::Symlink) {
        Result<std::filesystem::path> resolved = platform::canonical_path(path);
        Result<std::filesystem::path> root = platform::canonical_path(home);
        if (!resolved || !root)
            return std::unexpected(Error::invalid(path.string() + ": a link that leads nowhere"));
        const std::string inside = root->string() + "/";
        if (!resolved->string().starts_with(inside))
            return std::unexpected(Error::invalid(path.string() + ": a link out of its home; not read"));
        target = *resolved;
        facts = platform::entry_facts(target);
        if (!facts)
            return std::unexpected(platform::error_on_path("open", facts.error(), target));
    }
    if (facts->type != platform::EntryType::File)
        return std::unexpected(Error::invalid(path.string() + ": not a regular file"));
    if ((facts->mode_bits & 0044) != 0)
        return std::unexpected(Error::invalid(path.string() + ": readable by other users; not read (chmod 600 it)"));
    std::optional<std::string> text = state::regular_file_read_no_follow(target, STORE_FILE_MAX);
    if (!text)
        return std::unexpected(Error::invalid(path.string() + ": cannot be read"));
    return std::move(*text);
}

bool codex_auth_has_signin(const std::filesystem::path& path)
{
    Result<std::string> text = state::read_text_file(path.string(), STORE_FILE_MAX);
    if (!text)
        return text.error().kind() != ErrorKind::NotFound;
    json::JsonReader reader(*text);
    if (reader.peek() != '{')
        return true;
    if (const auto tokens = json_object_field_raw(*text, "tokens"); tokens && *tokens != "null")
        return true;
    if (const auto key = json_object_field_raw(*text, "OPENAI_API_KEY"); key && *key != "null")
        return true;
    return false;
}

} // namespace quarnel::accounts
