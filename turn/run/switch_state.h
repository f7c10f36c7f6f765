// turn/run/switch_state.h: what a run without a person keeps between the failures of its turns
// to move along accounts and the model fallback chain: the chain with its recent failures, the
// accounts configuration, the per-turn tried lists; and the pure steps over them (the labels, the
// switch decision, the next chain candidate, the notes). The run's thread.
#pragma once

#include "accounts/usage/composite_resolve.h"
#include "accounts/usage/pools.h"
#include "agent/goals/failure_class.h"
#include "state/settings/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// A chain entry or a switch failure counts as recent for this long.
inline constexpr uint64_t CHAIN_RECENT_SECONDS = 60;
// Moves along the fallback chain in one turn.
inline constexpr uint32_t FALLBACK_STEPS_MAX = 3;

inline constexpr std::string_view TEXT_CACHE_COLD = " \u00b7 cache starts cold";
inline constexpr std::string_view TEXT_CHAIN_LEFT_NONE = "fallback: no model of the chain is left to go to";
inline constexpr std::string_view TEXT_CHAIN_STOPS = "fallback: {} models were tried in this turn \u2014 the chain stops here";
inline constexpr std::string_view TEXT_FALLBACK_FAILED = "fallback: {}";
inline constexpr std::string_view TEXT_FALLBACK_SWITCH = "\u21bb fallback: {} \u2192 {} \u2014 {}";
inline constexpr std::string_view TEXT_LIMITS_FAILED = "limits: {}";
inline constexpr std::string_view TEXT_LIMITS_ASK_NOBODY =
    "limits: the switch asks first, and nobody is here to answer \u2014 the account stays";
inline constexpr std::string_view TEXT_PROVIDER_ANSWERED = "the provider answered {}";
inline constexpr std::string_view TEXT_COMPOSITE_SWITCH = "composite: {} \u2014 {} \u2192 {}";
inline constexpr std::string_view TEXT_NO_PAIR_LEFT =
    "no pair of \u2756 {} is left to take this turn: {} were asked in it and each failed \u2014 the last one: {}";
inline constexpr std::string_view TEXT_NOT_A_PAIR =
    "composite: {} is not a pair of \u2756 {} \u2014 the session stays on it, and the composite will not move it; "
    "pick \u2756 {1} again in /model to run on its pairs";

// 0 off, 1 ask first, 2 by itself; 3 in a composite entry means the global mode.
inline constexpr uint8_t SWITCH_OFF = 0;
inline constexpr uint8_t SWITCH_ASK = 1;
inline constexpr uint8_t SWITCH_AUTO = 2;
inline constexpr uint8_t SWITCH_INHERIT = 3;

// The accounts configuration: the composites of pools.toml, the selected label and the global
// switch values.
struct AccountsConfig {
    std::vector<accounts::CompositeAccount> composites;
    std::optional<std::string> selected_label;
    uint8_t global_mode = SWITCH_AUTO;
    uint8_t switch_at = 90;
};
using AccountsLoader = std::function<AccountsConfig()>;

struct RecentFailure {
    std::string label; // MODEL@ACCOUNT
    uint64_t at_s = 0;
};

// A place to switch to: an account, a model and the composite it belongs to, each optional.
struct SwitchTarget {
    std::optional<std::string> account;
    std::optional<std::string> model;
    std::optional<std::string> composite_label;
    bool operator==(const SwitchTarget&) const = default;
};

struct RunSwitchState {
    std::vector<std::string> chain; // model references, possibly composites
    std::vector<RecentFailure> chain_recent_failures;
    AccountsConfig accounts_config;
    std::optional<AccountsLoader> accounts_loader; // run once, at the first call that needs it
    std::optional<std::filesystem::path> config_dir;

    // Per turn, cleared at the turn's first failure.
    std::vector<std::string> tried_models;
    std::vector<SwitchTarget> failed_targets;
    std::vector<std::string> tried_set;
    bool tried_not_only_silence = false;
    bool switch_failed = false;
    uint32_t fallback_steps = 0;
    bool no_pair_note_written = false;

    // Per run.
    bool sign_in_tried = false;
    bool composite_remark_written = false;
};

// A failed turn as the recovery gets it.
struct SwitchFailure {
    std::string text;
    agent::FailureClass kind = agent::FailureClass::Blocked;
    uint16_t status = 0;
    bool first_of_turn = false;
};

// One line for the person.
using NoteSink = std::function<void(std::string_view line)>;

// The chain the settings name: `fallback` as a list, or the rotation ring for "ring"; empty when
// unset or off.
std::vector<std::string> fallback_chain_from_settings(const state::Settings& settings);

// "MODEL@ACCOUNT", or the model alone without an account.
std::string model_at_account(std::string_view model, std::string_view account);

void switch_state_turn_reset(RunSwitchState& state);
// Runs a pending loader and keeps its answer.
const AccountsConfig& switch_state_accounts(RunSwitchState& state);

