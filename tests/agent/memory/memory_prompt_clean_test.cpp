// Prompt cleaning: the person's own words without the harness's wrappers and notes.
#include "agent/memory/recall/prompt_clean.h"
#include "agent/run/todo_clock.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(PromptClean, CasesOfWrappersNotesAndAcknowledgements)
{
    // An acknowledgement vanishes only as the whole message: "ok" gives nothing, "ok, ship it"
    // stays complete. Text on both sides of a removed wrapper is joined by a newline, and a note
    // that is never closed takes everything after it.
    const struct {
        std::string in, out;
    } cases[] = {
        {"ok", ""},
        {"OK.", ""},
        {"продолжай!", ""},
        {"ok, ship it", "ok, ship it"},
        {"<system-reminder>x</system-reminder>", ""},
        {"before <system-reminder>x</system-reminder> after", "before\nafter"},
        {"keep <note from=\"quarnel\">never closed and more", "keep"},
        {"mine [quarnel memory harvest] lost", "mine"},
        {"<ultra x>\nGoal:\nship the musl build</ultra>", "ship the musl build"},
        {"[quarnel goal, turn 2] <ultra x>\nGoal:\nship the musl build</ultra> rest", "rest"},
        {"[quarnel note of the harness]\n\nthe person's words", "the person's words"},
        {"[quarnel note with nothing after", ""},
        {"[quarnel peer message from b] hello there", "hello there"},
        {"[quarnel x [The harness wrote this] fix the build", "fix the build"},
        {"<memory from=\"quarnel\">- a.b [project]: c</memory>how to link", "how to link"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory_prompt_strip_wrappers(c.in), c.out) << c.in;
}

TEST(PromptClean, FlaggedTextsAreTheStepsInProgressInListOrder)
{
    TodoList todo;
    EXPECT_EQ(memory_flagged_texts(todo), "");
    const auto step = [](std::string text, TodoState state) {
        TodoStep made;
        made.text = std::move(text);
        made.state = state;
        return made;
    };
    todo.steps = {step("read the linker flags", TodoState::Done), step("link musl statically", TodoState::Doing),
                  step("write the notes", TodoState::Todo), step("run the release build", TodoState::Doing),
                  step("wait for the mirror", TodoState::Blocked)};
    EXPECT_EQ(memory_flagged_texts(todo), "link musl statically\nrun the release build");
    // With both Doing steps finished the result is empty again, the same as for a list without
    // steps.
    todo.steps[1].state = TodoState::Done;
    todo.steps[3].state = TodoState::Done;
    EXPECT_EQ(memory_flagged_texts(todo), "");
}

} // namespace
} // namespace quarnel::agent
