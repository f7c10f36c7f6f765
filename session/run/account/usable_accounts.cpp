// session/run/account/usable_accounts.cpp: the usable accounts and the accounts-and-pools text.
#include "session/run/account/usable_accounts.h"

#include <filesystem>
#include <mutex>

#include "accounts/agy/accounts.h"
#include "accounts/claude/home.h"
#include "accounts/claude/slot_registry.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/providers.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/pools_write.h"
#include "platform/file.h"
#include "session/run/account/outside_homes.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "text/ascii.h"

namespace quarnel::session {
namespace {

using UsableAddresses = std::vector<std::string>;

// pools.toml is a small hand-edited file; anything larger is not read.
constexpr size_t USABLE_POOLS_FILE_MAX_BYTES = 1048576;

std::string usable_with_alias(std::string_view provider, std::string_view alias)
{
    return std::string(provider) + "/" + std::string(alias);
}

void usable_add_claude_code(UsableAddresses& out, const state::EnvSource& env)
{
    const std::optional<std::string> home_email = accounts::claude_default_home_email(env);
    if (home_email || state::env_is_set(env, "CLAUDE_CODE_OAUTH_TOKEN"))
        out.emplace_back("claude-code");
    // A slot registry that cannot be read adds no address.
    Result<std::vector<accounts::ClaudeSlot>> slots = accounts::claude_slots_list(env);
    if (!slots)
        return;
    for (const accounts::ClaudeSlot& slot : *slots) {
        if (!accounts::claude_credentials_read(slot))
            continue;
        if (home_email && slot.email == *home_email)
            continue;
        out.push_back(usable_with_alias("claude-code", slot.alias ? *slot.alias : std::to_string(slot.number)));
    }
}

void usable_add_codex(UsableAddresses& out, const state::EnvSource& env)
{
    Result<CodexHomeListing> home = codex_home_listing(env);
    if (!home)
        return;
    if (home->active_profile_loads)
        out.emplace_back("codex");
    for (const CodexProfileRow& profile : home->profiles)
        if (profile.loads && !profile.set_aside)
            out.push_back(usable_with_alias("codex", profile.name ? *profile.name : std::to_string(profile.number)));
    for (const CodexRegistryRow& account : home->registry)
        if (!account.set_aside)
            out.push_back(usable_with_alias("codex", account.alias ? *account.alias : "slot" + std::to_string(account.slot)));
}

void usable_add_agy(UsableAddresses& out, const state::EnvSource& env)
{
    if (!accounts::agy_find_executable(env))
        return;
    Result<AgyListing> agy = agy_listing(env);
    if (!agy)
        return;
    if (agy->default_usable)
        out.emplace_back("agy-cli");
    for (const AgySlotRow& slot : agy->slots) {
        if (!slot.has_token)
            continue;
        if (agy->default_name && !differs_ignoring_ascii_case(slot.name, *agy->default_name))
            continue;
        out.push_back(usable_with_alias("agy-cli", slot.name));
    }
}

// Delegate back ends keep a key as their only credential, so a key entry counts as usable.
bool usable_key_entry(std::string_view provider)
{
    return provider == "cursor" || provider == "devin" || provider == "windsurf";
}

void usable_add_general(UsableAddresses& out, const accounts::ProviderSpec& row, const accounts::AuthStore* store,
                        const state::EnvSource& env, AccountListScope scope)
{
    bool from_store = false;
    if (store != nullptr) {
        Result<std::vector<state::AccountAddress>> found = accounts::auth_find_entries(*store, row.name);
        for (const state::AccountAddress& account : found ? *found : std::vector<state::AccountAddress>{}) {
            from_store = true;
            const accounts::AuthEntry* entry = accounts::auth_entry_of(*store, account);
            const bool listed = scope == AccountListScope::All || (entry != nullptr && entry->oauth() != nullptr) ||
                                (entry != nullptr && usable_key_entry(row.name));
            if (listed)
                out.push_back(state::account_address_text(account));
        }
    }
    if (from_store)
        return;
    if (row.name == "devin" || row.name == "windsurf") {
        if (accounts::env_value_non_blank(env, "DEVIN_API_KEY"))
            out.emplace_back(row.name);
        return;
    }
    if (row.name == "muse") {
        if (accounts::muse_auth_load(env))
            out.emplace_back("muse");
        return;
    }
    if (scope != AccountListScope::All)
        return;
    for (std::string_view name : row.key_vars) {
        if (!name.empty() && accounts::env_value_non_blank(env, name)) {
            out.push_back(usable_with_alias(row.name, "env"));
            return;
        }
    }
}

uint64_t usable_now_seconds()
{
    const int64_t ns = platform::wall_clock_ns();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns / 1000000000);
}

// Cooldowns only narrow the choice of a pool member: a reader that cannot load them leaves the
// registry as it was and the listing goes on.
void usable_cooldowns_load(const state::EnvSource& env)
{
    if (std::optional<std::filesystem::path> data = state::data_dir_from_env(env))
        (void)accounts::pool_cooldowns_load(data->string(), usable_now_seconds());
}

std::string usable_joined_lines(const UsableAddresses& addresses)
{
    std::string text;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i != 0)
            text += '\n';
        text += addresses[i];
    }
    return text;
}

} // namespace

bool differs_ignoring_ascii_case(std::string_view a, std::string_view b) { return !text::ascii_equal_nocase(a, b); }

std::vector<std::string> usable_account_addresses(const state::EnvSource& env, AccountListScope scope)
{
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    UsableAddresses out;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (row.name == "claude-code")
            usable_add_claude_code(out, env);
        else if (row.name == "codex")
            usable_add_codex(out, env);
        else if (row.name == "agy-cli")
            usable_add_agy(out, env);
        else
            usable_add_general(out, row, store ? &*store : nullptr, env, scope);
    }
    return out;
}

Result<std::string> accounts_and_pools_text(const state::EnvSource& env)
{
    std::string text = usable_joined_lines(usable_account_addresses(env, AccountListScope::Usable));
    if (std::optional<std::filesystem::path> config = state::config_dir_from_env(env)) {
        accounts::config_dir_set(config->string());
        Result<std::string> file = state::read_text_file((*config / "pools.toml").string(), USABLE_POOLS_FILE_MAX_BYTES);
        if (!file && file.error().kind() != ErrorKind::NotFound)
            return std::unexpected(file.error());
        const std::string pools_text = file ? *file : std::string();
        // An empty file holds no pool: nothing to parse or show.
        if (!pools_text.empty()) {
            const accounts::PoolsFile pools = accounts::pools_parse(pools_text);
            // The UI splits the answer at the separator: the account lines, then pools.toml.
            if (!pools.messages.empty())
                text.append(POOLS_TEXT_SEPARATOR).append(pools_text); // as written, problems and all
            else if (!pools.composites.empty())
                text.append(POOLS_TEXT_SEPARATOR).append(accounts::pools_render(pools.composites, pools.roles));
        }
    }
    usable_cooldowns_load(env);
    return text;
}

} // namespace quarnel::session
