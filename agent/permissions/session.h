// agent/permissions/session.h: a session's permission state, the one record every permission
// check reads. It belongs to the session's agent and is lent to one thread at a time; the parts
// other threads touch (the shared state, the asker slot, the known addresses, the model-setting
// mailbox and mirror) are shared by reference counting and guard themselves.
#pragma once

#include "ai/effort.h"
#include "ai/usage.h"
#include "agent/permissions/asker.h"
#include "agent/permissions/decision.h"
#include "agent/permissions/judged_paths.h"
#include "state/settings/permission_mode.h"
#include "agent/permissions/rule_set.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

class SessionProvider; // agent/session_provider.h

// The part of the permission state shared with the terminal UI and the JSON-RPC server.
struct PermitSharedState {
    // The session's one mode cell: the run's own, so that a mode the person picks in the UI (or
    // through JSON-RPC) and a mode an answer to a question switches to are the same.
    std::shared_ptr<state::PermissionModeCell> mode = std::make_shared<state::PermissionModeCell>();
    std::mutex summary_lock;
    std::string rules_summary; // the published summary of the loaded rules, under summary_lock
};

// Canonical address texts a web_fetch may reach without permission; filled by the session set-up.
struct KnownWebAddresses {
    std::mutex lock;
    std::set<std::string> addresses;
};

// A model session a side role opened for itself: its two names and the model handle.
struct OpenModelSession {
    std::string name;
    std::string second_name; // may be empty
    std::shared_ptr<SessionProvider> model;
};

// One side role's model: the checker, the judge, the advisor or the advisor's fallback.
struct ModelSlot {
    std::optional<std::string> reference;  // absent: the role follows its default
    std::optional<ai::EffortLevel> effort; // not used by the advisor's fallback
    std::optional<OpenModelSession> open_session;
    std::optional<std::chrono::system_clock::time_point> stamp; // kept by the role's user
};

// The slots in the order checker, judge, advisor, advisor fallback.
enum class ModelRole : uint8_t { Checker, Judge, Advisor, AdvisorFallback };
inline constexpr size_t MODEL_ROLE_COUNT = 4;

struct ModelSlots {
    std::array<ModelSlot, MODEL_ROLE_COUNT> slots;
    std::shared_ptr<SessionProvider> session_model; // the session's own model handle

    ModelSlot& operator[](ModelRole role) { return slots[size_t(role)]; }
    const ModelSlot& operator[](ModelRole role) const { return slots[size_t(role)]; }
};

// A changed side-model setting waiting for the session to take it over.
struct PendingModelSlot {
    std::optional<std::string> reference;
    std::optional<ai::EffortLevel> effort;
};

// The mailbox the front end writes when the person changes the side models while the session
// runs; a slot without a value is unchanged.
struct PendingModelSettings {
    std::mutex lock;
    std::array<std::optional<PendingModelSlot>, MODEL_ROLE_COUNT> slots;
    // What the session took over last, for readers that start work beside the session's
    // thread (a council's seats): the slot's value stays the latest once taken.
    std::array<std::optional<PendingModelSlot>, MODEL_ROLE_COUNT> taken;
};

// The side-model choices as published for readers on other threads.
struct ModelSlotsSnapshot {
    std::mutex lock;
    std::array<std::optional<std::string>, MODEL_ROLE_COUNT> references;
    std::array<std::optional<ai::EffortLevel>, 3> efforts; // checker, judge, advisor
    std::shared_ptr<SessionProvider> session_model;
};

// Which shell's rules judge command texts; Automatic asks the shell discovery each time.
enum class PermitShellKind : uint8_t { Automatic, Posix, PowerShell };

// One call of a batch and the path it was found to touch.
struct LocationEntry {
    std::string tool_name;
    std::string arguments;
    std::optional<std::filesystem::path> touched;
    // The same path with every link resolved, as that one look at the disk found it: the file
    // tools open only what this names.
    std::filesystem::path resolved;
    bool unplaced = false; // TouchedLocation::unplaced
};

