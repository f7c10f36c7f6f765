#include "app/models/settings_window.h"
#include "render/value_formats.h"

#include <algorithm>
#include <array>
#include <utility>

#include "accounts/catalog/lookups.h"
#include "accounts/credentials/describe_texts.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/sources.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

#include "app/models/model_lists.h"
#include "app/models/models_state.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_usage.h"
#include "app/theme/theme_picker.h"
#include "render/theme/palettes.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

constexpr std::array<std::string_view, SETTINGS_SECTION_COUNT> SETTINGS_SECTION_TITLES = {
    "Models", "Accounts", "Composites", "Roles", "Permissions", "Session",
    "Agents", "Integrations", "Goal", "Appearance", "Books", "Skills",
};

std::string settings_joined(const std::vector<std::string>& models)
{
    std::string text;
    for (const std::string& model : models)
        text += (text.empty() ? "" : ", ") + model;
    return text;
}

// The session's own model as its account's one listed model, while no list came in.
void settings_seed_current_model(AppState& state)
{
    ModelsState& m = *state.models;
    if (!m.list_states.empty() || state.current_model.empty())
        return;
    ModelListState account;
    account.account = state.current_account;
    m.list_states.push_back(std::move(account));
    ModelListResult list;
    list.models.push_back({state.current_model, "default", 0});
    app_model_list_change(state, std::move(list), state.current_account);
}

} // namespace

std::string_view settings_section_title(uint8_t section)
{
    return section < SETTINGS_SECTION_COUNT ? SETTINGS_SECTION_TITLES[section] : std::string_view("Settings");
}

bool settings_section_searchable(uint8_t section)
{
    return section == SETTINGS_MODELS || section == SETTINGS_ACCOUNTS ||
           (section >= SETTINGS_SESSION && section <= SETTINGS_APPEARANCE);
}

std::string_view account_alias_label(std::string_view name)
{
    const size_t slash = name.find('/');
    return slash == std::string_view::npos || slash + 1 == name.size() ? state::translate_ui_text("default")
                                                                        : name.substr(slash + 1);
}

std::string_view account_credential_kind(const accounts::CredentialSource& account)
{
    const std::string_view provider = account_provider(account.address);
    const std::string source = text::ascii_lower(account.label);
    const auto holds = [&source](std::string_view word) { return source.find(word) != std::string::npos; };
    if (provider == "codex" || provider == "agy-cli" || provider == "claude-code" || holds("cli"))
        return "cli";
    if (account.outside && !account.subscription && !holds("oauth"))
        return "env";
    if (account.address.ends_with("/env"))
        return "env";
    if (account.subscription || holds("subscription") || holds("oauth") ||
        holds("\u043F\u043E\u0434\u043F\u0438\u0441\u043A\u0430"))
        return "sub";
    return "key";
}

bool account_matches_search(std::string_view search, std::string_view name,
                            std::optional<std::string_view> description)
{
    const std::string_view alias = account_alias_label(name);
    const std::string lowered_alias = text::unicode_lowercase(alias);
    const std::string lowered_description = description ? text::unicode_lowercase(*description) : std::string();
    for (std::string_view word : text::split_unicode_words(search)) {
        const std::string lowered = text::unicode_lowercase(word);
        if (!search_words_match(word, name) && lowered_alias.find(lowered) == std::string::npos &&
            (!description || lowered_description.find(lowered) == std::string::npos))
            return false;
    }
    return true;
}

