// accounts/agy/registry.cpp: reading the agy-cli slot store.
#include "accounts/agy/registry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "json/writer.h"
#include "platform/file.h"
#include "platform/flock.h"
#include "state/fs/atomic_write.h"

#include "json/text.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr std::string_view INVALID = "invalid agy-cli accounts registry";
constexpr size_t REGISTRY_MAX_BYTES = 4 * 1024 * 1024;

Error invalid() { return Error(ErrorKind::Invalid, std::string(INVALID)); }

// The registry's JSON: objects, arrays, strings and unsigned 32-bit integers only.
struct RegValue {
    enum class Kind { Object, Array, String, Number } kind = Kind::String;
    std::string text;
    uint32_t number = 0;
    std::vector<std::pair<std::string, RegValue>> members;
    std::vector<RegValue> items;
};

class RegReader {
public:
    explicit RegReader(std::string_view text) : m_text(text) {}

    std::optional<RegValue> document()
    {
        std::optional<RegValue> value = read(0);
        space();
        if (!value || m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;

    void space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool eat(char c)
    {
        space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    std::optional<std::string> string()
    {
        space();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return std::nullopt;
        const size_t start = ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (static_cast<unsigned char>(m_text[m_at]) < 0x20)
                return std::nullopt;
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        }
        if (m_at >= m_text.size())
            return std::nullopt;
        const std::string_view body = m_text.substr(start, m_at - start);
        ++m_at;
        return json::json_string_decode_strict(body);
    }
    // `depth` counts the levels below the top-level value.
    std::optional<RegValue> read(size_t depth)
    {
        if (depth > 8)
            return std::nullopt;
        space();
        if (m_at >= m_text.size())
            return std::nullopt;
        RegValue value;
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            value.kind = object ? RegValue::Kind::Object : RegValue::Kind::Array;
            ++m_at;
            if (eat(object ? '}' : ']'))
                return value;
            do {
                std::string name;
                if (object) {
                    std::optional<std::string> key = string();
                    if (!key || !eat(':'))
                        return std::nullopt;
                    name = std::move(*key);
                }
                std::optional<RegValue> inner = read(depth + 1);
                if (!inner)
                    return std::nullopt;
                if (object)
                    value.members.emplace_back(std::move(name), std::move(*inner));
                else
                    value.items.push_back(std::move(*inner));
            } while (eat(','));
            if (!eat(object ? '}' : ']'))
                return std::nullopt;
            return value;
        }
        if (c == '"') {
            std::optional<std::string> text = string();
            if (!text)
                return std::nullopt;
            value.text = std::move(*text);
            return value;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        value.kind = RegValue::Kind::Number;
        if (c == '0' && m_at + 1 < m_text.size() && m_text[m_at + 1] >= '0' && m_text[m_at + 1] <= '9')
            return std::nullopt;
        uint64_t number = 0;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            number = number * 10 + static_cast<uint64_t>(m_text[m_at++] - '0');
            if (number > UINT32_MAX)
                return std::nullopt;
        }
        if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E'))
            return std::nullopt;
        value.number = static_cast<uint32_t>(number);
        return value;
    }
};

// ".profiles/" and one segment of ASCII letters, digits and `-`.
bool profile_valid(std::string_view profile)
{
    constexpr std::string_view prefix = ".profiles/";
    if (!profile.starts_with(prefix) || profile.size() == prefix.size())
        return false;
    return std::ranges::all_of(profile.substr(prefix.size()), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

} // namespace

std::optional<std::filesystem::path> agy_slots_root(const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    if (!data || !data->is_absolute())
        return std::nullopt;
    return *data / "agy-slots";
}

bool agy_slot_name_valid(std::string_view alias)
{
    if (alias.empty() || alias.front() == '.' || alias == "env")
        return false;
    return state::account_address_parse("agy-cli/" + std::string(alias)).has_value();
}

bool account_email_valid(std::string_view email)
{
    const size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string_view::npos)
        return false;
    if (!text::utf8_is_valid(email))
        return false;
    for (size_t i = 0; i < email.size();) {
        const text::Utf8Step step = text::utf8_decode_at(email, i);
        const char32_t cp = step.code_point;
        if (text::is_unicode_white_space(cp) || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == '"' || cp == '<'
            || cp == '>' || cp == '\\')
            return false;
        i += step.length;
    }
    return true;
}

bool path_crosses_symlink(const std::filesystem::path& root, const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_symlink(root, error))
        return true;
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return true;
    std::filesystem::path walked = root;
    for (const std::filesystem::path& part : relative) {
        if (part == ".")
            continue;
        walked /= part;
        if (std::filesystem::is_symlink(walked, error))
            return true;
    }
    return false;
}

