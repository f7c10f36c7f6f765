// agent/swarm/board_replay.cpp: board lines read back, a run replayed, the hub reloaded.
#include "agent/swarm/board_replay.h"

#include <algorithm>
#include <array>

#include "agent/swarm/member_prompt.h"
#include "agent/swarm/swarm_posts.h"
#include "agent/swarm/swarm_scheduler.h"
#include "agent/swarm/swarm_tools.h"
#include "agent/swarm/swarm_vitals.h"
#include "json/reader.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "text/number.h"
#include "text/packed_texts.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Boards and journals are read whole; a bound keeps a runaway file from taking the memory.
constexpr size_t BOARD_READ_MAX = 256u << 20;

// board_line_parse refuses a line whose `t` is none of these, so a new kind must be added here as
// well as in apply.
constexpr auto BOARD_KINDS = text::pack_texts([] {
    return std::array<std::string_view, 9>{"start", "join",  "post",    "state", "read",
                                           "leave", "check", "checked", "done"};
});

// Unescapes only when there is a backslash; a bad escape gives none, which makes board_line_parse
// refuse the whole line.
std::optional<std::string> raw_text(json::JsonRawStr raw)
{
    if (!raw.has_backslash)
        return std::string(raw.bytes);
    std::string out;
    if (!json::json_unescape_into(raw.bytes, out))
        return std::nullopt;
    return out;
}

// A failed read looks like an empty file: board_replay then finds no start record, and settle
// finds no post in the journal and treats the posts as unseen.
std::string read_whole(const fs::path& path)
{
    Result<std::string> bytes = state::read_text_file(path.string(), BOARD_READ_MAX);
    return bytes ? std::move(*bytes) : std::string();
}

void erase_all(std::vector<uint64_t>& list, const std::vector<uint64_t>& numbers)
{
    std::erase_if(list, [&](uint64_t n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); });
}

const SwarmPost* post_numbered(const SwarmState& swarm, uint64_t seq)
{
    const auto post = std::find_if(swarm.posts.begin(), swarm.posts.end(), [&](const SwarmPost& p) { return p.seq == seq; });
    return post == swarm.posts.end() ? nullptr : &*post;
}