std::vector<SettingsRow> settings_account_rows(const AppState& state)
{
    std::vector<SettingsRow> rows;
    const std::vector<accounts::CredentialSource>& accounts = state.models->credential_rows;
    const std::string& search = state.accounts_window.search;
    const bool searching = !text::split_unicode_words(search).empty();
    std::vector<size_t> found;
    for (size_t i = 0; i < accounts.size(); ++i)
        if (account_matches_search(search, accounts[i].address, settings_account_description(state, accounts[i].address)))
            found.push_back(i);
    std::vector<std::string_view> providers;
    for (size_t i : found)
        providers.push_back(account_provider(accounts[i].address));
    std::sort(providers.begin(), providers.end());
    providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
    for (std::string_view provider : providers) {
        bool heading = false;
        for (size_t i : found) {
            if (account_provider(accounts[i].address) != provider)
                continue;
            if (!heading)
                rows.push_back({SettingsRowKind::ProviderHeading, i});
            heading = true;
            rows.push_back({SettingsRowKind::AccountEntry, i});
        }
    }
    if (rows.empty() && searching)
        rows.push_back({SettingsRowKind::NothingFound, 0});
    if (!rows.empty())
        rows.push_back({SettingsRowKind::ListEnd, 0});
    if (!accounts.empty() && !searching)
        rows.push_back({SettingsRowKind::AskUsage, 0});
    if (!signed_out_account_names(state).empty() && !searching)
        rows.push_back({SettingsRowKind::SignInSignedOut, 0});
    rows.push_back({SettingsRowKind::AddAccount, 0});
    if (!state.accounts_window.import_label.empty() && !searching)
        rows.push_back({SettingsRowKind::Import, 0});
    return rows;
}

std::vector<std::string> signed_out_account_names(const AppState& state)
{
    std::vector<std::string> names;
    for (const accounts::CredentialSource& account : state.models->credential_rows)
        if (account_sign_in_state(state, account) != AccountSignIn::Usable)
            names.push_back(account.address);
    return names;
}

const std::string& settings_search_text(const AppState& state)
{
    return state.accounts_window.section == SETTINGS_MODELS ? state.models->filter : state.accounts_window.search;
}

bool settings_row_matches_search(std::string_view search, const SettingsRow& row)
{
    constexpr std::string_view MODES[] = {"ask", "auto", "yolo"};
    std::string_view key;
    std::string_view label;
    switch (row.kind) {
    case SettingsRowKind::PermissionMode:
        key = "permission";
        label = row.sub < 3 ? MODES[row.sub] : std::string_view();
        break;
    case SettingsRowKind::Theme:
        key = "theme";
        label = settings_theme_name(row.sub);
        break;
    case SettingsRowKind::ThemeGroup:
        key = "theme";
        label = state::translate_ui_text(row.sub == 0 ? "Dark" : "Light");
        break;
    case SettingsRowKind::Preference:
        key = preference_key(uint8_t(row.sub));
        label = preference_label(uint8_t(row.sub));
        break;
    case SettingsRowKind::Appearance: {
        key = "sidebar";
        const std::span<const PreferenceChoice> choices = preference_choices(PREFERENCE_SIDEBAR);
        label = row.sub < choices.size() ? choices[row.sub].name : std::string_view();
        break;
    }
    default: return false;
    }
    for (std::string_view word : text::split_unicode_words(search))
        if (!search_words_match(word, key) && !search_words_match(word, label))
            return false;
    return true;
}

void settings_search_changed(AppState& state, const std::optional<SettingsRow>& kept)
{
    SettingsWindow& window = state.accounts_window;
    window.selected = 0;
    // The first row may be a provider heading: the first row that can be selected is taken.
    const std::vector<SettingsRow> rows = settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (settings_row_selectable(rows[i])) {
            window.selected = i;
            break;
        }
    if (kept && settings_row_selectable(*kept))
        if (const auto found = std::ranges::find(rows, *kept); found != rows.end())
            window.selected = size_t(found - rows.begin());
    window.first_row = 0;
    window.card_focus = false;
    window.pref_editing = PREFERENCE_NONE;
}

namespace {

// A row of the Models section, from the models' own row (which the model lists keep built).
SettingsRow settings_model_row(const AccountsRow& row)
{
    SettingsRowKind kind = SettingsRowKind::Model;
    switch (row.kind) {
    case AccountsRowKind::Composite: kind = SettingsRowKind::Composite; break;
    case AccountsRowKind::Account: kind = SettingsRowKind::Account; break;
    case AccountsRowKind::Model: kind = SettingsRowKind::Model; break;
    case AccountsRowKind::Group: kind = SettingsRowKind::ModelGroup; break;
    case AccountsRowKind::AskUsage: kind = SettingsRowKind::AskUsage; break;
    case AccountsRowKind::AddAccount: kind = SettingsRowKind::AddAccount; break;
    case AccountsRowKind::Typed: kind = SettingsRowKind::TypedModel; break;
    case AccountsRowKind::NothingFound: kind = SettingsRowKind::NothingFound; break;
    case AccountsRowKind::SignInSignedOut: kind = SettingsRowKind::SignInSignedOut; break;
    case AccountsRowKind::Import: kind = SettingsRowKind::Import; break;
    }
    return {kind, row.index};
}

} // namespace

