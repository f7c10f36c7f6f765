// session/account_tasks.cpp: model removal, AccessKeys, balance lines and the import.
#include "session/account_tasks.h"
#include "text/white_space.h"

#include "state/models/account_address.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/config_import.h"
#include "accounts/credentials/endpoint_names.h"
#include "accounts/credentials/providers.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "accounts/usage/usage_cache.h"

namespace quarnel::session {

namespace {

// Carries out account changes that touch the configuration files and turns each outcome into one
// text to show, or an error holding the text. The tasks that edit auth.json follow one order:
// check the input, load the store under its lock, change it in memory, save it, then ask for the
// note about a damaged file. That note goes on its own line before the answer. The import instead
// finds the other installation's directory, copies what this side lacks, and words the resulting
// counts as a report.
Error failure(std::string text) { return Error::invalid(std::move(text)); }

// A save that set a damaged auth.json aside says so on a line of its own before the answer, as
// the auth commands do, so the person learns where the damaged file went.
std::string with_set_aside_line(const std::optional<std::string>& note, std::string answer)
{
    return note ? *note + "\n" + answer : answer;
}

} // namespace

// Works through two files in turn, auth.json and then models.toml, and the model counts as removed
// if either of them held it. Without a configuration directory both steps are skipped and the
// answer is that the model was not in the list.
Result<std::string> model_remove_task(const state::EnvSource& env, std::string_view account, std::string_view model)
{
    Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return std::unexpected(failure(state::translate_filled("the account \"{}\" cannot be parsed", {account})));
    bool removed = false;
    std::optional<std::string> set_aside;
    // This block limits the lock's lifetime: auth.json is released before the lock for models.toml
    // is requested, so the task never waits for one while holding the other.
    if (std::optional<std::filesystem::path> config = state::config_dir_from_env(env)) {
        Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config->string(), ACCOUNT_TASK_LOCK_WAIT_SECONDS);
        if (!locked)
            return std::unexpected(failure(accounts::not_written_message("auth.json", locked.error())));
        // The store is saved only when something was taken out of it, so a model that is not
        // listed leaves auth.json unwritten.
        if (accounts::auth_forget_model(locked->store, *address, model)) {
            if (Result<void> saved = accounts::auth_save(locked->store); !saved)
                return std::unexpected(failure(accounts::not_written_message("auth.json", saved.error())));
            // Copied out here because the store ends with this block, while the answer is put
            // together after it.
            set_aside = accounts::auth_set_aside_note(locked->store);
            removed = true;
        }
    } // the lock goes with the store here
    if (std::optional<std::filesystem::path> config = state::config_dir_from_env(env)) {
        // Held in a named variable so that the lock lasts through the edit below. The auth.json
        // change is already saved by now: an error from here on does not undo it.
        Result<state::FileLock> lock = accounts::models_catalog_load(*config, ACCOUNT_TASK_LOCK_WAIT_SECONDS);
        if (!lock)
            return std::unexpected(failure(accounts::not_written_message("models.toml", lock.error())));
        Result<bool> edited = accounts::models_catalog_remove_model(*config, account, model);
        if (!edited)
            return std::unexpected(failure(accounts::not_written_message("models.toml", edited.error())));
        // A false result is no failure, only a model this file did not list; it must not clear
        // what the auth.json step found.
        removed = removed || *edited;
    }
    if (removed)
        return with_set_aside_line(
            set_aside, state::translate_filled("the model \"{}\" was removed from the list of account {}", {model, account}));
    return state::translate_filled("the model \"{}\" was not in the list of account {} to begin with", {model, account});
}

