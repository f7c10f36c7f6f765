// The recall search's list: newest first, repeats dropped, case ignored (English and Russian),
// the query edited a whole character at a time, and the list made again when the history grows.

#include <gtest/gtest.h>

#include "app/recall_state.h"

namespace quarnel::app {
namespace {

// Drives a RecallState through opening, typing, erasing and rebuilding, and checks the indices it
// keeps into a history vector whose newest entry is last. unique holds the distinct entries,
// matches those of them that contain the query. Each edit is given the history again, and after
// the vector changes recall_rebuild has to run before the indices are used.
TEST(RecallList, NewestFirstWithoutRepeatsAndCaseIgnored)
{
    const std::vector<std::string> history = {"fix the build", "run tests", "Fix THE docs\nmore", "run tests",
                                              "line one\nthen fix"};
    RecallState recall;
    recall_open(recall, history);
    EXPECT_TRUE(recall.open);
    EXPECT_EQ(recall.matches, (std::vector<size_t>{4, 3, 2, 0})) << "the repeat at its newest place";

    for (char c : std::string("FIX"))
        recall_type_char(recall, static_cast<unsigned char>(c), history);
    EXPECT_EQ(recall.matches, (std::vector<size_t>{4, 2, 0})) << "past the first line too";

    // Moved off 0 first, so the check below shows that editing the query puts the selection back
    // to the top.
    recall.selected = 2;
    recall_backspace(recall, history);
    EXPECT_EQ(recall.query, "FI");
    EXPECT_EQ(recall.selected, 0u);
    // Two letters are left, so the third backspace meets an empty query and must do nothing.
    for (int i = 0; i < 3; ++i)
        recall_backspace(recall, history);
    EXPECT_EQ(recall.query, "");
    EXPECT_EQ(recall.matches.size(), 4u);

    recall_close(recall);
    EXPECT_FALSE(recall.open);
    EXPECT_TRUE(recall.matches.empty());
}

TEST(RecallList, RussianQueriesAndWholeCharacterBackspace)
{
    const std::vector<std::string> history = {"Починить ЁЛКУ", "починить елку", "fix the tree"};
    RecallState recall;
    recall_open(recall, history);
    for (char32_t c : std::u32string(U"ёлк"))
        recall_type_char(recall, c, history);
    EXPECT_EQ(recall.query, "ёлк");
    // ё and е count as the same letter, so "ёлк" finds "елку" as well as "ЁЛКУ".
    EXPECT_EQ(recall.matches, (std::vector<size_t>{1, 0}));
    recall_backspace(recall, history);
    EXPECT_EQ(recall.query, "ёл") << "a two-byte letter goes whole";
    recall_type_char(recall, U'z', history);
    EXPECT_TRUE(recall.matches.empty());
}

TEST(RecallList, RebuildFollowsAHistoryThatGrew)
{
    std::vector<std::string> history = {"b", "c"};
    RecallState recall;
    recall_open(recall, history);
    recall_type_char(recall, U'c', history);
    EXPECT_EQ(recall.matches, (std::vector<size_t>{1}));
    history.insert(history.begin(), {"c", "a"});
    recall_rebuild(recall, history);
    // The history is now c, a, b, c: the c at 3 stands for the one at 0 too, and the old indices
    // would be off by two.
    EXPECT_EQ(recall.unique, (std::vector<size_t>{3, 2, 1}));
    EXPECT_EQ(recall.matches, (std::vector<size_t>{3}));
    EXPECT_EQ(recall.query, "c") << "the query stays";
}

} // namespace
} // namespace quarnel::app
