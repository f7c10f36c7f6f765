// app/models/models_state.h: the part of the terminal UI's state that the model, effort,
// settings and limit rules own: the rotation burst, the per-model efforts and figures, the
// sign-in wait, the settings follow-up and the retry wait. Held in AppState as `models`; UI
// thread only.
#pragma once

#include "accounts/catalog/models_toml.h"
#include "accounts/codex/config.h"
#include "accounts/credentials/sources.h"
#include "accounts/usage/pools.h"
#include "agent/effort_ladder.h"
#include "ai/effort.h"
#include "app/limits/live_usage.h"
#include "app/limits/retry_plan.h"
#include "app/settings/settings_follow.h"
#include "app/ui_action.h"
#include "state/settings/permission_mode.h"

#include <array>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarnel::agent {
// Named only, held through shared pointers: agent/permissions/session.h costs each file that
// includes this one about 0.2 CPU-seconds.
struct PendingModelSettings;
struct PermitSharedState;
}

namespace quarnel::app {

// A burst of rotation steps not yet settled and announced.
struct PendingRotation {
    std::string start_model;
    std::string start_account;
    std::optional<std::string> announced_entry;
    std::chrono::steady_clock::time_point settle_at;
};

// The level chosen for a model (by its base name) in this session.
struct ModelEffort {
    std::string base;
    ai::EffortLevel level = ai::EffortLevel::Medium;
};

enum class EffortProbeState : uint8_t { Absent = 0, HoldsSet = 1, HoldsNoSet = 2 };
inline constexpr uint8_t TIER_MODE_UNKNOWN = 8;

// The last effort probe of a model.
struct EffortProbe {
    EffortProbeState state = EffortProbeState::Absent;
    ai::EffortSet set = 0;
    bool single_word_declaration = false; // the model declares its effort as one word
    std::optional<uint64_t> max_output;   // the largest output it reported
    std::string model;
    std::string account;
    uint8_t tier_mode = TIER_MODE_UNKNOWN;
    std::vector<std::string> refused; // the words the provider refused on this connection
};

// The largest context a turn used on a model past its known window.
struct ObservedWindow {
    std::string model;
    std::string account;
    uint64_t tokens = 0;
};

// Limits reported for an account.
struct AccountLimits {
    std::optional<uint64_t> context_window;
    std::optional<uint64_t> output_limit;
};

// The limits a Codex home's config.toml sets, and the account they were read for.
struct CodexLimitsSeen {
    std::string account;
    accounts::CodexConfigLimits limits;
};

// An effort change the effect executor still hands to the session worker.
struct PendingEffortUpdate {
    std::string model;
    ai::EffortSet set = 0;
    ai::EffortLevel level = ai::EffortLevel::Medium;
};

// The warning marks of a model record (summed).
inline constexpr uint8_t RECORD_WARN_EFFORT = 1;  // an Xhigh or Max the record's ladder does not list
inline constexpr uint8_t RECORD_WARN_OUTPUT = 2;  // the output limit is above the model's maximum
inline constexpr uint8_t RECORD_WARN_TIER = 4;    // the tier is offered for the model, not on the account
// The marks value added when the settings in use and the saved ones disagree about a record.
inline constexpr uint16_t RECORD_MARK_UNSAVED = 8;

// One model record of the accounts window.
struct AccountsModelRow {
    std::string account;
    std::string model; // the model id
    ai::EffortSet efforts = 0;
    std::string reference; // MODEL@ACCOUNT
    std::string display;
    std::string source;
    uint64_t number = 0;