// Replays one record. Records must come in board order, because each builds on the state left by
// earlier ones: a join takes its cursor from the posts so far, and a claim is judged by the check
// command known so far.
void apply(SwarmState& swarm, const BoardRecord& record)
{
    const std::string& kind = record.kind;
    if (kind == "join") {
        SwarmMemberRecord member;
        member.name = record.text("name");
        member.brief = record.text("brief");
        member.role = record.text("role");
        member.model = record.text("model");
        member.verifier = record.flag("verifier");
        if (const std::string& dir = record.text("dir"); !dir.empty())
            member.worktree = MemberWorktree{dir, record.text("base")};
        // Counts the earlier members of the same name before this one is added: the first `tester`
        // gets 0, the next 1. settle needs the number to find the right journal.
        member.incarnation = uint32_t(std::count_if(swarm.members.begin(), swarm.members.end(),
                                                    [&](const SwarmMemberRecord& m) { return m.name == member.name; }));
        swarm.roster_log.push_back({member.name, member.role, member.verifier, true});
        // settle counts only a member's posts above this cursor as its turns. If the last post is
        // 7, counting starts at 8, so posts of an earlier member with the same name are left out.
        member.board_cursor = swarm.posts.empty() ? 0 : swarm.posts.back().seq;
        // Taken after the push to the roster log, so the member's own arrival already counts as
        // seen.
        member.roster_seen = swarm.roster_log.size();
        member.state = MemberState::Waiting;
        swarm.members.push_back(std::move(member));
    } else if (kind == "post") {
        SwarmPost post;
        post.from = record.text("from");
        // Empty pieces are dropped: "a,,b" addresses a and b.
        for (std::string_view rest = record.text("to"); !rest.empty();) {
            const size_t comma = rest.find(',');
            if (std::string_view piece = rest.substr(0, comma); !piece.empty())
                post.to.emplace_back(piece);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        post.text = record.text("text");
        post.seq = record.u64("seq");
        post.at = record.u64("at");
        post.quiet = record.flag("quiet");
        if (!post.quiet) {
            // A claim that needs a check is withheld from the lead's inbox after delivery; its
            // `checked` record puts it back if the check passed. While one claim is pending, a
            // later one does not take its place.
            const bool claim = post_claim_needs_check(swarm.check_command, swarm.finished, post.from, post.text);
            (void)post_deliver(swarm, post);
            if (claim) {
                std::erase(swarm.lead_inbox, post.seq);
                if (!swarm.pending_claim)
                    swarm.pending_claim = post.seq;
            }
        } else {
            // A quiet post skips post_deliver and reaches only the `lead_replies` of the live
            // members it names; names without a live member are passed over.
            for (const std::string& name : post.to)
                if (SwarmMemberRecord* member = live_member(swarm, name))
                    member->lead_replies.push_back(post.seq);
        }
        swarm.posts.push_back(std::move(post));
    } else if (kind == "state") {
        const std::string name = record.text("name");
        const std::string word = record.text("state");
        if (SwarmMemberRecord* member = live_member(swarm, name)) {
            // Cleared for every state word, so a pause's end time or a `by_itself` mark does not
            // outlive the state it came with.
            member->until = 0;
            member->by_itself = false;
            if (word == "working") {
                member->state = MemberState::Working;
                member->by_itself = record.flag("by_itself");
            } else if (word == "paused") {
                member->state = MemberState::Paused;
                member->until = record.u64("until");
            } else if (word == "killed") {
                member->state = MemberState::Killed;
            } else {
                // Every other word, "failed" included, leaves the member waiting; "failed" differs
                // only in what happens to its posts below.
                member->state = MemberState::Waiting;
            }
            member->until_text = clock_hhmm(member->until);
            if (member->state == MemberState::Killed) {
                member->lead_replies.clear();
                roster_note_left(swarm, name);
            }
        } else {
            return;
        }
        if (SwarmMemberRecord* member = newest_member(swarm, name)) {
            // Any state record closes the read before it; what the read took is either given back
            // or dropped.
            std::vector<uint64_t> taken = std::exchange(member->reading, {});
            // A paused or failed turn did not deal with its posts, so they return ahead of the
            // newer ones: with 3 and 4 taken and 6 in the inbox, the inbox becomes 3, 4, 6. The
            // roster mark goes back too, so those changes count as unseen again.
            if (member->state == MemberState::Paused || word == "failed") {
                taken.insert(taken.end(), member->inbox.begin(), member->inbox.end());
                member->inbox = std::move(taken);
                member->roster_seen = member->roster_seen_before;
            } else if (member->state != MemberState::Working) {
                member->inbox.clear();
            }
        }
    } else if (kind == "read") {
        const std::string name = record.text("name");
        const std::vector<uint64_t> seqs = record.seqs();
        if (name == "lead") {
            erase_all(swarm.lead_inbox, seqs);
        } else if (SwarmMemberRecord* member = live_member(swarm, name)) {
            erase_all(member->inbox, seqs);
            erase_all(member->lead_replies, seqs);
            // The taken posts and the old roster mark are kept until the next state record, or
            // until settle, so that a turn that did not finish can be undone.
            member->reading = seqs;
            member->roster_seen_before = member->roster_seen;
            member->roster_seen = swarm.roster_log.size();
        }
    } else if (kind == "leave") {
        const std::string name = record.text("name");
        if (SwarmMemberRecord* member = live_member(swarm, name)) {
            member->state = MemberState::Killed;
            member->inbox.clear();
            member->lead_replies.clear();
            roster_note_left(swarm, name);
        }
    } else if (kind == "check") {
        swarm.check_command = record.text("command");
    } else if (kind == "checked") {
        // A verdict for any number but the pending claim's is ignored. A passed check hands the
        // claim to the lead; a failed one only ends the wait.
        if (swarm.pending_claim && *swarm.pending_claim == record.u64("seq")) {
            if (record.flag("ok"))
                swarm.lead_inbox.push_back(*swarm.pending_claim);
            swarm.pending_claim.reset();
        }
    } else if (kind == "done") {
        swarm.finished = true;
    }
}

// Runs once after all records are applied and makes the state fit to go on. A member still Working
// was cut off in the middle of a turn, and its journal decides which of the posts it took had
// reached it.
void settle(SwarmState& swarm)
{
    // Without read marks nothing tells which posts the lead has read, so all of them count as
    // read.
    if (!swarm.read_marks)
        swarm.lead_inbox.clear();
    // Holds only while the monitor's post is the last one on the board; any later post clears it.
    swarm.quiet_notice_sent = !swarm.posts.empty() && swarm.posts.back().from == "monitor";
    for (SwarmMemberRecord& member : swarm.members) {
        member.in_turn = false;
        // Turns are not on the board themselves; each of the member's own posts past its cursor
        // stands for one.
        member.turns = uint32_t(std::count_if(swarm.posts.begin(), swarm.posts.end(), [&](const SwarmPost& post) {
            return post.from == member.name && post.seq > member.board_cursor;
        }));
        std::vector<uint64_t> taken = std::exchange(member.reading, {});
        if (member.state != MemberState::Working)
            continue;
        if (swarm.finished || !swarm.read_marks) {
            member.state = MemberState::Waiting;
            continue;
        }
        const std::string journal = read_whole(member_journal_path(swarm.run_dir, member.name, member.incarnation));
        std::vector<uint64_t> unseen;
        bool seen = false;
        for (uint64_t seq : taken) {
            const SwarmPost* post = post_numbered(swarm, seq);
            std::string header;
            // The header is rebuilt from number, sender and recipient and searched for in the
            // journal, so it must match what was written there to the letter. With 5 and 6 taken
            // and only 5's header found, 5 is owed an answer and 6 goes back to the inbox. A
            // number without a post on the board counts as unseen.
            if (post)
                post_wrap_header(seq, post->from, member.name, header);
            if (post && journal.find(header) != std::string::npos)
                seen = true;
            else
                unseen.push_back(seq);
        }
        // A member that has posted nothing but whose journal holds its opening prompt was in its
        // first turn: that turn is counted and its answer is owed, whether or not a taken post was
        // found.
        if (member.turns == 0 && journal.find("[quarnel swarm] You are @" + member.name + ",") != std::string::npos) {
            member.turns = 1;
            member.owes_answer = true;
        } else {
            // If no taken post reached the journal, the turn is treated as not begun, and the
            // roster mark it had moved is put back.
            member.owes_answer = seen;
            if (!seen)
                member.roster_seen = member.roster_seen_before;
        }
        unseen.insert(unseen.end(), member.inbox.begin(), member.inbox.end());
        member.inbox = std::move(unseen);
        // A member with turns behind it, no answer owed and an empty inbox has nothing to do. One
        // with no turns stays Working, so that its first turn still takes place.
        if (member.turns > 0 && !member.owes_answer && member.inbox.empty())
            member.state = MemberState::Waiting;
    }
}

} // namespace

