// agent/swarm/swarm_hub.cpp: the hub's listeners, the board's lines and writer, the stop of a
// run and the member look-ups.
#include "agent/swarm/swarm_hub.h"

#include <chrono>
#include <thread>

#include "json/writer.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"

namespace quarnel::agent {

namespace {

// The system's message of an error, without the operation and path in front of it.
std::string system_message(const Error& error)
{
    // The cut is at the last ": ", so "open /x/board.jsonl: Permission denied" gives "Permission
    // denied"; a message without that mark is kept whole.
    const std::string& text = error.message();
    const size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Every record starts here, so its kind under "t" is the first key. The object stays open for the
// caller's own keys, and `line_end` has to close it.
json::JsonWriter line_begin(std::string_view kind)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "t");
    json::jsonw_string(w, kind);
    return w;
}

// Moves the text out of the writer, which must not be used afterwards. The line feed is part of
// the returned text, so `swarm_board_write` hands over record and line end together.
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
    // The listener is copied under its lock and called after the lock is released, so it may
    // itself set a new listener without a deadlock. One replaced just after the copy can still get
    // this call.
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

void swarm_session_leave(SwarmHub& hub)
{
    {
        // The swarm is dropped and the generation raised under one lock: a thread that takes the
        // lock sees both changes or neither. The block ends before the notification because the
        // change listener may take the hub lock itself.
        const std::lock_guard guard(hub.lock);
        hub.swarm.reset();
        hub.generation.fetch_add(1);
        hub.change_count.fetch_add(1);
    }
    swarm_hub_notify(hub);
}

bool swarm_wind_down(SwarmHub& hub, std::chrono::milliseconds most)
{
    // The lock is held for one look at a time and is free during the sleep, so that finishing
    // threads can take it to lower `in_flight`. The caller must not hold it, as `std::mutex`
    // cannot be locked twice by one thread.
    const auto idle = [&hub] {
        const std::lock_guard guard(hub.lock);
        return hub.in_flight == 0;
    };
    // The steady clock keeps the wait its right length when the system time is changed. Idleness
    // is tested before the deadline, so a `most` of zero still gives true when nothing is in
    // flight.
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!idle()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

SwarmBoard swarm_board_open(const std::filesystem::path& run_dir)
{
    SwarmBoard board;
    if (Result<void> made = platform::create_directories(run_dir, 0700); !made) {
        board.error = system_message(made.error());
        return board;
    }
    const std::filesystem::path path = run_dir / "board.jsonl";
    // The replay skips a line cut short: a record appended onto it would be skipped with it.
    board.line_open = state::file_last_line_open(path);
    Result<platform::Fd> file = platform::open_append_create(path);
    if (!file) {
        board.error = system_message(file.error());
        return board;
    }
    // File and path are set together and only on success; every failure above returns with both
    // empty and `error` set.
    board.file = std::move(*file);
    board.path = path;
    return board;
}

// "reads" is written only when true; a line without the key means false.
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

// An empty role leaves its key out, but "dir" and "base" are always there, as empty strings for a
// member without a worktree.
std::string board_line_join(const SwarmMemberRecord& member)
{
    json::JsonWriter w = line_begin("join");
    json::jsonw_key(w, "name");
    json::jsonw_string(w, member.name);
    json::jsonw_key(w, "brief");
    json::jsonw_string(w, member.brief);
    if (!member.role.empty()) {
        json::jsonw_key(w, "role");
        json::jsonw_string(w, member.role);
    }
    json::jsonw_key(w, "model");
    json::jsonw_string(w, member.model);
    json::jsonw_key(w, "verifier");
    json::jsonw_bool(w, member.verifier);
    json::jsonw_key(w, "dir");
    json::jsonw_string(w, member.worktree ? member.worktree->dir.string() : std::string());
    json::jsonw_key(w, "base");
    json::jsonw_string(w, member.worktree ? member.worktree->base : std::string());
    return line_end(w);
}

// An `until` of 0 and a false `by_itself` leave their keys out, so a plain change carries only the
// name and the state.
std::string board_line_state(std::string_view name, std::string_view state, uint64_t until, bool by_itself)
{
    json::JsonWriter w = line_begin("state");
    json::jsonw_key(w, "name");
    json::jsonw_string(w, name);
    json::jsonw_key(w, "state");
    json::jsonw_string(w, state);
    if (until != 0) {
        json::jsonw_key(w, "until");
        json::jsonw_u64(w, until);
    }
    if (by_itself) {
        json::jsonw_key(w, "by_itself");
        json::jsonw_bool(w, true);
    }
    return line_end(w);
}

std::string board_line_leave(std::string_view name, std::string_view merged)
{
    json::JsonWriter w = line_begin("leave");
    json::jsonw_key(w, "name");
    json::jsonw_string(w, name);
    json::jsonw_key(w, "merged");
    json::jsonw_string(w, merged);
    return line_end(w);
}

std::string board_line_check(std::string_view command)
{
    json::JsonWriter w = line_begin("check");
    json::jsonw_key(w, "command");
    json::jsonw_string(w, command);
    return line_end(w);
}

std::string board_line_checked(uint64_t seq, bool ok, int64_t exit)
{
    json::JsonWriter w = line_begin("checked");
    json::jsonw_key(w, "seq");
    json::jsonw_u64(w, seq);
    json::jsonw_key(w, "ok");
    json::jsonw_bool(w, ok);
    json::jsonw_key(w, "exit");
    json::jsonw_i64(w, exit);
    return line_end(w);
}

// The recipients become one string joined by commas: {"ann", "bob"} is written as "ann,bob", and a
// post to nobody has an empty "to".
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
    if (post.quiet) {
        json::jsonw_key(w, "quiet");
        json::jsonw_bool(w, true);
    }
    return line_end(w);
}

// The numbers go out as one string, not as a JSON array: {3, 5} becomes "3,5".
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
    // After a failed write the board is empty, so later lines end here silently while
    // `board_error` keeps the reason.
    if (!swarm.board)
        return;
    // The line feed that closes a cut line goes out in the first record's own write.
    std::string closed;
    // `closed` is declared outside this block because `line` becomes a view of it and is still
    // read by the write below.
    if (swarm.board_line_open) {
        closed.reserve(line.size() + 1);
        closed.push_back('\n');
        closed.append(line);
        line = closed;
    }
    if (Result<void> written = platform::write_all(swarm.board->get(), line); !written) {
        swarm.board_error = system_message(written.error());
        swarm.board.reset();
        return;
    }
    // Cleared only after a write that succeeded, since only then has the cut line been closed.
    swarm.board_line_open = false;
}

