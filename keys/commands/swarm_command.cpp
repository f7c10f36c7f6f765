// keys/commands/swarm_command.cpp: `/swarm`, `/swarm board`, `/swarm stop`, `/swarm clean` and
// the start of a run.
#include "keys/commands/swarm_command.h"

#include <array>
#include <utility>
#include <chrono>
#include <mutex>
#include <vector>

#include "agent/swarm/member_worktree.h"
#include "agent/swarm/swarm_posts.h"
#include "agent/swarm/swarm_tools.h"
#include "app/notes_digest.h"
#include "app/swarm_board_render.h"
#include "keys/slash_dispatch.h"
#include "platform/file.h"
#include "state/git/git_snapshot.h"
#include "state/occupancy/session_occupancy.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/swarm_board_state.h"

namespace quarnel::keys {

namespace {

namespace fs = std::filesystem;
using agent::MemberState;

// Leads, shows, stops and tidies up a group of members that work on one task. slash_swarm sends
// its words to a handler for the summary, board, stop, clean or start, and swarm_person_line turns
// a line that begins with `@name` into a post. The handlers share the SwarmHub, whose swarm record
// is read and changed here under hub.lock. Slow work on worktrees is done with the lock free, so
// stop checks its records again before it changes them. After a change the hub is notified and the
// board is rendered again.
constexpr std::string_view SWARM_USAGE =
    "`/swarm TASK` \xE2\x80\x94 this conversation leads members that work on the task \xC2\xB7 `/swarm board` "
    "\xE2\x80\x94 the window \xC2\xB7 `/swarm stop` \xE2\x80\x94 ends the run \xC2\xB7 `/swarm clean` \xE2\x80\x94 "
    "removes old worktrees \xC2\xB7 `@name TEXT` \xE2\x80\x94 a word to one";

// Raises both counters; swarm_clean_command raises change_count alone.
void swarm_changed(agent::SwarmHub& hub)
{
    hub.change_count.fetch_add(1);
    hub.generation.fetch_add(1);
}

// The usage follows the status, or stands alone when there is no status to show.
KeyOutcome swarm_summary(app::AppState& state, agent::SwarmHub& hub)
{
    const std::optional<std::string> summary = app::swarm_status_text(hub);
    const std::string usage(state::translate_ui_text(SWARM_USAGE));
    return slash_reply(state, summary ? *summary + "\n" + usage : usage);
}

KeyOutcome swarm_board(app::AppState& state)
{
    app::SwarmBoardState& board = *state.swarm_board;
    app::swarm_board_render(board);
    board.open = true;
    board.follow_journal = true;
    board.pane = app::SWARM_PANE_ROSTER;
    // The board was rendered just above, so the last post is a current one: 5 posts select index
    // 4. The empty case is split off because 0 - 1 would wrap to a huge index.
    board.selected_post = board.posts.empty() ? 0 : board.posts.size() - 1;
    board.message_scroll = 0;
    board.journal_valid = false;
    app::swarm_board_sync(board);
    return outcome(OUTCOME_REDRAW);
}

// A member whose worktree may go when its run is stopped, as it stood under the lock.
struct SwarmStopCandidate {
    std::string name;
    // Told apart from a later member of the same name by this number when the record is looked up
    // again.
    uint32_t incarnation = 0;
    agent::MemberWorktree worktree;
};

// A worktree may be deleted when it is gone, is no plain directory, or holds no change.
bool swarm_worktree_deletable(const agent::MemberWorktree& worktree)
{
    // Three outcomes: a failed look keeps the worktree, a missing entry or one that is no
    // directory may go, and a real directory is decided by its diff.
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(worktree.dir);
    if (type && (!*type || **type != platform::EntryType::Directory))
        return true;
    if (!type)
        return false;
    // A diff that cannot be made keeps the worktree, as unmerged work might be in it.
    const std::optional<agent::DiffStat> diff = agent::member_diff_stat(worktree);
    return diff && diff->files == 0;
}

// Works in three steps: copy the idle members' worktrees under the lock, look at the disk without
// it, then lock again to change the records. The directories are deleted after that, so other
// users of the lock do not wait for git or the disk.
KeyOutcome swarm_stop_command(app::AppState& state, agent::SwarmHub& hub)
{
    std::vector<SwarmStopCandidate> candidates;
    {
        const std::lock_guard guard(hub.lock);
        // A finished run is taken in too, as its members may still hold worktrees.
        if (hub.swarm)
            for (const agent::SwarmMemberRecord& member : hub.swarm->members)
                if (member.state != MemberState::Killed && !member.in_turn && !member.held && member.worktree)
                    candidates.push_back({member.name, member.incarnation, *member.worktree});
    }
    std::vector<SwarmStopCandidate> deletable;
    for (SwarmStopCandidate& candidate : candidates)
        if (swarm_worktree_deletable(candidate.worktree))
            deletable.push_back(std::move(candidate));
    std::vector<fs::path> removals;
    {
        const std::lock_guard guard(hub.lock);
        const bool all_killed =
            hub.swarm && std::all_of(hub.swarm->members.begin(), hub.swarm->members.end(),
                                     [](const agent::SwarmMemberRecord& m) { return m.state == MemberState::Killed; });
        // A finished run with a member not yet Killed can still be stopped. all_of is true for an
        // empty list, so a finished run without members counts as over.
        if (!hub.swarm || (hub.swarm->finished && all_killed))
            return slash_reply(state, "no swarm runs");
        agent::SwarmState& run = *hub.swarm;
        // Only a member whose record did not change while the lock was free gives its worktree up.
        for (const SwarmStopCandidate& candidate : deletable)
            for (agent::SwarmMemberRecord& member : run.members)
                if (member.name == candidate.name && member.state != MemberState::Killed && !member.in_turn &&
                    member.incarnation == candidate.incarnation && member.worktree &&
                    member.worktree->dir == candidate.worktree.dir && member.worktree->base == candidate.worktree.base) {
                    // The path is copied before the reset, which destroys the record's own.
                    removals.push_back(member.worktree->dir);
                    member.worktree.reset();
                    break;
                }
        // Collects what was not given up, such as a changed tree or a member in its turn. It is
        // built ahead of swarm_stop because it passes over members that are Killed.
        std::string kept;
        for (const agent::SwarmMemberRecord& member : run.members)
            if (member.state != MemberState::Killed && member.worktree)
                kept += (kept.empty() ? "" : "; ") +
                        state::fill_placeholders("{} in {}", {member.name, member.worktree->dir.string()});
        if (!kept.empty())
            agent::post_submit(run, "monitor", {},
                               state::fill_placeholders("Stopped with work not merged \xE2\x80\x94 kept, nothing deleted: {}.",
                                                        {kept}),
                               agent::swarm_now_ms());
        agent::swarm_stop(run);
        swarm_changed(hub);
    }
    // The records no longer point at these directories, so a reader of the run does not find a
    // path that is being deleted.
    for (const fs::path& path : removals)
        agent::member_worktree_remove(hub.session_dir, path);
    agent::swarm_hub_notify(hub);
    app::swarm_board_render(*state.swarm_board);
    // The run's end-of-run card goes to the drovik notes column; the task is taken, so the tick
    // that sees the running flag fall has no title left to post.
    const std::optional<std::string> title = std::exchange(state.swarm_board->title, std::nullopt);
    const std::optional<std::string> report = app::swarm_status_text(hub);
    app::swarm_end_card(state, title ? std::optional<std::string_view>(*title) : std::nullopt,
                        report ? std::optional<std::string_view>(*report) : std::nullopt);
    return slash_reply(state, "swarm stopped: the members' runs are ended, the board stays (`/swarm board`)");
}

// A path that cannot be resolved, for instance because it is gone, is compared as it stands.
fs::path swarm_canonical_or_same(const fs::path& path)
{
    Result<fs::path> canonical = platform::canonical_path(path);
    return canonical ? *canonical : path;
}

// An old worktree may go only when nothing would be lost and nobody works in it: it still stands at
// the commit it was made at (no commit of its own on top), its tree holds no change against that
// commit, and no live session of another run is registered in its git directory. Whatever cannot
// be told keeps the worktree.
bool swarm_old_worktree_free(const fs::path& dir)
{
    // Prints the commit's hash, a tab and its subject. A hash holds no tab, so the first one
    // splits the two even if the subject has more.
    const std::array<std::string, 3> head_args = {"log", "-1", "--format=%H%x09%s"};
    const std::optional<std::string> head = state::git_snapshot_run(dir, head_args);
    if (!head)
        return false;
    const size_t tab = head->find('\t');
    // Another subject means that a commit was made on top of the base, and that work would be
    // lost.
    if (tab == std::string::npos || head->substr(tab + 1) != agent::MEMBER_BASE_SUBJECT)
        return false;
    // The base is the worktree's own HEAD, so this diff is about changes that are not committed.
    const std::optional<agent::DiffStat> diff = agent::member_diff_stat({dir, head->substr(0, tab)});
    if (!diff || diff->files != 0)
        return false;
    // In a linked worktree git answers with that worktree's private directory, not the shared one,
    // so sessions in sibling worktrees are not counted here.
    const std::array<std::string, 2> git_dir_args = {"rev-parse", "--absolute-git-dir"};
    const std::optional<std::string> git_dir = state::git_snapshot_run(dir, git_dir_args);
    if (!git_dir || git_dir->empty())
        return false;
    const Result<uint64_t> sessions = state::session_occupancy_count(*git_dir);
    // A count that cannot be read keeps the worktree.
    return sessions && *sessions == 0;
}

// The worktrees `/swarm clean` removed; an error text when it could not look.
Result<std::vector<fs::path>> swarm_clean_run(agent::SwarmHub& hub)
{
    // Worktrees of members that may still work are noted first and passed over below, whatever
    // their state on disk.
    std::vector<fs::path> in_use;
    {
        const std::lock_guard guard(hub.lock);
        if (hub.swarm)
            for (const agent::SwarmMemberRecord& member : hub.swarm->members) {
                // Once a run is finished, its members protect their worktrees only while in a turn
                // or held; before that, being not Killed is enough.
                const bool live = (!hub.swarm->finished && member.state != MemberState::Killed) || member.in_turn ||
                                  member.held;
                if (member.worktree && live)
                    in_use.push_back(member.worktree->dir);
            }
    }
    const std::array<std::string, 2> top_args = {"rev-parse", "--show-toplevel"};
    const std::optional<std::string> top = state::git_snapshot_run(hub.session_dir, top_args);
    if (!top || top->empty())
        return std::unexpected(Error::invalid("the session's directory is in no git repository"));
    const std::array<std::string, 2> common_args = {"rev-parse", "--git-common-dir"};
    const std::optional<std::string> common = state::git_snapshot_run(*top, common_args);
    if (!common || common->empty())
        return std::unexpected(Error::invalid("the repository's git directory is unknown"));
    // Git may give the common directory as a relative or an absolute path, and joining handles
    // both. For top /w/app, ".git" gives /w/app/.git/quarnel-swarm, while "/w/main/.git" replaces
    // the left side and gives /w/main/.git/quarnel-swarm.
    const fs::path folder = (fs::path(*top) / fs::path(*common)) / "quarnel-swarm";
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(folder);
    // A missing folder is no error: there is nothing to clean, and the caller says so.
    if (!type || !*type || **type != platform::EntryType::Directory)
        return std::vector<fs::path>{};
    // Resolved so that a worktree recorded through a link still matches its entry in the folder.
    for (fs::path& path : in_use)
        path = swarm_canonical_or_same(path);
    std::vector<fs::path> entries;
    // A bound on what one clean looks at; the rest waits for the next.
    constexpr size_t ENTRY_LIMIT = 4096;
    // The names are gathered first and removed later, so the folder does not change while it is
    // being listed.
    Result<void> listed = platform::list_directory(folder, ENTRY_LIMIT, [&](const platform::DirEntry& entry) {
        entries.push_back(folder / entry.name);
        return true;
    });
    if (!listed)
        return std::unexpected(
            Error::invalid(state::fill_placeholders("could not read {}: {}", {folder.string(), listed.error().message()})));
    std::vector<fs::path> removed;
    for (const fs::path& entry : entries) {
        const fs::path canonical = swarm_canonical_or_same(entry);
        // Both spellings are tried. A link that points at a worktree in use matches by its
        // resolved path and is kept as well.
        if (std::find(in_use.begin(), in_use.end(), entry) != in_use.end() ||
            std::find(in_use.begin(), in_use.end(), canonical) != in_use.end())
            continue;
        const Result<std::optional<platform::EntryType>> kind = platform::entry_type(entry);
        // The entry may have gone since the listing, or cannot be looked at; both are passed over.
        if (!kind || !*kind)
            continue;
        // A link loses only itself: git would remove the worktree it points at.
        if (**kind == platform::EntryType::Symlink) {
            if (platform::remove_file(entry))
                removed.push_back(entry);
            continue;
        }
        // The checks on commits, changes and sessions apply to directories; other kinds of entry
        // go on to the removal.
        if (**kind == platform::EntryType::Directory && !swarm_old_worktree_free(entry))
            continue;
        agent::member_worktree_remove(*top, entry);
        removed.push_back(entry);
    }
    if (!removed.empty()) {
        const std::array<std::string, 2> prune = {"worktree", "prune"};
        // Held while git prunes its worktree records, so that other holders of this lock do not
        // work on them at the same time.
        const std::lock_guard records(state::git_worktree_records_lock());
        (void)state::git_snapshot_run(*top, prune);
    }
    return removed;
}

KeyOutcome swarm_clean_command(app::AppState& state, agent::SwarmHub& hub)
{
    Result<std::vector<fs::path>> removed = swarm_clean_run(hub);
    if (!removed)
        return slash_reply(state, state::translate_filled("swarm clean failed: {}",
                                                          {state::translate_ui_text(removed.error().message())}));
    if (removed->empty())
        return slash_reply(state, "no old swarm worktrees to clean");
    std::vector<fs::path> canonical;
    // Index i here belongs to index i of the removed list; the comparison below relies on it.
    for (const fs::path& path : *removed)
        canonical.push_back(swarm_canonical_or_same(path));
    {
        const std::lock_guard guard(hub.lock);
        // In a running swarm a member that is not Killed counted as live, so its worktree was
        // passed over. Records to clear are therefore looked for in a finished run.
        if (hub.swarm && hub.swarm->finished)
            for (agent::SwarmMemberRecord& member : hub.swarm->members) {
                if (member.state == MemberState::Killed || !member.worktree)
                    continue;
                const fs::path& dir = member.worktree->dir;
                const fs::path dir_canonical = swarm_canonical_or_same(dir);
                // The directory is compared as recorded and resolved, since the record and the
                // cleaned folder may spell one place differently.
                for (size_t i = 0; i < removed->size(); ++i)
                    if (dir == (*removed)[i] || dir == canonical[i] || dir_canonical == canonical[i]) {
                        member.worktree.reset();
                        break;
                    }
            }
        hub.change_count.fetch_add(1);
    }
    agent::swarm_hub_notify(hub);
    app::swarm_board_render(*state.swarm_board);
    if (removed->size() == 1)
        return slash_reply(state, "removed 1 old swarm worktree");
    return slash_reply(state, state::translate_filled("removed {} old swarm worktrees", {std::to_string(removed->size())}));
}

// The refusals come first and change nothing. After them the run is recorded, and the task goes
// out as the lead's turn.
KeyOutcome swarm_start(app::AppState& state, agent::SwarmHub& hub, std::string_view task)
{
    if (state.turn_running != 0)
        return slash_reply(state, "a turn runs: `/swarm TASK` once it is over");
    {
        // The checks and swarm_run_start share one hold of the lock, so no other run can slip in
        // between them.
        const std::lock_guard guard(hub.lock);
        if (hub.swarm && !hub.swarm->finished)
            return slash_reply(state, "a swarm runs already: `/swarm stop` ends it");
        // A new run is refused while the finished one's members still have worktrees, because
        // their work may not be merged.
        if (hub.swarm && std::any_of(hub.swarm->members.begin(), hub.swarm->members.end(), [](const agent::SwarmMemberRecord& m) {
                return m.state != MemberState::Killed && m.worktree;
            }))
            return slash_reply(state, "the last swarm's members still hold worktrees: the lead removes them (`swarm_remove`), "
                                      "or `/swarm stop` keeps them unmerged");
        if (!hub.swarm_root)
            return slash_reply(state, "a swarm needs the session's journal: it is off in this session");
        agent::swarm_run_start(hub, task, agent::swarm_now_ms());
    }
    agent::swarm_hub_notify(hub);
    state.swarm_board->title = std::string(task);
    app::swarm_board_render(*state.swarm_board);
    app::TurnJob job;
    // The model gets the lead's prompt built around the task, while the echo repeats the command
    // as the person typed it.
    job.message = agent::swarm_lead_prompt(task);
    job.echo = "\xE2\x80\xBA /swarm " + std::string(task);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = std::move(job);
    return out;
}

} // namespace

KeyOutcome slash_swarm(app::AppState& state, std::string_view words)
{
    // The copied shared_ptr keeps the hub alive until the command returns.
    const std::shared_ptr<agent::SwarmHub> hub = state.swarm_board->hub;
    if (!hub)
        return slash_reply(state, "this session has no swarm");
    const std::string_view argument = text::trim_unicode_white_space(words);
    if (argument.empty())
        return swarm_summary(state, *hub);
    // The words must match exactly: `/swarm stop now` is no stop but starts a run with the task
    // "stop now".
    if (argument == "board")
        return swarm_board(state);
    if (argument == "stop")
        return swarm_stop_command(state, *hub);
    if (argument == "clean")
        return swarm_clean_command(state, *hub);
    return swarm_start(state, *hub, argument);
}

// No value means that the line is not for the swarm and the caller should treat it as any other.
// An unknown name ends that way too, so ordinary text that begins with `@` is not swallowed.
std::optional<KeyOutcome> swarm_person_line(app::AppState& state, std::string_view line)
{
    line = text::trim_unicode_white_space_start(line);
    const std::shared_ptr<agent::SwarmHub> hub = state.swarm_board->hub;
    if (!hub || line.size() < 2 || line.front() != '@')
        return std::nullopt;
    // For "@bob check tests" the scan stops at 4, which gives the name "bob" and the text "check
    // tests".
    size_t end = 1;
    while (end < line.size() && !text::is_ascii_white_space(line[end]))
        ++end;
    // Refuses a bare "@" before a space and a name with nothing behind it. "@bob " with a trailing
    // space passes, with an empty text.
    if (end == 1 || end == line.size())
        return std::nullopt;
    const std::string name(line.substr(1, end - 1));
    // These four names are accepted without a look at the members; whether the post can be made is
    // left to person_board_post.
    bool known = name == "all" || name == "lead" || name == "workers" || name == "verifier";
    if (!known) {
        // The lock is let go at the end of this block, before the post is made.
        const std::lock_guard guard(hub->lock);
        known = hub->swarm && agent::live_member(*hub->swarm, name) != nullptr;
    }
    if (!known)
        return std::nullopt;
    const agent::SwarmToolAnswer answer =
        agent::person_board_post(*hub, name, text::trim_unicode_white_space(line.substr(end)));
    app::swarm_board_render(*state.swarm_board);
    // A failed post is answered with its error text, so the line counts as handled either way.
    return slash_reply(state, answer ? *answer : answer.error());
}

} // namespace quarnel::keys
