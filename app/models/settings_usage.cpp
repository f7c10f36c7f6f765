/*
 * Gathers what the accounts window shows about each account: usage gauges, pauses, models an
 * account cannot serve, sign-in state and balance text. The two refresh functions read the limit
 * registry and the model lists and leave their results in state.accounts_window, where the look-up
 * functions find them. settings_usage_status_refresh also stamps usage_at, the time against which
 * settings_member_checks_refresh judges pauses, so it has to run first for those to be current.
 * Sign-in state and balance text are not stored there but read straight from the app state on each
 * call.
 */
#include "app/models/settings_usage.h"

#include <algorithm>
#include <filesystem>

#include "accounts/usage/active_account.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"

namespace quarnel::app {

// Since the lock is released between the calls, the limit, the used share and the entry's windows
// can come from slightly different moments. An account without a registry entry gets the gauge's
// default values.
render::AccountUsageGauge account_usage_status(std::string_view account, uint64_t now)
{
    render::AccountUsageGauge status;
    // Each call takes the registry's lock for its own look-up only: a turn recording a limit
    // never waits on the window.
    const std::optional<accounts::LimitEntry> entry = accounts::limit_registry_entry(account);
    if (!entry)
        return status;
    if (const std::optional<accounts::OpenLimit> limit = accounts::limit_registry_model_limited(account, "", now))
        status.limited_until = limit->until;
    if (const std::optional<uint16_t> used = accounts::limit_registry_account_status(account, "", now))
        status.used = *used;
    status.needs_sign_in = accounts::limit_registry_account_state(account) == accounts::ACCOUNT_SIGNED_OUT;
    // Keeps the earliest reset still ahead, 0 meaning none found yet: with now at 1000 and resets
    // at 900, 5000 and 3000, the result is 3000.
    for (const accounts::UsageWindow& window : entry->usage_windows)
        if (window.has_reset && window.reset_at > now && (status.resets_at == 0 || window.reset_at < status.resets_at))
            status.resets_at = window.reset_at;
    // The later of the two times at which usage or rate readings were recorded; an entry without a
    // rate counts as 0 there.
    status.fetched_at = std::max(entry->usage_time, entry->rate ? entry->rate->recorded : 0);
    return status;
}

// True when no field carries a reading. settings_usage_status_refresh uses it to decide whether to
// try the provider's name instead.
bool account_usage_empty(const render::AccountUsageGauge& status)
{
    return status.limited_until == 0 && status.resets_at == 0 && status.fetched_at == 0 &&
           status.used == render::AccountUsageGauge::USED_NOT_ASKED && !status.needs_sign_in;
}

// Lists each account named by a composite's source once, in order of first appearance. Sources
// that name no account are skipped.
std::vector<std::string> settings_known_account_names(const AppState& state)
{
    std::vector<std::string> names;
    for (const accounts::CompositeAccount& composite : state.models->composites)
        for (const accounts::CompositeSource& source : composite.sources)
            if (!source.account.empty() && std::find(names.begin(), names.end(), source.account) == names.end())
                names.push_back(source.account);
    return names;
}

void settings_usage_status_refresh(AppState& state, uint64_t now)
{
    SettingsWindow& window = state.accounts_window;
    window.usage_at = now;
    window.usage_names = settings_known_account_names(state);
    window.usage_statuses.clear();
    // The statuses are one flat list: first one per usage name, then one per credential row. With
    // 2 names and 3 rows, row 0 has its status at index 2, so both loops must push exactly one
    // status per item.
    for (const std::string& name : window.usage_names)
        window.usage_statuses.push_back(account_usage_status(name, now));
    for (const accounts::CredentialSource& account : state.models->credential_rows) {
        render::AccountUsageGauge status = account_usage_status(account.address, now);
        // The environment's key that the session pays with under the provider's bare name: the
        // session's readings are kept under that name.
        const std::string_view provider = accounts::account_provider_part(account.address);
        // The size test allows only the provider followed directly by "/env", four characters; an
        // address with anything more in between keeps its empty status.
        if (account_usage_empty(status) && account.selected && account.outside &&
            account.address.size() == provider.size() + 4 && account.address.ends_with("/env"))
            status = account_usage_status(provider, now);
        window.usage_statuses.push_back(status);
    }
}

// The row addresses are rebuilt from the current credential_rows, while the names are those saved
// by the last refresh. After credential_rows changes, a refresh is needed before this, or the
// statuses no longer line up with the rows.
render::AccountUsageGauge settings_usage_status_lookup(const AppState& state, std::string_view account)
{
    std::vector<std::string> rows;
    rows.reserve(state.models->credential_rows.size());
    for (const accounts::CredentialSource& source : state.models->credential_rows)
        rows.push_back(source.address);
    const SettingsWindow& window = state.accounts_window;
    return render::account_usage_lookup(window.usage_names, rows, window.usage_statuses, account);
}

void settings_member_checks_refresh(AppState& state, const std::vector<SettingsRow>& rows)
{
    SettingsWindow& window = state.accounts_window;
    window.member_checks.clear();
    const std::vector<std::string> known = settings_machine_accounts(state);
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    std::optional<std::filesystem::path> config_dir;
    if (const std::optional<std::string> text = accounts::config_dir_get())
        config_dir = std::filesystem::path(*text);
    accounts::CatalogSlot catalog;
    window.members_unserved.clear();
    for (size_t c = 0; c < composites.size(); ++c)
        for (size_t s = 0; s < composites[c].sources.size(); ++s) {
            const accounts::CompositeSource& source = composites[c].sources[s];
            // The source's own accounts, else the known ones of its provider, else its own text.
            std::vector<std::string> candidates = accounts::source_account_list(source, known);
            if (candidates.empty() && !source.account.empty())
                candidates.push_back(source.account);
            // The test for an empty list matters because none_of is true for one: a source with no
            // candidate at all would otherwise be reported as unserved. One account able to serve
            // the model is enough to keep a source off the list.
            if (!candidates.empty() && std::ranges::none_of(candidates, [&](const std::string& account) {
                    return accounts::model_usable_on_backend(config_dir, catalog, account, source.model);
                }))
                window.members_unserved.push_back(uint64_t(c) << 32 | s);
        }
    for (const SettingsRow& row : rows) {
        if (row.kind != SettingsRowKind::CompositeMemberAccount)
            continue;
        const MemberAccountRef ref = member_account_of(row.sub);
        // A row can refer to a composite, source or account that is no longer there; it then gets
        // no check, and settings_member_check returns null for it. The account index counts in the
        // list from settings_machine_accounts, so the rows must be built on that same order.
        if (ref.composite >= composites.size() || ref.source >= composites[ref.composite].sources.size() ||
            ref.account >= known.size())
            continue;
        const std::string& model = composites[ref.composite].sources[ref.source].model;
        const std::string& account = known[ref.account];
        MemberAccountCheck check;
        check.sub = row.sub;
        check.no_model = !accounts::model_usable_on_backend(config_dir, catalog, account, model);
        const auto [kind, until] = accounts::limit_registry_window_kind(account, model, window.usage_at);
        // Without a pause kind, the check keeps its default pause fields.
        if (kind) {
            check.pause_kind = uint8_t(*kind);
            check.pause_until = until;
        }
        window.member_checks.push_back(check);
    }
}

// The pointer goes into member_checks and is invalid after the next
// settings_member_checks_refresh, which clears that list.
const MemberAccountCheck* settings_member_check(const AppState& state, uint64_t sub)
{
    for (const MemberAccountCheck& check : state.accounts_window.member_checks)
        if (check.sub == sub)
            return &check;
    return nullptr;
}

AccountSignIn account_sign_in_state(const AppState& state, const accounts::CredentialSource& account)
{
    const std::vector<std::string>& session = state.errands->signed_out;
    const bool this_session = std::find(session.begin(), session.end(), account.address) != session.end();
    // A sign-out noted during this session counts for subscriptions only; other accounts go by
    // their own flag alone.
    if (account.subscription)
        return account.signed_out || this_session ? AccountSignIn::SignedOut : AccountSignIn::Usable;
    return account.signed_out ? AccountSignIn::NeedsSignIn : AccountSignIn::Usable;
}

std::optional<std::string_view> account_status_text(const AppState& state, std::string_view account)
{
    // An entry with empty text is passed over, so a later one for the same account can still
    // answer. The returned view points into the balance list and lasts only while that entry is
    // unchanged.
    for (const AccountBalance& balance : state.errands->balances)
        if (balance.account == account && !balance.text.empty())
            return std::string_view(balance.text);
    return std::nullopt;
}

} // namespace quarnel::app