std::vector<SettingsRow> settings_rows(const AppState& state)
{
    std::vector<SettingsRow> rows;
    switch (state.accounts_window.section) {
    case SETTINGS_MODELS:
        rows.reserve(state.models->rows.size());
        for (const AccountsRow& row : state.models->rows)
            rows.push_back(settings_model_row(row));
        return rows;
    case SETTINGS_ACCOUNTS:
        return settings_account_rows(state);
    case SETTINGS_COMPOSITES:
        return settings_composite_rows(state);
    case SETTINGS_ROLES:
        for (uint16_t bit : SETTINGS_ROLE_BITS) {
            // The ring and the council list every member on a row of its own, then their add row.
            if (bit == ROLE_ROTATION || bit == ROLE_COUNCIL) {
                const size_t members = (bit == ROLE_ROTATION ? state.settings.rotation : state.settings.council).size();
                for (size_t k = 1; k <= members; ++k)
                    rows.push_back({SettingsRowKind::Role, bit | (uint64_t(k) << ROLE_ROW_MEMBER_SHIFT)});
            }
            rows.push_back({SettingsRowKind::Role, bit});
        }
        return rows;
    case SETTINGS_PERMISSIONS:
        for (uint64_t mode = 0; mode < 3; ++mode)
            rows.push_back({SettingsRowKind::PermissionMode, mode});
        rows.push_back({SettingsRowKind::Role, ROLE_CHECKER});
        for (uint64_t domain = 0; domain < CHECKER_DOMAIN_ROWS; ++domain)
            rows.push_back({SettingsRowKind::CheckerDomain, domain});
        return rows;
    case SETTINGS_SESSION:
    case SETTINGS_AGENTS:
    case SETTINGS_INTEGRATIONS:
    case SETTINGS_GOAL:
    case SETTINGS_APPEARANCE:
        return settings_page_rows(state);
    case SETTINGS_BOOKS:
        rows.push_back({SettingsRowKind::Books, 0});
        return rows;
    case SETTINGS_SKILLS:
        rows.push_back({SettingsRowKind::Skills, 0});
        return rows;
    default:
        rows.push_back({SettingsRowKind::NotBuilt, 0});
        return rows;
    }
}

size_t settings_row_count(const AppState& state)
{
    if (state.accounts_window.section == SETTINGS_MODELS)
        return state.models->rows.size();
    return settings_rows(state).size();
}

std::optional<SettingsRow> settings_row_at(const AppState& state, size_t index)
{
    if (state.accounts_window.section == SETTINGS_MODELS) {
        const std::vector<AccountsRow>& rows = state.models->rows;
        return index < rows.size() ? std::optional<SettingsRow>(settings_model_row(rows[index])) : std::nullopt;
    }
    const std::vector<SettingsRow> rows = settings_rows(state);
    return index < rows.size() ? std::optional<SettingsRow>(rows[index]) : std::nullopt;
}