// Drops entries older than a minute and the label's own older entry, then adds the label.
void fallback_recent_failure_add(std::vector<RecentFailure>& recent, std::string_view label, uint64_t now_s);
// Adds MODEL@ACCOUNT once; any class but silence sets the not-only-silence flag.
void turn_tried_set_add(RunSwitchState& state, std::string_view model, std::string_view account,
                        agent::FailureClass kind);

// The next chain entry after the one the session runs on (wrapping round, so that one comes
// last; from the first when it runs on none), other than the current pair or composite, neither
// tried in this turn nor failed within the last minute; an account signed out, or an agy-cli one
// from a session that is not on agy-cli, is passed over. An entry naming a composite gives the
// pair `account_member_pick` finds, asking less of it pass by pass; none: the entry is passed over.
struct ChainCandidate {
    std::optional<std::string> account;
    std::optional<std::string> model;
    std::optional<std::string> composite_label;
    std::string label; // the entry as written
};
std::optional<ChainCandidate> fallback_next_candidate(const RunSwitchState& state, std::string_view model,
                                                      std::string_view account,
                                                      const std::vector<std::string>& tried_models, uint64_t now_s,
                                                      const std::vector<accounts::CompositeAccount>& composites);

// The mode in force: the selected composite's own mode, else the global one.
uint8_t switch_mode_in_force(const AccountsConfig& config);

// The first source of the selected composite, other than the current pair, that is neither a
// failed target, nor tried in this turn, nor still limited for its model.
std::optional<SwitchTarget> composite_next_pair(const RunSwitchState& state, std::string_view model,
                                                std::string_view account, uint64_t now_s);

// What a pair of a composite named in the chain is held against: the current pair, whether
// agy-cli pairs may be taken, the chain's marks of the last minute and the failed texts.
struct MemberPickContext {
    std::string_view model;
    std::string_view account;
    bool agy_allowed = false;
    std::span<const RecentFailure> tried;
    std::span<const std::string> failed;
    uint64_t now_s = 0;
};
// The first pair, in the order given, that is neither limited nor signed out, that the account
// can run, that is not the current pair nor marked nor failed, below a full usage window when
// `status_test` holds, and at level 0 without any open window, at level 1 without one other than
// an empty answer's (level 2 looks at no window).
std::optional<accounts::CompositeCandidate> account_member_pick(std::span<const accounts::CompositeCandidate> pairs,
                                                                uint8_t level, bool status_test,
                                                                const MemberPickContext& context);

// What a composite's decision after a failure looks at, filled by the turn code.
struct CompositePlan {
    std::optional<SwitchTarget> next; // the pair the composite would move to
    uint64_t pairs_asked = 0;         // pairs of the composite asked in this turn
    bool chain_present = false;
    bool can_ask = false;     // a person is there to confirm a move
    bool reset_known = false; // the failure says when the limit resets
    bool empty_again = false; // "sent nothing" again while the empty-answer mark is set
    bool already_moved = false;
    uint8_t switch_mode = SWITCH_OFF;
};

// Switch to `target` (asking first under "ask"); Fallback: walk the chain; Stay 0: wait for the
// known reset, Stay 1: retry the pair after a repeated empty answer; NoSwitch 0: nothing to say,
// 1: a limit with no other account, 2: every pair was tried.
struct CompositeDecision {
    enum class Kind : uint8_t { Switch, Fallback, Stay, NoSwitch };
    Kind kind = Kind::NoSwitch;
    uint8_t which = 0;
    bool ask_first = false;
    SwitchTarget target;
    bool operator==(const CompositeDecision&) const = default;
};
CompositeDecision composite_switch_decide(agent::FailureClass kind, const CompositePlan& plan);

// The reason a switch tells, in English: "the provider is overloaded", ..., "the provider
// answered {}" (class 8, the unclassified failure, counts as an answered status).
std::string failure_reason_text(agent::FailureClass kind, uint16_t status);
// The same reason in the UI language; the twins live beside the switching texts.
std::string failure_reason_ui_text(agent::FailureClass kind, uint16_t status);

// The texts for the person, translated where a twin exists; the fallback note is English
// whole, the composite note gives the reason in the UI language; both switch notes end with
// " · cache starts cold".
std::string fallback_switch_note(std::string_view old_label, std::string_view new_label, agent::FailureClass kind,
                                   uint16_t status);
// The line for a move from (old model, old account) to the pair taken. A usage limit is told as
// the registry holds it ("limits: ACCOUNT is spent (retry in 2h) → ..."), and the limit is noted
// on the account left, so no later switch of the composite goes back to it before it ends.
std::string composite_switch_note(std::string_view old_model, std::string_view old_account, std::string_view new_model,
                                  std::string_view new_account, agent::FailureClass kind, uint16_t status,
                                  uint64_t now_s);
std::string chain_stops_notice(uint32_t tried);
std::string composite_exhausted_note(std::string_view composite_label, size_t asked, std::string_view last_failure);
std::string composite_not_member_note(std::string_view pair_label, std::string_view composite_label);

// The selected composite's label when MODEL@ACCOUNT is not one of its pairs, else none.
std::optional<std::string> composite_pair_missing(const AccountsConfig& config, std::string_view model,
                                                  std::string_view account);

} // namespace quarnel::turn