// One directory the session knows, as it spells it and with its links resolved; the touched
// paths of calls are written under these spellings.
struct PermitRoot {
    std::filesystem::path given;
    std::filesystem::path resolved;
};

struct PermitSession {
    // Saturating token and cost counters of every checker request of the session.
    ai::Usage checker_usage;

    // Places.
    std::filesystem::path working_dir;
    std::optional<std::filesystem::path> config_dir; // without it no rule can be remembered
    std::optional<std::filesystem::path> home_dir;   // lexically cleaned
    // The system's temporary directory, lexically cleaned; empty when it is too short or holds
    // the home or the configuration directory.
    std::optional<std::filesystem::path> temp_dir;
    std::optional<std::filesystem::path> listing_root; // a second root for plain listings
    std::vector<std::string> allowed_subagent_types;
    std::shared_ptr<KnownWebAddresses> known_web_addresses = std::make_shared<KnownWebAddresses>();

    // Rules and side models.
    std::optional<RuleSet> rules; // absent until the first load
    ModelSlots model_slots;
    std::shared_ptr<PendingModelSettings> pending_models = std::make_shared<PendingModelSettings>();
    std::shared_ptr<ModelSlotsSnapshot> published_models = std::make_shared<ModelSlotsSnapshot>();
    bool reload_requested = false;

    // The mode cell and the rules summary, shared with the front ends.
    std::shared_ptr<PermitSharedState> shared = std::make_shared<PermitSharedState>();

    // Askers: the session's own is asked first; the shared slot when it has none.
    std::unique_ptr<PermissionAsker> own_asker;
    std::shared_ptr<SharedAskerSlot> shared_asker;

    // What the person and the checker decided before.
    std::vector<std::string> allowed_kinds; // command patterns allowed for the session, no repeats
    std::vector<DeclinedCall> declined;
    std::deque<RememberedDecision> decisions; // at most REMEMBERED_DECISIONS_MAX, oldest first

    // Checker counters; both refusal counters saturate.
    uint8_t consecutive_refusals = 0;
    uint16_t refusal_total = 0;
    bool ask_from_here_on = false; // the checker refused too often with nobody to ask
    bool no_checker_notice_shown = false;
    // A person at the terminal UI, whose hints may name its keys.
    bool at_terminal = true;
    std::optional<state::PermissionMode> last_effective_mode; // as the rules reload last saw it

    // Notices for the person, moved out by the executor after each batch, and every text ever
    // queued through permit_notice_once.
    std::vector<std::string> notices;
    std::set<std::string, std::less<>> noticed;

    PermitShellKind shell_kind = PermitShellKind::Automatic;
    // Present only while a batch is judged.
    std::optional<std::vector<LocationEntry>> location_cache;
    // The files the file tools' calls of the batch were judged on; shared with the tools, which
    // check the file they open against it.
    std::shared_ptr<JudgedPaths> judged_paths = std::make_shared<JudgedPaths>();
    // The working, configuration, temporary and home directories the session knows, built on the
    // first touched-path look-up and kept for the session's life.
    std::optional<std::vector<PermitRoot>> roots;
    // Set up by the session and handed unchanged to the checker's judge.
    bool judge_flag = false;
};

// The session's temporary directory from the system's one: lexically cleaned; none when it has
// fewer than two components, or when the home or the configuration directory lies inside it.
std::optional<std::filesystem::path> permit_temp_dir_for(const std::filesystem::path& system_temp,
                                                         const std::optional<std::filesystem::path>& home,
                                                         const std::optional<std::filesystem::path>& config_dir);

// Queues `text` for the person unless it was queued this way before in the session.
void permit_notice_once(PermitSession& session, std::string_view text);

// The session's permission reset (for example when the session is rewound): forgets the
// remembered decisions, the allowed kinds and the declined calls, and clears both refusal
// counters and the ask-from-here-on flag. Places, rules, askers and notices stay.
void permit_session_reset(PermitSession& session);

} // namespace quarnel::agent