void swarm_stop(SwarmState& swarm)
{
    for (SwarmMemberRecord& member : swarm.members) {
        // Members killed earlier keep their fields as they are, which also makes a second stop
        // harmless to them.
        if (member.state == MemberState::Killed)
            continue;
        member.state = MemberState::Killed;
        member.inbox.clear();
        member.lead_replies.clear();
        member.in_turn = false;
    }
    // This record has to precede the closing "done" line, so that the run's end stays the last
    // thing written here.
    if (!swarm.lead_inbox.empty()) {
        swarm_board_write(swarm, board_line_read("lead", swarm.lead_inbox));
        swarm.lead_inbox.clear();
    }
    swarm.pending_claim.reset();
    swarm.check_running = false;
    swarm.check_progress.reset();
    // A DONE claim may have finished the run and written its "done" line already; the members are
    // still killed above, but no second line follows.
    if (swarm.finished)
        return;
    swarm.finished = true;
    swarm_board_write(swarm, board_line_done());
}

std::string_view member_state_word(MemberState state)
{
    switch (state) {
    case MemberState::Working:
        return "working";
    case MemberState::Waiting:
        return "waiting";
    case MemberState::Paused:
        return "paused";
    case MemberState::Killed:
        return "killed";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new state is not handled.
    return "waiting";
}

// Members are appended as they join, so the search runs from the back: when "ann" was killed and
// joined again, the newer record is found. The pointer goes into `members` and is invalid once
// that vector grows.
SwarmMemberRecord* live_member(SwarmState& swarm, std::string_view name)
{
    for (auto it = swarm.members.rbegin(); it != swarm.members.rend(); ++it)
        if (it->name == name && it->state != MemberState::Killed)
            return &*it;
    return nullptr;
}

// Unlike `live_member` this may return a killed member, so callers that deliver or wake must check
// the state.
SwarmMemberRecord* newest_member(SwarmState& swarm, std::string_view name)
{
    for (auto it = swarm.members.rbegin(); it != swarm.members.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

// This is wall-clock time and can step back when the system clock is set; the order of posts rests
// on `seq`, not on these times.
uint64_t swarm_now_ms()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

} // namespace quarnel::agent