Result<AgyRegistry> agy_registry_parse(std::string_view text)
{
    std::optional<RegValue> top = RegReader(text).document();
    if (!top || top->kind != RegValue::Kind::Object)
        return std::unexpected(invalid());
    std::map<std::string, const RegValue*> seen;
    for (const auto& [name, value] : top->members) {
        if ((name != "version" && name != "accounts" && name != "tombstones") || !seen.emplace(name, &value).second)
            return std::unexpected(invalid());
    }
    if (seen.size() != 3)
        return std::unexpected(invalid());
    const RegValue& version = *seen["version"];
    if (version.kind != RegValue::Kind::Number || version.number != 1)
        return std::unexpected(invalid());
    AgyRegistry registry;
    const RegValue& accounts = *seen["accounts"];
    if (accounts.kind != RegValue::Kind::Object)
        return std::unexpected(invalid());
    for (const auto& [alias, entry] : accounts.members) {
        if (!agy_slot_name_valid(alias) || entry.kind != RegValue::Kind::Object || entry.members.size() != 2)
            return std::unexpected(invalid());
        const RegValue* email = nullptr;
        const RegValue* profile = nullptr;
        for (const auto& [name, value] : entry.members) {
            const RegValue** slot = name == "email" ? &email : name == "profile" ? &profile : nullptr;
            if (!slot || *slot || value.kind != RegValue::Kind::String)
                return std::unexpected(invalid());
            *slot = &value;
        }
        if (!email || !profile || !account_email_valid(email->text) || !profile_valid(profile->text))
            return std::unexpected(invalid());
        if (std::ranges::any_of(registry.accounts, [&](const AgyAccountEntry& e) { return e.alias == alias; }))
            return std::unexpected(invalid());
        registry.accounts.push_back({alias, email->text, profile->text});
    }
    const RegValue& tombstones = *seen["tombstones"];
    if (tombstones.kind != RegValue::Kind::Array)
        return std::unexpected(invalid());
    for (const RegValue& item : tombstones.items) {
        if (item.kind != RegValue::Kind::String)
            return std::unexpected(invalid());
        registry.tombstones.insert(item.text);
    }
    std::ranges::stable_sort(registry.accounts, {}, &AgyAccountEntry::alias);
    return registry;
}

Result<AgyRegistry> agy_accounts_registry_load(const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!root)
        return std::unexpected(Error(ErrorKind::NotFound, "no data directory: HOME is not set"));
    const std::filesystem::path path = *root / "accounts.json";
    if (path_crosses_symlink(*root, path))
        return std::unexpected(invalid());
    Result<std::string> text = state::read_text_file(path.string(), REGISTRY_MAX_BYTES);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound)
            return AgyRegistry{};
        return std::unexpected(text.error());
    }
    return agy_registry_parse(*text);
}

std::string agy_registry_render(const AgyRegistry& registry)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "version");
    json::jsonw_u64(w, 1);
    json::jsonw_key(w, "accounts");
    json::jsonw_begin_object(w);
    for (const AgyAccountEntry& entry : registry.accounts) {
        json::jsonw_key(w, entry.alias);
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "email");
        json::jsonw_string(w, entry.email);
        json::jsonw_key(w, "profile");
        json::jsonw_string(w, entry.profile);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_key(w, "tombstones");
    json::jsonw_begin_array(w);
    for (const std::string& tombstone : registry.tombstones)
        json::jsonw_string(w, tombstone);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

Result<void> agy_store_dir_ensure(const std::filesystem::path& dir)
{
    std::error_code error;
    if (std::filesystem::is_symlink(dir, error))
        return std::unexpected(Error(ErrorKind::Invalid, "an agy-cli store directory cannot be a symlink"));
    std::filesystem::create_directories(dir, error);
    if (error)
        return std::unexpected(Error::from_errno("create directory", error.value(), dir.string()));
    return {};
}

Result<state::FileLock> agy_registry_lock(const std::filesystem::path& root)
{
    const std::filesystem::path path = root / "accounts.lock";
    if (path_crosses_symlink(root, path))
        return std::unexpected(invalid());
    platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(path));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const platform::LockTry attempt = QUARNEL_TRY(platform::try_lock_exclusive(file));
        if (attempt == platform::LockTry::Locked)
            return state::FileLock(std::move(file));
        if (attempt == platform::LockTry::NotSupported)
            return state::FileLock();
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, "agy-cli registry is busy; retry"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

const AgyAccountEntry* first_with_alias(const std::vector<AgyAccountEntry>& accounts, std::string_view alias)
{
    const auto found = std::ranges::find(accounts, alias, &AgyAccountEntry::alias);
    return found == accounts.end() ? nullptr : &*found;
}

std::string own_tombstone(std::string_view alias) { return "own:" + std::string(alias); }

