/*
 * Tells text written by the harness apart from other text by comparing bytes with the constants of
 * the header. stall_notes_strip works from the end of a tool result, cutting trailing notes pass
 * by pass until none matches. is_harness_input classifies a user text: the first byte is tested,
 * then exact matches, pairs of opening and closing, and words inside a note decide, with
 * is_subagent_status_note and is_harness_note called for their own forms. Nothing here keeps
 * state, and the stripped view points into the caller's buffer, so it lives no longer than that
 * buffer.
 */
#include "agent/harness_notes.h"
#include "text/white_space.h"

#include <algorithm>
#include <initializer_list>

namespace quarnel::agent {

namespace {

using namespace stall_note;

// The sizes are in bytes, so an edit that changes a length stops the build until the number here
// is changed too. EARLIER_READ_CLEARED, for one, is a newline plus 98 ASCII characters, which
// gives 99.
static_assert(SAME_FAILURE_THIRD_TIME.size() == 237);
static_assert(SAME_CALL_SAME_RESULT.size() == 224);
static_assert(THREE_SINGLE_LOOKUPS.size() == 228);
static_assert(MANY_SLICES.size() == 215);
static_assert(TWO_EDIT_MISSES.size() == 156);
static_assert(EARLIER_READ_CLEARED.size() == 99);
static_assert(SHELLING_OUT_TO_READ.size() == 174);
static_assert(SLEEP_POLLING.size() == 157);
static_assert(ZERO_TESTS_MATCHED.size() == 121);
static_assert(SHORT_JOB_POLLS.size() == 227);
static_assert(JOB_TIMED_OUT_TWICE.size() == 257);
static_assert(SOLO_TODO_UPDATE.size() == 163);
static_assert(THREE_SOLO_READS.size() == 220);
static_assert(SAME_ERROR_THREE_TIMES.size() == 200);
static_assert(FILE_EDITED_THREE_TIMES.size() == 207);
static_assert(LONG_READ_ONLY_STREAK.size() == 174);
// MEMORY_OPEN has no blank line in front, while the other two count theirs: 2 newlines, 21 bytes
// of note tag and 8 of "impact: " make 31, and 13 of "focus check: " in place of the 8 make 36.
static_assert(MEMORY_OPEN.size() == 23 && IMPACT_OPEN.size() == 31 && FOCUS_CHECK_OPEN.size() == 36);

static_assert(harness_wrap::ADVICE.size() == 82 && harness_wrap::COUNCIL.size() == 84);
static_assert(harness_wrap::GOAL.size() == 170 && harness_wrap::INTERVIEW.size() == 117);
static_assert(harness_wrap::BOOST.size() == 78 && harness_wrap::DEEP.size() == 114);
static_assert(harness_wrap::THOROUGH.size() == 81 && harness_open::THOROUGH.size() == 19);
static_assert(harness_wrap::DESIGN.size() == 113 && harness_wrap::ENHANCE.size() == 125);
// The two peer texts are aliases of constants in the state namespace, so a changed length there
// stops the build here.
static_assert(harness_wrap::POV.size() == 123 && harness_wrap::PEER_GUARDED.size() == 495);
static_assert(harness_wrap::PEER_YOLO.size() == 356 && harness_wrap::SWARM_POST.size() == 318);
static_assert(harness_wrap::SCHEDULE.size() == 211 && harness_wrap::OPEN_TODO_STEPS.size() == 162);

static_assert(harness_note::OUTPUT_LIMIT_CONTINUE.size() == 194 && harness_note::STEERING.size() == 205);
static_assert(harness_note::STEP_LIMIT_SPENT.size() == 211 && harness_note::ENTER_CARRIES_ON.size() == 274);
static_assert(harness_note::TURN_CUT_OFF_EN.size() == 527 && harness_note::TURN_CUT_OFF_RU.size() == 903);
static_assert(harness_note::QUESTION_CALL_AS_TEXT.size() == 278);

static_assert(harness_open::ADVICE.size() == 19 && harness_open::COUNCIL.size() == 12);
static_assert(harness_open::GOAL.size() == 20 && harness_open::INTERVIEW.size() == 20);
static_assert(harness_open::PEER_MESSAGE.size() == 22 && harness_open::SWARM_POST.size() == 21);
static_assert(harness_open::SHELL_COMMAND.size() == 84 && harness_open::GIT_NOTE.size() == 33);
static_assert(harness_open::FOLDED_CALLS.size() == 78 && harness_open::CHECKPOINT.size() == 27);
static_assert(harness_open::EDITED_CODE.size() == 38 && harness_open::OPEN_TODO_ITEMS.size() == 45);
static_assert(harness_open::TODO_TURN_ENDED.size() == 26 && harness_open::ULTRA.size() == 22);
static_assert(harness_open::SIDE_QUESTION.size() == 131 && harness_open::SIDE_QUESTION_CLOSE.size() == 7);
static_assert(harness_open::SUBAGENT_STOPPED.size() == 65);

// The middle is not looked at: a body of any length passes once both ends fit.
bool wrapped(std::string_view text, std::string_view open, std::string_view close)
{
    // The short opening is compared first: most texts fail there.
    return text.starts_with(open) && text.ends_with(close);
}

bool note_contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }


// A variable trailing note: `open` found last in the text before its closing; none when absent.
std::string_view::size_type last_before_close(std::string_view text, std::string_view open, size_t close_size)
{
    // The text must already be known to end with the closing, or the unsigned subtraction could
    // wrap. Searching backwards finds the nearest opening and leaves earlier blocks to a later
    // pass.
    return text.substr(0, text.size() - close_size).rfind(open);
}

} // namespace