std::vector<SettingsRow> settings_composite_rows(const AppState& state)
{
    std::vector<SettingsRow> rows;
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    const std::vector<std::string> sources = settings_composite_sources(state);
    const std::vector<std::string> known = settings_machine_accounts(state);
    for (uint64_t c = 0; c < composites.size(); ++c) {
        rows.push_back({SettingsRowKind::CompositeEntry, c});
        const std::vector<accounts::CompositeSource>& members = composites[c].sources;
        for (uint64_t source = 0; source < members.size(); ++source) {
            rows.push_back({SettingsRowKind::CompositeSource, c << 32 | source});
            // The source's accounts, then its provider's others, when there is a choice at all.
            const std::vector<std::string> list = accounts::source_account_list(members[source], known);
            const std::string_view provider =
                settings_source_provider(list.empty() ? std::string_view(members[source].account) : list.front());
            std::vector<uint64_t> in_list;
            for (const std::string& name : list)
                if (const auto at = std::find(known.begin(), known.end(), name); at != known.end())
                    in_list.push_back(uint64_t(at - known.begin()));
            std::vector<uint64_t> others;
            for (uint64_t i = 0; i < known.size(); ++i)
                if (settings_source_provider(known[i]) == provider &&
                    std::find(list.begin(), list.end(), known[i]) == list.end())
                    others.push_back(i);
            if (list.size() + others.size() < 2)
                continue;
            for (const std::vector<uint64_t>* part : {&in_list, &others})
                for (const uint64_t i : *part)
                    rows.push_back({SettingsRowKind::CompositeMemberAccount, member_account_sub(c, source, i)});
        }
        auto held = [&](const std::string& name) {
            return std::any_of(members.begin(), members.end(),
                               [&](const accounts::CompositeSource& member) { return member.account == name; });
        };
        for (uint64_t s = 0; s < sources.size(); ++s)
            if (held(sources[s]))
                rows.push_back({SettingsRowKind::CompositeOffer, c << 32 | COMPOSITE_OFFER_ANOTHER | s});
        for (uint64_t s = 0; s < sources.size(); ++s)
            if (!held(sources[s]))
                rows.push_back({SettingsRowKind::CompositeOffer, c << 32 | s});
    }
    if (composites.empty())
        rows.push_back({SettingsRowKind::NoComposites, 0});
    rows.push_back({SettingsRowKind::NewComposite, 0});
    return rows;
}

std::vector<CompositeColumn> settings_composite_columns(const std::vector<SettingsRow>& rows)
{
    std::vector<CompositeColumn> columns;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SettingsRowKind kind = rows[i].kind;
        if (kind == SettingsRowKind::CompositeEntry)
            columns.push_back({i, i + 1});
        else if (!columns.empty() && columns.back().end == i &&
                 (kind == SettingsRowKind::CompositeSource || kind == SettingsRowKind::CompositeOffer ||
                  kind == SettingsRowKind::CompositeMemberAccount))
            columns.back().end = i + 1;
    }
    return columns;
}

std::optional<size_t> settings_composite_column_of(const std::vector<CompositeColumn>& columns, size_t row)
{
    for (size_t c = 0; c < columns.size(); ++c)
        if (row >= columns[c].first && row < columns[c].end)
            return c;
    return std::nullopt;
}

void settings_composite_column_follow(AppState& state)
{
    SettingsWindow& window = state.accounts_window;
    const std::vector<CompositeColumn> columns = settings_composite_columns(settings_rows(state));
    window.column_rows.resize(columns.size(), 0);
    window.column_scrolls.resize(columns.size(), 0);
    if (columns.empty()) {
        window.composite_column = 0;
        window.column_scroll = 0;
        return;
    }
    window.composite_column = std::min(window.composite_column, columns.size() - 1);
    window.column_scroll = std::min(window.column_scroll, columns.size() - 1);
    if (const std::optional<size_t> at = settings_selected(state))
        if (const std::optional<size_t> column = settings_composite_column_of(columns, *at)) {
            window.composite_column = *column;
            window.column_rows[*column] = *at - columns[*column].first;
        }
}

std::string_view settings_source_provider(std::string_view account)
{
    return account.starts_with("custom/") ? account : accounts::account_provider_part(account);
}

std::vector<std::string> settings_machine_accounts(const AppState& state)
{
    std::vector<std::string> names;
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        if (std::find(names.begin(), names.end(), row.address) == names.end())
            names.push_back(row.address);
    return names;
}

