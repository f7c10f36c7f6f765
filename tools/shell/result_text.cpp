/*
 * Builds the texts the model reads about a command: its result, its move to the background and the
 * jobs still running. compose_command_result turns an outcome into a status and an error flag, and
 * compose_result_text fits output, notes and status under a size cap, cutting the output first and
 * keeping the capture's truncation notes where they fit. handoff_poll decides when a waiting
 * message moves a command away, and background_handoff_text words that move. Some texts are
 * recognised again by their wording, here and in the capture's notes, so writer and recogniser
 * must change together.
 */
#include "tools/shell/result_text.h"

#include "state/lang/lang.h"
#include "text/utf8.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quarnel::tools {

namespace {

using namespace std::chrono_literals;

// The three openings end in "as job " because the job's id is appended directly, and
// is_background_handoff_result looks for that phrase as well as for the opening.
constexpr std::string_view OPENING_CTRL_B = "the person sent the command to the background (Ctrl+B): it goes on as job ";
constexpr std::string_view OPENING_PERSON =
    "the person wrote while the command ran, their words follow this result: it goes on as job ";
constexpr std::string_view OPENING_LETTER =
    "a peer's letter came while the command ran, it follows this result: it goes on as job ";

// Starts with a semicolon because it continues the timeout sentence in compose_command_result.
constexpr std::string_view CEILING_HINT =
    "; that is the session's ceiling (bash_timeout in settings.toml) and timeout_ms cannot raise it: split the work "
    "into shorter commands, or ask the person to raise bash_timeout in settings.toml; do not poll in a loop of sleep";

// A result with a status line, such as a failure or a timeout, may be twice as long as one
// without.
constexpr uint64_t CAP_WITH_STATUS = 32'768;
constexpr uint64_t CAP_WITHOUT_STATUS = 16'384;
constexpr size_t SQUEEZE_ABOVE = 8'192;
// The five minutes that the "5-min check" wording in running_jobs_note speaks of; change both
// together.
constexpr auto LONG_JOB = std::chrono::seconds(300);

std::string_view opening_of(HandoffReason reason)
{
    switch (reason) {
    case HandoffReason::CtrlB:
        return OPENING_CTRL_B;
    case HandoffReason::PersonWrote:
        return OPENING_PERSON;
    case HandoffReason::PeerLetter:
        return OPENING_LETTER;
    }
    return OPENING_CTRL_B;
}

// Continues a sentence: 0 adds nothing, 1 gives " and 1 detached process", 2 gives " and 2
// detached processes".
std::string detached_phrase(uint64_t count)
{
    if (count == 0)
        return {};
    return " and " + std::to_string(count) + (count == 1 ? " detached process" : " detached processes");
}

// The truncation notes the runner's capture put into a command's output: each names the spill
// file that holds the whole stream and its real size, so a later cut keeps them whole.
constexpr std::string_view NOTE_START = "\n… output truncated";
// These must match, byte for byte, what format_truncation_note and PLAIN_TRUNCATION_NOTE produce.
// Otherwise capture_notes finds no note and a later cut can go through the middle of one.
constexpr std::string_view NOTE_FILE_END = " — read it in parts with read, or grep it …\n";
constexpr std::string_view NOTE_PLAIN = "\n… output truncated …\n";

// A half-open range of byte offsets: end is one past the note's last byte.
struct Span {
    size_t begin;
    size_t end;
};

// Finds the notes in order and without overlap. Text that only begins like a note is not taken: it
// must be the plain note, or a line with ": " after the start and the full ending before its line
// feed.
std::vector<Span> capture_notes(std::string_view output)
{
    std::vector<Span> notes;
    for (size_t at = output.find(NOTE_START); at != std::string_view::npos; at = output.find(NOTE_START, at)) {
        size_t end = 0;
        if (output.substr(at).starts_with(NOTE_PLAIN)) {
            end = at + NOTE_PLAIN.size();
        } else if (output.substr(at + NOTE_START.size()).starts_with(": ")) {
            // The note is one line: its end is the first line feed after its start.
            const size_t line_end = output.find('\n', at + 1);
            // The line must be long enough to hold start and ending side by side, so that the two
            // cannot overlap and the subtraction cannot reach back before the note.
            if (line_end != std::string_view::npos && line_end + 1 >= at + NOTE_START.size() + NOTE_FILE_END.size() &&
                output.substr(line_end + 1 - NOTE_FILE_END.size(), NOTE_FILE_END.size()) == NOTE_FILE_END)
                end = line_end + 1;
        }
        // No note starts here, so the search goes on one byte later; without that step, find would
        // return the same place for ever.
        if (end == 0) {
            ++at;
            continue;
        }
        notes.push_back({at, end});
        at = end;
    }
    return notes;
}

// The output cut to `budget` bytes with the capture's notes kept whole; none when it holds no
// note or the notes alone do not fit. The text around the notes shrinks in proportion to its
// length: the first piece keeps its start, the last its end, the others both ends.
std::optional<std::string> cut_around_capture_notes(std::string_view output, uint64_t budget)
{
    const std::vector<Span> notes = capture_notes(output);
    if (notes.empty())
        return std::nullopt;
    uint64_t notes_size = 0;
    for (const Span& note : notes)
        notes_size += note.end - note.begin;
    if (notes_size > budget)
        return std::nullopt;
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (const Span& note : notes) {
        pieces.push_back(output.substr(from, note.begin - from));
        from = note.end;
    }
    pieces.push_back(output.substr(from));
    // There is one piece of text more than there are notes, and some pieces may be empty. The
    // notes are paid for first and the pieces share what is left.
    const uint64_t text_size = output.size() - notes_size;
    const uint64_t room = budget - notes_size;
    std::string cut;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        // With a budget of 1000, a note of 100 and pieces of 3000 and 1500 bytes, the room of 900
        // is shared as 600 and 300. Rounding down keeps the sum within the room, and the 128-bit
        // product cannot overflow.
        const uint64_t share = text_size == 0 ? 0 : uint64_t((static_cast<unsigned __int128>(room) * piece.size()) / text_size);
        if (piece.size() <= share) {
            cut += piece;
        } else if (i == 0) {
            cut += piece.substr(0, text::utf8_floor_boundary(piece, share));
        } else {
            // The last piece gets no head, so its whole share goes to its end. In a middle piece
            // the tail also takes the bytes that the head gave up at a character boundary.
            const size_t head = i + 1 == pieces.size() ? 0 : text::utf8_floor_boundary(piece, share / 2);
            size_t tail_start = piece.size() - (share - head);
            // Moves forward only, so a character cut in two is dropped and the piece never exceeds
            // its share.
            while (tail_start < piece.size() && !text::utf8_is_char_boundary(piece, tail_start))
                ++tail_start;
            cut += piece.substr(0, head);
            cut += piece.substr(tail_start);
        }
        if (i < notes.size())
            cut += output.substr(notes[i].begin, notes[i].end - notes[i].begin);
    }
    return cut;
}

} // namespace