// A missing key answers a shared empty string, so the reference is valid either way, though a
// found value lives only as long as the record. Of duplicate keys the first counts.
const std::string& BoardRecord::text(std::string_view key) const
{
    static const std::string none;
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    return none;
}

// A missing key reads as false.
bool BoardRecord::flag(std::string_view key) const { return text(key) == "true"; }

// A missing or unreadable number reads as 0, the same as a stored 0.
uint64_t BoardRecord::u64(std::string_view key) const
{
    return text::parse_u64(text(key), text::LeadingPlus::allowed).value_or(0);
}

// Gives -1 for a missing, unreadable or out-of-range value, which callers cannot tell from a
// stored -1.
int64_t BoardRecord::exit() const
{
    std::string_view value = text("exit");
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    const std::optional<uint64_t> magnitude = text::parse_u64(value);
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign. Negating in unsigned arithmetic below avoids the signed overflow that this value would
    // cause.
    if (!magnitude || *magnitude > uint64_t(INT64_MAX) + (negative ? 1 : 0))
        return -1;
    return negative ? int64_t(0 - *magnitude) : int64_t(*magnitude);
}

// Unreadable pieces are skipped: "3,x,7" gives 3 and 7.
std::vector<uint64_t> BoardRecord::seqs() const
{
    std::vector<uint64_t> numbers;
    for (std::string_view rest = text("seqs"); !rest.empty();) {
        const size_t comma = rest.find(',');
        if (const std::optional<uint64_t> n = text::parse_u64(rest.substr(0, comma), text::LeadingPlus::allowed))
            numbers.push_back(*n);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return numbers;
}

// Takes a line whole or not at all: one bad key or value refuses it. Every value is kept as text,
// so a JSON true and the string "true" look the same to `flag`.
std::optional<BoardRecord> board_line_parse(std::string_view line)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    BoardRecord record;
    // A board line has a dozen keys; a bound on what one line may hold.
    for (size_t count = 0; count < 256; ++count) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        std::optional<std::string> name = raw_text(**key);
        if (!name)
            return std::nullopt;
        std::string value;
        // The first character picks the reader; whatever is neither a string nor a boolean must
        // read as a 64-bit integer.
        const int next = reader.peek();
        if (next == '"') {
            json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            std::optional<std::string> decoded = raw ? raw_text(*raw) : std::nullopt;
            if (!decoded)
                return std::nullopt;
            value = std::move(*decoded);
        } else if (next == 't' || next == 'f') {
            json::JsonResult<bool> flag = json::json_read_bool(reader);
            if (!flag)
                return std::nullopt;
            value = *flag ? "true" : "false";
        } else {
            json::JsonResult<int64_t> number = json::json_read_i64(reader);
            if (!number)
                return std::nullopt;
            value = std::to_string(*number);
        }
        record.fields.emplace_back(std::move(*name), std::move(value));
        // Refuses the line as soon as it has 256 fields, so 255 is the most that passes.
        if (count + 1 == 256)
            return std::nullopt;
    }
    const auto kind = std::find_if(record.fields.begin(), record.fields.end(), [](const auto& f) { return f.first == "t"; });
    if (kind == record.fields.end() || std::find(BOARD_KINDS.begin(), BOARD_KINDS.end(), kind->second) == BOARD_KINDS.end())
        return std::nullopt;
    record.kind = kind->second;
    return record;
}