std::vector<std::string> settings_composite_sources(const AppState& state)
{
    std::vector<std::string> sources;
    auto add = [&](std::string_view text) {
        if (!text.empty() && std::find(sources.begin(), sources.end(), text) == sources.end())
            sources.emplace_back(text);
    };
    const auto provider_of = settings_source_provider;
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        add(provider_of(row.address));
    for (const AccountsModelRow& model : state.models->accounts_models)
        add(provider_of(model.account));
    for (const accounts::CompositeAccount& composite : state.models->composites)
        for (const accounts::CompositeSource& member : composite.sources)
            add(member.account);
    return sources;
}

std::optional<size_t> settings_source_repeat(const accounts::CompositeAccount& composite, size_t source)
{
    const std::vector<accounts::CompositeSource>& sources = composite.sources;
    if (source >= sources.size())
        return std::nullopt;
    size_t same_account = 0;
    bool repeated = false;
    for (size_t i = 0; i < source; ++i)
        if (sources[i].account == sources[source].account) {
            ++same_account;
            repeated = repeated || sources[i].model == sources[source].model;
        }
    return repeated ? std::optional<size_t>(same_account + 1) : std::nullopt;
}

uint64_t settings_composite_name_column(const AppState& state)
{
    uint64_t widest = 0;
    for (const accounts::CompositeAccount& composite : state.models->composites)
        for (size_t s = 0; s < composite.sources.size(); ++s) {
            uint64_t cells = console::styled_text_width(composite.sources[s].account);
            if (const std::optional<size_t> repeat = settings_source_repeat(composite, s))
                cells += 1 + std::to_string(*repeat).size();
            widest = std::max(widest, cells);
        }
    for (const std::string& account : settings_machine_accounts(state))
        widest = std::max<uint64_t>(widest, console::styled_text_width(account));
    return widest;
}

namespace {

// The number and its word with no separator, the word carrying its leading blank.
std::string settings_counted(uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + std::string(state::choose_plural_form(state::lang_translates_now(), n, one, many));
}
std::string settings_counted_of(uint64_t hits, uint64_t total, std::string_view many)
{
    return std::to_string(hits) + "/" + std::to_string(total) + std::string(state::translate_ui_text(many));
}

} // namespace

std::string settings_count_label(const AppState& state)
{
    const SettingsWindow& window = state.accounts_window;
    const std::vector<SettingsRow> rows = settings_rows(state);
    const auto count_of = [&rows](SettingsRowKind kind) {
        return uint64_t(std::count_if(rows.begin(), rows.end(), [kind](const SettingsRow& r) { return r.kind == kind; }));
    };
    switch (window.section) {
    case SETTINGS_MODELS: {
        const uint64_t models = count_of(SettingsRowKind::Model);
        // Listing groups, the count is the groups'; the role picker counts every record.
        if (state.models->filter.empty())
            return settings_counted(window.role_picker ? state.models->accounts_models.size()
                                                       : state.models->model_groups.size(),
                                    " model", " models");
        return settings_counted_of(models + count_of(SettingsRowKind::Composite), state.models->accounts_models.size(), " models");
    }
    case SETTINGS_ACCOUNTS: {
        const uint64_t listed = count_of(SettingsRowKind::AccountEntry);
        if (text::split_unicode_words(window.search).empty())
            return settings_counted(listed, " account", " accounts");
        return settings_counted_of(listed, state.models->credential_rows.size(), " accounts");
    }
    case SETTINGS_COMPOSITES:
        return settings_counted(state.models->composites.size(), " composite", " composites");
    case SETTINGS_SESSION:
    case SETTINGS_AGENTS:
    case SETTINGS_INTEGRATIONS:
    case SETTINGS_GOAL:
    case SETTINGS_APPEARANCE:
        if (text::split_unicode_words(window.search).empty())
            return {};
        return settings_counted(settings_page_found(state), " key", " keys");
    default: return {};
    }
}