// Ctrl+B moves the command at once. A waiting message or letter moves it only when 3 seconds have
// passed since the first poll that saw one: first seen at 10 s, it answers true from 13 s on. The
// person's message wins over a letter, and a callback that is not set counts as no.
bool handoff_poll(HandoffPollState& state, const CommandPollContext& context, JobClock::time_point now)
{
    if (context.background_requested && context.background_requested()) {
        state.handoff_reason = HandoffReason::CtrlB;
        return true;
    }
    if (context.messages_waiting && context.messages_waiting())
        state.handoff_reason = HandoffReason::PersonWrote;
    else if (context.letters_waiting && context.letters_waiting())
        state.handoff_reason = HandoffReason::PeerLetter;
    else
        return false;
    if (!state.first_seen)
        state.first_seen = now;
    return now - *state.first_seen >= 3s;
}

bool turn_cancelled_check(const CommandPollContext& context)
{
    return context.turn_cancelled && context.turn_cancelled();
}

// Whole seconds read "120 s"; a remainder of at least one millisecond turns the whole into
// milliseconds, so 1 s and 500,000,000 ns read "1500 ms".
std::string limit_duration_text(uint64_t secs, uint32_t nanos)
{
    if (nanos < 1'000'000)
        return std::to_string(secs) + " s";
    return std::to_string(secs * 1000 + nanos / 1'000'000) + " ms";
}

// Appends to what text already holds, so the line feed before the error output depends on the
// joined text and not on stdout_text alone.
void merge_command_streams(std::string_view stdout_text, std::string_view stderr_text, std::string& text)
{
    text += stdout_text;
    if (stderr_text.empty())
        return;
    if (!text.empty() && !text.ends_with('\n'))
        text.push_back('\n');
    text += stderr_text;
}