    // What requests for the record's model would carry, worked out by the request-settings
    // refresh (`app_refresh_request_settings`) after every change they depend on.
    std::string_view service_tier; // "priority", "ultrafast" or empty
    agent::EffortLadder ladder;
    uint32_t output_limit = 0;     // 0: none configured
    uint16_t marks = 0;            // the settings roles naming it, plus RECORD_MARK_UNSAVED
    uint8_t rotation_position = 0; // 1-based place in the rotation (at most 255), 0 outside it
    uint8_t warnings = 0;          // RECORD_WARN_* summed
    std::optional<ai::EffortLevel> shown_effort;
    bool effort_configured = false; // the settings name an effort for it, or it is the current one
    bool speed_offered = false;     // some speed tier is offered for its model
};
// The state of one account's model list in the accounts window.
struct ModelListState {
    std::string account;
    std::string text;
    std::string note;
    bool loading = false;
    bool empty = false;
    bool subscription = false;
};
// A row of the accounts window: a composite (index into the panel's composites), an account
// (index into the list states), a model record, a model group (index into the groups), one of
// the two action rows (index unused), or the search text taken as a model of an account that lists
// no model of that key (index into the list states).
enum class AccountsRowKind : uint8_t {
    Composite = 0, Account = 1, Model = 2, Group = 3, AskUsage = 4, AddAccount = 5, Typed = 6,
    NothingFound = 7, // a search that found no composite, account or model
    SignInSignedOut = 8, // signs every signed-out account in again (index unused)
    Import = 9,          // takes what this side lacks from the other installation (index unused)
};
// The records offering one model key, as the Models list shows them on one row: its slice of the
// group members, the member a choice of the row runs on and the one whose catalog figure it shows
// (both indices into the model records).
struct ModelGroup {
    size_t first = 0;
    size_t count = 0;
    size_t serving = 0;
    size_t shown = 0;
    bool operator==(const ModelGroup&) const = default;
};
struct AccountsRow {
    AccountsRowKind kind = AccountsRowKind::Model;
    size_t index = 0;
    bool operator==(const AccountsRow&) const = default;
};
struct AccountsExtraRef {
    std::string reference; // MODEL@ACCOUNT
    ai::EffortSet efforts = 0;
};

// A usage window row and an account row of the usage record.
struct UsageWindowRow {
    std::string account;
    bool resets_known = false;
    uint32_t resets_left = 0;
};
struct UsageAccountRow {
    std::string account;
    std::optional<std::chrono::steady_clock::time_point> limit_met_at;
};
struct UsagePanel {
    bool limit_met = false;
    std::vector<UsageWindowRow> windows;
    std::vector<UsageAccountRow> accounts;
};

// A sign-in source probed on the machine.
struct SignInProbeRow {
    std::string name;
    std::string detail;
    bool configured = false;     // it already has a key or a sign-in
    bool program_source = false; // a program back end
    bool featured = false;       // for the short list at the top of the overview
};
struct SignInEntry {
    std::string name;
    std::string display;
    std::string detail;
    bool operator==(const SignInEntry&) const = default;
};
// The sign-in overview of the accounts window.
struct SignInSources {
    std::vector<SignInEntry> detected; // at most 4
    std::array<std::vector<SignInEntry>, 3> sections; // ready to use, not set up, program back ends
    std::string summary_ready;
    std::string summary_missing;
    bool built = false;
    size_t cursor = 0;
    uint8_t mode = 0; // 0 the detected list, 1-3 a section
    // A pick waiting for the next refresh, and the last one taken: a source name, or none
    // (the form only opened afresh).
    std::optional<std::optional<std::string>> pending_pick;
    std::optional<std::optional<std::string>> last_pick;
};

// An account as the window's lists show it: its name, the person's note and the three marks of
// a sign-out (signed out; needs a sign-in; needs one unless it was signed in during this run).
struct AccountRowEntry {
    std::string name;
    std::optional<std::string> note;
    bool signed_out = false;
    bool needs_sign_in = false;
    bool needs_sign_in_unless_this_run = false;
    bool operator==(const AccountRowEntry&) const = default;
};

// One entry of the model label's history: the short label, who made the switch and the level.
struct LabelHistoryEntry {
    std::string label;
    bool by_program = false;    // a switch the program made
    bool after_failure = false; // a switch after a failed turn
    ai::EffortLevel effort = ai::EffortLevel::Off;
    bool operator==(const LabelHistoryEntry&) const = default;
};

struct ModelsState {
    // ---- rotation ----
    std::optional<size_t> rotation_cursor;
    std::optional<PendingRotation> pending_rotation;
    uint64_t history_tokens_warned = 0;

    // ---- fast modes ----
    // Ctrl+F asked the catalogue for the model's fast modes and waits for the account's list;
    // the question ("ACCOUNT MODEL") is not asked twice in a row.
    bool fast_mode_pending = false;
    std::string fast_mode_asked;