// For "ok", then MANY_SLICES, then a blank line and a memory block, the first pass cuts the memory
// block with its blank line, the second cuts the 215 bytes of MANY_SLICES, and the third matches
// nothing and returns "ok".
std::string_view stall_notes_strip(std::string_view text)
{
    // Each pass that goes round again has shortened the text, which is what ends the loop.
    for (;;) {
        // The flag is needed because a `continue` inside the inner loop would move on to the next
        // note instead of restarting the outer loop.
        bool cut = false;
        for (std::string_view note : stall_note::ALL) {
            if (note.size() <= text.size() && text.ends_with(note)) {
                text.remove_suffix(note.size());
                cut = true;
                break;
            }
        }
        if (cut)
            continue;
        if (text.ends_with(MEMORY_CLOSE)) {
            const size_t p = last_before_close(text, MEMORY_OPEN, MEMORY_CLOSE.size());
            // The blank line must stand before the block and goes with it. Testing p >= 2 first
            // keeps p - 2 from wrapping, and a text that is nothing but a memory block is left as
            // it is.
            if (p != std::string_view::npos && p >= 2 && text.substr(p - 2, 2) == "\n\n") {
                text = text.substr(0, p - 2);
                continue;
            }
        } else if (text.ends_with(harness_open::NOTE_CLOSE)) {
            // With an impact block followed by a focus check, the impact opening is found first
            // and one cut removes both; in the other order the loop takes two passes to the same
            // result.
            size_t p = last_before_close(text, IMPACT_OPEN, harness_open::NOTE_CLOSE.size());
            if (p == std::string_view::npos)
                p = last_before_close(text, FOCUS_CHECK_OPEN, harness_open::NOTE_CLOSE.size());
            if (p != std::string_view::npos) {
                // Both openings begin with their blank line, so cutting at p removes it too.
                text = text.substr(0, p);
                continue;
            }
        }
        // Reached also when the text ends in "</note>" but holds neither opening: a note of
        // another kind is kept.
        return text;
    }
}

bool is_subagent_status_note(std::string_view text)
{
    using namespace harness_open;
    // Needs "subagent " and one of the three outcomes, at any place in the note: "subagent x
    // failed: y" between the note tags passes, while a note that only mentions a subagent does
    // not.
    return wrapped(text, NOTE, NOTE_CLOSE) && note_contains(text, SUBAGENT_WORD)
           && (note_contains(text, SUBAGENT_FINISHED) || note_contains(text, SUBAGENT_FAILED)
               || note_contains(text, SUBAGENT_STOPPED));
}

// Every note recognised whole, and every opening of a wrapped one, starts with '<': a person's
// words seldom do, and a resumed history's every user message is asked.
static_assert(std::ranges::all_of(std::initializer_list<std::string_view>{
                                      harness_note::OUTPUT_LIMIT_CONTINUE, harness_note::STEERING,
                                      harness_note::STEP_LIMIT_SPENT, harness_note::ENTER_CARRIES_ON,
                                      harness_note::TURN_CUT_OFF_EN, harness_note::TURN_CUT_OFF_RU,
                                      harness_open::FOLDED_CALLS, harness_open::FLOW, harness_open::CHECKPOINT,
                                      harness_open::EDITED_CODE, harness_open::OPEN_TODO_ITEMS},
                                  [](std::string_view note) { return note.starts_with('<'); }));

bool is_harness_note(std::string_view text)
{
    using namespace harness_open;
    if (!text.starts_with('<'))
        return false;
    // These have no variable part, so equality is asked: one extra newline makes it a different
    // text.
    for (std::string_view whole : {harness_note::OUTPUT_LIMIT_CONTINUE, harness_note::STEERING,
                                   harness_note::STEP_LIMIT_SPENT, harness_note::ENTER_CARRIES_ON,
                                   harness_note::TURN_CUT_OFF_EN, harness_note::TURN_CUT_OFF_RU})
        if (text == whole)
            return true;
    return wrapped(text, FOLDED_CALLS, NOTE_CLOSE) || wrapped(text, FLOW, FLOW_CLOSE)
           || wrapped(text, CHECKPOINT, CHECKPOINT_CLOSE) || wrapped(text, EDITED_CODE, NOTE_CLOSE)
           || wrapped(text, OPEN_TODO_ITEMS, NOTE_CLOSE);
}