std::vector<SettingsRow> settings_page_rows(const AppState& state)
{
    std::vector<SettingsRow> rows;
    const std::string& search = state.accounts_window.search;
    const auto push_section = [&rows](uint8_t section) {
        for (uint8_t id : settings_section_preferences(section))
            rows.push_back({SettingsRowKind::Preference, id});
        if (section != SETTINGS_APPEARANCE)
            return;
        // The terminal's own, then the dark themes and the light ones under their headings.
        rows.push_back({SettingsRowKind::Theme, 0});
        for (uint64_t light = 0; light < 2; ++light) {
            rows.push_back({SettingsRowKind::ThemeGroup, light});
            for (uint64_t theme = 1; theme <= render::PALETTE_COUNT; ++theme)
                if (render::THEME_PALETTES[theme - 1].light() == (light == 1))
                    rows.push_back({SettingsRowKind::Theme, theme});
        }
        for (uint64_t choice = 0; choice < 4; ++choice)
            rows.push_back({SettingsRowKind::Appearance, choice});
    };
    if (text::split_unicode_words(search).empty()) {
        push_section(state.accounts_window.section);
        return rows;
    }
    // A search on any of these pages covers them all, and the permission modes.
    for (uint64_t mode = 0; mode < 3; ++mode)
        rows.push_back({SettingsRowKind::PermissionMode, mode});
    for (uint8_t section = SETTINGS_SESSION; section <= SETTINGS_APPEARANCE; ++section)
        push_section(section);
    std::erase_if(rows, [&search](const SettingsRow& row) { return !settings_row_matches_search(search, row); });
    // A heading stays only above a theme the search kept.
    for (size_t i = rows.size(); i-- > 0;)
        if (rows[i].kind == SettingsRowKind::ThemeGroup &&
            (i + 1 == rows.size() || rows[i + 1].kind != SettingsRowKind::Theme))
            rows.erase(rows.begin() + std::ptrdiff_t(i));
    if (rows.empty())
        rows.push_back({SettingsRowKind::NothingFound, 0});
    return rows;
}

bool settings_row_selectable(const SettingsRow& row)
{
    return row.kind != SettingsRowKind::NotBuilt && row.kind != SettingsRowKind::ProviderHeading &&
           row.kind != SettingsRowKind::ListEnd && row.kind != SettingsRowKind::NoComposites &&
           row.kind != SettingsRowKind::ThemeGroup;
}

size_t settings_page_found(const AppState& state)
{
    size_t found = 0;
    for (const SettingsRow& row : settings_page_rows(state))
        found += row.kind != SettingsRowKind::NothingFound && row.kind != SettingsRowKind::ThemeGroup;
    return found;
}

std::optional<size_t> settings_selected(const AppState& state)
{
    const size_t count = settings_row_count(state);
    const std::optional<size_t> at = state.accounts_window.section == SETTINGS_MODELS
                                         ? state.models->selected_row
                                         : std::optional<size_t>(state.accounts_window.selected);
    if (!at || *at >= count)
        return std::nullopt;
    return at;
}

std::optional<SettingsRow> settings_selected_row(const AppState& state)
{
    const std::optional<size_t> at = state.accounts_window.section == SETTINGS_MODELS
                                         ? state.models->selected_row
                                         : std::optional<size_t>(state.accounts_window.selected);
    return at ? settings_row_at(state, *at) : std::nullopt;
}

void settings_select(AppState& state, size_t index)
{
    // The card's editor and its refusal belong to the row they were made on.
    if (settings_selected(state) != std::optional<size_t>(index)) {
        state.accounts_window.pref_editing = PREFERENCE_NONE;
        state.accounts_window.pref_error_id = PREFERENCE_NONE;
        state.accounts_window.pref_error.clear();
        state.accounts_window.card_focus = false;
        if (std::exchange(state.accounts_window.account_name_input, false))
            state.accounts_window.edit_text.clear();
    }
    if (state.accounts_window.section == SETTINGS_MODELS)
        state.models->selected_row = index;
    else
        state.accounts_window.selected = index;
}

std::string_view settings_theme_name(uint64_t sub)
{
    if (sub == 0 || sub > render::PALETTE_COUNT)
        return "auto";
    return render::THEME_PALETTES[sub - 1].name;
}