    // ---- effort and figures ----
    std::vector<ModelEffort> model_efforts; // the models whose session level the person changed
    agent::EffortLadder effort_ladder;
    uint64_t output_limit = 0;
    bool context_window_explicit = false;
    std::optional<PendingEffortUpdate> pending_effort_update;
    std::optional<ObservedWindow> observed_window;
    std::unordered_map<std::string, AccountLimits> account_limits;
    // What the Codex home's config.toml last gave the account the session watches it for.
    std::optional<CodexLimitsSeen> codex_limits;
    std::optional<EffortProbe> effort_probe;
    // models.toml as read when the UI started: the catalog rows the model figures come from.
    std::vector<accounts::CatalogAccount> catalog_accounts;
    std::optional<std::pair<std::string, uint32_t>> output_limit_override; // model name, tokens
    bool effort_differs = false;
    std::vector<AccountsModelRow> accounts_models;
    std::vector<AccountsExtraRef> accounts_extra_refs;
    std::vector<ModelListState> list_states;
    std::vector<std::pair<std::string, uint64_t>> model_numbers;
    std::string current_model_key;
    std::vector<AccountsRow> rows;
    std::optional<size_t> selected_row;
    // The records grouped by model key (rebuilt before the rows), each group's members as a
    // slice of one vector, a scratch vector the rebuild reuses, and the group unfolded into its
    // members' rows.
    std::vector<ModelGroup> model_groups;
    std::vector<size_t> group_members;
    std::vector<size_t> group_scratch;
    std::optional<size_t> expanded_group;
    // The unfolded group's model key: a reload replaces the records the groups' indices point
    // into, so the key is kept as text to find the group again.
    std::string expanded_key;
    std::string filter;
    std::optional<uint8_t> pending_question; // its kind; 1 the history-mode question

    // ---- switching and sign-in ----
    uint64_t model_generation = 0;
    bool sign_in_resume_turn = false;
    bool turn_is_resumption = false;
    std::optional<std::string> account_offer;
    std::vector<std::string> signed_out_accounts;
    // The composite accounts of pools.toml, as last loaded.
    std::vector<accounts::CompositeAccount> composites;
    // The role bindings of pools.toml, and whether an edit of them waits to be written with the
    // settings.
    std::vector<accounts::RoleBinding> pool_roles;
    bool pools_changed = false;
    // "MODEL@ACCOUNT" of the model before the last change; the account's display name.
    std::string model_before;
    std::string account_display;
    // The short labels the session went through, kept only when `label_history_kept`.
    bool label_history_kept = false;
    std::vector<LabelHistoryEntry> label_history;
    // The window's account lists, the hint that offers to sign the signed-out ones in, and the
    // accounts signed in during this run.
    std::vector<AccountRowEntry> account_rows;
    std::vector<AccountRowEntry> second_account_rows;
    std::string signed_out_hint;
    size_t signed_out_count = 0;
    std::vector<std::string> signed_in_this_run;
    // Texts taken out of the role slots and lists, reused by the next role edit.
    std::vector<std::string> spare_texts;

    // ---- the accounts window's sources ----
    std::optional<SignInSources> sign_in_sources;
    std::vector<accounts::CredentialSource> credential_rows;
    std::vector<SignInProbeRow> probe_rows;
    bool peer_relay_key = false;
    bool picker_sync_due = false;
    bool picker_sync_with_model = false;
    std::optional<std::string> pending_model_label;
    std::optional<UiAction> queued_model_switch; // the switch the sync made, taken by its caller
    std::optional<std::string> pending_account_selection;

    // ---- settings.toml ----
    SettingsFollowState follow;
    // The session's permission mode, shared with the worker; set up with the session.
    std::shared_ptr<state::PermissionModeCell> permission_mode;
    // The checker choice in force, shared with the session's permission checks (which take it
    // before each batch of tool calls); none until a session is set up.
    std::shared_ptr<agent::PendingModelSettings> checker_share;
    // The session's published summary of the rules it loaded (`/permissions` shows it); none until
    // a session is set up.
    std::shared_ptr<agent::PermitSharedState> permit_shared;

    // ---- failures and limits ----
    RetryRecord retry;
    bool last_turn_failed = false;
    uint8_t last_failure_class = 0;
    UsagePanel usage_panel;
    LiveUsage live_usage;
};

} // namespace quarnel::app
