// app/models/settings_card.cpp: the card lines of the selected row.
#include "app/models/settings_card.h"

#include <algorithm>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "render/value_formats.h"
#include "app/errand_state.h"
#include "app/models/model_groups.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_usage.h"
#include "app/models/settings_window.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"

namespace quarnel::app {

// Turns the selected row of the settings window into the lines of the card beside it, and answers
// smaller questions about that row and those lines. settings_card_lines tries the row kinds in a
// fixed order, and the first kind that claims the row fills the vector through the card_push
// helpers. Some fields are pushed with empty text, and their value is worked out from the account
// by card_field_value. Row numbers and packed indices are checked against the current lists before
// use. Account pointers handed out point into state.models->credential_rows, so they hold only
// while that vector is unchanged.
std::optional<uint8_t> settings_selected_preference(const AppState& state)
{
    const std::optional<SettingsRow> row = settings_selected_row(state);
    if (!row || row->kind != SettingsRowKind::Preference || row->sub >= PREFERENCE_COUNT)
        return std::nullopt;
    return uint8_t(row->sub);
}

// The two sections number accounts differently. In Accounts the row's sub is an index into
// credential_rows itself; in Composites it packs several indices, and the account is reached
// through its name. The result is borrowed from credential_rows, and null means the row has no
// account entry.
const accounts::CredentialSource* settings_selected_account_entry(const AppState& state)
{
    const uint8_t section = state.accounts_window.section;
    if (section != SETTINGS_ACCOUNTS && section != SETTINGS_COMPOSITES)
        return nullptr;
    const std::optional<SettingsRow> selected = settings_selected_row(state);
    if (!selected)
        return nullptr;
    const SettingsRow row = *selected;
    const std::vector<accounts::CredentialSource>& accounts = state.models->credential_rows;
    if (section == SETTINGS_ACCOUNTS)
        return row.kind == SettingsRowKind::AccountEntry && row.sub < accounts.size() ? &accounts[row.sub] : nullptr;
    if (row.kind != SettingsRowKind::CompositeMemberAccount)
        return nullptr;
    // The packed account number counts in settings_machine_accounts, not in credential_rows, so it
    // is turned into a name first and the entry is then found by address. Using the number
    // directly on credential_rows could pick another account.
    const std::vector<std::string> known = settings_machine_accounts(state);
    const size_t account = member_account_of(row.sub).account;
    if (account >= known.size())
        return nullptr;
    for (const accounts::CredentialSource& entry : accounts)
        if (entry.address == known[account])
            return &entry;
    // A name can be known to the machine without an entry here. composite_card_lines allows for
    // that: it leaves out the lines that act on the entry but still shows the usage.
    return nullptr;
}

// Decides between the two model cards in settings_card_lines: a model or group row gets
// card_push_listed_model while models_listing_mode holds, and otherwise falls to
// card_push_found_model if it has a record.
bool settings_row_is_listed_model(const AppState& state)
{
    if (state.accounts_window.section != SETTINGS_MODELS || !models_listing_mode(state))
        return false;
    const std::optional<SettingsRow> row = settings_selected_row(state);
    return row && (row->kind == SettingsRowKind::Model || row->kind == SettingsRowKind::ModelGroup);
}

const accounts::CredentialSource* settings_row_account(const AppState& state)
{
    if (const accounts::CredentialSource* entry = settings_selected_account_entry(state))
        return entry;
    // A model's row names its account in the Models section, listing or searching, and so does a
    // role's row held by a model in the Roles section.
    const AccountsModelRow* record = settings_card_model(state);
    if (!record)
        return nullptr;
    const std::vector<accounts::CredentialSource>& rows = state.models->credential_rows;
    // The exact address is looked for through the whole list before the environment key is tried,
    // so an account stored under the bare name wins wherever it stands. With only "openai/env"
    // present, a record of account "openai" finds that entry in the second loop; a name that
    // already has a slash gets no second try.
    for (const accounts::CredentialSource& entry : rows)
        if (entry.address == record->account)
            return &entry;
    // A provider's bare name with nothing of its own under it is the environment's key.
    if (record->account.find('/') == std::string::npos)
        for (const accounts::CredentialSource& entry : rows)
            if (entry.address == record->account + "/env")
                return &entry;
    return nullptr;
}

// An absent endpoint and an empty one both count as no address. A true answer also means the
// optional is filled, which card_field_value relies on when it dereferences endpoint.
bool card_account_has_address(const accounts::CredentialSource& account)
{
    return account.endpoint && !account.endpoint->empty();
}

bool account_key_from_environment(const accounts::CredentialSource& account)
{
    return account.address.ends_with("/env");
}

// The subscription argument is narrower than the account's own flag: callers pass true only when
// the catalog cannot be refreshed either. So a plain API account at PROVIDER/env still gets true
// here, while an agy-cli account is judged by its address alone.
bool card_account_can_sign_out(const accounts::CredentialSource& account, bool subscription)
{
    if (accounts::account_provider_part(account.address) == "agy-cli")
        return !account_key_from_environment(account);
    return !subscription || !account_key_from_environment(account);
}

std::optional<std::string> card_account_usage_text(const AppState& state, std::string_view account)
{
    // The first snapshot with this account's name decides. If it holds neither money nor spending
    // the answer is none, and later snapshots of the same name are not looked at.
    for (const accounts::UsageSnapshot& reading : state.errands->usage.snapshots) {
        if (reading.account != account)
            continue;
        std::string text = reading.money;
        // The dot goes in only between two texts: "$12.30 left" and "$4 spent" give "$12.30 left ·
        // $4 spent", while a reading with spending alone gives just "$4 spent".
        if (!reading.spent.empty())
            text += (text.empty() ? "" : " \u00B7 ") + reading.spent;
        return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
    }
    return std::nullopt;
}

std::optional<size_t> settings_row_composite(const AppState& state, const SettingsRow& row)
{
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    // The size serves as the mark for no composite, so each branch only has to set c and the one
    // range check at the end covers stale rows and failed lookups alike.
    uint64_t c = composites.size();
    switch (row.kind) {
    case SettingsRowKind::Composite: {
        // The Models list names the composite: the same composite by its name.
        const std::vector<std::string>& names = state.accounts_panel.composites;
        if (state.accounts_window.section != SETTINGS_MODELS || row.sub >= names.size())
            return std::nullopt;
        // The row number counts in accounts_panel.composites, which is a separate list from
        // models->composites, so the name is the link between them. When no composite has that
        // name, find_if gives the end, c becomes the size, and the result is none.
        const auto found = std::find_if(composites.begin(), composites.end(), [&](const accounts::CompositeAccount& composite) {
            return composite.name == names[row.sub];
        });
        c = uint64_t(found - composites.begin());
        break;
    }
    case SettingsRowKind::CompositeEntry: c = row.sub; break;
    case SettingsRowKind::CompositeSource:
    case SettingsRowKind::CompositeOffer:
    // The composite's index sits in the upper 32 bits of sub. For a source row with sub
    // 0x200000001 this gives composite 2, and composite_card_lines reads source 1 from the lower
    // half.
    case SettingsRowKind::CompositeMemberAccount: c = row.sub >> 32; break;
    default: return std::nullopt;
    }
    return c < composites.size() ? std::optional<size_t>(c) : std::nullopt;
}

// The names are literals that are not translated here, so the returned view stays valid for the
// whole run. There is no default case, which lets a compiler with enum warnings point out a field
// added without a name.
std::string_view card_field_name(CardField field)
{
    switch (field) {
    case CardField::Source: return "source";
    case CardField::Address: return "address";
    case CardField::Cloud: return "cloud";
    case CardField::Pays: return "pays";
    case CardField::Limits: return "limits";
    case CardField::Asked: return "asked";
    case CardField::Usage: return "usage";
    case CardField::Status: return "status";
    case CardField::Catalog: return "catalog";
    case CardField::Model: return "model";
    case CardField::Window: return "window";
    }
    return {};
}

// Must agree with the code that pushes the fields and with card_field_value: the kinds listed here
// are pushed with their text, and card_field_value returns an empty string for them. A new field
// has to be settled in all three places.
bool card_field_carries_text(CardField field)
{
    switch (field) {
    case CardField::Limits:
    case CardField::Asked:
    case CardField::Usage:
    case CardField::Status:
    case CardField::Catalog:
    case CardField::Model:
    case CardField::Window: return true;
    default: return false;
    }
}

const ModelListState* card_account_list_state(const AppState& state, std::string_view account)
{
    const std::vector<ModelListState>& lists = state.models->list_states;
    const auto named = [&](std::string_view name) -> const ModelListState* {
        for (const ModelListState& list : lists)
            if (list.account == name)
                return &list;
        return nullptr;
    };
    // A list stored under the account's full name comes first. Only then does "openai/env" fall
    // back to the list named "openai".
    if (const ModelListState* own = named(account))
        return own;
    // An environment key's list goes by its provider's bare name, unless an account of that very
    // name stands on the machine.
    if (!account.ends_with("/env"))
        return nullptr;
    // The 4 is the length of "/env", which the test above has just proved to be the ending, so the
    // subtraction cannot wrap.
    const std::string_view bare = account.substr(0, account.size() - 4);
    for (const accounts::CredentialSource& entry : state.models->credential_rows)
        if (entry.address == bare)
            return nullptr;
    return named(bare);
}

std::string card_account_host_text(const accounts::CredentialSource& account)
{
    // A missing endpoint is compared as an empty address. It gives the label of a choice listed
    // with an empty address if there is one, and otherwise an empty text.
    const std::string base = account.endpoint.value_or(std::string());
    for (const auto& [label, address] : account.hosts)
        if (address == base)
            return label;
    return base;
}

// The label names the move from where the history is now to the other place. Only 1 reads as
// cloud; every other value gets the local wording, and card_push_account_settings pushes no
// History line for 2.
std::string_view card_history_label(uint8_t store)
{
    return state::translate_ui_text(store == 1 ? "History: cloud \u2192 local" : "History: local \u2192 cloud");
}

std::string card_field_value(const accounts::CredentialSource& account, CardField field)
{
    switch (field) {
    case CardField::Source: return account.label;
    case CardField::Address:
        if (card_account_has_address(account))
            return *account.endpoint;
        return std::string(state::translate_ui_text("the provider's own"));
    case CardField::Cloud:
        // The hint has three states: absent means the account card pushes no Cloud line at all,
        // present but empty gives the "none" text below, and anything else is shown as it is.
        if (account.access_key_hint && !account.access_key_hint->empty())
            return *account.access_key_hint;
        return std::string(state::translate_ui_text("none \u2014 the balance and the bill need one"));
    case CardField::Pays: return std::string(state::translate_ui_text("for this session"));
    default: return {}; // the line carries its own text
    }
    return {};
}

void card_push_usage_lines(std::vector<CardLine>& lines, std::string_view account, uint64_t now, bool force)
{
    // One look into the registry: its entry copied out, the lock held for that alone.
    const std::optional<accounts::LimitEntry> entry = accounts::limit_registry_entry(account);
    size_t shown = 0;
    if (entry)
        for (size_t i = 0; i < entry->usage_windows.size() && shown < 255; ++i) {
            const accounts::UsageWindow& window = entry->usage_windows[i];
            // Bit i of usage_marks says that window i is an estimate: marks of binary 10 mark
            // window 1 alone. The i < 64 test has to come first, because a shift by 64 or more is
            // undefined; later windows simply count as not estimated.
            const bool estimated = i < 64 && (entry->usage_marks >> i & 1) != 0;
            // An estimate whose window has reset says nothing any more.
            if (estimated && window.has_reset && window.reset_at <= now)
                continue;
            // Utilization is in tenths of a percent, and the bar has five cells of 20 percent,
            // rounded up. So 400 gives (400 + 199) / 200 = 2 cells, 1 already lights one cell, and
            // 0 lights none. The cap at 1000 keeps the count at five or fewer.
            const uint32_t share = std::min<uint32_t>(window.utilization, 1000);
            const uint32_t filled = (share + 199) / 200;
            std::string text = window.label + " ";
            for (uint32_t cell = 0; cell < 5; ++cell)
                text += cell < filled ? "\u2501" : "\u2500";
            text += estimated ? " ~" : " ";
            // The printed figure uses the uncapped value with the last digit dropped: 405 shows
            // 40%, and 1250 shows 125% beside a full bar.
            text += std::to_string(window.utilization / 10) + "%";
            // The times are unsigned, so the subtraction is made only while the reset lies ahead.
            // A measured window whose reset has passed still gets its line, just without the
            // countdown.
            if (window.has_reset && window.reset_at > now) {
                text += " \u00B7 \u21BA ";
                (void)render::duration_short_text(text, window.reset_at - now, UINT64_MAX);
            }
            lines.push_back({CardLineKind::Field, uint8_t(CardField::Limits), std::move(text)});
            ++shown;
        }
    const uint64_t asked = entry ? entry->usage_time : 0;
    // An account with nothing to show and no recorded asking gets no lines at all unless forced.
    // The account facts pass false; a composite's member account passes true and so shows "never".
    if (!force && shown == 0 && asked == 0)
        return;
    std::string text;
    if (asked != 0) {
        (void)render::duration_short_text(text, asked < now ? now - asked : 0, UINT64_MAX);
        text += state::translate_ui_text(" ago");
    } else {
        text = state::translate_ui_text("never");
    }
    lines.push_back({CardLineKind::Field, uint8_t(CardField::Asked), std::move(text)});
}

namespace {

// "Sign in" for an account with a sign-in of its own or one that needs a new one; its sub-id 1
// when it needs one ("Sign in"), 0 for a sign-in that stands ("Sign in again").
void card_push_sign_in(const AppState& state, const accounts::CredentialSource& account, std::vector<CardLine>& lines)
{
    const bool needs = account_sign_in_state(state, account) != AccountSignIn::Usable;
    // An API account whose sign-in state is usable gets no line; a usable subscription still does,
    // with sub 0, so the person can sign in again.
    if (needs || account.subscription)
        lines.push_back({CardLineKind::SignIn, uint8_t(needs ? 1 : 0), {}});
}

void card_push_usage_field(const AppState& state, std::string_view account, std::vector<CardLine>& lines)
{
    if (std::optional<std::string> usage = card_account_usage_text(state, account))
        lines.push_back({CardLineKind::Field, uint8_t(CardField::Usage), std::move(*usage)});
}

// The account's facts: where its key comes from, its address, its cloud key, that it pays, its
// usage windows and its usage reading.
void card_push_account_fields(const AppState& state, const accounts::CredentialSource& account,
                              std::vector<CardLine>& lines)
{
    // Source, Address, Cloud and Pays are pushed without text, because card_field_value works
    // their values out from the account. The kind in sub is what tells them apart.
    lines.push_back({CardLineKind::Field, uint8_t(CardField::Source), {}});
    if (card_account_has_address(account))
        lines.push_back({CardLineKind::Field, uint8_t(CardField::Address), {}});
    if (account.access_key_hint)
        lines.push_back({CardLineKind::Field, uint8_t(CardField::Cloud), {}});
    if (account.selected)
        lines.push_back({CardLineKind::Field, uint8_t(CardField::Pays), {}});
    // What the load of its model list said; an account without a list (a web service's key) has
    // no catalog to speak of.
    if (const ModelListState* list = card_account_list_state(state, account.address)) {
        // The status line appears only when the load left a note, but the catalog line follows for
        // every list that was found, even if its text is empty.
        if (!list->note.empty())
            lines.push_back({CardLineKind::Field, uint8_t(CardField::Status), list->note});
        lines.push_back({CardLineKind::Field, uint8_t(CardField::Catalog), list->text});
    }
    // The time is the window's stored usage_at and not a clock read here, so countdowns and ages
    // on the card advance only when that value does.
    card_push_usage_lines(lines, account.address, state.accounts_window.usage_at, false);
    card_push_usage_field(state, account.address, lines);
}

// The model field of an account's own card: the first model the window lists for it.
void card_push_account_model(const AppState& state, const accounts::CredentialSource& account,
                             std::vector<CardLine>& lines)
{
    // Model records carry the name their list goes by. For "openai/env" served by the list
    // "openai" the search must use "openai", as no record would match the full address; without a
    // list the address itself is used.
    const ModelListState* list = card_account_list_state(state, account.address);
    const std::string_view name = list ? std::string_view(list->account) : std::string_view(account.address);
    for (const AccountsModelRow& record : state.models->accounts_models)
        if (record.account == name) {
            lines.push_back({CardLineKind::Field, uint8_t(CardField::Model), record.model});
            return;
        }
    lines.push_back({CardLineKind::Field, uint8_t(CardField::Model), std::string(state::translate_ui_text("none yet"))});
}

// The account's settings after its Name: its host among its provider's choices, else the form
// that changes its API address; the form of its AccessKey pair; where its history lives.
void card_push_account_settings(const accounts::CredentialSource& account, std::vector<CardLine>& lines)
{
    if (!account.hosts.empty())
        lines.push_back({CardLineKind::Host, 0, {}});
    else if (card_account_has_address(account))
        lines.push_back({CardLineKind::AccountEdit, 0, {}});
    // Tested on its own rather than as part of the chain above, so an account can show both a host
    // or address line and the AccessKey form. Sub 1 is what makes card_line_label call it "Cloud
    // AccessKey".
    if (account.access_key_hint)
        lines.push_back({CardLineKind::AccountEdit, 1, {}});
    if (account.interactions_store != 2)
        lines.push_back({CardLineKind::History, account.interactions_store, {}});
}

// A subscription's list is its own; only an API account's catalog, and agy-cli's, is asked again.
bool card_account_refreshes(const accounts::CredentialSource& account)
{
    return !account.subscription || accounts::account_provider_part(account.address) == "agy-cli";
}

// Who the account actions are shown for: the account's own card (its "account" heading is
// already pushed; "settings" stands before its Name and an empty heading before its Sign out), or
// a model met outside the plain list (one "account" heading, no other).
enum class AccountActionsFor : uint8_t { TheAccount, AModel };

// What the account offers: its balance, its catalog, cursor-agent's sign-in for a Cursor account,
// its own name, its host or API address, its AccessKey, where its history lives, its sign-out.
void card_push_account_actions(const accounts::CredentialSource& account, AccountActionsFor shown,
                               std::vector<CardLine>& lines)
{
    const bool own = shown == AccountActionsFor::TheAccount;
    if (!own)
        lines.push_back({CardLineKind::Heading, 0, "account"});
    lines.push_back({CardLineKind::CheckBalance, 0, {}});
    const bool refresh = card_account_refreshes(account);
    if (refresh)
        lines.push_back({CardLineKind::RefreshCatalog, 0, {}});
    if (accounts::account_provider_part(account.address) == "cursor")
        lines.push_back({CardLineKind::ImportCursorAgent, 0, {}});
    if (own)
        lines.push_back({CardLineKind::Heading, 0, "settings"});
    lines.push_back({CardLineKind::AccountName, 0, {}});
    card_push_account_settings(account, lines);
    // Without a refresh the account is a subscription other than agy-cli, so the argument is true
    // for just those. For example "cursor/env" as a subscription gets no Sign out, while an API
    // account at PROVIDER/env does.
    if (card_account_can_sign_out(account, !refresh && account.subscription)) {
        // The empty heading is pushed inside this test so that a card without Sign out does not
        // end in a bare separator.
        if (own)
            lines.push_back({CardLineKind::Heading, 0, {}});
        lines.push_back({CardLineKind::SignOut, 0, {}});
    }
}

// A model's row of the plain Models list: its account's facts, then under "account" Use now and
// what the account offers. A model whose account is not on the machine offers to add one.
void card_push_listed_model(const AppState& state, std::vector<CardLine>& lines)
{
    const accounts::CredentialSource* account = settings_row_account(state);
    const AccountsModelRow* record = settings_card_model(state);
    // The account and the record can be missing separately. Without an account the card offers the
    // model's own settings if there is a record, and ends with the line that adds one; the early
    // return also keeps the code below from dereferencing null.
    if (!account) {
        // Its own settings still apply; an account to run it on is one line away.
        if (record) {
            lines.push_back({CardLineKind::Heading, 0, "model"});
            lines.push_back({CardLineKind::UseNow, 0, {}});
            card_push_model_settings(state, *record, false, lines);
        }
        lines.push_back({CardLineKind::AddAccount, 0, {}});
        return;
    }
    card_push_account_fields(state, *account, lines);
    // This record comes from accounts_selected_record and hides the outer one for this statement
    // only; the settings at the end use the outer one. The line has to go in before the heading,
    // since it belongs to the facts, and an empty figure adds no line.
    if (const AccountsModelRow* record = accounts_selected_record(*state.models))
        if (std::string window = settings_model_figure(state, *record); !window.empty())
            lines.push_back({CardLineKind::Field, uint8_t(CardField::Window), std::move(window)});
    lines.push_back({CardLineKind::Heading, 0, "account"});
    lines.push_back({CardLineKind::UseNow, 0, {}});
    card_push_sign_in(state, *account, lines);
    lines.push_back({CardLineKind::CheckBalance, 0, {}});
    const bool refresh = card_account_refreshes(*account);
    if (refresh)
        lines.push_back({CardLineKind::RefreshCatalog, 0, {}});
    if (card_account_can_sign_out(*account, !refresh && account->subscription))
        lines.push_back({CardLineKind::SignOut, 0, {}});
    if (record)
        card_push_model_settings(state, *record, true, lines);
}

// A model met through a search or while a role is being given: its facts, then under "model"
// Use now, its sign-in and its settings, then what its account offers.
void card_push_found_model(const AppState& state, const AccountsModelRow& record, std::vector<CardLine>& lines)
{
    const accounts::CredentialSource* account = settings_row_account(state);
    card_push_model_fields(state, record, lines);
    lines.push_back({CardLineKind::Heading, 0, "model"});
    lines.push_back({CardLineKind::UseNow, 0, {}});
    // card_push_account_actions pushes no sign-in line itself, so each card that uses it does so
    // first. Here it lands under "model", next to Use now, and not under the later "account"
    // heading.
    if (account)
        card_push_sign_in(state, *account, lines);
    card_push_model_settings(state, record, false, lines);
    if (account)
        card_push_account_actions(*account, AccountActionsFor::AModel, lines);
    else
        lines.push_back({CardLineKind::AddAccount, 0, {}});
}

// The lines of a row of the Composites section, and of a composite's row in Models (the same
// card); false for the other rows.
bool composite_card_lines(const AppState& state, const SettingsRow& row, std::vector<CardLine>& lines)
{
    // The return value says whether the row was claimed, not whether lines were added. A row whose
    // composite or source is gone returns true with no lines, which leaves the card empty instead
    // of letting settings_card_lines try the other kinds.
    const uint8_t section = state.accounts_window.section;
    const bool named = section == SETTINGS_MODELS && row.kind == SettingsRowKind::Composite;
    if (section != SETTINGS_COMPOSITES && !named)
        return false;
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    const uint64_t c = settings_row_composite(state, row).value_or(composites.size());
    switch (row.kind) {
    case SettingsRowKind::Composite:
    case SettingsRowKind::CompositeEntry:
        if (c >= composites.size())
            return true;
        lines.push_back({CardLineKind::Heading, 0, "the composite"});
        // The order in the braces is the order on the card. The heading cannot be selected, so
        // card_first_selectable from 0 lands on Use now at index 1.
        for (const CardLineKind kind : {CardLineKind::UseNow, CardLineKind::Policy, CardLineKind::Effort,
                                        CardLineKind::Switch, CardLineKind::SwitchAt, CardLineKind::Rename,
                                        CardLineKind::Duplicate, CardLineKind::StartHere, CardLineKind::Delete})
            lines.push_back({kind, 0, {}});
        return true;
    case SettingsRowKind::CompositeSource:
        // A member: its model, effort and reserve mark, then its place among two or more.
        if (c >= composites.size() || (row.sub & 0xffffffffu) >= composites[c].sources.size())
            return true;
        lines.push_back({CardLineKind::Heading, 0, "the composite"});
        lines.push_back({CardLineKind::InComposite, 0, {}});
        for (const CardLineKind kind : {CardLineKind::SourceModel, CardLineKind::Effort, CardLineKind::Reserve})
            lines.push_back({kind, 0, {}});
        if (composites[c].sources.size() >= 2) {
            lines.push_back({CardLineKind::OrderMove, 1, {}});
            lines.push_back({CardLineKind::OrderMove, 0, {}});
        }
        return true;
    case SettingsRowKind::CompositeMemberAccount: {
        // The account's place in the order its source walks, a pause to clear, then what the
        // account itself offers: its balance, its own name, where its key comes from.
        const MemberAccountRef ref = member_account_of(row.sub);
        const std::vector<std::string> known = settings_machine_accounts(state);
        // The order of the tests matters: the composite must be in range before its sources can be
        // counted. The indices come from the row while the lists are read afresh, so all three can
        // be out of date.
        if (ref.composite >= composites.size() || ref.source >= composites[ref.composite].sources.size() ||
            ref.account >= known.size())
            return true;
        const accounts::CompositeAccount& composite = composites[ref.composite];
        const std::string& account = known[ref.account];
        const std::string& model = composite.sources[ref.source].model;
        lines.push_back({CardLineKind::Heading, 0, "account"});
        lines.push_back({CardLineKind::InComposite, 0, {}});
        const accounts::SourceAccountPosition place =
            accounts::source_account_position(composite, ref.source, known, account);
        // An account that is not found in the source's order, or stands there alone, has nowhere
        // to move, so both order lines are left out.
        if (place.found && place.count > 1) {
            lines.push_back({CardLineKind::OrderMove, 1, {}});
            lines.push_back({CardLineKind::OrderMove, 0, {}});
        }
        const uint64_t now = state.accounts_window.usage_at;
        const auto [kind, until] = accounts::limit_registry_window_kind(account, model, now);
        // A limit on this model always offers the line. Otherwise an active window does, except
        // one of kind Key, which is not enough by itself.
        if (accounts::limit_registry_model_limited(account, model, now) || (kind && *kind != accounts::WindowKind::Key))
            lines.push_back({CardLineKind::ClearPause, 0, {}});
        const accounts::CredentialSource* entry = settings_selected_account_entry(state);
        if (entry) {
            card_push_sign_in(state, *entry, lines);
            lines.push_back({CardLineKind::CheckBalance, 0, {}});
            lines.push_back({CardLineKind::AccountName, 0, {}});
            // Stricter than card_account_can_sign_out: here an environment key gets no Sign out
            // whether or not the account is a subscription.
            if (!account_key_from_environment(*entry))
                lines.push_back({CardLineKind::SignOut, 0, {}});
            lines.push_back({CardLineKind::Field, uint8_t(CardField::Source), {}});
        }
        // Kept outside the entry test because both calls need only the account's name, so usage
        // shows even for a name without a credential entry.
        card_push_usage_lines(lines, account, now, true);
        card_push_usage_field(state, account, lines);
        return true;
    }
    default: return false;
    }
}

} // namespace

std::vector<CardLine> settings_card_lines(const AppState& state)
{
    std::vector<CardLine> lines;
    const std::optional<SettingsRow> row = settings_selected_row(state);
    // Composites must come first: settings_selected_account_entry also answers for a composite's
    // member account, which would otherwise get the account's own card without its place in the
    // order or its pause.
    if (row && composite_card_lines(state, *row, lines))
        return lines;
    if (settings_row_is_listed_model(state)) {
        card_push_listed_model(state, lines);
        return lines;
    }
    // The section test is needed because a role held by a model has a record too; without it a
    // role row would get the model's card and not reach the role branch below.
    if (const AccountsModelRow* record = settings_card_model(state);
        record && state.accounts_window.section == SETTINGS_MODELS) {
        card_push_found_model(state, *record, lines);
        return lines;
    }
    if (row && row->kind == SettingsRowKind::Role) {
        // A role that no model holds gives an empty card, since the return below applies either
        // way.
        if (settings_role_model(state))
            card_push_role_lines(state, role_row_bit(*row), lines);
        return lines;
    }
    // Member accounts of composites have already returned above, so an entry found here belongs to
    // the Accounts section.
    if (const accounts::CredentialSource* account = settings_selected_account_entry(state)) {
        card_push_account_fields(state, *account, lines);
        card_push_account_model(state, *account, lines);
        lines.push_back({CardLineKind::Heading, 0, "account"});
        lines.push_back({CardLineKind::UseNow, 0, {}});
        card_push_sign_in(state, *account, lines);
        card_push_account_actions(*account, AccountActionsFor::TheAccount, lines);
        return lines;
    }
    if (row) {
        if (row->kind == SettingsRowKind::AddAccount) {
            lines.push_back({CardLineKind::AddAccount, 0, {}});
            return lines;
        }
        // The range is checked on the full sub before it is cut to a byte; a larger number would
        // otherwise wrap onto another domain.
        if (row->kind == SettingsRowKind::CheckerDomain && row->sub < CHECKER_DOMAIN_ROWS) {
            lines.push_back({CardLineKind::DomainHelp, uint8_t(row->sub), {}});
            return lines;
        }
    }
    const std::optional<uint8_t> id = settings_selected_preference(state);
    if (!id)
        return lines;
    lines.push_back({CardLineKind::PreferenceHelp, *id, {}});
    lines.push_back({CardLineKind::Heading, 0, "value"});
    lines.push_back(
        {preference_is_toggle(*id) ? CardLineKind::PreferenceToggle : CardLineKind::PreferenceValue, *id, {}});
    lines.push_back({CardLineKind::PreferenceDefault, *id, {}});
    const SettingsWindow& window = state.accounts_window;
    // The window keeps one refusal together with the preference it was given for. Comparing the id
    // keeps that message off the cards of the other preferences.
    if (window.pref_error_id == *id && !window.pref_error.empty())
        lines.push_back({CardLineKind::PreferenceMessage, *id, {}});
    return lines;
}

// The default case hands every kind not listed to card_model_line_selectable, so the compiler will
// not report a new kind that was forgotten here. A new line that is not a model's setting should
// be added to one of the two groups.
bool card_line_selectable(const CardLine& line)
{
    switch (line.kind) {
    case CardLineKind::Heading:
    case CardLineKind::Field:
    case CardLineKind::PreferenceHelp:
    case CardLineKind::PreferenceMessage:
    case CardLineKind::DomainHelp: return false;
    case CardLineKind::UseNow:
    case CardLineKind::SignIn:
    case CardLineKind::ImportCursorAgent:
    case CardLineKind::AccountEdit:
    case CardLineKind::Host:
    case CardLineKind::History:
    case CardLineKind::SignOut:
    case CardLineKind::CheckBalance:
    case CardLineKind::RefreshCatalog:
    case CardLineKind::AddAccount:
    case CardLineKind::AccountName:
    case CardLineKind::PreferenceValue:
    case CardLineKind::PreferenceToggle:
    case CardLineKind::PreferenceDefault:
    case CardLineKind::InComposite:
    case CardLineKind::OrderMove:
    case CardLineKind::Policy:
    case CardLineKind::StartHere:
    case CardLineKind::SourceModel:
    case CardLineKind::Effort:
    case CardLineKind::Switch:
    case CardLineKind::SwitchAt:
    case CardLineKind::Duplicate:
    case CardLineKind::Reserve:
    case CardLineKind::Rename:
    case CardLineKind::Delete:
    case CardLineKind::ClearPause: return true;
    default: return card_model_line_selectable(line.kind);
    }
}

// Where one kind stands for two lines, sub picks the wording; for a toggle sub is the preference
// id and the label is the preference's own. Kinds without a case, headings and fields among them,
// go on to card_model_line_label.
std::string_view card_line_label(const CardLine& line)
{
    switch (line.kind) {
    case CardLineKind::UseNow: return state::translate_ui_text("Use now");
    case CardLineKind::SignIn: return state::translate_ui_text(line.sub == 1 ? "Sign in" : "Sign in again");
    case CardLineKind::SignOut: return state::translate_ui_text("Sign out");
    case CardLineKind::CheckBalance: return state::translate_ui_text("Check the balance");
    case CardLineKind::RefreshCatalog: return state::translate_ui_text("Refresh the catalog");
    case CardLineKind::AddAccount: return state::translate_ui_text("Add an account");
    case CardLineKind::AccountName: return state::translate_ui_text("Name");
    case CardLineKind::ImportCursorAgent: return state::translate_ui_text("Import cursor-agent's sign-in");
    case CardLineKind::AccountEdit:
        return state::translate_ui_text(line.sub == 1 ? "Cloud AccessKey" : "Change the API address");
    case CardLineKind::Host: return state::translate_ui_text("Host");
    case CardLineKind::History: return card_history_label(line.sub);
    case CardLineKind::PreferenceValue: return state::translate_ui_text("Value");
    case CardLineKind::PreferenceToggle: return preference_label(line.sub);
    case CardLineKind::PreferenceDefault: return state::translate_ui_text("Back to the default");
    case CardLineKind::InComposite: return state::translate_ui_text("In the composite");
    case CardLineKind::OrderMove:
        return state::translate_ui_text(line.sub == 1 ? "  \u2191 earlier in the order" : "  \u2193 later in the order");
    case CardLineKind::Policy: return state::translate_ui_text("Policy");
    case CardLineKind::StartHere: return state::translate_ui_text("\u2605 Start sessions here");
    case CardLineKind::SourceModel: return state::translate_ui_text("Model");
    case CardLineKind::Effort: return state::translate_ui_text("Effort");
    case CardLineKind::Switch: return state::translate_ui_text("Switch");
    case CardLineKind::SwitchAt: return state::translate_ui_text("Switch at");
    case CardLineKind::Duplicate: return state::translate_ui_text("Duplicate the composite");
    case CardLineKind::Reserve: return state::translate_ui_text("Reserve: taken last");
    case CardLineKind::Rename: return state::translate_ui_text("Rename the composite");
    case CardLineKind::Delete: return state::translate_ui_text("Delete the composite");
    case CardLineKind::ClearPause: return state::translate_ui_text("Clear pause");
    default: return card_model_line_label(line);
    }
}

std::optional<size_t> card_first_selectable(const std::vector<CardLine>& lines, size_t from)
{
    // Each line is tried once, so the search ends even when nothing can be selected. With no lines
    // the loop does not run and the modulo by zero is not reached. A start past the end wraps:
    // from 7 with 5 lines begins at index 2.
    for (size_t tried = 0; tried < lines.size(); ++tried) {
        const size_t at = (from + tried) % lines.size();
        if (card_line_selectable(lines[at]))
            return at;
    }
    return std::nullopt;
}

} // namespace quarnel::app
