// The recall window's list: newest first, repeats dropped, case ignored, and the match's place in
// the first line for the window to set off.

#include <gtest/gtest.h>

#include "keys/recall_list.h"

namespace quarnel::keys {
namespace {

TEST(RecallList, NewestFirstWithoutRepeatsAndMatchSpans)
{
    const std::vector<std::string> history = {"fix the build", "run tests", "Fix THE docs\nmore", "run tests",
                                              "line one\nthen fix"};
    app::RecallState recall;
    recall_open(recall, history);
    EXPECT_TRUE(recall.open);
    EXPECT_EQ(recall.matches, (std::vector<size_t>{4, 3, 2, 0}));

    for (char c : std::string("fix"))
        recall_type_char(recall, static_cast<unsigned char>(c), history);
    EXPECT_EQ(recall.matches, (std::vector<size_t>{4, 2, 0}));
    ASSERT_EQ(recall.spans.size(), 3u);
    EXPECT_FALSE(recall.spans[0]); // matched past the first line
    EXPECT_EQ(recall.spans[1], (std::pair<size_t, size_t>{0, 3}));
    EXPECT_EQ(recall.spans[2], (std::pair<size_t, size_t>{0, 3}));

    recall.selected = 2;
    recall_backspace(recall, history);
    EXPECT_EQ(recall.query, "fi");
    EXPECT_EQ(recall.selected, 0u);
    recall_backspace(recall, history);
    recall_backspace(recall, history);
    recall_backspace(recall, history);
    EXPECT_EQ(recall.matches.size(), 4u);
}

} // namespace
} // namespace quarnel::keys
