/*
 * Moves stored credentials from the provider `devin` to `windsurf` inside one auth store, then
 * reports the outcome. devin_credentials_migrate picks the entries through entry_moves, derives
 * each new address, stores the credential there, copies its settings and removes the old key last.
 * Results are collected as MoveRecord values while the store changes, and turned into text only
 * after that loop.
 */
#include "accounts/catalog/fetch/devin_migration.h"

#include "state/lang/lang.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::accounts {

namespace {

// The prefix the vendor puts before its session tokens.
constexpr std::string_view DEVIN_SESSION_TOKEN_PREFIX = "devin-session-token$";

struct MoveRecord {
    bool moved = false; // false: refused, the new address is taken
    state::AccountAddress from;
    state::AccountAddress to;
};

// An API key entry qualifies at once. A sign-in qualifies only when its token lacks the Devin
// session shape and both `base` and `id` are empty; an entry with neither kind of credential stays
// where it is.
bool entry_moves(const AuthEntry& entry)
{
    if (entry.api_key())
        return true;
    const OAuthCredential* oauth = entry.oauth();
    return oauth && !devin_session_token_shaped(oauth->access) && oauth->base.empty() && oauth->id.empty();
}

std::optional<state::AccountAddress> windsurf_address(const state::AccountAddress& from)
{
    if (!from.alias)
        return state::AccountAddress{"windsurf", std::nullopt};
    // An alias `work` gives `windsurf/work`. If that text does not parse, the caller skips the
    // entry without a record, so no line is written for it.
    auto parsed = state::account_address_parse("windsurf/" + *from.alias);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

// The credential as it is stored under the new address: a key, or the tokens of a sign-in.
Credential moved_credential(const AuthEntry& entry)
{
    if (const ApiKeyCredential* key = entry.api_key())
        return *key;
    // Dereferencing is valid because entry_moves has already accepted the entry: without an API
    // key it must hold a sign-in.
    const OAuthCredential& oauth = *entry.oauth();
    OAuthCredential copy;
    copy.access = oauth.access;
    copy.refresh = oauth.refresh;
    copy.expires = oauth.expires;
    copy.account = oauth.account;
    return copy;
}

void write_line(const CatalogTextSink& sink, std::string line)
{
    // An empty sink only silences the report; the moves themselves still happen.
    if (!sink)
        return;
    line.push_back('\n');
    (void)sink(line);
}

} // namespace

bool devin_session_token_shaped(std::string_view access)
{
    if (access.starts_with(DEVIN_SESSION_TOKEN_PREFIX))
        access.remove_prefix(DEVIN_SESSION_TOKEN_PREFIX.size());
    return access.size() >= 33 && std::count(access.begin(), access.end(), '.') == 2;
}

bool devin_credentials_migrate(AuthStore& store, const state::AccountAddress& working, const CatalogTextSink& sink)
{
    std::vector<MoveRecord> records;
    std::vector<state::AccountAddress> addresses = auth_find_entries(store, "devin").value_or(std::vector<state::AccountAddress>{});
    for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
        const AuthEntry* found = auth_entry_of(store, *it);
        if (!found || !entry_moves(*found))
            continue;
        // A copy: storing the new entry may move the old one in memory.
        const AuthEntry old = *found;
        const std::optional<state::AccountAddress> to = windsurf_address(*it);
        if (!to)
            continue;
        // Refused when the address is occupied, is the working account, or the store does not take
        // the credential. The `continue` leaves the old entry in place with its settings.
        if (auth_entry_of(store, *to) || *to == working
            || !auth_set_credential(store, *to, moved_credential(old))) {
            records.push_back({false, *it, *to});
            continue;
        }
        for (const std::string& model : old.models)
            auth_note_model(store, *to, model);
        if (!old.base.empty())
            auth_set_base(store, *to, old.base);
        if (old.api_key()) {
            if (old.api == "anthropic" || old.api == "openai")
                auth_set_api_type(store, *to, old.api);
            if (!old.thinking_off.empty())
                auth_set_thinking_off(store, *to, old.thinking_off);
        }
        // Removal comes after the credential and its settings are stored, so a refused move never
        // loses the old entry.
        auth_remove_key(store, old.key);
        records.push_back({true, *it, *to});
    }
    bool working_taken = false;
    for (const MoveRecord& record : records) {
        const std::string from = state::account_address_text(record.from);
        const std::string to = state::account_address_text(record.to);
        if (record.moved) {
            write_line(sink, state::translate_filled("quarnel: the old devin credential {} was moved to {}", {from, to}));
        } else {
            write_line(sink, state::translate_filled("quarnel: the old devin credential stays at {}: {} is taken", {from, to}));
            if (record.to == working)
                working_taken = true;
        }
    }
    return working_taken;
}

} // namespace quarnel::accounts
