/*
 * Checks how notices reach the transcript and the places that mirror them. app_push_notice cleans
 * and styles a text and appends its lines, drops an immediate repeat, or holds the notice while
 * live_answer has text until app_release_held_notices puts it after the answer. An open accounts
 * window lifts that hold and shows the notice in its status line as well. The other tests cover
 * results that end in a notice, a flash text or the update banner. A theme of visible markers
 * makes the exact styling part of the expected strings.
 */
#include "app/books_window.h"
#include "app/notices.h"
#include "app/books_window_state.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

namespace {

// A theme whose styles are easy to read in expectations.
Theme plain_theme()
{
    // Style number i is written as its index in angle brackets, so "<6>one</>" reads as "one" in
    // style 6, followed by the reset.
    Theme theme;
    for (size_t i = 0; i < theme.styles.size(); ++i)
        theme.styles[i] = "<" + std::to_string(i) + ">";
    theme.reset = "</>";
    return theme;
}

// Sets the index alone; the highlight flag and the spans keep their defaults, which gives a plain
// notice.
NoticeStyle style_of(uint8_t index)
{
    NoticeStyle style;
    style.style = index;
    return style;
}

} // namespace

struct NoticeFixture : ::testing::Test {
    AppState state;
    // Only the fixture's own state gets the marker theme. A test that makes another AppState has
    // to set it there too, as the first test does.
    void SetUp() override { state.theme = plain_theme(); }
};

TEST_F(NoticeFixture, LinesAreSplitCleanedAndStyled)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A trailing newline yields one more, empty line, and an empty text still yields one styled
    // line. The control byte 0x07 is shown as ^G so that it cannot reach the terminal raw.
    const Case cases[] = {
        {"one\ntwo", {"<6>one</>", "<6>two</>"}},
        {"ends\n", {"<6>ends</>", "<6></>"}},
        {"", {"<6></>"}},
        {"bell\x07here", {"<6>bell^Ghere</>"}},
    };
    for (const Case& c : cases) {
        AppState fresh;
        fresh.theme = plain_theme();
        app_push_notice(fresh, c.text, style_of(6), 0);
        EXPECT_EQ(fresh.transcript, c.lines) << c.text;
        ASSERT_TRUE(fresh.last_notice);
        // The notice is remembered with its raw text, not the cleaned lines, and with the position
        // just after its last line; both serve to recognise a repeat.
        EXPECT_EQ(fresh.last_notice->text, c.text);
        EXPECT_EQ(fresh.last_notice->end, c.lines.size());
        EXPECT_TRUE(fresh.transcript_started);
    }
}

TEST_F(NoticeFixture, RepeatIsDroppedOnlyWhenNothingCameBetween)
{
    state.tail_is_turn_block = true;
    app_push_notice(state, "same", style_of(6), 0);
    // A notice now ends the transcript, so the tail no longer counts as a turn block.
    EXPECT_FALSE(state.tail_is_turn_block);
    app_push_notice(state, "same", style_of(6), 0);
    EXPECT_EQ(state.transcript.size(), 1u);
    state.transcript.push_back("an answer line");
    app_push_notice(state, "same", style_of(6), 0);
    EXPECT_EQ(state.transcript.size(), 3u);
    // Lines dropped from the front keep the absolute positions right.
    state.transcript.erase(state.transcript.begin());
    // The notice ended at absolute position 3. One line was erased and two remain, so 1 + 2 is
    // again 3 and the repeat is recognised. Without the dropped count the end would be 2, and the
    // notice would be added again.
    state.transcript_dropped = 1;
    app_push_notice(state, "same", style_of(6), 0);
    EXPECT_EQ(state.transcript.size(), 2u);
}

