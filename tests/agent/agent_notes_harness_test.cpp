// Harness notes: trailing notes stripped from tool results (and nothing else), and the user-role
// texts the harness wrote told apart from the person's own words.
#include "agent/harness_notes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarnel::agent {
namespace {

using namespace std::string_literals;

// Checks two kinds of text recognition that have to be exact in both directions. The first group
// feeds stall_notes_strip tool output with notes behind it and expects the bare output back, or
// the unchanged text when the tail is only nearly a note. The second group gives is_harness_input
// and its narrower relatives texts made from the shared opening and closing constants, then near
// misses a person could have typed. A wrong match in the first group would lose tool output; in
// the second it would take the person's words for the harness's.
const std::string MEMORY_BLOCK = "\n\n<memory from=\"quarnel\">fact one\nfact two</memory>";

TEST(StallNotes, TrailingNotesAreStrippedWhateverTheirOrder)
{
    // Ends in a line feed on purpose: stripping has to stop at the note's own start and leave the
    // output's last line feed alone.
    const std::string out = "output line\n";
    const std::string a(stall_note::THREE_SOLO_READS);
    const std::string b(stall_note::SAME_CALL_SAME_RESULT);
    // The memory block stands last, first and between the two notes, so a single pass in a fixed
    // order would not be enough.
    for (const std::string& tail : {a + b + MEMORY_BLOCK, MEMORY_BLOCK + a + b, b + MEMORY_BLOCK + a})
        EXPECT_EQ(stall_notes_strip(out + tail), out);
    for (std::string_view note : stall_note::ALL) {
        // A text that is nothing but a note becomes empty.
        EXPECT_EQ(stall_notes_strip(note), "");
        EXPECT_EQ(stall_notes_strip(out + std::string(note)), out);
    }
}

TEST(StallNotes, OnlyExactNotesAtTheVeryEndAreStripped)
{
    const std::string out = "result";
    std::string other_product(stall_note::THREE_SOLO_READS);
    // Changes one letter and keeps the length, so only a full comparison tells the two apart. The
    // note has to contain the word, since replace() throws when find() comes back with npos.
    other_product.replace(other_product.find("quarnel"), 7, "quarnex");
    std::string no_stop(stall_note::SAME_ERROR_THREE_TIMES);
    // Removes the last full stop in the note, leaving the rest as it was.
    no_stop.erase(no_stop.rfind('.'), 1);
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> stripped; // none: the text stays whole
    };
    // The memory cases differ only in the line feeds before the tag: none or one leaves the text
    // whole, two make it a note, even when nothing stands before them.
    const Case cases[] = {
        {"note in the middle", out + std::string(stall_note::SLEEP_POLLING) + "\nmore", std::nullopt},
        {"another product word", out + other_product, std::nullopt},
        {"missing full stop", out + no_stop, std::nullopt},
        {"memory after one line feed", out + "\n<memory from=\"quarnel\">x</memory>", std::nullopt},
        {"memory at byte 0", "<memory from=\"quarnel\">x</memory>", std::nullopt},
        {"memory at byte 1", "\n<memory from=\"quarnel\">x</memory>", std::nullopt},
        {"memory at byte 2", "\n\n<memory from=\"quarnel\">x</memory>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stall_notes_strip(c.text), c.stripped.value_or(c.text)) << c.what;
}

TEST(StallNotes, VariableNotesAreCutFromTheirLastOpening)
{
    // The text after "impact:" is free and may run over several lines, so this note can't be
    // compared whole like the fixed ones.
    const std::string impact = "\n\n<note from=\"quarnel\">impact: 3 callers\nsee a.rs</note>";
    const std::string impact2 = "\n\n<note from=\"quarnel\">impact: 1 caller</note>";
    const std::string focus = "\n\n<note from=\"quarnel\">focus check: still on task?</note>";
    EXPECT_EQ(stall_notes_strip("out" + impact), "out");
    // Cutting at the last opening removes impact2 only; the strip has to go round again to remove
    // the first one.
    EXPECT_EQ(stall_notes_strip("out" + impact + impact2), "out");
    EXPECT_EQ(stall_notes_strip(impact), "");
    // The fixed note comes off first and uncovers the focus note behind it, so both ways of
    // matching have to take turns.
    EXPECT_EQ(stall_notes_strip("out" + focus + std::string(stall_note::ZERO_TESTS_MATCHED)), "out");
    // The frame is right but the words after it are neither of the known openings, so it counts as
    // output.
    EXPECT_EQ(stall_notes_strip("out\n\n<note from=\"quarnel\">other</note>"), "out\n\n<note from=\"quarnel\">other</note>");
    // The result is a view of the input.
    const std::string text = "abc" + impact;
    // Equal data pointers show that nothing was copied, so the result is valid only as long as the
    // input lives.
    EXPECT_EQ(stall_notes_strip(text).data(), text.data());
}

TEST(HarnessInput, WrappedTextsAreHarnessMadeOnlyWithTheirOpeningAndClosing)
{
    namespace o = harness_open;
    namespace w = harness_wrap;
    // Joins an opening and a closing around a dummy body, as recognition may depend on the two
    // ends but not on what stands between.
    auto wrap = [](std::string_view open, std::string_view close) {
        return std::string(open) + "body" + std::string(close);
    };
    // Covers several shapes: opening and closing pairs, openings that need no closing such as
    // "[quarnel rsi plan]", fixed notes matched whole, and a side question that may be followed by
    // white space.
    const std::string made[] = {
        wrap(o::ADVICE, w::ADVICE),          wrap(o::COUNCIL, w::COUNCIL),
        wrap(o::GOAL, w::GOAL),              wrap(o::INTERVIEW, w::INTERVIEW),
        wrap(o::BOOST, w::BOOST),            wrap(o::DEEP, w::DEEP),
        wrap(o::DESIGN, w::DESIGN),          wrap(o::ENHANCE, w::ENHANCE),
        wrap(o::POV, w::POV),                wrap(o::THOROUGH, w::THOROUGH),
        "[quarnel rsi plan] anything",
        "[quarnel rsi audit]",               wrap(o::PEER_MESSAGE, w::PEER_GUARDED),
        wrap(o::PEER_MESSAGE, w::PEER_YOLO), wrap(o::SWARM_POST, w::SWARM_POST),
        wrap(o::SCHEDULE, w::SCHEDULE),      wrap(o::MEMORY, o::MEMORY_CLOSE),
        "<note from=\"quarnel\">job 3 ended</note>",
        "<note from=\"quarnel\">subagent x finished: ok</note>",
        wrap(o::SHELL_COMMAND, o::NOTE_CLOSE), wrap(o::GIT_NOTE, o::NOTE_CLOSE),
        wrap(o::TODO_TURN_ENDED, w::OPEN_TODO_STEPS), "<ultra from=\"quarnel\">x",
        std::string(harness_note::QUESTION_CALL_AS_TEXT), std::string(harness_note::TURN_CUT_OFF_EN),
        std::string(harness_note::TURN_CUT_OFF_RU),       wrap(o::FOLDED_CALLS, o::NOTE_CLOSE),
        wrap(o::FLOW, o::FLOW_CLOSE),                     wrap(o::CHECKPOINT, o::CHECKPOINT_CLOSE),
        wrap(o::EDITED_CODE, o::NOTE_CLOSE),              wrap(o::OPEN_TODO_ITEMS, o::NOTE_CLOSE),
        std::string(o::SIDE_QUESTION) + " q?" + std::string(o::SIDE_QUESTION_CLOSE) + " \n\t",
    };
    // The message shows the first 40 bytes, enough to tell which entry failed.
    for (const std::string& text : made)
        EXPECT_TRUE(is_harness_input(text)) << text.substr(0, 40);

    std::string ru_changed(harness_note::TURN_CUT_OFF_RU);
    // Makes the word one letter longer inside an otherwise exact note. Sizes are taken from
    // std::string because find() and replace() count bytes, not letters, and Cyrillic letters take
    // two each in UTF-8.
    ru_changed.replace(ru_changed.find("коммит"), std::string("коммит").size(), "коммиты");
    // Each entry misses by one detail: place, ending, a changed word or something added. A closing
    // alone, an empty text and a space before the opening don't count either.
    const std::string typed[] = {
        "Please look: " + std::string(w::ADVICE) + " and more",       // a wrapper quoted in the middle
        "[quarnel rsi plans] x",                                      // plans in place of plan]
        wrap(o::THOROUGH, w::THOROUGH) + "\n\nfix the parser",      // the person's words after the frame
        "<note from=\"quarnel\">jobs finished</note>",                // no "job "
        "<note from=\"quarnel\">the subagent x is running</note>",    // no end word
        std::string(o::SIDE_QUESTION) + " q?" + std::string(o::SIDE_QUESTION_CLOSE) + " and my words",
        std::string(o::SIDE_QUESTION) + " no closing",
        ru_changed,
        "plain words",
        std::string(w::ADVICE),
        "",
        " [quarnel rsi plan] a space before the opening",
    };
    for (const std::string& text : typed)
        EXPECT_FALSE(is_harness_input(text)) << text.substr(0, 40);
}

TEST(HarnessInput, SubtestsAnswerForTheirOwnNotes)
{
    EXPECT_TRUE(is_subagent_status_note("<note from=\"quarnel\">subagent a was stopped by the person; do not start it "
                                        "again unless they ask</note>"));
    EXPECT_TRUE(is_subagent_status_note("<note from=\"quarnel\">subagent b failed: timeout</note>"));
    // A failure note needs a reason after the colon; with nothing there it isn't a status note.
    EXPECT_FALSE(is_subagent_status_note("<note from=\"quarnel\">subagent b failed:</note>"));
    for (std::string_view note : {harness_note::OUTPUT_LIMIT_CONTINUE, harness_note::STEERING,
                                  harness_note::STEP_LIMIT_SPENT, harness_note::ENTER_CARRIES_ON})
        EXPECT_TRUE(is_harness_note(note));
    // Fixed notes have to match to the last byte, so one added space is enough to refuse them,
    // unlike the white space allowed after a side question.
    EXPECT_FALSE(is_harness_note(std::string(harness_note::STEERING) + " "));
    // The same text passes is_harness_input above, so the two checks can't be swapped for each
    // other.
    EXPECT_FALSE(is_harness_note(harness_note::QUESTION_CALL_AS_TEXT));
}

} // namespace
} // namespace quarnel::agent
