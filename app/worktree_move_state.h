// app/worktree_move_state.h: a move of the session into a new git worktree, from the request to
// the restart there: what it was asked for, its banner and the armed move. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::app {

struct MoveBanner {
    std::string title;
    std::string detail;
    bool operator==(const MoveBanner&) const = default;
};

// A move armed by a made worktree; the move check restarts the session there when nothing
// blocks it.
struct PendingMove {
    std::filesystem::path path;
    std::string prompt_text;
    std::string note; // empty, or the local-HEAD note
    MoveBanner banner;
    bool operator==(const PendingMove&) const = default;
};

// A move of `/new main|fresh|drop`, from the posted job to the git thread's answer.
enum class WorktreeMoveKind : uint8_t { Main = 0, Fresh = 1, Drop = 2, None = 4 };

struct WorktreeMoveState {
    // The `/new` move under way and its status card; None when no move runs.
    WorktreeMoveKind kind = WorktreeMoveKind::None;
    std::optional<MoveBanner> card;
    // Set by whoever asks for the worktree: the prompt or name it is made for, and its banner.
    std::optional<std::string> pending_worktree_prompt;
    std::optional<MoveBanner> pending_move_banner;
    std::optional<PendingMove> pending_move;
    // The git window's commit flow arms moves of its own with this set.
    bool pending_move_by_commit_flow = false;
    // What the armed move last said it waits for (said once per reason), and the move let go.
    std::optional<std::string> move_wait_reason;
    bool move_ready = false;
};

} // namespace quarnel::app