TEST_F(NoticeFixture, HeldWhileAnAnswerStreamsUnlessAccountsWindowOpen)
{
    state.live_answer = "streaming";
    app_push_notice(state, "held one", style_of(6), 0);
    app_push_notice(state, "held two", style_of(14), 1);
    EXPECT_TRUE(state.transcript.empty());
    ASSERT_EQ(state.deferred_notices.size(), 2u);
    EXPECT_EQ(state.deferred_notices[1].text, "held two");
    // A held notice keeps its own style and status kind, because it is rendered only on release.
    EXPECT_EQ(state.deferred_notices[1].style.style, 14);
    EXPECT_EQ(state.deferred_notices[1].status_kind, 1);

    // live_answer is still set, so it is the open window that lets the next notice through at
    // once.
    state.accounts_window.open = true;
    state.accounts_window.pending_prompt = "a prompt";
    app_push_notice(state, "at once\nsecond", style_of(6), 1);
    EXPECT_EQ(state.transcript.size(), 2u);
    // The status line has room for one line, so it takes the notice's first line only.
    EXPECT_EQ(state.accounts_window.status_line, "at once");
    EXPECT_EQ(state.accounts_window.status_kind, 1);
    EXPECT_FALSE(state.accounts_window.pending_prompt);
    // A repeat still sets the status line.
    state.accounts_window.status_line.clear();
    app_push_notice(state, "at once\nsecond", style_of(6), 0);
    EXPECT_EQ(state.transcript.size(), 2u);
    EXPECT_EQ(state.accounts_window.status_line, "at once");
    EXPECT_EQ(state.accounts_window.status_kind, 0);
}

// In style 14 the first line is split before the spaced dash: the part before it keeps style 14,
// and the dash with the rest takes style 6. Later lines, and a first line without the dash, stay
// wholly in style 14.
TEST_F(NoticeFixture, WarningStyleSplitsTheFirstLineAtTheDash)
{
    app_push_notice(state, "key refused \xE2\x80\x94 needs a sign-in\nmore", style_of(14), 0);
    ASSERT_EQ(state.transcript.size(), 2u);
    EXPECT_EQ(state.transcript[0], "<14>key refused</><6> \xE2\x80\x94 needs a sign-in</>");
    EXPECT_EQ(state.transcript[1], "<14>more</>");
    app_push_notice(state, "no separator", style_of(14), 0);
    EXPECT_EQ(state.transcript[2], "<14>no separator</>");
}

TEST_F(NoticeFixture, HighlightSpansCountCharactersOnTheirLine)
{
    NoticeStyle style;
    style.highlight = true;
    style.style = 0;
    style.spans = {{1, 2, 4}};
    app_push_notice(state, "first\n\xC3\xA9\xC3\xA9word", style, 0);
    ASSERT_EQ(state.transcript.size(), 2u);
    EXPECT_EQ(state.transcript[0], "first");
    EXPECT_EQ(state.transcript[1], "\xC3\xA9\xC3\xA9<5>wo</>rd");
}

TEST_F(NoticeFixture, RecapFailureOnlyForTheAwaitedRequest)
{
    state.recap_running = true;
    state.recap_request = 7;
    state.flash_text = "recapping";
    // Request 6 is not the awaited 7, so its failure must leave the running recap and its flash
    // text alone.
    recap_failed_notice(state, 6, "late", {});
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_TRUE(state.recap_running);
    recap_failed_notice(state, 7, "timed out", {});
    EXPECT_FALSE(state.recap_running);
    EXPECT_TRUE(state.flash_text.empty());
    ASSERT_EQ(state.transcript.size(), 1u);
    EXPECT_EQ(state.transcript[0], "<6>recap failed: timed out</>");
}

