// The recorded states of the input line: the limit of 64, the texts in order and taking back,
// with the buffers moved rather than copied.

#include "app/undo_steps.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::app {
namespace {

// The recorded texts one after another, oldest first.
std::string joined_texts(const UndoSteps& steps)
{
    std::string joined;
    for (size_t i = 0; i < steps.size(); ++i)
        joined += steps.step_text(i);
    return joined;
}

// Sixty-five pushes put one text more than the 64 kept, so step1 is gone and step2 becomes step 0
// with its own cursor, 2.
TEST(UndoSteps, The65thPushDropsTheOldestAndTheBufferStartsAtTheSecond)
{
    UndoSteps steps;
    std::string expected;
    for (int i = 1; i <= 65; ++i) {
        const std::string t = "step" + std::to_string(i);
        editor_push_undo(steps, t, size_t(i));
        if (i >= 2)
            expected += t;
    }
    ASSERT_EQ(steps.size(), 64u);
    EXPECT_EQ(steps.step(0).start, 0u);
    EXPECT_EQ(steps.step(0).cursor, 2u);
    EXPECT_EQ(steps.step_text(0), "step2");
    EXPECT_EQ(joined_texts(steps), expected);
    uint64_t next = 0;
    // Starts count within the kept texts laid end to end, so dropping the oldest shifts them down:
    // step2 starts at 0, and step3 at 5, the length of step2.
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps.step(i).start, next) << i;
        next += steps.step(i).length;
    }
}

TEST(UndoSteps, ManyDropsKeepTheNewest64InOrder)
{
    UndoSteps steps;
    for (int i = 1; i <= 1000; ++i)
        editor_push_undo(steps, std::string(size_t(i % 7) * 100, char('a' + i % 26)), size_t(i));
    ASSERT_EQ(steps.size(), 64u);
    for (size_t k = 0; k < 64; ++k) {
        // The oldest kept push is 1000 - 64 + 1 = 937.
        const int i = 937 + int(k);
        EXPECT_EQ(steps.step(k).cursor, uint64_t(i));
        EXPECT_EQ(steps.step_text(k), std::string(size_t(i % 7) * 100, char('a' + i % 26)));
    }
    std::string text;
    uint64_t cursor = 0;
    ASSERT_TRUE(steps.pop_into(text, cursor));
    EXPECT_EQ(cursor, 1000u);
    // 1000 % 7 is 6 and 1000 % 26 is 12, so the newest text is 600 times the letter m.
    EXPECT_EQ(text, std::string(size_t(1000 % 7) * 100, char('a' + 1000 % 26)));
    EXPECT_EQ(steps.size(), 63u);
}

TEST(UndoSteps, EmptyTextIsAStepAndPopsNewestFirst)
{
    UndoSteps steps;
    steps.reserve_hint = 4096;
    editor_push_undo(steps, "", 0);
    editor_push_undo(steps, "ab", 1);
    EXPECT_EQ(steps.step(0), (UndoSteps::Step{0, 0, 0}));
    // The empty step takes no room, so "ab" also starts at 0.
    EXPECT_EQ(steps.step(1), (UndoSteps::Step{0, 2, 1}));
    std::string text = "zzz";
    uint64_t cursor = 9;
    ASSERT_TRUE(steps.pop_into(text, cursor));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(joined_texts(steps), "");
    ASSERT_TRUE(steps.pop_into(text, cursor));
    EXPECT_EQ(text, "");
    EXPECT_EQ(cursor, 0u);
    // Two pushes allow two pops. An empty text still counts as a pop that succeeded, and only
    // false means that nothing was left.
    EXPECT_FALSE(steps.pop_into(text, cursor));
}

TEST(UndoSteps, AMovedPushTakesTheBufferAndKeepsTheNewest64)
{
    UndoSteps steps;
    for (int i = 1; i <= 70; ++i) {
        std::string text = "moved" + std::to_string(i);
        editor_push_undo_moved(steps, text, size_t(i));
        // From the 65th push on, a slot that already held a text is used again, so what comes back
        // in text is not checked there.
        if (i <= 64) {
            EXPECT_EQ(text, "") << "a ring slot never used gives an empty buffer back";
        }
    }
    ASSERT_EQ(steps.size(), 64u);
    // Of 70 pushes the last 64 stay, so the oldest is 70 - 64 + 1 = 7.
    EXPECT_EQ(steps.step_text(0), "moved7");
    EXPECT_EQ(steps.step_text(63), "moved70");

    // Popping swaps: the popped text comes out whole, and a text pushed after reuses the slot.
    std::string line = "the line now";
    uint64_t cursor = 0;
    ASSERT_TRUE(steps.pop_into(line, cursor));
    EXPECT_EQ(line, "moved70");
    EXPECT_EQ(cursor, 70u);
    editor_push_undo(steps, "copied", 3);
    EXPECT_EQ(steps.step_text(63), "copied");
    // A step's start is the joined length of those before it. Here moved7 to moved69 take 3 * 6 +
    // 60 * 7 = 438 bytes, and "copied" adds its 6 after them.
    EXPECT_EQ(steps.step(63), (UndoSteps::Step{joined_texts(steps).size() - 6, 6, 3}));
    steps.clear();
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(joined_texts(steps), "");
}

} // namespace
} // namespace quarnel::app
