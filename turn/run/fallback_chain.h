// turn/run/fallback_chain.h: the recovery loop of an interactive turn: from the first attempt's
// outcome to the turn's final one. It honours a limits request and a compaction request of the
// agent loop, compacts once after a refusal inside a goal and once after a context overflow,
// waits out network failures with a growing pause a person can cancel, renews a refused key, hands
// limits and silences to the switching, and when nothing else helps walks the fallback chain (at
// most three models a turn). What needs the front end (posting events, running an attempt, the
// compaction, the switching) comes through `ChainSteps`. The session worker's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/goals/failure_class.h"
#include "agent/connection_result.h"
#include "turn/run/switch_state.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr uint32_t LIMITS_RECHECKS_MAX = 8;
inline constexpr uint32_t CREDENTIAL_REFRESHES_MAX = 3;
inline constexpr std::string_view TEXT_UNREACHABLE_LEAD = "the provider is unreachable: ";
inline constexpr std::string_view TEXT_STREAM_ENDED_EARLY = "stream ended before the answer did";
inline constexpr std::string_view TEXT_KEY_CHANGED_OUTSIDE =
    "account {}: the key was changed outside this session \u2014 the next request goes with the new one";
inline constexpr std::string_view TEXT_KEY_BACK = "account {} has a key again: the session goes on with it";

// The outcome of one attempt of a turn.
struct AttemptOutcome {
    enum class Event : uint8_t { Ended, FollowUps };
    Event event = Event::Ended;
    std::optional<std::string> error; // Ended: the failure text, none for a clean end
    std::vector<std::string> follow_ups;
    agent::FailureClass kind = agent::FailureClass::Blocked;
    uint16_t status = 0;
    bool refused_in_goal = false;
    bool operator==(const AttemptOutcome&) const = default;

    bool failed() const { return event == Event::Ended && error.has_value(); }
};

// What the loop asks of the session worker. Every post answers false when the app is gone.
class ChainSteps {
public:
    virtual ~ChainSteps() = default;
    virtual bool post_notice(std::string_view text) = 0;
    // A retry event of the turn's stream with the failure text.
    virtual bool post_retry(std::string_view text) = 0;
    // The agent moved to a chain entry (`selection`: its composite's label, none for a plain one).
    virtual bool post_fallback_switched(std::string_view label, const std::optional<std::string>& selection,
                                        std::string_view notice) = 0;
    // The attempt again with an empty request.
    virtual AttemptOutcome rerun() = 0;
    // Compacts the history (keep budget in bytes) and posts the compaction's end; an error text
    // when the compaction failed, none when the app is gone.
    struct Compacted {
        bool app_gone = false;
        std::optional<std::string> error;
    };
    virtual Compacted compact(uint64_t keep_budget) = 0;
    // The automatic compaction threshold stays off for the rest of the turn.
    virtual void auto_compaction_off() = 0;
    // The agent loop stopped for the limits switch (read once).
    virtual bool take_limits_request() = 0;
    // The limits check before an attempt: a notice to post, or none; `app_gone` ends the turn.
    struct LimitsCheck {
        bool app_gone = false;
        std::optional<std::string> notice;
    };
    virtual LimitsCheck limits_before_attempt() = 0;
    // The switching of limits, composites and silences: a new outcome to loop with, a final one,
    // nothing (app gone), or a hand-over to the fallback chain.
    struct Switching {
        enum class Kind : uint8_t { Loop, Final, Gone, HandOver };
        Kind kind = Kind::HandOver;
        AttemptOutcome outcome;
    };
    virtual Switching switching(const AttemptOutcome& outcome) = 0;
    // Moves the agent to a chain entry; the new MODEL@ACCOUNT or the error text.
    virtual Result<std::string> switch_to(const ChainCandidate& candidate) = 0;
    // The agent leaves goal mode and the account's limit mark is cleared after a good turn.
    virtual void turn_succeeded() = 0;
    // A new credential is needed for the session's account: the session reconnects it (the
    // credential read afresh); the error when that failed.
    virtual Result<void> reconnect() = 0;
    // Another account became the main one: the session moves to it and says so; false when the
    // app is gone.
    virtual bool follow_main_account(std::string_view account, std::string_view main_account) = 0;
    // The account notice after an account has a key again; false when the app is gone.
    virtual bool post_account_back(std::string_view account) = 0;
};

struct ChainTurn {
    agent::AgentState& agent;
    agent::ProviderConnection* connection = nullptr; // none: the connection is of the kind none
    const std::atomic<bool>& cancel;
    RunSwitchState& chain; // the chain and its recent failures outlive the turn
    bool overflow_compaction = false;
    // The lock that guards `chain` where others read it too (the worker's shared state).
    std::mutex* lock = nullptr;
};

// The turn's final outcome, or none when the app went away.
std::optional<AttemptOutcome> turn_fallback_chain_run(ChainTurn& turn, ChainSteps& steps, AttemptOutcome first);

} // namespace quarnel::turn