// Rebuilds a run from its board file: parse the lines, apply them in order, then settle. Lines
// that do not parse, such as one cut short by a crash, are skipped, but the first that does parse
// must be the start record.
std::optional<SwarmState> board_replay(const fs::path& run_dir)
{
    const std::string bytes = read_whole(run_dir / "board.jsonl");
    std::vector<BoardRecord> records;
    for (std::string_view rest = bytes; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        if (std::optional<BoardRecord> record = board_line_parse(line))
            records.push_back(std::move(*record));
    }
    if (records.empty() || records.front().kind != "start")
        return std::nullopt;
    SwarmState swarm;
    // Opened only once the start record is found. A failure to open does not end the replay; it is
    // carried along in `board_error`.
    SwarmBoard board = swarm_board_open(run_dir);
    swarm.board = std::move(board.file);
    swarm.board_path = std::move(board.path);
    swarm.board_error = std::move(board.error);
    swarm.board_line_open = board.line_open;
    swarm.task = records.front().text("task");
    swarm.read_marks = records.front().flag("reads");
    swarm.run_dir = run_dir;
    swarm.run_name = run_dir.filename().string();
    // A further start record is passed over; the task and the read marks come from the first.
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].kind != "start")
            apply(swarm, records[i]);
    settle(swarm);
    return swarm;
}

// Gives the key by which swarm_board_reload finds the newest run. "a-b" gives ("a-b", 1), "a-b-2"
// gives ("a-b", 2) and "a-b-old" gives ("a-b", 0), so the last sorts below the plain name. The
// suffix is compared as a number, which puts 10 after 9.
std::pair<std::string, uint64_t> run_dir_key(std::string_view name)
{
    // The stem ends at the second "-": a name the program made ("-N" after the time stamp), or
    // one a person made beside it ("-old"), sorts by that stem, and an unreadable suffix by 0.
    const size_t first = name.find('-');
    const size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
    if (second == std::string_view::npos)
        return {std::string(name), 1};
    return {std::string(name.substr(0, second)),
            text::parse_u64(name.substr(second + 1), text::LeadingPlus::allowed).value_or(0)};
}

// Loads the newest run into the hub. The files are read without the lock, so the generation noted
// at the start is compared before the install. False means that no run was loaded or that the hub
// changed in the meantime.
bool swarm_board_reload(SwarmHub& hub)
{
    std::optional<fs::path> root;
    uint64_t generation = 0;
    {
        const std::lock_guard guard(hub.lock);
        root = hub.swarm_root;
        generation = hub.generation.load();
    }
    std::optional<SwarmState> loaded;
    if (root) {
        std::optional<fs::path> best;
        std::pair<std::string, uint64_t> best_key;
        // A bound on the runs one session keeps looked at.
        constexpr size_t RUN_LIMIT = 4096;
        (void)platform::list_directory(*root, RUN_LIMIT, [&](const platform::DirEntry& entry) {
            const fs::path dir = *root / entry.name;
            const Result<std::optional<platform::EntryType>> type = platform::entry_type(dir / "board.jsonl");
            // Returning true goes on with the listing; an entry without a regular board file is
            // merely passed over.
            if (!type || !*type || **type != platform::EntryType::File)
                return true;
            std::pair<std::string, uint64_t> key = run_dir_key(entry.name);
            // Among equal keys the one listed last wins.
            if (!best || key >= best_key) {
                best = dir;
                best_key = std::move(key);
            }
            return true;
        });
        // Only the best directory is tried: if its board does not replay, no older run takes its
        // place.
        if (best)
            loaded = board_replay(*best);
    }
    bool kick = false;
    // Worked out before `loaded` is moved into the hub. An unfinished run needs a kick if a claim
    // awaits its check or settle left a member Working.
    if (loaded && !loaded->finished)
        kick = loaded->pending_claim || std::any_of(loaded->members.begin(), loaded->members.end(), [](const SwarmMemberRecord& m) {
                   return m.state == MemberState::Working;
               });
    const bool found = loaded.has_value();
    {
        const std::lock_guard guard(hub.lock);
        // Another change to the hub came first; what was loaded here is dropped rather than
        // written over it.
        if (hub.generation.load() != generation)
            return false;
        // With nothing loaded this empties the hub's swarm, and the generation still moves on.
        hub.swarm = std::move(loaded);
        hub.generation.fetch_add(1);
        hub.change_count.fetch_add(1);
    }
    if (kick)
        swarm_kick(hub);
    else
        swarm_hub_notify(hub);
    pause_watch_ensure(hub);
    return found;
}

} // namespace quarnel::agent
