#include "transcript/turn_notices.h"

#include <gtest/gtest.h>

#include "render/transcript_log.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/stream_apply.h"
#include "transcript/tool_start.h"
#include "session/worker/turn_event_sink.h"
#include "turn/tool_batch.h"

namespace quarnel::transcript {
namespace {

agent::ProgressPermission decision(bool allowed, std::string by, std::optional<std::string> checker,
                                   std::string reason = "")
{
    agent::ProgressPermission d;
    d.id = "c1";
    d.name = "bash";
    d.allowed = allowed;
    d.by = std::move(by);
    d.checker = std::move(checker);
    d.reason = std::move(reason);
    return d;
}

TEST(TurnNotices, ARetryDropsTheProvidersPrefix)
{
    app::AppState state = marked_stream_state(100, false);
    retry_notice_apply(state, "the provider answered (empty)", 2, 5, 1500, std::chrono::steady_clock::now());
    ASSERT_FALSE(state.output_log.items.empty());
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::StopNotice);
    EXPECT_EQ(state.output_log.items.back().text, "\xe2\x86\xbb retry 2/5 in 1.5s \xe2\x80\x94 (empty)");
    EXPECT_TRUE(state.stream.retry_pending);
    EXPECT_FALSE(state.stream.request_in_flight);
}

TEST(TurnNotices, HumanDecisionsShowOnlyWhenAllowed)
{
    app::AppState state = marked_stream_state();
    permission_decision_apply(state, decision(false, "human", std::nullopt));
    EXPECT_TRUE(state.stream.decision_lines.empty());
    permission_decision_apply(state, decision(true, "human", std::nullopt));
    ASSERT_EQ(state.stream.decision_lines.size(), 1u);
    EXPECT_EQ(state.stream.decision_lines[0].label, "");
    EXPECT_EQ(state.stream.decision_lines[0].text, " \xe2\x88\x9a you");
}

TEST(TurnNotices, AutomaticDecisionsAreLabelledByTheirSource)
{
    EXPECT_EQ(approval_label(true, "cache", 0), " \xe2\x88\x9a cached approved \xc2\xb7 ");
    EXPECT_EQ(approval_label(false, "judge", 1200), " \xc3\x97 auto denied in 1.2s \xc2\xb7 ");
    app::AppState state = marked_stream_state();
    permission_decision_apply(state, decision(false, "judge", std::string("m1"), "exfiltration"));
    ASSERT_EQ(state.stream.refusal_notes.size(), 1u);
    ASSERT_EQ(state.stream.decision_lines.size(), 1u);
    EXPECT_EQ(state.stream.decision_lines[0].text, " \xc2\xb7 [m1]");
    // A cache decision without a checker is not automatic.
    permission_decision_apply(state, decision(true, "cache", std::nullopt));
    EXPECT_EQ(state.stream.decision_lines.back().text, " \xe2\x88\x9a cache");
    // The call's start takes its decision line: its label and text replace the summary.
    state.stream.last_event_at = std::chrono::steady_clock::now();
    tool_call_start_render(state, "c1", "bash", R"({"command":"ls"})");
    EXPECT_EQ(state.stream.pending_tool_calls.back().decision_label, " \xc3\x97 auto denied \xc2\xb7 ");
    EXPECT_TRUE(state.stream.refusal_notes.empty());
}

TEST(TurnNotices, AnAgyHarnessNoteWhileACallIsPendingLeavesTheWaitingAlone)
{
    app::AppState state = marked_stream_state();
    const auto now = std::chrono::steady_clock::now();
    state.stream.last_event_at = now;
    tool_call_start_render(state, "c1", "read", R"({"path":"a"})");
    harness_note_apply(state, "[agy] working", now);
    EXPECT_FALSE(state.stream.request_in_flight);
    harness_note_apply(state, "the limit on steps (9) was reached", now);
    EXPECT_TRUE(state.stream.step_limit_hit);
}

// A note card from the batch's event to the transcript, as a turn reports it.
TEST(TurnNotices, ANoteCardOfTheModelIsBuiltKeptAndAnnounced)
{
    app::AppState state = marked_stream_state(80, false);
    const auto now = std::chrono::steady_clock::now();
    auto deliver = [&](const turn::NoteCardRequest& request) {
        turn::BatchEvent event{.kind = turn::BatchEventKind::NoteCard, .id = "c1", .name = "drovik_note"};
        event.note_card = &request;
        const std::optional<agent::ProgressEvent> progress = turn::batch_event_progress(event);
        ASSERT_TRUE(progress);
        std::optional<session::TurnStreamUpdate> update = session::turn_stream_update_from(
            {agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&*progress}});
        ASSERT_TRUE(update);
        EXPECT_EQ(update->kind, session::TURN_STREAM_NOTE_CARD);
        stream_event_apply(state, std::move(*update), now);
    };
    deliver({"Release plan", "Ship on Friday", "plan", "- build\n- test", false});
    ASSERT_TRUE(state.stream.note_card_slot);
    EXPECT_EQ(state.stream.note_card_slot->title, "Release plan");
    EXPECT_EQ(state.stream.note_card_slot->markdown, "> **Plan:** Ship on Friday\n\n- build\n- test");
    EXPECT_EQ(state.stream.note_card_at, now);
    EXPECT_EQ(state.stream.note_cards_sent, 1u);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_EQ(state.transcript.back(), "drovik note: Release plan");

    // A body with nothing to show builds no card: no notice, and the last card is gone.
    const size_t lines = state.transcript.size();
    deliver({"Empty", std::nullopt, std::nullopt, "   ", false});
    EXPECT_FALSE(state.stream.note_card_slot);
    EXPECT_EQ(state.stream.note_cards_sent, 2u);
    EXPECT_EQ(state.transcript.size(), lines);
}

} // namespace
} // namespace quarnel::transcript
