// Letters between sessions in the transcript and the log, and the deferred note notices.

#include "session/app_event.h"
#include "transcript/letters.h"
#include "transcript/note_failures.h"

#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "tests/transcript/transcript_test_support.h"
#include "transcript/stream_apply.h"

namespace quarnel::transcript {
namespace {

using Lines = std::vector<std::string>;

TEST(Letters, SentLetterIsLoggedWithItsRecipientsUnlessThereAreNone)
{
    app::AppState state = marked_app(80);
    app::PendingToolCall call;
    call.id = "c-1";
    call.letter_text = "hi";
    // The list holds a copy, so the later edits to the local call do not reach this entry. It
    // stays without recipients and logs nothing, just like the unknown id c-2.
    state.stream->pending_tool_calls.push_back(call);
    EXPECT_FALSE(letter_out_log(state, "c-1"));
    EXPECT_FALSE(letter_out_log(state, "c-2"));
    EXPECT_TRUE(state.output_log.items.empty());
    call.letter_to = "api~main";
    call.letter_text = "  hello there \n";
    // Two pending calls now share the id c-1. The one with recipients is logged although the one
    // without them stands first.
    state.stream->pending_tool_calls.push_back(call);
    EXPECT_TRUE(letter_out_log(state, "c-1"));
    ASSERT_EQ(state.output_log.items.size(), 1u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::LetterOut);
    // The log keeps plain text: the recipients on the first line, then the body trimmed at both
    // ends, with no arrow, bars or styles.
    EXPECT_EQ(state.output_log.items[0].text, "to api~main\nhello there");
    // Drawing takes the recipients and text directly, not through a pending call. The newline at
    // the end of the body adds no third barred row.
    letter_out_render(state, "", "api~main", "hello\nthere\n");
    EXPECT_EQ(state.transcript, (Lines{"<15>\x1b[1m\u2192 </><15>to api~main</>", "<15>\u2506 </>hello",
                                       "<15>\u2506 </>there"}));
}

TEST(Letters, ReceivedLetterHeaderNamesItsFlagsInOrder)
{
    app::AppState state = marked_app(80, false);
    state.transcript = {"before"};
    // The fields are the sender, the claim that a person typed it, the id of the letter it answers
    // and the text. In the header the claim comes before the reply mark, and the escape byte in
    // the name is made visible.
    letter_in_render(state, {"web\x1b", true, "l-1", "  answer\n"});
    EXPECT_EQ(state.transcript, (Lines{"before", "", "\u2190 from web^[ \u00B7 says it was typed by its person (unverified) \u00B7 a reply",
                                       "\u2503 answer"}));
    // Receiving draws and logs in one call, unlike sending, where the log and the drawing are
    // separate calls. The logged header is the same text as the drawn one, without the arrow.
    ASSERT_EQ(state.output_log.items.size(), 1u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::LetterIn);
    EXPECT_EQ(state.output_log.items[0].text, "from web^[ \u00B7 says it was typed by its person (unverified) \u00B7 a reply\nanswer");
    EXPECT_EQ(letter_in_header(true, {"a", false, std::nullopt, ""}), "от a");
}

TEST(Letters, BlankLetterShowsItsHeaderAndAnEmptyBody)
{
    app::AppState state = marked_app(80, false);
    // The body is only white space and trims to nothing, which leaves one bar alone. The blank row
    // above the header is added even though the transcript was empty.
    letter_in_render(state, {"a", false, std::nullopt, " \n\t"});
    EXPECT_EQ(state.transcript, (Lines{"", "\u2190 from a", "\u2503"}));
}

// A running turn reads a waiting letter: the letter comes after what was answered before it, and
// an id nobody waits for changes nothing.
TEST(Letters, AReadLetterLeavesTheWaitingListAndFollowsTheAnswerSoFar)
{
    app::AppState state = marked_app(80, false);
    state.letters_waiting = {{"l-1", "web", false, std::nullopt, "first"}, {"l-2", "api", true, "l-0", "second"}};
    state.live_answer = "so far";
    session::TurnStreamUpdate read;
    read.kind = session::TURN_STREAM_LETTER_READ;
    // No waiting letter has this id. The live answer must stay live too: moving it to the log here
    // would split the answer for no reason.
    read.text = "l-9";
    // A copy is passed because the same update is used again below with another id; the second
    // call may then move it.
    stream_event_apply(state, session::TurnStreamUpdate(read), std::chrono::steady_clock::now());
    EXPECT_EQ(state.letters_waiting.size(), 2u);
    EXPECT_TRUE(state.output_log.items.empty());
    EXPECT_EQ(state.live_answer, "so far");

    // The match is by id and not by position: l-2 is second in the list, and l-1 goes on waiting.
    // The unfinished answer is logged before the letter, so the log keeps the order in which
    // things were said.
    read.text = "l-2";
    stream_event_apply(state, std::move(read), std::chrono::steady_clock::now());
    ASSERT_EQ(state.letters_waiting.size(), 1u);
    EXPECT_EQ(state.letters_waiting[0].id, "l-1");
    EXPECT_TRUE(state.live_answer.empty());
    ASSERT_EQ(state.output_log.items.size(), 2u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::Answer);
    EXPECT_EQ(state.output_log.items[0].text, "so far");
    EXPECT_EQ(state.output_log.items[1].kind, render::TranscriptItemKind::LetterIn);
    EXPECT_EQ(state.output_log.items[1].text, "from api \u00B7 says it was typed by its person (unverified) \u00B7 a reply\nsecond");
    ASSERT_GE(state.transcript.size(), 2u);
    EXPECT_EQ(state.transcript.back(), "\u2503 second");
}

TEST(Letters, PartialBroadcastShowsTheFailureThenTheRestDim)
{
    app::AppState state = marked_app(80);
    // The first line goes to the headline, so only its presence is checked. Of the rest, the
    // failed recipient takes the error style 5 and the delivered one the dim style 6.
    letter_refusal_render(state, "c-1", "sent to 1 of 2\nnot sent to b: offline\r\nsent to a");
    ASSERT_EQ(state.transcript.size(), 3u);
    EXPECT_NE(state.transcript[0].find("sent to 1 of 2"), std::string::npos) << state.transcript[0];
    EXPECT_EQ(Lines(state.transcript.begin() + 1, state.transcript.end()),
              (Lines{"<5>  not sent to b: offline</>", "<6>  sent to a</>"}));
}

TEST(NoteFailures, FiveReportsKeepTheLastFourAndBlankTitlesSayNote)
{
    NoteFailures queue;
    app::AppState state = marked_app(80, false);
    EXPECT_FALSE(transcript_take_deferred(queue, state));
    EXPECT_TRUE(state.transcript.empty());
    // This report is the one that gets lost: the fifth push goes past the limit of four and drops
    // the oldest.
    app::note_failures_push(queue, "first", "");
    // Titles are tidied when pushed: the two tabs become one space, the control byte goes and the
    // ends are trimmed, giving "a title here".
    app::note_failures_push(queue, "  a\t\ttitle\x01 here ", "no room");
    app::note_failures_push(queue, " ", "");
    // The title is cut from 100 to 72 characters and the reason from 60 to 48. With "first" gone,
    // this entry ends up at index 2.
    app::note_failures_push(queue, std::string(100, 'x'), std::string(60, 'r'));
    app::note_failures_push(queue, "fifth", "");
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue[0], (NoteFailure{"a title here", "no room"}));
    EXPECT_EQ(queue[2].title.size(), 72u);
    EXPECT_EQ(queue[2].reason->size(), 48u);
    // Taking the notices writes one line for each report, oldest first, and empties the queue, so
    // a second call would not repeat them. An empty reason leaves out the brackets.
    EXPECT_TRUE(transcript_take_deferred(queue, state));
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(state.transcript.size(), 4u);
    EXPECT_EQ(state.transcript[0], "drovik note not delivered (no room): a title here");
    EXPECT_EQ(state.transcript[1], "drovik note not delivered: note");
    EXPECT_EQ(state.transcript[3], "drovik note not delivered: fifth");
}

} // namespace
} // namespace quarnel::transcript
