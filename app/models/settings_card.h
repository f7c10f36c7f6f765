// app/models/settings_card.h: the card beside the settings window's list: the lines that
// describe the selected row and the lines the person can act on. Built from the state on demand,
// so it always matches the selected row. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/models/settings_window.h"
#include "accounts/credentials/sources.h"

namespace quarnel::app {

struct ModelListState;

// The kinds of card lines, numbered as the window's other card lines will be.
enum class CardLineKind : uint8_t {
    UseNow = 0,         // a composite's or an account's: the session runs on it from the next turn
    SignIn = 1,         // "Sign in", or "Sign in again" for an account that signed in before
    ImportCursorAgent = 2, // a Cursor account takes cursor-agent's sign-in, asked first
    CheckBalance = 10,
    // A composite's lines (its row selected) and a member source's.
    InComposite = 13,   // a member: Enter takes it out of the composite
    OrderMove = 14,     // sub 1 earlier, 0 later in the order
    Policy = 15,
    StartHere = 16,     // "★ Start sessions here"
    SourceModel = 17,
    Effort = 18,
    Switch = 19,
    SwitchAt = 20,
    Duplicate = 21,
    ClearPause = 22,    // an account of a source: its pause on the source's model is cleared
    Reserve = 23,
    Rename = 24,
    Delete = 25,
    RefreshCatalog = 11,
    AddAccount = 26,    // "Add an account": the new account form
    AccountName = 27,   // "Name": the person's own name for the account
    AccountEdit = 28,   // sub 0 "Change the API address", 1 "Cloud AccessKey": the account form
    Host = 29,          // the account's host among its provider's choices, stepped with ←/→
    History = 30,       // where the history lives: local, or kept at Google
    SignOut = 31,       // "Sign out": asked first, then the account leaves auth.json
    Heading = 34,
    Field = 35,             // sub: the account field (CardField)
    PreferenceValue = 36,   // "Value": every preference but the toggles
    PreferenceToggle = 37,  // a toggle, labelled with the preference's label
    PreferenceDefault = 38, // "Back to the default"
    PreferenceHelp = 39,    // the help text (not selectable)
    PreferenceMessage = 40, // the editor's refusal (not selectable)
    DomainHelp = 41,        // sub: a checker domain, its long description (not selectable)
    // A model's own settings (app/models/settings_card_model.h): ←/→ step them, Enter acts.
    ModelEffort = 3,    // sub 0 the model's own effort, 1-4 the advisor's, checker's, suggester's, judge's
    OutputLimit = 4,
    Speed = 5,
    StartEachRun = 6,   // the start model (the crown)
    InTheRing = 7,
    RoleLine = 8,       // role: the role bit
    RemoveModel = 9,    // asked first, then the model's record leaves models.toml
    RingMove = 12,      // sub 1 earlier, 0 later in the ring
    GiveRole = 32,      // role: the role picker opens for it
    TakeRole = 33,      // role: the role leaves its model
};

// The facts an account's card shows: where its key comes from, its address, its cloud key, that
// it pays for this session, one line per usage window of the account and when it was asked.
// The usage field is what the account's last usage reading said of its money. Status and catalog
// are what its model list's load said, model its first model, window a listed model's context.
enum class CardField : uint8_t {
    Source = 0,
    Address = 1,
    Cloud = 2,
    Pays = 3,
    Limits = 4,
    Asked = 5,
    Usage = 6,
    Status = 7,
    Catalog = 8,
    Model = 9,
    Window = 10,
};
// The fields whose line carries its own text (made when the card is built).
bool card_field_carries_text(CardField field);

struct CardLine {
    CardLineKind kind = CardLineKind::Heading;
    uint8_t sub = 0; // the preference id of the preference lines
    std::string text; // a heading's text; a usage window's or the asked line's text
    uint16_t role = 0; // the role bit of a role line, "Give it to another model" and "Take … off"
    bool operator==(const CardLine&) const = default;
};

// The usage lines of an account at `now`: one "limits" line per usage window the limit registry
// holds for it ("5h ━━───  ~40% · ↺ 2h 5m"), then the "asked" line ("5m ago", "never"), which is
// left out unless `force` or there is something to show.
void card_push_usage_lines(std::vector<CardLine>& lines, std::string_view account, uint64_t now, bool force);

// The card lines of the selected row: for an account its facts, the heading "account" and its
// questions (the balance; the catalog unless the list is the subscription's own), then under
// "settings" its Name and, apart, its sign-out; for a model of the plain Models list its
// account's facts and questions under "account", with "Use now" first; for a composite, a member source and a source's account their lines
// under "the composite" or "account"; for the "+ Add an account" row the line that
// opens the form; for a
// preference its help, the heading "value", its value
// line (a toggle's own line for a toggle), "Back to the default" and, while the card shows a
// refusal for it, the message line. Rows without a card give none.
std::vector<CardLine> settings_card_lines(const AppState& state);
bool card_line_selectable(const CardLine& line);
// The label of an action line, in the UI language ("Value", "Back to the default", a toggle's
// label, a composite's "Policy" ...); empty for the other kinds.
std::string_view card_line_label(const CardLine& line);
// The first selectable line at or after `from`, wrapping; none when no line is selectable.
std::optional<size_t> card_first_selectable(const std::vector<CardLine>& lines, size_t from);
// The field's name ("source", "address", "cloud", "pays" ...) and its value for the account.
std::string_view card_field_name(CardField field);
std::string card_field_value(const accounts::CredentialSource& account, CardField field);
// The account of the selected row: an account of the Accounts section, or the account of a
// composite source's account row.
const accounts::CredentialSource* settings_selected_account_entry(const AppState& state);
// The account the selected row belongs to: the one of `settings_selected_account_entry`, or, in
// the Models section, the account of a model's row (of a group's serving member), or, in the
// Roles section, the account of the model that holds the selected role; none for any other row.
const accounts::CredentialSource* settings_row_account(const AppState& state);
// Whether the selected row is a model's row (or a group's) of the plain Models list.
bool settings_row_is_listed_model(const AppState& state);
// Whether the account has an API address of its own: a key stored without one (auth.json keeps it
// empty) is served at the provider's own address, with nothing to change on the card.
bool card_account_has_address(const accounts::CredentialSource& account);
// The account's key was read from an environment variable (PROVIDER/env): only the shell forgets it.
bool account_key_from_environment(const accounts::CredentialSource& account);
// The account's model list in the window (its catalog's load state): the list of its name, or
// for an environment key (PROVIDER/env) its provider's; none when the window holds none.
const ModelListState* card_account_list_state(const AppState& state, std::string_view account);
// The host choice the account's address stands for: the label of the choice with that address,
// else the address itself; empty without either.
std::string card_account_host_text(const accounts::CredentialSource& account);
// The history line's label: "History: local → cloud", or "History: cloud → local" while the
// history is kept at Google (`store` 1).
std::string_view card_history_label(uint8_t store);
// Whether the card offers "Sign out": an agy-cli slot unless its key is the environment's; any
// other account unless its list is the subscription's own (`subscription`) and its key the
// environment's.
bool card_account_can_sign_out(const accounts::CredentialSource& account, bool subscription);
// The text of the account's usage entry: the money its last usage reading reported ("$12.30
// left · $4 spent"); none when no reading holds one.
std::optional<std::string> card_account_usage_text(const AppState& state, std::string_view account);
// The composite of pools.toml a row belongs to (its index into the window's composites): a
// composite's row in Composites or in Models, or one of its sources, offers or source accounts;
// none for any other row or a composite that no longer stands.
std::optional<size_t> settings_row_composite(const AppState& state, const SettingsRow& row);
// The preference id of the selected row, when it is a preference row.
std::optional<uint8_t> settings_selected_preference(const AppState& state);

} // namespace quarnel::app