// Runs `update` on the registry read again under the lock and writes the result back.
template <class Update>
auto agy_registry_transaction(const state::EnvSource& env, Update&& update)
    -> decltype(update(std::declval<AgyRegistry&>()))
{
    using Out = decltype(update(std::declval<AgyRegistry&>()));
    const auto fail = [](std::string text) -> Out { return std::unexpected(std::move(text)); };
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!root)
        return fail(std::string(state::translate_ui_text("no data directory: HOME is not set")));
    if (Result<void> made = agy_store_dir_ensure(*root); !made)
        return fail(made.error().message());
    Result<state::FileLock> lock = agy_registry_lock(*root);
    if (!lock)
        return fail(lock.error().message());
    Result<AgyRegistry> registry = agy_accounts_registry_load(env);
    if (!registry)
        return fail(registry.error().message());
    Out out = update(*registry);
    if (!out)
        return out;
    if (Result<void> written = state::write_file_atomic(*root / "accounts.json", agy_registry_render(*registry));
        !written)
        return fail(written.error().message());
    return out;
}

} // namespace

std::optional<std::string> agy_registry_bind(AgyRegistry& registry, const std::vector<AgyAccountEntry>& snapshot,
                                             const std::string& alias, const std::string& email,
                                             const std::string& profile)
{
    const AgyAccountEntry* now = first_with_alias(registry.accounts, alias);
    const AgyAccountEntry* before = first_with_alias(snapshot, alias);
    if ((now == nullptr) != (before == nullptr) || (now && *now != *before))
        return state::translate_filled("agy-cli/{}: binding changed during login; retry", {alias});
    registry.tombstones.erase(own_tombstone(alias));
    std::erase_if(registry.accounts, [&](const AgyAccountEntry& e) { return e.alias == alias; });
    registry.accounts.push_back({alias, email, profile});
    std::ranges::stable_sort(registry.accounts, {}, &AgyAccountEntry::alias);
    return std::nullopt;
}

std::optional<std::string> agy_registry_unbind(AgyRegistry& registry, const AgySlot& slot,
                                               const std::filesystem::path& root)
{
    const AgyAccountEntry* entry = first_with_alias(registry.accounts, slot.alias);
    const auto same_path = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        return std::ranges::equal(a.lexically_normal(), b.lexically_normal());
    };
    if (!entry || entry->email != slot.email || !same_path(root / entry->profile, slot.home))
        return std::string(state::translate_ui_text("the agy-cli binding changed; retry logout"));
    registry.tombstones.insert(own_tombstone(slot.alias));
    std::erase_if(registry.accounts, [&](const AgyAccountEntry& e) { return e.alias == slot.alias; });
    return std::nullopt;
}

std::expected<state::AccountAddress, std::string> agy_registry_commit_login(const state::EnvSource& env,
                                                                            const AgyLoginStep& step)
{
    return agy_registry_transaction(env, [&](AgyRegistry& registry) { return step(registry); });
}

std::expected<void, std::string> agy_registry_commit_logout(const state::EnvSource& env, const AgySlot& slot,
                                                            const std::filesystem::path& root)
{
    return agy_registry_transaction(env, [&](AgyRegistry& registry) -> std::expected<void, std::string> {
        if (std::optional<std::string> refused = agy_registry_unbind(registry, slot, root))
            return std::unexpected(std::move(*refused));
        return {};
    });
}

std::vector<AgySlot> agy_slots_from_accounts(const std::vector<AgyAccountEntry>& accounts, const state::EnvSource& env)
{
    std::vector<AgySlot> slots;
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!root)
        return slots;
    for (const AgyAccountEntry& entry : accounts) {
        const std::filesystem::path home = *root / entry.profile;
        if (!path_crosses_symlink(*root, home))
            slots.push_back({entry.alias, entry.email, home});
    }
    return slots;
}

std::optional<AgySlot> agy_accounts_find(const state::EnvSource& env, const state::AccountAddress& address)
{
    if (!address.alias)
        return std::nullopt;
    const Result<AgyRegistry> registry = agy_accounts_registry_load(env);
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!registry || !root)
        return std::nullopt;
    for (const AgyAccountEntry& entry : registry->accounts) {
        if (entry.alias != *address.alias)
            continue;
        const std::filesystem::path home = *root / entry.profile;
        if (path_crosses_symlink(*root, home))
            return std::nullopt;
        return AgySlot{entry.alias, entry.email, home};
    }
    return std::nullopt;
}

AgySlotEnv agy_slot_environment(const std::filesystem::path& home)
{
    const auto at = [&](std::string_view relative) { return (home / relative).string(); };
    AgySlotEnv env;
    env.set = {{"HOME", home.string()},
               {"USERPROFILE", home.string()},
               {"XDG_CONFIG_HOME", at(".config")},
               {"XDG_DATA_HOME", at(".local/share")},
               {"XDG_STATE_HOME", at(".local/state")},
               {"XDG_CACHE_HOME", at(".cache")},
               {"APPDATA", at("AppData/Roaming")},
               {"LOCALAPPDATA", at("AppData/Local")}};
    env.removed = {"DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"};
    return env;
}

std::string agy_no_slot_message(const state::AccountAddress& address)
{
    const std::string text = state::account_address_text(address);
    return state::translate_filled(
        "there is no agy-cli slot {}: run `quarnel login {}`, or «+ add an account» in /accounts", {text, text});
}

} // namespace quarnel::accounts
