/*
 * Checks the rows that a list of suggested follow-ups leaves in the transcript, compared as exact
 * text. A state comes from app_of with a chosen width and with or without colours, the list is
 * drawn into it, and the whole transcript is compared. followups_render takes the outcome as
 * separate arguments, while followups_item_render takes it packed into one word by
 * followups_kind_word. Picked rows carry a tick and the others a cross, struck through where
 * colours are on.
 */
#include "transcript/followups_record.h"

#include <gtest/gtest.h>

#include "tests/transcript/transcript_test_support.h"

using namespace quarnel;
using namespace quarnel::transcript;

namespace {

// Sets term_cols to the same width that marked_app was given, because the wrapping cases below
// depend on the exact number of columns.
app::AppState app_of(uint16_t cols, bool colours = true)
{
    app::AppState state = marked_app(cols, colours);
    state.term_cols = cols;
    return state;
}

// Style slot 6 followed by the terminal code for strike-through. Rows that start with it end in a
// single "</>", which closes both.
const std::string STRUCK = "<6>\x1b[9m";

} // namespace

TEST(FollowUpsRecord, DismissedListWithRatingsOnColourAndPlainTerminals)
{
    const std::vector<std::string> items = {"run the tests", "fix the lint", "ship it"};
    // Rating 0 draws no stars, 2 draws two, and 5 is drawn as three.
    const std::vector<uint8_t> ratings = {0, 2, 5};
    app::AppState colour = app_of(80);
    followups_render(colour, items, ratings, FOLLOWUPS_DISMISSED, 0, false);
    EXPECT_EQ(colour.transcript,
              (std::vector<std::string>{"", "<6>dismissed</>", STRUCK + "\xE2\x9C\x97 1 run the tests</>",
                                        STRUCK + "\xE2\x9C\x97 2 \xE2\x98\x85\xE2\x98\x85 fix the lint</>",
                                        STRUCK + "\xE2\x9C\x97 3 \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 ship it</>"}));
    app::AppState plain = app_of(80, false);
    followups_render(plain, items, ratings, FOLLOWUPS_DISMISSED, 0, false);
    EXPECT_EQ(plain.transcript[2], "\xE2\x9C\x97 1 run the tests") << "no strike-through without colours";
}

TEST(FollowUpsRecord, KindWordsPickRowsAndMarkTheEditedOne)
{
    const std::vector<std::string> items = {"a", "b", "c", "d", "e"};
    struct Case {
        uint32_t word;
        std::vector<std::string> rows; // after the separator (and header)
    };
    const std::string yes = "<3>\xE2\x9C\x93 ";
    const std::string no = STRUCK + "\xE2\x9C\x97 ";
    // The second argument of followups_kind_word depends on the kind. For one sent item it is the
    // item's number counted from 1; for several it is a bit set whose lowest bit is item 1, so
    // 0b10010 has bits 1 and 4 set and picks items 2 and 5.
    const Case cases[] = {
        {followups_kind_word(FOLLOWUPS_SENT_ONE, 2, false),
         {no + "1 a</>", yes + "2 b</>", no + "3 c</>", no + "4 d</>", no + "5 e</>"}},
        // A number out of 1-8 picks nothing.
        {followups_kind_word(FOLLOWUPS_SENT_ONE, 9, false),
         {no + "1 a</>", no + "2 b</>", no + "3 c</>", no + "4 d</>", no + "5 e</>"}},
        // Items 2 and 5 chosen, edited: the mark follows item 5, the highest.
        {followups_kind_word(FOLLOWUPS_SENT_SOME, 0b10010, true),
         {no + "1 a</>", yes + "2 b</>", no + "3 c</>", no + "4 d</>", yes + "5 e \xE2\x9C\x8E</>"}},
        // Own prompt: a header, nothing picked, the edited mark ignored.
        {followups_kind_word(FOLLOWUPS_OWN_PROMPT, 0b1, true),
         {"<6>own prompt</>", no + "1 a</>", no + "2 b</>", no + "3 c</>", no + "4 d</>", no + "5 e</>"}},
    };
    for (const Case& c : cases) {
        app::AppState state = app_of(80);
        followups_item_render(state, items, c.word);
        // The transcript starts empty, and the expected rows still begin with a blank one, the
        // separator before the list.
        std::vector<std::string> expected = {""};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(state.transcript, expected) << c.word;
    }
}

TEST(FollowUpsRecord, StarsFromTheTextAndNarrowTerminals)
{
    // With no ratings given, the two asterisks at the start of the text become two stars and leave
    // the text. The mark, number and stars already need more than three columns, so the text falls
    // back to one cell instead of zero.
    app::AppState state = app_of(3, false);
    const std::vector<std::string> items = {"** go"};
    followups_render(state, items, std::nullopt, FOLLOWUPS_UNANSWERED, 0, false);
    // Three columns: the text is one cell wide, one row per character.
    EXPECT_EQ(state.transcript, (std::vector<std::string>{"", "unanswered", "\xE2\x9C\x97 1 \xE2\x98\x85\xE2\x98\x85 g",
                                                          "    o"}));
    // Wrapped rows at a width: the continuation is indented by four spaces.
    app::AppState wide = app_of(14, false);
    const std::vector<std::string> long_items = {"alpha beta gamma"};
    // The mark and number take 4 of the 14 columns, which leaves 10, exactly the length of "alpha
    // beta". Picked number 0 matches no item, so the row is a cross, and this kind writes no
    // header.
    followups_render(wide, long_items, std::nullopt, FOLLOWUPS_SENT_ONE, 0, false);
    EXPECT_EQ(wide.transcript, (std::vector<std::string>{"", "\xE2\x9C\x97 1 alpha beta", "    gamma"}));
}

TEST(FollowUpsRecord, NoBlankTwiceAndEmptyList)
{
    app::AppState state = app_of(80);
    // A transcript that already ends in a blank row gets no second separator. An empty list still
    // writes its header.
    state.transcript.push_back("");
    followups_render(state, {}, std::nullopt, FOLLOWUPS_DISMISSED, 0, false);
    EXPECT_EQ(state.transcript, (std::vector<std::string>{"", "<6>dismissed</>"}));
}
