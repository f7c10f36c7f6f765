// app/restart_blockers.h: what an in-place restart or a move into a worktree would lose, read from
// the AppState, and the first of it that holds the restart back for a given kind of restart.
// UI thread (collecting reads the AppState; the verdict is pure).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/app_state.h"

namespace quarnel::app {

// The blockers by their fixed numbers.
enum class RestartBlocker : uint8_t {
    TurnRunning = 0,
    QueuedMessages = 1,
    SteeringNotTaken = 2,
    QueuedAttachments = 3,
    ModelChangeWaiting = 4,
    PermissionQuestion = 5,
    QuestionCard = 6,
    SideQuestion = 7,
    FoldRow = 8,
    ShellCommandRow = 9,
    AdvisorRow = 10,
    SignIn = 11,
    SubagentRunning = 12,
    CycleWork = 13,
    BackgroundJobs = 14,
    SettingsUnsaved = 15,
    SessionNotWritten = 16,
    InputAttachments = 17,
    UiInUse = 18,
};
inline constexpr size_t RESTART_BLOCKER_COUNT = 19;

struct RestartBlockers {
    std::array<bool, RESTART_BLOCKER_COUNT> flags{};
    bool has(RestartBlocker b) const { return flags[size_t(b)]; }
    void set(RestartBlocker b, bool on = true) { flags[size_t(b)] = on; }
};

// 0 now (/restart, a worktree made or moved into), 1 idle after an update, 2 seamless after an
// idle pause, 3 seamless at a turn boundary.
enum class RestartCheckMode : uint8_t { Now = 0, Idle = 1, SeamlessIdle = 2, SeamlessBoundary = 3 };

enum class RestartVerdictKind : uint8_t { None = 0, WaitFor = 1, Refused = 2 };
// None; a thing to wait for (its short English name); or a refusal (an English sentence).
struct RestartVerdict {
    RestartVerdictKind kind = RestartVerdictKind::None;
    std::string text;
    bool operator==(const RestartVerdict&) const = default;
};

RestartBlockers restart_collect_blockers(const AppState& state);
RestartVerdict restart_blockers_message(const RestartBlockers& blockers, RestartCheckMode mode);

// The session would go on by itself at this turn boundary: a running standing goal, the Ultra
// cycle's interview or approval, its work while the goal runs or a prompt waits, or typed
// messages in the queue.
bool session_goes_on_by_itself(const AppState& state);

// A seamless restart into a newer installed build is to be taken at this turn boundary instead
// of the turn that would start by itself: updates are on and the restart is seamless (or unset),
// a build waits that this session has not taken up, no move into a worktree and no restart the
// person asked for is pending, the session would go on by itself, and nothing holds a restart
// at a turn boundary back. The move check then restarts; nothing is to start meanwhile.
bool seamless_restart_due(const AppState& state);

} // namespace quarnel::app
