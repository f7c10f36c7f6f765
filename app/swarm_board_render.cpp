// app/swarm_board_render.cpp: the board window's copy of the hub's run and its summary.
#include "app/swarm_board_render.h"

#include "agent/swarm/swarm_posts.h"

#include <algorithm>
#include <mutex>

#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::app {

namespace {

std::string_view swarm_state_word(agent::MemberState state)
{
    switch (state) {
    case agent::MemberState::Working:
        return "working";
    case agent::MemberState::Waiting:
        return "waiting";
    case agent::MemberState::Paused:
        return "paused";
    case agent::MemberState::Killed:
        return "removed";
    }
    return "working";
}

uint8_t swarm_board_state_of(agent::MemberState state)
{
    switch (state) {
    case agent::MemberState::Working:
        return SWARM_MEMBER_WORKING;
    case agent::MemberState::Waiting:
        return SWARM_MEMBER_WAITING;
    case agent::MemberState::Paused:
        return SWARM_MEMBER_PAUSED;
    case agent::MemberState::Killed:
        return SWARM_MEMBER_REMOVED;
    }
    return SWARM_MEMBER_WORKING;
}

std::string swarm_safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

} // namespace

std::optional<std::string> swarm_board_window(agent::SwarmHub& hub)
{
    const std::lock_guard guard(hub.lock);
    if (!hub.swarm)
        return std::nullopt;
    const agent::SwarmState& run = *hub.swarm;
    const bool kept = std::any_of(run.members.begin(), run.members.end(), [](const agent::SwarmMemberRecord& m) {
        return m.state != agent::MemberState::Killed && m.worktree;
    });
    if (run.finished && !kept)
        return std::nullopt;
    std::string out = state::translate_filled("swarm \xC2\xB7 {}", {swarm_safe(run.task)});
    for (const agent::SwarmMemberRecord& member : run.members) {
        out += "\n  " + swarm_safe(member.name) + " \xC2\xB7 " + std::string(state::translate_ui_text(swarm_state_word(member.state)));
        if (member.worktree)
            out += " \xC2\xB7 " + swarm_safe(member.worktree->dir.string());
    }
    out += "\n" + state::translate_filled("posts: {}", {std::to_string(run.posts.size())});
    if (run.board_error)
        out += "\n" + state::translate_filled("the board is not saved: {}", {swarm_safe(*run.board_error)});
    return out;
}

void swarm_board_render(SwarmBoardState& board)
{
    board.task.clear();
    board.members.clear();
    board.posts.clear();
    if (board.hub) {
        const std::lock_guard guard(board.hub->lock);
        if (const std::optional<agent::SwarmState>& run = board.hub->swarm) {
            board.task = swarm_safe(run->task);
            for (const agent::SwarmMemberRecord& member : run->members)
                board.members.push_back({swarm_safe(member.name), {},
                                         member.worktree ? swarm_safe(member.worktree->dir.string()) : std::string(), {},
                                         swarm_board_state_of(member.state)});
            for (const agent::SwarmPost& post : run->posts) {
                SwarmPost shown;
                shown.header = "#" + std::to_string(post.seq) + " " + swarm_safe(post.from);
                const std::string text = swarm_safe(post.text);
                shown.first_line = text.substr(0, text.find('\n'));
                shown.body.push_back(text);
                board.posts.push_back(std::move(shown));
            }
        }
    }
    swarm_board_clamp(board);
}

std::optional<TurnJob> swarm_lead_wake_job(AppState& state)
{
    swarm_board_render(state.swarm_board);
    if (state.turn_running != 0 || !state.swarm_board.hub)
        return std::nullopt;
    std::optional<std::string> posts = agent::lead_wake_posts(*state.swarm_board.hub);
    if (!posts)
        return std::nullopt;
    TurnJob job;
    job.message = std::move(*posts);
    job.echo = std::string(state::translate_ui_text("\xE2\x80\xBA swarm posts for the lead"));
    return job;
}

void swarm_board_clamp(SwarmBoardState& board)
{
    const uint64_t members = board.members.size();
    board.selected_member = members == 0 ? 0 : std::min<uint64_t>(board.selected_member, members - 1);
    board.first_member = std::min(board.first_member, board.selected_member);
    const uint64_t posts = board.posts.size();
    if (board.selected_post > posts)
        board.selected_post = posts;
    board.first_post = posts == 0 ? 0 : std::min<uint64_t>(board.first_post, posts - 1);
}

} // namespace quarnel::app
