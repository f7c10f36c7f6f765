// app/swarm_board_render.cpp: the board's model, the status block and the `/swarm` report.
#include "app/swarm_board_render.h"
#include "app/app_state.h"

#include "agent/swarm/swarm_posts.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/swarm_board_state.h"

namespace quarnel::app {

namespace {

using agent::MemberState;

constexpr std::string_view DOT = " \xC2\xB7 ";

std::string swarm_safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// The board's own Russian where the shared tables already give the English word another sense.
bool swarm_russian() { return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates(); }
// The English text doubles as the fallback for every language but Russian, and for a thread that
// does not translate. Both versions are given at the call, so the shared tables are not consulted.
std::string swarm_pick(std::string_view english, std::string_view russian)
{
    return std::string(swarm_russian() ? russian : english);
}

std::string swarm_count(uint64_t value)
{
    std::string out;
    text::push_decimal(value, out);
    return out;
}

std::string swarm_tokens(uint64_t tokens)
{
    std::string out;
    text::push_count_compact(tokens, out);
    return out + " tok";
}

uint8_t swarm_board_state_of(MemberState state)
{
    switch (state) {
    case MemberState::Working: return SWARM_MEMBER_WORKING;
    case MemberState::Waiting: return SWARM_MEMBER_WAITING;
    case MemberState::Paused: return SWARM_MEMBER_PAUSED;
    case MemberState::Killed: return SWARM_MEMBER_REMOVED;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is added without a case.
    return SWARM_MEMBER_WORKING;
}

std::string_view swarm_state_text(MemberState state)
{
    switch (state) {
    case MemberState::Working: return "working";
    case MemberState::Waiting: return "waiting";
    case MemberState::Paused: return "paused";
    case MemberState::Killed: return "removed";
    }
    return "working";
}

// The first line of a text, a carriage return before its end dropped.
std::string_view swarm_first_line(std::string_view text)
{
    // Without a newline find gives npos and substr keeps the whole text. "fix\r\nmore" becomes
    // "fix".
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

// An empty part adds neither text nor separator, so callers can pass a tag that may be missing
// without testing it first.
void swarm_join(std::string& out, std::string_view part)
{
    if (part.empty())
        return;
    if (!out.empty())
        out += DOT;
    out += part;
}

// Name and incarnation must both match, so the figures of another incarnation under the same name
// are not taken for this member's. The pointer leads into run.vitals: use it while the hub lock is
// held, and expect null for a member without vitals.
const agent::MemberVitals* swarm_vitals_of(const agent::SwarmState& run, const agent::SwarmMemberRecord& member)
{
    for (const agent::MemberVitals& vitals : run.vitals)
        if (vitals.name == member.name && vitals.incarnation == member.incarnation)
            return &vitals;
    return nullptr;
}

std::string swarm_check_text(const agent::MemberVitals& vitals)
{
    using agent::MemberCheckOutcome;
    switch (vitals.check) {
    case MemberCheckOutcome::Nothing: return {};
    case MemberCheckOutcome::Passed: return state::ui_text("check \xE2\x9C\x93");
    case MemberCheckOutcome::FailedNoCode:
    case MemberCheckOutcome::FailedNoCodeAlso: return state::ui_text("check \xE2\x9C\x97");
    case MemberCheckOutcome::FailedWithCode:
        return state::translate_filled("check \xE2\x9C\x97 exit {}", {std::to_string(vitals.exit_code)});
    case MemberCheckOutcome::NoChanges: return state::ui_text("check not needed");
    case MemberCheckOutcome::WorktreeGone: return state::ui_text("check \xE2\x9C\x97 worktree gone");
    }
    return {};
}

std::string swarm_merge_text(const agent::MergeOutcome& merge)
{
    using Kind = agent::MergeOutcome::Kind;
    switch (merge.kind) {
    case Kind::None: return {};
    case Kind::Merged:
        // A merge that succeeded with no files has its own wording, apart from Kind::None, which
        // yields no tag at all.
        return merge.files == 0 ? state::ui_text("nothing to merge")
                                : state::translate_filled("merged, files: {}", {swarm_count(merge.files)});
    case Kind::NotMerged: return state::ui_text("merge \xE2\x9C\x97");
    case Kind::Gone: return state::ui_text("worktree gone");
    }
    return {};
}

std::string swarm_member_tags(const agent::SwarmMemberRecord& member, const agent::MemberVitals* vitals)
{
    std::string tags;
    if (member.verifier)
        swarm_join(tags, state::ui_text("verifier"));
    swarm_join(tags, swarm_safe(member.model));
    // A removed member's record may still hold a worktree; the tag is left out for it, while
    // swarm_kept_worktrees goes on listing the directory.
    if (member.worktree && member.state != MemberState::Killed) {
        const std::string label = state::ui_text("own worktree");
        // A missing diff and an empty diff differ: without one only the label is shown, with zero
        // files the tag says there are no changes. Twelve lines added and three deleted in two
        // files read "own worktree +12 −3 · 2 files".
        if (vitals && vitals->diff) {
            const agent::DiffStat& diff = *vitals->diff;
            if (diff.files == 0)
                swarm_join(tags, state::translate_filled("{} \xC2\xB7 no changes", {label}));
            else if (diff.files == 1)
                swarm_join(tags, state::translate_filled("{} +{} \xE2\x88\x92{} \xC2\xB7 1 file",
                                                        {label, swarm_count(diff.added), swarm_count(diff.deleted)}));
            else
                swarm_join(tags, state::translate_filled("{} +{} \xE2\x88\x92{} \xC2\xB7 {} files",
                                                        {label, swarm_count(diff.added), swarm_count(diff.deleted),
                                                         swarm_count(diff.files)}));
        } else {
            swarm_join(tags, label);
        }
    }
    if (vitals) {
        swarm_join(tags, swarm_check_text(*vitals));
        swarm_join(tags, swarm_merge_text(vitals->merge));
    }
    swarm_join(tags, member.turns == 1 ? state::ui_text("1 run") : state::translate_filled("{} runs", {swarm_count(member.turns)}));
    if (vitals && vitals->tokens != 0)
        swarm_join(tags, swarm_tokens(vitals->tokens));
    // Unread joins two queues, the inbox and the lead's replies: two in one and one in the other
    // show as 3 unread.
    if (const uint64_t unread = member.inbox.size() + member.lead_replies.size(); unread != 0)
        swarm_join(tags, state::translate_filled("{} unread", {swarm_count(unread)}));
    return tags;
}

std::string swarm_until_part(const agent::SwarmMemberRecord& member)
{
    const std::optional<std::string> until = swarm_member_until(member);
    return until ? std::string(DOT) + *until : std::string();
}

SwarmPost swarm_post_row(const agent::SwarmPost& post)
{
    SwarmPost row;
    // Post 7 from ann to bob and cy gets the header "#7 ann → @bob, @cy". A post without receivers
    // ends after the sender.
    row.header = "#" + std::to_string(post.seq) + " " + (post.from == "you" ? swarm_pick("you", "\xD0\xB2\xD1\x8B") : swarm_safe(post.from));
    for (size_t i = 0; i < post.to.size(); ++i)
        row.header += (i == 0 ? " \xE2\x86\x92 @" : ", @") + swarm_safe(post.to[i]);
    std::string words;
    size_t at = 0;
    const std::string_view text = post.text;
    // Collapses each run of white space, newlines included, to one space, so the row's one-line
    // form holds the words of the whole post and not just its first line: "a\n\n b" gives "a b".
    // Leading and trailing space produce no word and disappear.
    while (at < text.size()) {
        while (at < text.size() && text::is_ascii_white_space(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !text::is_ascii_white_space(text[end]))
            ++end;
        if (end > at) {
            if (!words.empty())
                words += ' ';
            words += text.substr(at, end - at);
        }
        at = end;
    }
    row.first_line = swarm_safe(words);
    // Here the line breaks are kept. The loop ends after the piece with no newline behind it, so
    // the body has one line more than the text has newlines: an empty post gives one empty line,
    // and "a\n" gives "a" and an empty line. A carriage return is dropped only in front of a
    // newline.
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        row.body.push_back(swarm_safe(line));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return row;
}

SwarmActivityRow swarm_activity_row(const agent::SwarmMemberRecord& member, const agent::MemberVitals* vitals)
{
    SwarmActivityRow row;
    const bool swarm_work = vitals && vitals->activity_kind != agent::CheckActivity::None;
    const bool live = vitals && vitals->run_started != 0;
    std::string_view glyph = "\xE2\x97\x8B"; // ○
    // The order of these tests sets the priority. A paused member whose worktree is being checked
    // or merged still counts as busy, and a leftover message marks a failure only when the member
    // is neither busy nor paused. The number set here is both the sort key and the style of the
    // status line.
    if (member.state == MemberState::Working || member.in_turn || live || swarm_work) {
        glyph = "\xE2\x97\x90"; // ◐
        row.order = 2;
    } else if (member.state == MemberState::Paused) {
        glyph = "\xE2\x8F\xB8"; // ⏸
        row.order = 4;
    } else if (vitals && !vitals->message.empty()) {
        glyph = "\xE2\x9C\x97"; // ✗
        row.order = 3;
    }
    row.head = std::string(glyph) + " @" + swarm_safe(member.name);
    row.role = squash_line_sanitized(member.role);
    row.until = swarm_until_part(member);
    if (vitals) {
        // The swarm's own work on the worktree hides what the member last reported; after that a
        // message goes before the plain activity text.
        if (vitals->activity_kind == agent::CheckActivity::Merging)
            row.activity = state::ui_text("its worktree is merged");
        else if (vitals->activity_kind == agent::CheckActivity::Checking)
            row.activity = state::ui_text("the swarm's check in its worktree");
        else if (!vitals->message.empty())
            row.activity = squash_line_sanitized(vitals->message);
        else
            row.activity = squash_line_sanitized(vitals->activity);
        // The clock follows what the row describes: the swarm's work on the member first, then the
        // live run, and for an idle member the end of its last run, so it then counts the time
        // since. Zero means there is no clock.
        row.started_ms = swarm_work ? vitals->activity_since : live ? vitals->run_started : vitals->run_ended;
        row.tokens = vitals->tokens;
    }
    return row;
}

uint64_t swarm_add(uint64_t a, uint64_t b)
{
    // Compares with the room left before adding, since the sum itself could wrap; a total that
    // does not fit stays at the maximum.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Keeps the selection on a row and moves the offset just far enough to show it. With 20 rows, a
// page of 5, selection 12 and offset 3, the offset passes both limits, but 12 is not below 3 + 5,
// so it becomes 8 and rows 8 to 12 are shown. An empty list sets both to zero.
void swarm_clamp_pane(uint64_t rows, uint64_t page, uint64_t& selected, uint64_t& offset)
{
    page = std::max<uint64_t>(page, 1);
    selected = rows == 0 ? 0 : std::min(selected, rows - 1);
    offset = std::min(offset, rows > page ? rows - page : 0);
    offset = std::min(offset, selected);
    if (selected >= offset + page)
        offset = selected - page + 1;
}

// Numbers the texts swarm_elapsed can print, so two times with the same text share a bucket. 59
// seconds gives 59, one minute 101, one hour 201 and one day 301; the offsets keep the units
// apart. The limits here must stay equal to those in swarm_elapsed, or a clock on screen would
// change late or be redrawn for nothing.
uint64_t swarm_bucket(uint64_t start_ms, uint64_t now_ms)
{
    const uint64_t e = now_ms > start_ms ? now_ms - start_ms : 0;
    if (e < 60'000)
        return e / 1000;
    if (e < 3'600'000)
        return 100 + e / 60'000;
    if (e < 86'400'000)
        return 200 + e / 3'600'000;
    return 300 + e / 86'400'000;
}

// The selected member's journal read again when its run logged more, or another member is
// selected (a new member's journal opens at its end). Hub lock held.
void swarm_journal_refresh(SwarmBoardState& board, const agent::SwarmState* run)
{
    uint64_t count = 0;
    const agent::MemberVitals* vitals = nullptr;
    // The selection may lie past the roster here, because the clamp comes later; it then reads as
    // a member without a journal.
    if (run && board.selected_member < run->members.size()) {
        vitals = swarm_vitals_of(*run, run->members[board.selected_member]);
        count = vitals ? vitals->log_total : 0;
    }
    const bool other = !board.journal_valid || board.journal_member != board.selected_member;
    if (other || board.journal_count != count) {
        // Only a change of member turns following back on. New log lines for the same member leave
        // a reader who scrolled up where they were.
        if (other)
            board.follow_journal = true;
        board.journal = vitals ? swarm_journal_lines(*vitals) : std::vector<std::string>{};
    }
    board.journal_valid = true;
    board.journal_member = board.selected_member;
    board.journal_count = count;
}

// The posts of the member under the roster cursor, when that member or the board's posts changed
// since they were read. Hub lock held.
void swarm_posts_refresh(SwarmBoardState& board, const agent::SwarmState& run)
{
    std::string name;
    // The selection is clamped locally, since swarm_board_render calls this before
    // swarm_board_clamp and the roster may have shrunk.
    if (!run.members.empty())
        name = run.members[std::min<uint64_t>(board.selected_member, run.members.size() - 1)].name;
    if (board.posts_valid && board.posts_member == name && board.posts_count == run.posts.size())
        return;
    board.posts.clear();
    // A member's posts are those it sent and those addressed to it. With no members there is
    // nobody to filter by, so all the posts are kept.
    for (const agent::SwarmPost& post : run.posts)
        if (run.members.empty() || post.from == name || std::find(post.to.begin(), post.to.end(), name) != post.to.end())
            board.posts.push_back(swarm_post_row(post));
    board.posts_valid = true;
    board.posts_member = std::move(name);
    board.posts_count = run.posts.size();
}

} // namespace

std::string swarm_elapsed(uint64_t start_ms, uint64_t now_ms)
{
    // A start later than now gives "0s" instead of wrapping to a huge unsigned time.
    const uint64_t e = now_ms > start_ms ? now_ms - start_ms : 0;
    if (e < 60'000)
        return std::to_string(e / 1000) + "s";
    // Units are cut, not rounded: 119 seconds is "1m" and 47 hours is "1d".
    if (e < 3'600'000)
        return std::to_string(e / 60'000) + "m";
    if (e < 86'400'000)
        return std::to_string(e / 3'600'000) + "h";
    return std::to_string(e / 86'400'000) + "d";
}

std::string squash_line_sanitized(std::string_view text)
{
    std::string squashed;
    bool gap = false;
    for (const char c : text) {
        if (text::is_ascii_white_space(c)) {
            // A gap is only remembered here and written before the next visible character, so
            // leading and trailing space leave nothing: " a \n b " becomes "a b". Sanitizing
            // follows, on the finished line.
            gap = !squashed.empty();
            continue;
        }
        if (gap)
            squashed += ' ';
        gap = false;
        squashed += c;
    }
    return swarm_safe(squashed);
}

std::optional<std::string> swarm_member_until(const agent::SwarmMemberRecord& member)
{
    // The text is given for paused members alone; one left on a record in another state is not
    // shown.
    if (member.state != MemberState::Paused || member.until_text.empty())
        return std::nullopt;
    return state::translate_filled("until {}", {swarm_safe(member.until_text)});
}

std::vector<std::string> swarm_journal_lines(const agent::MemberVitals& vitals)
{
    std::vector<std::string> lines;
    lines.reserve(vitals.log.size());
    for (const std::string& line : vitals.log)
        lines.push_back(swarm_safe(line));
    return lines;
}

// Compares the order alone, so equal rows are left to stable_sort, which keeps them in roster
// order.
bool activity_row_order(const SwarmActivityRow& a, const SwarmActivityRow& b) { return a.order < b.order; }

std::vector<std::pair<std::string, std::filesystem::path>>
swarm_kept_worktrees(const std::vector<agent::SwarmMemberRecord>& members)
{
    std::vector<std::pair<std::string, std::filesystem::path>> kept;
    // State is not looked at: a removed member is listed as long as its record holds a worktree.
    for (const agent::SwarmMemberRecord& member : members)
        if (member.worktree)
            kept.emplace_back(member.name, member.worktree->dir);
    return kept;
}

std::optional<std::string> swarm_status_text(agent::SwarmHub& hub)
{
    // `run` refers into the hub, so the lock is held until the whole text is built, the directory
    // checks included.
    const std::lock_guard guard(hub.lock);
    if (!hub.swarm)
        return std::nullopt;
    const agent::SwarmState& run = *hub.swarm;
    const bool any_worktree = std::any_of(run.members.begin(), run.members.end(),
                                          [](const agent::SwarmMemberRecord& m) { return m.worktree.has_value(); });
    // A finished run is still reported while a record holds a worktree; whether the directory
    // exists is tested further down.
    if (run.finished && !any_worktree)
        return std::nullopt;
    const std::string lead = "\n  ";
    std::string out = "swarm \xC2\xB7 " + swarm_safe(swarm_first_line(run.task));
    for (const agent::SwarmMemberRecord& member : run.members) {
        std::string line = "@" + swarm_safe(member.name);
        const std::string role = squash_line_sanitized(member.role);
        if (!role.empty())
            line += std::string(DOT) + role;
        line += std::string(DOT) + (member.state == MemberState::Paused ? swarm_pick("paused", "\xD0\xBD\xD0\xB0 \xD0\xBF\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5")
                                                                        : state::ui_text(swarm_state_text(member.state)));
        if (const std::optional<std::string> until = swarm_member_until(member))
            line += std::string(DOT) + *until;
        if (member.verifier)
            line += std::string(DOT) + state::ui_text("verifier");
        if (member.worktree)
            line += std::string(DOT) + state::ui_text("own worktree");
        out += lead + line;
    }
    if (run.members.empty())
        out += lead + state::ui_text("no members yet");
    out += lead + (run.check_command ? state::translate_filled("check: `{}`", {swarm_safe(*run.check_command)})
                                     : state::ui_text("check: none \xE2\x80\x94 a DONE stands on the verifier's word"));
    out += lead + state::translate_filled("posts: {}", {swarm_count(run.posts.size())});
    std::string kept;
    for (const auto& [name, dir] : swarm_kept_worktrees(run.members)) {
        // With an error code exists() does not throw; a path that cannot be examined reads as
        // false and is skipped.
        std::error_code error;
        if (!std::filesystem::exists(dir, error))
            continue;
        if (!kept.empty())
            kept += ", ";
        kept += "@" + swarm_safe(name) + " \xE2\x80\x94 " + swarm_safe(dir.string());
    }
    // The second half of the finished test: records held worktrees, but no directory was found, so
    // there is nothing left to report.
    if (run.finished && kept.empty())
        return std::nullopt;
    out += lead + (kept.empty() ? state::ui_text("worktrees kept: none") : state::translate_filled("worktrees kept: {}", {kept}));
    if (run.board_error)
        out += lead + state::translate_filled("board not saved: {} \xE2\x80\x94 the run goes on in memory",
                                              {swarm_safe(*run.board_error)});
    return out;
}

bool swarm_board_render(SwarmBoardState& board)
{
    if (!board.hub)
        return false;
    // Read before the lock is taken: a change counted after this point leaves a number different
    // from version_seen, so the next call rebuilds again and does not miss it. Version zero does
    // not count as seen and rebuilds every time.
    const uint64_t version = board.hub->change_count.load();
    if (version != 0 && version == board.version_seen)
        return false;
    board.version_seen = version;
    // The two clocks are read as a pair: swarm_status_tick adds the steady time passed since
    // rebuilt_at to this wall time.
    board.rebuilt_wall_ms = platform::unix_time_millis();
    board.rebuilt_at = std::chrono::steady_clock::now();
    const std::lock_guard guard(board.hub->lock);
    if (!board.hub->swarm) {
        board.task.clear();
        board.title_line.clear();
        board.members.clear();
        board.posts.clear();
        board.activity.clear();
        board.check_line.reset();
        board.check_output.clear();
        board.status_line.clear();
        board.journal.clear();
        board.status_block.clear();
        board.running = false;
        // Both caches are marked stale, so the next run's journal and posts are read anew even if
        // its counts and selection equal the old ones.
        board.journal_valid = false;
        board.posts_valid = false;
        board.token_sum = board.cost_sum = 0;
        board.unpriced = false;
        return true;
    }
    const agent::SwarmState& run = *board.hub->swarm;
    board.task = swarm_safe(swarm_first_line(run.task));
    board.members.clear();
    board.activity.clear();
    for (const agent::SwarmMemberRecord& member : run.members) {
        const agent::MemberVitals* vitals = swarm_vitals_of(run, member);
        board.members.push_back({swarm_safe(member.name), squash_line_sanitized(member.role), swarm_until_part(member),
                                 swarm_member_tags(member, vitals), swarm_board_state_of(member.state)});
        // Removed members stay in the roster but get no activity row, so the member count in the
        // status block can be lower than the one in the title.
        if (member.state != MemberState::Killed)
            board.activity.push_back(swarm_activity_row(member, vitals));
    }
    std::stable_sort(board.activity.begin(), board.activity.end(), activity_row_order);
    // Posts never change once made: only a new count or another member rebuilds them.
    swarm_posts_refresh(board, run);
    board.token_sum = board.cost_sum = 0;
    board.unpriced = false;
    // Sums over the vitals and not over the roster, so figures without a matching member record
    // count as well. One entry of unknown cost marks the whole sum as unpriced.
    for (const agent::MemberVitals& vitals : run.vitals) {
        board.token_sum = swarm_add(board.token_sum, vitals.tokens);
        board.cost_sum = swarm_add(board.cost_sum, vitals.cost);
        board.unpriced = board.unpriced || vitals.cost_unknown;
    }
    board.check_line.reset();
    board.check_output.clear();
    board.check_started_ms = 0;
    if (run.check_progress) {
        const agent::CheckProgress& check = *run.check_progress;
        const std::string where = check.owner ? state::translate_filled("@{}'s worktree", {swarm_safe(*check.owner)})
                                              : state::ui_text("the session's tree");
        board.check_line = state::translate_filled("\xE2\xA7\x97 check {}/{} \xC2\xB7 {}",
                                                   {swarm_count(check.position), swarm_count(check.sites), where});
        board.check_started_ms = check.started;
    }
    uint64_t working = 0, waiting = 0, paused = 0;
    const agent::SwarmMemberRecord* first_back = nullptr;
    for (const agent::SwarmMemberRecord& member : run.members) {
        working += member.state == MemberState::Working;
        waiting += member.state == MemberState::Waiting;
        if (member.state == MemberState::Paused) {
            ++paused;
            // Looks for the pause that ends first. Members without an until text are passed over,
            // which lets the status line dereference swarm_member_until later; on a tie the
            // earlier member stays.
            if (!member.until_text.empty() && (!first_back || member.until < first_back->until))
                first_back = &member;
        }
    }
    board.running = !run.finished;
    board.status_line.clear();
    if (board.running) {
        const bool checking_done = run.pending_claim.has_value();
        // Takes the larger of the working members and the hub's runs in flight. While a claim is
        // pending one is taken off, as "checking DONE" is added separately: 2 working and 3 in
        // flight give 3, shown as 2.
        uint64_t busy = std::max<uint64_t>(working, board.hub->in_flight);
        if (checking_done && busy > 0)
            --busy;
        std::string line = "swarm";
        swarm_join(line, state::translate_filled("{} working", {swarm_count(busy)}));
        swarm_join(line, state::translate_filled("{} waiting", {swarm_count(waiting)}));
        if (paused != 0) {
            std::string part = state::fill_placeholders(swarm_pick("{} paused", "\xD0\xBD\xD0\xB0 \xD0\xBF\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5: {}"),
                                                        {swarm_count(paused)});
            // swarm_member_until has a value here: first_back is only set to a paused member with
            // an until text.
            if (first_back)
                part += " " + *swarm_member_until(*first_back);
            swarm_join(line, part);
        }
        if (checking_done)
            swarm_join(line, state::ui_text("checking DONE"));
        if (run.board_error)
            swarm_join(line, state::ui_text("board not saved"));
        swarm_join(line, state::translate_filled("{} posts", {swarm_count(run.posts.size())}));
        swarm_join(line, "/swarm board");
        board.status_line = std::move(line);
    }
    std::string title;
    text::push_flat_safe_text(swarm_first_line(run.task), title, 40);
    // An empty task leaves out the separator as well, so the title then begins with the member
    // count.
    board.title_line = (title.empty() ? std::string() : title + std::string(DOT)) +
                       state::translate_filled("{} members \xC2\xB7 {} posts",
                                               {swarm_count(board.members.size()), swarm_count(run.posts.size())});
    // Uses the sums, the check line and the sorted activity set above, so it has to come after
    // them.
    swarm_status_lines(board, board.rebuilt_wall_ms);
    // The journal reads the hub's vitals too: under the same lock.
    if (board.open)
        swarm_journal_refresh(board, &run);
    // Comes last, when the lengths of the roster, posts and journal are final; clamping earlier
    // could leave a cursor past a list that shrank.
    swarm_board_clamp(board);
    return true;
}

void swarm_board_member_posts(SwarmBoardState& board)
{
    if (!board.open || !board.hub)
        return;
    const std::lock_guard guard(board.hub->lock);
    // Skips the version test of swarm_board_render, since moving the cursor does not change the
    // hub. The refresh returns early when member and post count are the same.
    if (board.hub->swarm)
        swarm_posts_refresh(board, *board.hub->swarm);
}

void swarm_board_sync(SwarmBoardState& board)
{
    if (!board.open || !board.hub) {
        // A closed board is still clamped, so its cursors fit the lists when it opens.
        swarm_board_clamp(board);
        return;
    }
    {
        // The lock covers only the reading of the hub; the clamp after this block works on the
        // board's own copies.
        const std::lock_guard guard(board.hub->lock);
        // A hub without a swarm passes null, which empties the journal.
        swarm_journal_refresh(board, board.hub->swarm ? &*board.hub->swarm : nullptr);
    }
    swarm_board_clamp(board);
}

uint64_t swarm_clock_key(const SwarmBoardState& board, uint64_t now_ms)
{
    // Folds the clocks into one number that changes when a printed time does. One row at 5 seconds
    // gives 5 + 1 = 6; a second row at 2 minutes makes it 6 * 1'000'003 + 102 + 1 = 6'000'121.
    // Rows without a start are left out because they print no time, and overflow wraps harmlessly
    // in unsigned arithmetic.
    uint64_t key = 0;
    for (const SwarmActivityRow& row : board.activity)
        if (row.started_ms != 0)
            key = key * 1'000'003 + swarm_bucket(row.started_ms, now_ms) + 1;
    if (board.check_line)
        key = key * 1'000'003 + swarm_bucket(board.check_started_ms, now_ms) + 1;
    return key;
}

void swarm_status_lines(SwarmBoardState& board, uint64_t now_ms)
{
    // The key has to come from the same now_ms as the texts below; swarm_status_tick compares
    // against it to decide whether they are out of date.
    board.clock_key = swarm_clock_key(board, now_ms);
    std::vector<SwarmStatusLine> lines;
    // With neither activity nor a check no line is made, and the empty block stops
    // swarm_status_tick at its first test.
    if (!board.activity.empty() || board.check_line) {
        SwarmStatusLine head;
        std::string text = "\xE2\x97\x87 swarm" + std::string(DOT) +
                           (board.activity.size() == 1
                                ? state::ui_text("1 member")
                                : state::translate_filled("{} members", {swarm_count(board.activity.size())}));
        if (board.token_sum != 0)
            text += std::string(DOT) + swarm_tokens(board.token_sum);
        if (board.cost_sum != 0) {
            text += " \xC2\xB7 ~";
            text::push_cost_dollars(board.cost_sum, text);
        }
        // The note needs tokens: an unknown price says nothing while none have been counted.
        if (board.token_sum != 0 && board.unpriced)
            text += swarm_pick(" + unpriced", " + \xD0\xB1\xD0\xB5\xD0\xB7 \xD1\x86\xD0\xB5\xD0\xBD\xD1\x8B");
        head.segments[0] = std::move(text);
        lines.push_back(std::move(head));
    }
    if (board.check_line) {
        SwarmStatusLine check;
        check.style = 1;
        check.segments[0] = *board.check_line + std::string(DOT) + swarm_elapsed(board.check_started_ms, now_ms);
        check.segments[1] = board.check_output;
        lines.push_back(std::move(check));
    }
    for (const SwarmActivityRow& row : board.activity) {
        SwarmStatusLine line;
        line.style = row.order;
        line.segments[0] = row.head;
        line.segments[1] = row.role;
        std::string middle;
        // The row's order number selects the state word; a busy row, order 2, gets none and shows
        // its clock alone.
        const std::string_view word = row.order == 5 ? "waiting" : row.order == 4 ? "paused" : row.order == 3 ? "failed" : "";
        if (!word.empty()) {
            middle = std::string(DOT) + (row.order == 4 ? swarm_pick("paused", "\xD0\xBD\xD0\xB0 \xD0\xBF\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5") : state::ui_text(word));
            // swarm_activity_row gives paused and failed rows the end of the last run as their
            // start, so this is the time since the member stopped and not the length of its run.
            if (row.started_ms != 0)
                middle += " " + swarm_elapsed(row.started_ms, now_ms);
        } else if (row.started_ms != 0) {
            middle = std::string(DOT) + swarm_elapsed(row.started_ms, now_ms);
        }
        middle += row.until;
        if (row.tokens != 0)
            middle += std::string(DOT) + swarm_tokens(row.tokens);
        line.segments[2] = std::move(middle);
        line.segments[3] = row.activity;
        lines.push_back(std::move(line));
    }
    board.status_block = std::move(lines);
}

bool swarm_status_tick(SwarmBoardState& board)
{
    if (board.status_block.empty())
        return false;
    // Time moves on by the steady clock from the last rebuild, so a change of the system's wall
    // clock does not make the shown times jump.
    const auto since = std::chrono::steady_clock::now() - board.rebuilt_at;
    const uint64_t now_ms =
        board.rebuilt_wall_ms + uint64_t(std::max<int64_t>(
                                    0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    // Most ticks end here: a clock showing minutes changes its bucket once a minute, and until one
    // changes the old lines are still right.
    if (swarm_clock_key(board, now_ms) == board.clock_key)
        return false;
    // Works from the board's own copies, so no hub lock is needed; new hub data comes in through
    // swarm_board_render.
    swarm_status_lines(board, now_ms);
    return true;
}

std::optional<TurnJob> swarm_lead_wake_job(AppState& state)
{
    // Runs before the tests, so the board is brought up to date even when no job results.
    swarm_board_render(*state.swarm_board);
    // The posts are asked for only when no turn is running, as the job made from them starts one.
    if (state.turn_running != 0 || !state.swarm_board->hub)
        return std::nullopt;
    std::optional<std::string> posts = agent::lead_wake_posts(*state.swarm_board->hub);
    if (!posts)
        return std::nullopt;
    TurnJob job;
    job.message = std::move(*posts);
    job.echo = std::string(state::translate_ui_text("\xE2\x97\x87 swarm \xC2\xB7 the members' posts for the lead"));
    return job;
}

void swarm_board_clamp(SwarmBoardState& board)
{
    // body_rows may be zero, and a page of at least one row keeps the selected row on the page.
    const uint64_t page = std::max<uint64_t>(board.body_rows, 1);
    swarm_clamp_pane(board.members.size(), page, board.selected_member, board.first_member);
    swarm_clamp_pane(board.posts.size(), page, board.selected_post, board.first_post);
    const uint64_t lines = board.journal.size();
    // The last offset that still fills the page: 30 lines on a page of 10 give 20. Following pins
    // the journal there, and an offset past it is pulled back; any other offset is the reader's
    // own and stays.
    const uint64_t end = lines > page ? lines - page : 0;
    if (board.follow_journal || board.first_journal > end)
        board.first_journal = end;
}

} // namespace quarnel::app