const accounts::CompositeAccount* role_holder_composite(const AppState& state, uint16_t role)
{
    constexpr std::pair<uint16_t, std::string_view> POOL_ROLES[] = {
        {ROLE_DEFAULT, "default"}, {ROLE_ADVISOR, "advisor"}, {ROLE_CHECKER, "checker"},
        {ROLE_SUGGESTIONS, "suggestions"}, {ROLE_JUDGE, "judge"}};
    for (const auto& [bit, name] : POOL_ROLES) {
        if (bit != role)
            continue;
        for (const accounts::RoleBinding& binding : state.models->pool_roles) {
            if (binding.role != name)
                continue;
            for (const accounts::CompositeAccount& composite : state.models->composites)
                if (accounts::role_holder_names(binding.composite, composite.name))
                    return &composite;
            return nullptr; // the first binding of the role is the one that counts
        }
    }
    return nullptr;
}

std::string settings_role_holder(const AppState& state, uint16_t role)
{
    // A role pools.toml gives to a composite that exists is held by it, as its ★ in Composites says.
    if (const accounts::CompositeAccount* composite = role_holder_composite(state, role))
        return accounts::composite_label(composite->name);
    const state::Settings& s = state.settings;
    switch (role) {
    case 1: return s.default_model.value_or(std::string());
    case 2: return settings_joined(s.rotation);
    case 4: return s.advisor.value_or(std::string());
    case 16: return s.checker.value_or(std::string());
    case 32: return s.suggestions.value_or(std::string());
    case 64: return s.compactor.value_or(std::string());
    case 128: return settings_joined(s.council);
    case 256: return s.judge.value_or(std::string());
    default: return {};
    }
}

std::string_view settings_role_label(uint16_t role)
{
    return render::model_role_label(role);
}

std::string settings_model_badges(uint16_t marks, uint8_t ring_position)
{
    // The roles in the order of the Roles section, then the mark of an edit not yet saved.
    std::string badges;
    for (uint16_t bit = 1; bit <= 256; bit = static_cast<uint16_t>(bit << 1)) {
        if ((marks & bit) == 0 || bit == 8) // bit 8 names no role
            continue;
        const std::string_view label = render::model_role_label(bit);
        badges += label.substr(0, label.find(' '));
        if (bit == 2 && ring_position != 0)
            badges += std::to_string(ring_position);
    }
    if ((marks & RECORD_MARK_UNSAVED) != 0)
        badges += '*';
    return badges;
}

std::string settings_model_figure(const AppState& state, const AccountsModelRow& record)
{
    const accounts::CatalogAccount* section =
        accounts::catalog_account_section(state.models->catalog_accounts, record.account);
    if (!section || !accounts::catalog_column_valid(*section, section->windows))
        return {};
    for (size_t i = 0; i < section->models.size(); ++i)
        if (section->models[i] == record.model)
            return section->windows[i] == 0 ? std::string() : accounts::token_count_short(section->windows[i]);
    return {};
}

bool settings_models_accounts_add(AppState& state)
{
    bool added = false;
    for (const accounts::CredentialSource& row : state.models->credential_rows) {
        const std::string_view provider = accounts::account_provider_part(row.address);
        if (!std::any_of(accounts::PROVIDER_TABLE.begin(), accounts::PROVIDER_TABLE.end(),
                         [&](const accounts::ProviderSpec& spec) { return spec.name == provider; }))
            continue;
        const std::string_view name =
            row.outside && row.address == std::string(provider) + "/env" ? provider : std::string_view(row.address);
        std::vector<ModelListState>& lists = state.models->list_states;
        if (std::any_of(lists.begin(), lists.end(), [&](const ModelListState& list) { return list.account == name; }))
            continue;
        ModelListState list;
        list.account = std::string(name);
        // Its catalog line says so until a list arrives; a read that fails leaves it so.
        list.text = state::translate_ui_text("not read yet");
        lists.push_back(std::move(list));
        added = true;
    }
    return added;
}

std::optional<std::string_view> settings_account_description(const AppState& state, std::string_view account)
{
    for (const state::KeyedValue<std::string>& entry : state.settings.account_names)
        if (entry.key == account)
            return entry.value.empty() ? std::nullopt : std::optional<std::string_view>(entry.value);
    return std::nullopt;
}