namespace {

// The openings of every form is_harness_input knows. All open with '<' or '[', which a person's
// own words seldom do: those leave at the first byte (a history's every message is asked).
constexpr std::string_view HARNESS_INPUT_OPENINGS[] = {
    harness_open::ADVICE, harness_open::COUNCIL, harness_open::GOAL, harness_open::INTERVIEW, harness_open::BOOST,
    harness_open::DEEP, harness_open::DESIGN, harness_open::ENHANCE, harness_open::POV, harness_open::THOROUGH, harness_open::RSI_AUDIT,
    harness_open::RSI_PLAN, harness_open::RSI_STEP, harness_open::PEER_MESSAGE, harness_open::SWARM_POST,
    harness_open::SCHEDULE, harness_open::MEMORY, harness_open::NOTE, harness_open::SHELL_COMMAND,
    harness_open::GIT_NOTE, harness_open::TODO_TURN_ENDED, harness_open::ULTRA, harness_open::SIDE_QUESTION,
    harness_open::FOLDED_CALLS, harness_open::FLOW, harness_open::CHECKPOINT, harness_open::EDITED_CODE,
    harness_open::OPEN_TODO_ITEMS, harness_note::QUESTION_CALL_AS_TEXT, harness_note::OUTPUT_LIMIT_CONTINUE,
    harness_note::STEERING, harness_note::STEP_LIMIT_SPENT, harness_note::ENTER_CARRIES_ON,
    harness_note::TURN_CUT_OFF_EN, harness_note::TURN_CUT_OFF_RU};

constexpr bool harness_opening_byte(char c) { return c == '<' || c == '['; }

// The list feeds only this check and does not drive the matching. A new form in is_harness_input
// must be added here as well, or an opening with another first byte would be turned away at the
// door without a build error.
static_assert(std::ranges::all_of(HARNESS_INPUT_OPENINGS,
                                  [](std::string_view opening) { return harness_opening_byte(opening.front()); }));

} // namespace

bool is_harness_input(std::string_view text)
{
    namespace open = harness_open;
    namespace wrap = harness_wrap;
    // The empty test must come first, since front() on an empty view is undefined.
    if (text.empty() || !harness_opening_byte(text.front()))
        return false;
    if (wrapped(text, open::ADVICE, wrap::ADVICE) || wrapped(text, open::COUNCIL, wrap::COUNCIL)
        || wrapped(text, open::GOAL, wrap::GOAL) || wrapped(text, open::INTERVIEW, wrap::INTERVIEW)
        || wrapped(text, open::BOOST, wrap::BOOST) || wrapped(text, open::DEEP, wrap::DEEP)
        || wrapped(text, open::DESIGN, wrap::DESIGN) || wrapped(text, open::ENHANCE, wrap::ENHANCE)
        || wrapped(text, open::POV, wrap::POV) || wrapped(text, open::THOROUGH, wrap::THOROUGH))
        return true;
    // These three are known by their opening alone; whatever follows is accepted.
    if (text.starts_with(open::RSI_AUDIT) || text.starts_with(open::RSI_PLAN) || text.starts_with(open::RSI_STEP))
        return true;
    // One opening has two possible closings, so wrapped() is called for neither.
    if (text.starts_with(open::PEER_MESSAGE) && (text.ends_with(wrap::PEER_GUARDED) || text.ends_with(wrap::PEER_YOLO)))
        return true;
    if (wrapped(text, open::SWARM_POST, wrap::SWARM_POST) || wrapped(text, open::SCHEDULE, wrap::SCHEDULE)
        || wrapped(text, open::MEMORY, open::MEMORY_CLOSE))
        return true;
    // A bare note tag proves too little, so the note must also contain "job ".
    if (wrapped(text, open::NOTE, open::NOTE_CLOSE) && note_contains(text, open::JOB_WORD))
        return true;
    if (is_subagent_status_note(text) || wrapped(text, open::SHELL_COMMAND, open::NOTE_CLOSE)
        || wrapped(text, open::GIT_NOTE, open::NOTE_CLOSE) || is_harness_note(text)
        || wrapped(text, open::TODO_TURN_ENDED, wrap::OPEN_TODO_STEPS) || text.starts_with(open::ULTRA)
        || text == harness_note::QUESTION_CALL_AS_TEXT)
        return true;
    // The last form decides by itself: the first closing ends the block, and only ASCII white
    // space may follow. A block plus a newline is harness input; a block plus "hello" is not,
    // since other words share the text.
    if (text.starts_with(open::SIDE_QUESTION)) {
        const size_t close = text.find(open::SIDE_QUESTION_CLOSE);
        if (close == std::string_view::npos)
            return false;
        for (char c : text.substr(close + open::SIDE_QUESTION_CLOSE.size()))
            if (!text::is_ascii_white_space(c))
                return false;
        return true;
    }
    return false;
}

} // namespace quarnel::agent
