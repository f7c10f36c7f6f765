// keys/accounts_actions.h: the actions of the models, accounts and settings window (one per key
// or click of the window) and their application to the app state, answered as a KeyOutcome. UI
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

enum class SettingsActionKind : uint8_t {
    Handled = 0,
    PlainRequest = 1,
    ShowMessage = 2,
    ShowOwnedMessage = 3,
    CloseWindow = 4,
    OpenBooks = 5,
    OpenSkills = 6,
    UseModel = 7,
    GiveDefaultRole = 8,
    GiveRole = 9,
    MoveInRing = 10,
    StepEffort = 11,
    StepOutputLimit = 12,
    StepSpeed = 13,
    CheckBalance = 14,
    RefreshCatalog = 15,
    AskUsage = 16,
    SignOut = 17, // text the account: it signs out through the one logout, asked first
    SetAccountName = 18,
    // text the model's account, words[0] the model: its record leaves the account's list
    // (models.toml, and the account's recent models in auth.json).
    DropModel = 47,
    AccountRequestUngated = 19,
    AccountRecord = 20,
    AccountRequestBlock = 21,
    AccountFlag = 22,
    OutsideAgentSignIn = 23,
    SetupAccountText = 24,
    SignInAgain = 25,
    ReplaceAccount = 26,
    SaveSettings = 27,
    SaveLevels = 28,
    SetPermissionMode = 29,
    SetTheme = 30,
    SetPreference = 31,
    SetSearchChain = 32,
    SetImageModel = 33,
    SetRelayAddress = 34,
    SetRelayMachine = 35,
    SetRelayPin = 36,
    SetRelayCertificate = 37,
    SetRelayKey = 38,
    SetUncheckedDomains = 39,
    SavePools = 40,
    NotHandled = 41,
    // The account form's button: text the provider (the account for KeepAccessKey and
    // SignInWithCursorAgent); words alias, key, base url, wire family word, AccessKey ID;
    // optional_text the thinking value.
    SaveAccount = 42,
    KeepAccessKey = 43,
    SignIn = 44,
    SignInWithCursorAgent = 45,
    // text the account, byte 1 its history kept at Google, 0 local.
    SetStoreAtGoogle = 46,
    // The account form the set-up guide opened the window for is left: the window closes and the
    // guide goes on; text the account it checks next (empty: none).
    LeaveForm = 48,
    // The other installation's configuration: what this side lacks is taken from it.
    ImportInstallation = 49,
};

// One action with its payload; which fields a tag uses is said beside each.
struct SettingsAction {
    SettingsActionKind tag = SettingsActionKind::NotHandled;
    // The notice, the account name, the theme name, the pools text or the request's text; the
    // account records of the form travel here in their written form.
    std::string text;
    // The own name (SetAccountName), the image model, the relay settings, the wizard's entry line.
    std::optional<std::string> optional_text;
    // The three words of a request; the engines of SetSearch.
    std::vector<std::string> words;
    // Direction, permission mode, flag, checker domains, preference row code, search kind (0
    // auto, 1 off, 2 a list).
    uint8_t byte = 0;
    uint8_t second = 0; // which level (StepEffort), set flag (PreferenceChoice), 1 a saved account's key-less change (SaveAccount)
    uint16_t role = 0;  // ToggleRole's role bit
    uint64_t value = 0; // PreferenceChoice's value: the chosen word's index or the number
    bool operator==(const SettingsAction&) const = default;
};

// Outcome tags of the window's requests.
inline constexpr uint8_t OUTCOME_CHECKER_DOMAINS_SET = 40;
inline constexpr uint8_t OUTCOME_REPLACE_ACCOUNT = 44;
inline constexpr uint8_t OUTCOME_ACCOUNT_RECORD = 45;
inline constexpr uint8_t OUTCOME_ACCOUNT_FLAG = 46;
inline constexpr uint8_t OUTCOME_ACCOUNT_FORM = 47;
inline constexpr uint8_t OUTCOME_FORGET_ACCOUNT = 48;
inline constexpr uint8_t OUTCOME_ACCOUNT_REQUEST = 49;
inline constexpr uint8_t OUTCOME_POOLS_CHANGED = 51;
inline constexpr uint8_t OUTCOME_PLAIN_REQUEST = 54;
inline constexpr uint8_t OUTCOME_ASK_CATALOG = 56;
inline constexpr uint8_t OUTCOME_ASK_ALL_ACCOUNTS = 57;
inline constexpr uint8_t OUTCOME_DROP_MODEL = 84; // texts: the account, the model
inline constexpr uint8_t OUTCOME_IMPORT_INSTALLATION = 85;

// Applies the action (the switch over the tags); every branch that changes a setting clears the
// unsaved-edits reminder and rebuilds the request settings. None answers NotHandled.
KeyOutcome accounts_action_apply(app::AppState& state, const SettingsAction& action);

// The account form the set-up guide opened the window for is left (LeaveForm): the window
// closes, the guide no longer waits, and with an account it goes to the check of that account
// (AskBalance, as its entry line gives it).
KeyOutcome accounts_leave_form(app::AppState& state, std::string_view account);

// Enter on a model row: the session switches to it (deferred to the end of a running turn).
KeyOutcome accounts_use_selected_model(app::AppState& state);

// The window's one-line status, with its error flag; a pending question of the window is
// dropped by it.
void accounts_status_set(app::AppState& state, std::string_view text, bool error);

// A name kept on one line: controls, direction marks and white space dropped, a blank where a
// dropped character stood after kept text (never two), no blank at the end.
std::string text_single_line(std::string_view text);

} // namespace quarnel::keys