TEST_F(NoticeFixture, BooksResults)
{
    const Instant now{};
    // The row maps the key "a" to its title, and the notice below names the book by title.
    state.books_window->rows.push_back(books_row_book("a", "Alpha", 0, 0));
    session::AppEventBooksUpdate applied;
    applied.kind = session::BooksResultKind::Applied;
    applied.keys = {"a"};
    applied.text = "read it";
    UiAction action = books_result_apply(state, applied, now);
    // An applied update that carries text hands that text back to the caller as a follow-up
    // action, besides writing the notice.
    EXPECT_TRUE(action.is(UiActionKind::BooksFollowUp));
    EXPECT_EQ(action.texts, std::vector<std::string>{"read it"});
    ASSERT_EQ(state.transcript.size(), 1u);
    EXPECT_NE(state.transcript[0].find("books on: Alpha"), std::string::npos);

    session::AppEventBooksUpdate refused;
    refused.kind = session::BooksResultKind::ShelfSet;
    refused.error = "no shelf";
    action = books_result_apply(state, refused, now);
    EXPECT_TRUE(action.is(UiActionKind::Nothing));
    // An error goes to the flash text, which expires four seconds after the time passed in, and
    // asks nothing of the caller.
    EXPECT_EQ(state.flash_text, "books: no shelf");
    ASSERT_TRUE(state.flash_deadline);
    EXPECT_EQ(*state.flash_deadline, now + std::chrono::seconds(4));
}

TEST(UpdateNotices, TextsAndBanner)
{
    EXPECT_EQ(update_installed_notice("1.2.3", true), "\xE2\x86\x91 quarnel 1.2.3 is installed \xE2\x80\x94 /restart runs it");
    EXPECT_EQ(update_installed_notice("1.2.3", false),
              "\xE2\x86\x91 quarnel 1.2.3 is installed \xE2\x80\x94 quit and start quarnel again to run it");
    EXPECT_EQ(update_available_notice("2.0", "not installed: disk full", "get.example"),
              "\xE2\x86\x91 quarnel 2.0 is out on get.example \xE2\x80\x94 not installed: disk full");

    // One banner goes through all the steps below, so each expectation also rests on what the
    // calls before it left.
    UpdateBanner banner;
    update_version_label(banner, "2.0", "get.example");
    EXPECT_EQ(banner.version_label, "\xE2\x86\x91 2.0 on get.example");
    update_banner_available(banner, "2.0", "", false, "get.example");
    EXPECT_EQ(banner.line, "\xE2\x86\x91 quarnel 2.0 is out on get.example \xC2\xB7 Enter updates and restarts");
    EXPECT_EQ(banner.kind, 1);
    update_banner_available(banner, "2.0", "not installed: disk full", false, "get.example");
    EXPECT_EQ(banner.kind, 1) << "unchanged without the anyway flag";
    // The detail has to begin with "not installed: " to offer the install anyway; here the words
    // only occur within it. In the next call the prefix is there and is cut from the line, leaving
    // "disk full".
    update_banner_available(banner, "2.0", "it was not installed", true, "get.example");
    EXPECT_EQ(banner.kind, 1) << "a detail that mentions it changes nothing";
    update_banner_available(banner, "2.0", "not installed: disk full", true, "get.example");
    EXPECT_EQ(banner.line, "disk full \xC2\xB7 Enter installs the release anyway");
    EXPECT_EQ(banner.kind, 2);

    banner.installed_version = "2.0";
    update_banner_installed(banner, "2.0", true);
    EXPECT_EQ(banner.line, "installed 2.0 \xC2\xB7 Enter restarts now");
    EXPECT_EQ(banner.kind, 0);
    EXPECT_TRUE(banner.installed_expected);
    EXPECT_FALSE(banner.installed_other);
    // 2.1 differs from the installed_version set above, so it is marked as another version than
    // the expected one.
    update_banner_installed(banner, "2.1", true);
    EXPECT_TRUE(banner.installed_other);
}

TEST_F(NoticeFixture, HeldNoticesFollowTheAnswerInOrder)
{
    state.live_answer = "streaming";
    app_push_notice(state, "first", style_of(6), 0);
    app_push_notice(state, "second", style_of(14), 0);
    // The order matters: the answer's lines go in and live_answer is cleared before the release,
    // so the held notices land below the answer.
    state.transcript.push_back("the answer");
    state.live_answer.clear();
    app_release_held_notices(state);
    EXPECT_EQ(state.transcript, (std::vector<std::string>{"the answer", "<6>first</>", "<14>second</>"}));
    EXPECT_TRUE(state.deferred_notices.empty());
}