// The reason in state counts only when no limit moved the command; otherwise kind selects the
// wording. is_background_handoff_result relies on how these sentences begin and on " as job " and
// " (process group " in each of them.
std::string background_handoff_text(const HandoffPollState& state, LimitKind kind, uint32_t job, uint32_t pgid,
                                    bool moved_by_limit, uint64_t limit_secs, uint32_t limit_nanos)
{
    const std::string id = std::to_string(job);
    const std::string group = std::to_string(pgid);
    if (!moved_by_limit)
        return std::string(opening_of(state.handoff_reason)) + id + " (process group " + group + "); job_output " + id +
               " reads what it prints from here on, job_stop " + id + " stops it, and you will be told when it ends";
    const std::string dur = limit_duration_text(limit_secs, limit_nanos);
    const std::string reach = "job_output " + id + " reads what it prints from here on, job_stop " + id + " stops it";
    switch (kind) {
    case LimitKind::SessionCeiling:
        return "the command still ran at the session's ceiling of " + dur +
               " (bash_timeout), so it goes on in the background as job " + id + " (process group " + group + "): " +
               reach + ", and you will be told when it ends";
    case LimitKind::AskedTimeout:
        return "the command still ran at the " + dur + " you asked for (timeout_ms), so it goes on in the background as job " +
               id + " (process group " + group + "): " + reach + ", and you will be told when it ends";
    case LimitKind::ForegroundLimit:
        return "the command still ran after " + dur + ", so it goes on in the background as job " + id +
               " (process group " + group +
               ") and you will be told when it ends: go on with work that does not depend on it. " + reach +
               "; a timeout_ms of your own keeps a command in the foreground that long";
    }
    return {};
}

ToolResultText compose_command_result(const CommandOutcome& outcome, std::string_view output, std::string_view notes,
                                      uint64_t limit_secs, uint32_t limit_nanos, bool ceiling_hint,
                                      uint64_t output_limit, const ResultTextServices& services)
{
    const state::LangEnglishOnlyScope english;
    std::string status;
    // Only a move to the background and exit code 0 clear this flag, and both leave the status
    // empty, which also selects the smaller cap in compose_result_text.
    bool is_error = true;
    if (outcome.moved_to_background) {
        is_error = false;
    } else if (outcome.interrupted) {
        // The order of the branches decides when several fields are set: an interruption or a
        // timeout is reported ahead of whatever exit code the killed command left.
        status = "\nthe command was interrupted: the turn was cancelled, its processes killed" +
                 detached_phrase(outcome.detached_count);
    } else if (outcome.timed_out) {
        status = "\ntimeout " + limit_duration_text(limit_secs, limit_nanos) +
                 ": the command and its process group were killed, the output above is what it printed before";
        if (ceiling_hint)
            status += CEILING_HINT;
    } else if (outcome.exit_code && *outcome.exit_code != 0) {
        status = "\nexit code " + std::to_string(*outcome.exit_code);
    } else if (outcome.exit_code) {
        is_error = false;
    } else {
        status = "\nthe command was killed by a signal";
    }
    return ToolResultText{.text = compose_result_text(output, notes, status, output_limit, services), .is_error = is_error};
}