// Stores, replaces or forgets the pair, depending on which fields are filled. All checks that need
// no file come before the lock is taken, so wrong input is answered without waiting for it.
Result<std::string> access_key_task(const state::EnvSource& env, std::string_view account, std::string_view id,
                                    std::string_view secret)
{
    Result<accounts::ProviderMatch> provider = accounts::find_provider_by_name(account);
    if (!provider)
        return std::unexpected(provider.error());
    // Compares the name of the provider row that was found, not the account text as typed.
    if (provider->row->name != "alibaba" && provider->row->name != "alibaba-plan")
        return std::unexpected(failure(state::translate_filled("{} has no cloud AccessKey", {provider->row->name})));
    // Trimming comes before the emptiness checks, so a field holding only spaces counts as empty.
    const std::string_view key_id = text::trim_ascii_white_space(id);
    const std::string_view key_secret = text::trim_ascii_white_space(secret);
    // True when exactly one half is filled in. Both empty passes and means forget; both filled
    // passes and means store.
    if (key_id.empty() != key_secret.empty())
        return std::unexpected(
            failure(std::string(state::translate_ui_text("an AccessKey is a pair: both the ID and the secret"))));
    const bool forget = key_id.empty();
    const std::optional<std::filesystem::path> config = state::config_dir_from_env(env);
    if (!config)
        return std::unexpected(
            failure(std::string(state::translate_ui_text("no home directory found: nowhere to write the AccessKey"))));
    // The lock stays with this store until the function returns, so the change and the save happen
    // under the same lock.
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config->string(), ACCOUNT_TASK_LOCK_WAIT_SECONDS);
    if (!locked)
        return std::unexpected(failure(locked.error().message()));
    // Left empty when forgetting, which is how the store is told to drop the pair. The trimmed
    // values are views, so they are copied into strings here.
    std::optional<accounts::AccessKeyPair> pair;
    if (!forget)
        pair = accounts::AccessKeyPair{std::string(key_id), std::string(key_secret)};
    // A false result ends the task before the save, so auth.json is not written for an account it
    // does not hold.
    if (!accounts::auth_set_access_key(locked->store, provider->address, std::move(pair)))
        return std::unexpected(failure(state::translate_filled("no account {} in auth.json", {account})));
    if (Result<void> saved = accounts::auth_save(locked->store); !saved)
        return std::unexpected(failure(state::translate_filled("AccessKey not written down: {}", {saved.error().message()})));
    const std::optional<std::string> set_aside = accounts::auth_set_aside_note(locked->store);
    if (forget)
        return with_set_aside_line(set_aside, state::translate_filled("AccessKey of {} forgotten", {account}));
    // The answer repeats the key's ID so the person can check which one was kept; the secret is
    // left out of it.
    return with_set_aside_line(
        set_aside,
        state::translate_filled("AccessKey kept with {} → {}; «Check the balance» asks with it", {account, key_id}));
}

// Counts of zero are skipped, and the nothing-to-take line appears only when all three are zero.
// Accounts without tokens are appended in either case: for accounts a and b the text ends in ";
// sign in here, tokens are not copied: a, b".
std::string import_report_text(std::string_view label, const ImportReport& report)
{
    struct Part {
        uint64_t count;
        std::string_view noun;
    };
    const Part parts[] = {{report.accounts, "account"}, {report.catalogs, "catalog"}, {report.settings, "setting"}};
    std::string joined;
    for (const Part& part : parts) {
        if (part.count == 0)
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += state::format_count_noun(part.count, part.noun);
    }
    std::string text = joined.empty() ? state::fill_placeholders("from {}: nothing to take, this side has it all", {label})
                                      : state::fill_placeholders("from {}: {}", {label, joined});
    if (!report.tokenless.empty()) {
        text += "; sign in here, tokens are not copied: ";
        for (size_t i = 0; i < report.tokenless.size(); ++i)
            text += (i ? ", " : "") + report.tokenless[i];
    }
    return with_set_aside_line(report.set_aside, std::move(text));
}

ImportDirection other_installation_direction()
{
    return accounts::running_inside_wsl() ? ImportDirection::FromWindows : ImportDirection::FromWsl;
}

// A directory given by the caller is returned as it is, without a look at the disk; the direction
// matters only when there is none.
Result<std::filesystem::path> auth_import_source(const std::optional<std::filesystem::path>& dir,
                                                 ImportDirection direction)
{
    if (dir)
        return *dir;
    Result<std::filesystem::path> found = accounts::auth_import(
        std::string(direction == ImportDirection::FromWsl ? "wsl" : "windows"), accounts::running_inside_wsl());
    if (!found)
        return std::unexpected(failure(found.error().message()));
    return found;
}

// Reduces the lists the import returns to their sizes, keeping names only for the accounts whose
// sign-in tokens were skipped. An error from the import goes to the caller unchanged.
Result<ImportReport> config_import_missing(const std::filesystem::path& source, const std::filesystem::path& target,
                                           bool dry_run)
{
    const accounts::ImportReport taken = QUARNEL_TRY(accounts::config_import(source, target, dry_run));
    return ImportReport{taken.accounts.size(), taken.catalogs.size(),
                        taken.settings_notes.size(), taken.oauth_skipped, taken.set_aside_note};
}

Result<std::string> config_import_task(const state::EnvSource& env, ImportDirection direction)
{
    // This side's directory is settled first, so a missing one is reported before any search for
    // the other installation.
    const std::optional<std::filesystem::path> here = state::config_dir_from_env(env);
    if (!here)
        return std::unexpected(failure("nowhere to keep the accounts: set HOME or XDG_CONFIG_HOME"));
    const std::filesystem::path there = QUARNEL_TRY(auth_import_source(std::nullopt, direction));
    // The last argument turns the dry run off, so this call really copies.
    const ImportReport report = QUARNEL_TRY(config_import_missing(there, *here, false));
    return import_report_text(direction == ImportDirection::FromWsl ? "WSL" : "Windows", report);
}

} // namespace quarnel::session
