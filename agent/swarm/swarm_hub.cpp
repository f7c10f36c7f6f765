// agent/swarm/swarm_hub.cpp: the hub's listeners, the board's lines and writer, the stop of a
// run and the worktree steps.
#include "agent/swarm/swarm_hub.h"

#include <array>

#include "json/writer.h"
#include "platform/file_read.h"
#include "state/git/git_snapshot.h"
#include "text/number.h"

namespace quarnel::agent {

namespace {

// The system's message of an error, without the operation and path in front of it.
std::string system_message(const Error& error)
{
    const std::string& text = error.message();
    const size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

json::JsonWriter line_begin(std::string_view kind)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "t");
    json::jsonw_string(w, kind);
    return w;
}

std::string line_end(json::JsonWriter& w)
{
    json::jsonw_end_object(w);
    w.buffer.push_back('\n');
    return std::move(w.buffer);
}

} // namespace

void SwarmHub::set_listener(Listener listener)
{
    const std::lock_guard guard(m_mutex);
    m_listener = std::move(listener);
}

void SwarmHub::emit(std::string_view model, std::string_view account) const
{
    Listener listener;
    {
        const std::lock_guard guard(m_mutex);
        listener = m_listener;
    }
    if (listener)
        listener(model, account);
}

void SwarmHub::set_change_listener(std::function<void()> listener)
{
    const std::lock_guard guard(m_change_mutex);
    m_change_listener = std::move(listener);
}

void SwarmHub::notify() const
{
    std::function<void()> listener;
    {
        const std::lock_guard guard(m_change_mutex);
        listener = m_change_listener;
    }
    if (listener)
        listener();
}

void swarm_hub_notify(const SwarmHub& hub) { hub.notify(); }

SwarmBoard swarm_board_open(const std::filesystem::path& run_dir)
{
    SwarmBoard board;
    if (Result<void> made = platform::create_directories(run_dir, 0700); !made) {
        board.error = system_message(made.error());
        return board;
    }
    const std::filesystem::path path = run_dir / "board.jsonl";
    Result<platform::Fd> file = platform::open_append_create(path);
    if (!file) {
        board.error = system_message(file.error());
        return board;
    }
    board.file = std::move(*file);
    board.path = path;
    return board;
}

std::string board_line_start(std::string_view task, uint64_t at_ms, bool reads)
{
    json::JsonWriter w = line_begin("start");
    json::jsonw_key(w, "task");
    json::jsonw_string(w, task);
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, at_ms);
    if (reads) {
        json::jsonw_key(w, "reads");
        json::jsonw_bool(w, true);
    }
    return line_end(w);
}

std::string board_line_post(const SwarmPost& post)
{
    json::JsonWriter w = line_begin("post");
    json::jsonw_key(w, "seq");
    json::jsonw_u64(w, post.seq);
    json::jsonw_key(w, "from");
    json::jsonw_string(w, post.from);
    std::string to;
    for (const std::string& name : post.to)
        to += (to.empty() ? "" : ",") + name;
    json::jsonw_key(w, "to");
    json::jsonw_string(w, to);
    json::jsonw_key(w, "text");
    json::jsonw_string(w, post.text);
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, post.at);
    return line_end(w);
}

std::string board_line_read(std::string_view name, const std::vector<uint64_t>& seqs)
{
    json::JsonWriter w = line_begin("read");
    json::jsonw_key(w, "name");
    json::jsonw_string(w, name);
    std::string list;
    for (uint64_t seq : seqs)
        list += (list.empty() ? "" : ",") + std::to_string(seq);
    json::jsonw_key(w, "seqs");
    json::jsonw_string(w, list);
    return line_end(w);
}

std::string board_line_done()
{
    json::JsonWriter w = line_begin("done");
    return line_end(w);
}

void swarm_board_write(SwarmState& swarm, std::string_view line)
{
    if (!swarm.board)
        return;
    if (Result<void> written = platform::write_all(swarm.board->get(), line); !written) {
        swarm.board_error = system_message(written.error());
        swarm.board.reset();
    }
}

void swarm_post_as(SwarmState& swarm, std::string_view sender, std::string_view text, uint64_t at_ms)
{
    SwarmPost post;
    post.seq = swarm.posts.empty() ? 1 : swarm.posts.back().seq + 1;
    post.from = std::string(sender);
    post.text = std::string(text);
    post.at = at_ms;
    swarm_board_write(swarm, board_line_post(post));
    swarm.posts.push_back(std::move(post));
}

void swarm_stop(SwarmState& swarm)
{
    for (SwarmMemberRecord& member : swarm.members) {
        if (member.state == MemberState::Killed)
            continue;
        member.state = MemberState::Killed;
        member.in_turn = false;
    }
    if (!swarm.lead_inbox.empty()) {
        swarm_board_write(swarm, board_line_read("lead", swarm.lead_inbox));
        swarm.lead_inbox.clear();
    }
    if (swarm.finished)
        return;
    swarm.finished = true;
    swarm_board_write(swarm, board_line_done());
}

std::optional<WorktreeDiffstat> swarm_worktree_diffstat(const std::filesystem::path& worktree, std::string_view base)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(worktree);
    if (!snapshot)
        return std::nullopt;
    const std::array<std::string, 6> args = {"diff-tree", "-r", "--numstat", "--no-renames", std::string(base),
                                             snapshot->tree};
    const std::optional<std::string> out = state::git_snapshot_run(worktree, args);
    if (!out)
        return std::nullopt;
    WorktreeDiffstat stat;
    std::string_view rest = *out;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t first = line.find('\t');
        const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos)
            continue;
        // A binary file counts "-" lines.
        ++stat.files;
        stat.added += text::parse_u64(line.substr(0, first)).value_or(0);
        stat.removed += text::parse_u64(line.substr(first + 1, second - first - 1)).value_or(0);
    }
    return stat;
}

void swarm_worktree_remove(const std::filesystem::path& repo, const std::filesystem::path& worktree)
{
    const std::array<std::string, 4> remove = {"worktree", "remove", "--force", worktree.string()};
    (void)state::git_snapshot_run(repo, remove);
    if (Result<std::optional<platform::EntryType>> type = platform::entry_type(worktree);
        type && *type == platform::EntryType::Directory)
        platform::remove_tree(worktree);
    const std::array<std::string, 2> prune = {"worktree", "prune"};
    (void)state::git_snapshot_run(repo, prune);
}

} // namespace quarnel::agent