// Notes and status form the tail, which is kept whole as long as it is shorter than the cap; the
// output gives way. An output_limit of 0 means no cap, and then the output is not squeezed either.
std::string compose_result_text(std::string_view output, std::string_view notes, std::string_view status,
                                uint64_t output_limit, const ResultTextServices& services)
{
    std::string tail;
    if (!notes.empty() && !output.empty() && !output.ends_with('\n'))
        tail.push_back('\n');
    tail += notes;
    tail += status;
    if (output_limit == 0)
        return std::string(output) + tail;

    // The caller's limit can lower the cap but not raise it: 20,000 gives 16,384 without a status
    // and 20,000 with one.
    const uint64_t cap = std::min(output_limit, status.empty() ? CAP_WITHOUT_STATUS : CAP_WITH_STATUS);
    std::string squeezed;
    if (output.size() > SQUEEZE_ABOVE && services.squeeze_build_noise) {
        if (auto folded = services.squeeze_build_noise(output)) {
            squeezed = std::move(*folded);
            // From here on output points into squeezed, which is declared outside the block so
            // that it outlives the view.
            output = squeezed;
        }
    }
    if (output.size() + tail.size() <= cap)
        return std::string(output) + tail;
    // The tail alone fills the cap, so everything is cut as one text. Past this point cap -
    // tail.size() is above zero and cannot wrap around.
    if (tail.size() >= cap)
        return services.truncate_tool_output(std::string(output) + tail, cap, "bash");

    // Output the capture already cut names its spill file: cut again around that note rather than
    // spilling the cut text into a second file that would hold only a part of it.
    std::optional<std::string> around = cut_around_capture_notes(output, cap - tail.size());
    std::string cut = around ? std::move(*around) : services.truncate_tool_output(output, cap - tail.size(), "bash");
    // The uncut output ended in a line feed, so the tail got none of its own, but the cut may have
    // removed it. With a cap of 16,384 and a tail of 384, a cut of 15,999 bytes has room for it
    // and one of 16,000 must be shortened first.
    if (!notes.empty() && !cut.empty() && !cut.ends_with('\n') && !tail.starts_with('\n')) {
        if (cut.size() + 1 + tail.size() <= cap)
            cut.push_back('\n');
        else
            cut = services.truncate_with_suffix(cut, cap - tail.size(), "\n");
    }
    return cut + tail;
}

// The opening alone is not enough: the text must also name a job and a process group, so output
// that merely starts with the same words is less likely to match.
bool is_background_handoff_result(std::string_view text)
{
    const bool opening = text.starts_with("the command still ran at the ") ||
                         text.starts_with("the command still ran after ") || text.starts_with(OPENING_CTRL_B) ||
                         text.starts_with(OPENING_PERSON) || text.starts_with(OPENING_LETTER);
    return opening && text.find(" as job ") != std::string_view::npos &&
           text.find(" (process group ") != std::string_view::npos;
}

// The same test for the lines about a person's own command: one of the two openings, and a process
// group somewhere after it.
bool is_person_command_job_line(std::string_view line)
{
    return (line.starts_with(PERSON_COMMAND_SENT_AWAY) || line.starts_with(PERSON_COMMAND_LEFT_RUNNING)) &&
           line.find(" (process group ") != std::string_view::npos;
}

// Nothing is returned when each job in the snapshot has ended. Otherwise the note has one line per
// running job and a single closing advice for all of them.
std::optional<std::string> running_jobs_note(JobTable& table, JobClock::time_point work_started,
                                             JobClock::time_point now, const ResultTextServices& services)
{
    const state::LangEnglishOnlyScope english; // the job words are read by the model
    struct Line {
        uint32_t id;
        std::string text;
        bool before_work;
    };
    std::vector<Line> lines;
    bool long_running = false;
    for (const JobSnapshot& job : jobs_snapshot_all(table)) {
        if (job.ended_at)
            continue;
        std::string line = "job " + std::to_string(job.id) + " (" + services.command_first_word(job.command_line) +
                           ") · " + services.job_state_suffix(job, now);
        // A job started at the very moment the work began counts as part of the work, not as
        // older.
        lines.push_back({job.id, std::move(line), job.started_at < work_started});
        // One job of 300 s or more is enough to switch the closing advice of the whole note to the
        // health check.
        if (now - job.started_at >= LONG_JOB)
            long_running = true;
    }
    if (lines.empty())
        return std::nullopt;
    std::string note = "<note from=\"quarnel\">background jobs still running as this work ends:";
    for (const Line& line : lines) {
        note += "\n" + line.text;
        if (line.before_work)
            note += " · started before this work";
        std::string last;
        // Asked from the table by id, after the snapshot was taken; a job with no last line to
        // show just goes without that part.
        job_last_output_line(table, line.id, last);
        if (!last.empty())
            note += " · last line: " + last;
    }
    note += "\n";
    note += long_running
                ? "5-min check — is everything ok? Check recent output with job_output to be sure nothing is hung or "
                  "waiting on input; call job_stop if stuck or no longer needed, or confirm briefly if healthy."
                : "Stop with job_stop the jobs this work left behind and no longer needs; keep a job started before it "
                  "unless it is clearly a leftover; for each job you keep, say why.";
    note += "</note>";
    return note;
}

} // namespace quarnel::tools
