// app/models/settings_window.h: the models, accounts and settings window's sections and rows:
// which rows the open section lists, which of them can be selected, the selection (the model
// rows' own in Models), opening the window and a section. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/sources.h"
#include "app/app_state.h"
#include "app/models/models_state.h"

namespace quarnel::app {

// The sections, in the order of the section list.
enum SettingsSection : uint8_t {
    SETTINGS_MODELS = 0,
    SETTINGS_ACCOUNTS = 1,
    SETTINGS_COMPOSITES = 2,
    SETTINGS_ROLES = 3,
    SETTINGS_PERMISSIONS = 4,
    SETTINGS_SESSION = 5,
    SETTINGS_AGENTS = 6,
    SETTINGS_INTEGRATIONS = 7,
    SETTINGS_GOAL = 8,
    SETTINGS_APPEARANCE = 9,
    SETTINGS_BOOKS = 10,
    SETTINGS_SKILLS = 11,
};
inline constexpr uint8_t SETTINGS_SECTION_COUNT = 12;
// The section list's Save entry, after the sections.
inline constexpr uint8_t SETTINGS_SAVE_ITEM = 12;
// "No section asked for": the window opens on the section it showed last.
inline constexpr uint8_t SETTINGS_SECTION_LAST = 12;

// The section's title ("Models" … "Skills"), in English; the drawing translates it.
std::string_view settings_section_title(uint8_t section);

enum class SettingsRowKind : uint8_t {
    Composite,      // sub: index into the panel's composites
    Account,        // sub: index into the account list states
    Model,          // sub: index into the model records
    Role,           // sub: the role bit
    PermissionMode, // sub: 0 ask, 1 auto, 2 yolo
    Theme,          // sub: 0 "auto", n the n-th palette
    Books,
    Skills,
    NotBuilt,       // a section whose rows are not built: one line saying so
    Preference,     // sub: the preference id (app/models/settings_prefs.h)
    Appearance,     // sub: the sidebar choice 0-3 (auto, compact, off, wide)
    NothingFound,   // a search that found no row
    AccountEntry,   // sub: index into the credential rows (the Accounts section)
    ProviderHeading, // sub: index of the provider's first listed account
    ListEnd,
    AskUsage,
    AddAccount,
    CompositeEntry, // sub: index into the composites of pools.toml (the Composites section)
    CompositeSource, // sub: the composite's index in the high 32 bits, the source's in the low
    NewComposite,
    // A source a composite can take: sub the composite's index in the high 32 bits, the source's
    // index among `settings_composite_sources` in the low 31, and COMPOSITE_OFFER_ANOTHER when the
    // composite already holds that source ("+ another").
    CompositeOffer,
    NoComposites, // the empty Composites section's one line, above "+ new composite"
    CheckerDomain, // sub: the checker's domain 0-7 (exfiltration … scope)
    // An account a composite's source may ask: sub the composite's index in the high 32 bits,
    // the source's in bits 16-31 and the account's among `settings_machine_accounts` in the low 16.
    CompositeMemberAccount,
    ThemeGroup,    // sub: 0 the dark themes' heading, 1 the light ones'
    ModelGroup,    // sub: index into the model groups (the Models section)
    TypedModel,    // sub: index into the model list states: the search text as that account's model
    SignInSignedOut, // "→ Sign in the signed out (N)": every signed-out account signs in again
    Import,          // "⇄ Import from NAME": what this side lacks, from the other installation
};
// The checker's domains 0-2 are always checked; the others can be switched off per project.
inline constexpr uint64_t CHECKER_DOMAINS_ALWAYS = 3;
inline constexpr uint64_t CHECKER_DOMAIN_ROWS = 8;
inline constexpr uint64_t COMPOSITE_OFFER_ANOTHER = uint64_t(1) << 31;
struct SettingsRow {
    SettingsRowKind kind = SettingsRowKind::NotBuilt;
    uint64_t sub = 0;
    bool operator==(const SettingsRow&) const = default;
};

// The role bits in the order of the Roles section.
inline constexpr uint16_t SETTINGS_ROLE_BITS[] = {1, 2, 4, 16, 32, 64, 128, 256};
// A Roles row of the ring or the council names one of its members: the member's place in the
// list (1 = first) sits above the role bit in the row's sub; 0 is the list's "+ add a model" row.
inline constexpr unsigned ROLE_ROW_MEMBER_SHIFT = 16;
inline uint16_t role_row_bit(const SettingsRow& row) { return uint16_t(row.sub); }
inline size_t role_row_member(const SettingsRow& row) { return size_t(row.sub >> ROLE_ROW_MEMBER_SHIFT); }

// Whether the section starts with a search line and a rule before its rows.
bool settings_section_searchable(uint8_t section);
// The search of the open section: the Models filter, or the preference pages' search.
const std::string& settings_search_text(const AppState& state);
// Whether a row of the preference pages survives their search: every word occurs in the row's
// key or in its label (permission modes, themes, preferences and the sidebar rows only).
bool settings_row_matches_search(std::string_view search, const SettingsRow& row);
// The rows of the searchable sections were filtered again: the row selected before (`kept`)
// stays selected while the search still lists it, else the first row that can be selected is.
void settings_search_changed(AppState& state, const std::optional<SettingsRow>& kept = std::nullopt);
// The rows of the open section.
std::vector<SettingsRow> settings_rows(const AppState& state);
// How many rows the open section lists, and its row at an index (none past the end), as
// settings_rows gives them: the Models section reads its rows where the model lists keep them
// built, so asking costs nothing there; the other sections build theirs.
size_t settings_row_count(const AppState& state);
std::optional<SettingsRow> settings_row_at(const AppState& state, size_t index);
// The rows of the preference pages (Session to Appearance): the open page's rows, or with a
// search the rows of every page (and the permission modes) that it finds; a single NothingFound
// row when it finds none.
std::vector<SettingsRow> settings_page_rows(const AppState& state);
// The Accounts section's rows: the accounts grouped under their providers (in byte order), the
// list's end, then the action rows (the sign-in of the signed-out accounts while there are any,
// the import while another installation was found); the search keeps the accounts whose name, alias label or own
// name holds every word ("default" stands for an account without an alias).
std::vector<SettingsRow> settings_account_rows(const AppState& state);
// The accounts that need a sign-in, or are signed out, in list order: those the window's
// "→ Sign in the signed out" row signs in again.
std::vector<std::string> signed_out_account_names(const AppState& state);
bool account_matches_search(std::string_view search, std::string_view name,
                            std::optional<std::string_view> description = std::nullopt);
// The alias an Accounts row shows: the part of the name after its first slash, or "default" (in
// the UI language) when there is none.
std::string_view account_alias_label(std::string_view name);
// Where an account's credential comes from, in three letters: "cli" (an outside program signs it
// in), "env" (a key from the environment), "sub" (a subscription's sign-in) or "key".
std::string_view account_credential_kind(const accounts::CredentialSource& account);
// The Composites section's rows: each composite followed by its sources in order (a source with a
// choice of accounts followed by its own accounts, then its provider's other accounts), the
// sources it may take again ("+ another") and those it does not hold yet, then the row that makes a new one.
std::vector<SettingsRow> settings_composite_rows(const AppState& state);
// The provider a source or account stands for: its provider part, a "custom/" account whole
// (each custom endpoint serves its own models).
std::string_view settings_source_provider(std::string_view account);
// The accounts of this machine a source may name: the credential rows' names, each once.
std::vector<std::string> settings_machine_accounts(const AppState& state);
struct MemberAccountRef {
    size_t composite = 0;
    size_t source = 0;
    size_t account = 0; // index into settings_machine_accounts
};
inline uint64_t member_account_sub(uint64_t composite, uint64_t source, uint64_t account)
{
    return composite << 32 | (source & 0xffffu) << 16 | (account & 0xffffu);
}
inline MemberAccountRef member_account_of(uint64_t sub)
{
    return {size_t(sub >> 32), size_t((sub >> 16) & 0xffffu), size_t(sub & 0xffffu)};
}
// The Composites grid's columns: per composite, the index of its row and one past the last row
// of its block.
struct CompositeColumn {
    size_t first = 0;
    size_t end = 0;
    bool operator==(const CompositeColumn&) const = default;
};
std::vector<CompositeColumn> settings_composite_columns(const std::vector<SettingsRow>& rows);
// The column whose block holds the row; none for a row after every block ("+ new composite").
std::optional<size_t> settings_composite_column_of(const std::vector<CompositeColumn>& columns, size_t row);
// The column the grid's keys move in follows the selected row when that stands in a column, and
// every column remembers the offset of the row it returns to.
void settings_composite_column_follow(AppState& state);
// The sources the Composites section offers, each once in order of first appearance: the provider
// part of every known account (a "custom/" account whole), of every listed model's account, then
// every composite member's source text.
std::vector<std::string> settings_composite_sources(const AppState& state);
// The n of the "#n" a composite's source shows after its account text when an earlier source
// asks the same account for the same model: one more than the earlier sources of that account.
// None when no earlier source repeats it.
std::optional<size_t> settings_source_repeat(const accounts::CompositeAccount& composite, size_t source);
// The composites' name column of the list form: the widest source name (with its "#n") of every
// composite and the widest account name of this machine.
uint64_t settings_composite_name_column(const AppState& state);
// The count under the list: "N models", "N accounts", "N composites", with a search "H/T
// models" or "H/T accounts", and "N keys" for a search of the preference pages; empty for the
// other sections and for the preference pages without a search.
std::string settings_count_label(const AppState& state);
// The rows that search found (the count under the list: "N keys").
size_t settings_page_found(const AppState& state);
bool settings_row_selectable(const SettingsRow& row);
// The selected row's index among the rows (none when nothing is selected).
std::optional<size_t> settings_selected(const AppState& state);
// The selected row itself (none when nothing is selected).
std::optional<SettingsRow> settings_selected_row(const AppState& state);
void settings_select(AppState& state, size_t index);
// The theme name of a Theme row ("auto" for sub 0).
std::string_view settings_theme_name(uint64_t sub);
// The composite that pools.toml's role map makes the holder of a role (default, advisor, checker,
// suggester, judge), when it exists; none for the other roles.
const accounts::CompositeAccount* role_holder_composite(const AppState& state, uint16_t role);
// The model or list of models that holds a role, as the settings in force say (empty: nobody).
std::string settings_role_holder(const AppState& state, uint16_t role);
// The role's badge and name ("◆ start" … "⚖ judge"; "a role" for other bits).
std::string_view settings_role_label(uint16_t role);

// A model row's badges: its roles' signs in the Roles section's order, the ring's followed by
// the model's place in it (when it has one), then "*" while an edit of it is not saved.
std::string settings_model_badges(uint16_t marks, uint8_t ring_position);
// The figure a model row shows at its right end: the context window its catalog row gives
// ("200k", "1M"), empty when the catalog gives none.
std::string settings_model_figure(const AppState& state, const AccountsModelRow& record);

// The person's own name for an account (its description), as the settings give it; none when
// they give none or an empty one.
std::optional<std::string_view> settings_account_description(const AppState& state, std::string_view account);
// The display width an account's label takes in a column: the label, and with a description
// two blanks and the description.
uint64_t settings_account_label_width(const AppState& state, std::string_view account, std::string_view label);

// Gives every model account among the machine's accounts a model list of its own in the Models
// section (an environment key's list goes by its provider's name; the web services' keys have
// none), its catalog reading "not read yet". True when one was added.
bool settings_models_accounts_add(AppState& state);

// The theme picker takes the terminal's colours; while the window shows the Appearance section,
// its swatches and contrasts are rebuilt when they were built for other colours (or never).
// True when they were.
bool settings_theme_picker_follow(AppState& state);

// Opens the section: the focus goes to its rows, the selection and scroll to the top; the
// Appearance section selects the configured theme.
void settings_open_section(AppState& state, uint8_t section);
// Opens the window on a section (SETTINGS_SECTION_LAST: the one shown last). The model rows are
// rebuilt; when no account has listed its models yet, the session's own model stands for its
// account, so that the Models section is never empty while a model is in use.
void settings_window_open(AppState& state, uint8_t section);

} // namespace quarnel::app
