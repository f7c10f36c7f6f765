// turn/run/worker_shared.h: what the interactive session's worker shares with the turn runs: the
// accounts bookkeeping under one lock (snoozed and silent accounts, the last limit status, the
// current account label, the composite pair last noted), the session status record the front end
// watches, and the app channel the worker posts through (app_channel.h). A post answers false
// when the app is gone. The worker's thread; the status record and the lock are safe from any
// thread.
#pragma once

#include "turn/run/app_channel.h"
#include "turn/run/limits_switch.h"
#include "turn/run/switch_state.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// How long a failed or silent account is left out of the switch's choices.
inline constexpr uint64_t SNOOZE_SECONDS = 1800;

// An account left out of the switch's choices until a time.
struct ExcludedAccount {
    std::string account;
    uint64_t until_s = 0;
    bool operator==(const ExcludedAccount&) const = default;
};

// The last limit status told to the person.
struct LimitStatusRecord {
    std::string account;
    uint8_t kind = 0; // the kind of the registry's choice
    std::optional<uint64_t> reset_s;
    std::string notice;
    // Same account, kind and times: the person was told already.
    bool same_as(const LimitStatusRecord& other) const
    {
        return account == other.account && kind == other.kind && reset_s == other.reset_s;
    }
};

// Guarded by `lock`; the operations below expect it held by the caller.
struct WorkerShared {
    std::mutex lock;
    // The accounts configuration, the fallback chain and the turn's tried lists.
    RunSwitchState switching;
    std::vector<ExcludedAccount> snoozed;
    std::vector<ExcludedAccount> silent;
    std::optional<LimitStatusRecord> last_status;
    std::optional<std::string> current_label;
    std::optional<std::string> session_model;
    // The (composite, MODEL@ACCOUNT) pair whose membership was last noted.
    std::optional<std::pair<std::string, std::string>> composite_noted;
};

// Snoozed and silent accounts whose time is still to come.
std::vector<std::string> worker_exclusions(const WorkerShared& shared, uint64_t now_s);
// A name replaces its older entry.
void limits_snooze_add(WorkerShared& shared, std::string_view account, uint64_t until_s);
void limits_silent_add(WorkerShared& shared, std::string_view account, uint64_t until_s);
// True when the status differs from the stored one (which it then replaces).
bool limit_status_store(WorkerShared& shared, LimitStatusRecord status);
// The session now runs on `label`; the last limit status no longer speaks for it.
void worker_current_label_set(WorkerShared& shared, std::optional<std::string> label);
// The selected composite's label when MODEL@ACCOUNT is not one of its pairs and this pair was not
// noted last; the pair is noted.
std::optional<std::string> composite_membership_note(WorkerShared& shared, std::string_view model,
                                                     std::string_view account);

// The session status record: what runs now, for the front end's status line.
class SessionStatus {
public:
    void turn_started(std::string model_label, std::string account_label, std::vector<std::string> texts);
    void turn_ended(std::string last_state);
    struct Snapshot {
        bool running = false;
        std::string model_label;
        std::string account_label;
        std::vector<std::string> texts;
        std::string last_state;
        uint64_t generation = 0;
    };
    Snapshot snapshot() const;

private:
    mutable std::mutex m_lock;
    Snapshot m_state;
};

uint64_t worker_now_seconds();

} // namespace quarnel::turn