uint64_t settings_account_label_width(const AppState& state, std::string_view account, std::string_view label)
{
    uint64_t width = console::styled_text_width(label);
    for (const state::KeyedValue<std::string>& entry : state.settings.account_names)
        if (entry.key == account)
            return width + 2 + console::styled_text_width(entry.value);
    return width;
}

bool settings_theme_picker_follow(AppState& state)
{
    ThemePickerState& picker = state.accounts_window.theme_picker;
    picker.palette_name = state.theme_config.name;
    picker.depth = state.theme_config.colour_depth;
    picker.no_colour = state.theme_config.no_colour;
    // Building the swatches styles 29 palettes: done only while they are shown, and again only
    // when the terminal's colours differ from those they were built for.
    if (!state.accounts_window.open || state.accounts_window.section != SETTINGS_APPEARANCE ||
        !theme_picker_rows_stale(picker))
        return false;
    theme_picker_rows(picker);
    return true;
}

void settings_open_section(AppState& state, uint8_t section)
{
    SettingsWindow& window = state.accounts_window;
    window.section = section < SETTINGS_SECTION_COUNT ? section : uint8_t(SETTINGS_MODELS);
    window.sections_focus = false;
    window.section_cursor = window.section;
    window.selected = 0;
    window.first_row = 0;
    window.search.clear();
    window.card_focus = false;
    window.card_cursor = 0;
    window.pref_editing = PREFERENCE_NONE;
    window.pref_error_id = PREFERENCE_NONE;
    window.edit_text.clear();
    window.account_name_input = false;
    window.composite_input = COMPOSITE_INPUT_CLOSED;
    window.model_removal.reset();
    window.composite_removal.reset();
    window.account_sign_out.reset();
    window.account_question.reset();
    window.composite_column = 0;
    window.column_scroll = 0;
    window.column_rows.clear();
    window.column_scrolls.clear();
    if (window.section == SETTINGS_MODELS) {
        state.models->filter.clear();
        accounts_rows_rebuild(state);
        // The session's model stays selected when the rows have it.
        if (!accounts_window_select_key(state, state.current_model + "@" + state.current_account))
            state.models->selected_row = state.models->rows.empty() ? std::nullopt : std::optional<size_t>(0);
    }
    if (window.section == SETTINGS_ACCOUNTS || window.section == SETTINGS_COMPOSITES)
        settings_search_changed(state);
    if (window.section == SETTINGS_APPEARANCE) {
        (void)settings_theme_picker_follow(state);
        const std::string theme = state.settings.theme.value_or("auto");
        const std::vector<SettingsRow> rows = settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == SettingsRowKind::Theme && settings_theme_name(rows[i].sub) == theme)
                window.selected = i;
    }
}

void settings_window_open(AppState& state, uint8_t section)
{
    SettingsWindow& window = state.accounts_window;
    const uint8_t shown = section < SETTINGS_SECTION_COUNT ? section : window.section;
    window.open = true;
    window.accounts_load_due = true;
    // From now on the accounts refreshes keep the overview of the machine's sign-in sources.
    if (!state.models->sign_in_sources)
        state.models->sign_in_sources.emplace();
    window.status_line.clear();
    window.status_kind = 0;
    window.pending_prompt.reset();
    window.account_form.reset();
    window.keys_page = false;
    window.keys_first = 0;
    // A filter given with the request (`/model NAME`) outlives the opening; the window emptied
    // it when it closed last.
    std::string filter = std::move(state.models->filter);
    state.models->expanded_group.reset();
    state.models->expanded_key.clear();
    settings_seed_current_model(state);
    settings_open_section(state, shown);
    if (filter.empty() || window.section != SETTINGS_MODELS)
        return;
    state.models->filter = std::move(filter);
    accounts_rows_rebuild(state);
    ModelsState& m = *state.models;
    m.selected_row.reset();
    for (size_t i = 0; i < m.rows.size() && !m.selected_row; ++i)
        if (accounts_row_pickable(m.rows[i]))
            m.selected_row = i;
}

} // namespace quarnel::app
