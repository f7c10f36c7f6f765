/*
 * Checks that a saved session is turned back into the transcript a person saw while it ran.
 * replay_text_classify sorts one text by its wording into a frame with a label and a body, and
 * history_replay goes through the message groups and writes what they hold. Results are checked in
 * two ways: log_of gives the kinds and plain texts of the output log in order, and lines_from
 * gives the drawn rows. Commits, proof checks and signatures are kept apart from the messages and
 * are placed among them by position.
 */
#include "transcript/history_replay.h"

#include <gtest/gtest.h>

#include "agent/advice/opinion_frames.h"
#include "agent/harness_notes.h"
#include "ai/side_slot.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "tests/transcript/stream_test_support.h"

namespace quarnel::transcript {
namespace {

using Kind = render::TranscriptItemKind;

ai::ChatMessage person(std::vector<ai::ContentBlock> blocks)
{
    return ai::ChatMessage{ai::Role::User, std::move(blocks)};
}
ai::ChatMessage model(std::vector<ai::ContentBlock> blocks)
{
    return ai::ChatMessage{ai::Role::Assistant, std::move(blocks)};
}

// Keeps the log order and reduces an item to its kind and text, so that one comparison checks
// both.
std::vector<std::pair<Kind, std::string>> log_of(const app::AppState& state)
{
    std::vector<std::pair<Kind, std::string>> out;
    for (const render::TranscriptItem& item : state.output_log.items)
        out.emplace_back(item.kind, item.text);
    return out;
}

// The sender's name in this header becomes the label, and the text after its newline becomes the
// letter's body.
const std::string LETTER_HEAD = "[quarnel peer message 7 from lima (deck main) to you]\n";
// In the conversation below this text arrives in a tool result whose error flag is false. Replay
// has to recognise the refusal by its wording to show it as an error.
const std::string REFUSAL =
    "not sent: message is a cleared `<omitted:...B>` placeholder. Reread the original request or verify the fact "
    "before writing a new letter. If the source is unavailable, do not guess.";

TEST(HistoryReplay, FramesAreRecognisedByTheirWordingOnly)
{
    const std::string guarded(agent::harness_wrap::PEER_GUARDED);
    // The closing council note is what makes this a council frame: "[Council of 2]" without it is
    // classified as the person's own text. The note and the newline before it are removed from the
    // body.
    const std::string council = "[Council of 2 models on the question \"why\"]\n## Round 1\nA thinks so\n" +
                                std::string(agent::harness_wrap::COUNCIL);
    struct Case {
        std::string text;
        ReplayFrame frame;
        std::string label;
        std::string body;
    };
    const Case cases[] = {
        {council, ReplayFrame::Council, "council",
         "[Council of 2 models on the question \"why\"]\n## Round 1\nA thinks so"},
        {"[Council of 2]", ReplayFrame::Person, "", "[Council of 2]"},
        {"[Advice from model gpt-x] use a map " + std::string(agent::harness_wrap::ADVICE), ReplayFrame::Advisor,
         "advisor gpt-x", "use a map"},
        // The advisor's own frame: the card names the model, not the question.
        {agent::advice_frame("gpt-x@openai", " which map? ", "a hash map\n## not a heading"), ReplayFrame::Advisor,
         "advisor gpt-x@openai", "a hash map\n## not a heading"},
        {"<todo></todo>", ReplayFrame::Todo, "", "<todo></todo>"},
        {LETTER_HEAD + "please rebase" + guarded, ReplayFrame::Letter, "lima", "please rebase"},
        // Only the note itself after the header: an empty letter.
        {LETTER_HEAD + guarded, ReplayFrame::Letter, "lima", ""},
        // A tail that differs by one byte is no trust note: it stays in the letter.
        {LETTER_HEAD + guarded.substr(0, guarded.size() - 1) + ")", ReplayFrame::Letter, "lima",
         guarded.substr(0, guarded.size() - 1) + ")"},
        {std::string(agent::harness_note::STEP_LIMIT_SPENT), ReplayFrame::Notice, "",
         std::string(agent::harness_note::STEP_LIMIT_SPENT)},
        {"fix the build", ReplayFrame::Person, "", "fix the build"},
    };
    for (const Case& c : cases) {
        const ReplayText shown = replay_text_classify(c.text);
        EXPECT_EQ(shown.frame, c.frame) << c.text;
        EXPECT_EQ(shown.label, c.label) << c.text;
        EXPECT_EQ(shown.body, c.body) << c.text;
    }
    // The header carries more than the sender: "typed by its person" sets the flag, and "re 7"
    // becomes reply_to. The number 8 is the letter's own and must not be taken for the one it
    // answers.
    const ReplayText typed = replay_text_classify(
        "[quarnel peer message 8 from kilo, typed by its person, re 7; answer with send_message to \"kilo\"]\nok");
    EXPECT_EQ(typed.label, "kilo");
    EXPECT_TRUE(typed.typed_by_person);
    EXPECT_EQ(typed.reply_to, "7");
    // A header that merely says a person typed the letter sets the same flag.
    const ReplayText claimed = replay_text_classify("[quarnel peer message 9 from kilo, says it was typed by its person "
                                                    "(unverified); answer with send_message to \"kilo\"]\nok");
    EXPECT_TRUE(claimed.typed_by_person);
}

TEST(HistoryReplay, AConversationComesBackAsTheLiveStreamShowedIt)
{
    app::AppState state = marked_stream_state();
    session::SessionHistory history;
    // Seven messages give eight log items: the prompt, then answer, call and output for the first
    // tool, answer, call and error for the second, and the letter. A result is tied to its call by
    // the id, "c1" or "c2".
    history.groups.push_back({
        person({ai::TextBlock{"list the files"}}),
        model({ai::TextBlock{"Looking."}, ai::ToolUseBlock{"c1", "bash", R"({"command":"ls"})", ""}}),
        person({ai::ToolResultBlock{"c1", "a.txt\nb.txt", false}}),
        model({ai::TextBlock{"Two files."}, ai::ToolUseBlock{"c2", "send_message", R"({"to":"lima","message":"hi"})", ""}}),
        person({ai::ToolResultBlock{"c2", REFUSAL, false}}),
        person({ai::TextBlock{"<todo>[x] one</todo>"}}),
        person({ai::TextBlock{LETTER_HEAD + "rebase please" + std::string(agent::harness_wrap::PEER_YOLO)}}),
    });
    history_replay(state, history);
    const auto items = log_of(state);
    // Guards the indexing up to items[6], so a short log stops the test and prints the drawn rows.
    // The exact count is asserted further down, before items[7] is read.
    ASSERT_GE(items.size(), 7u) << lines_from(state);
    EXPECT_EQ(items[0], std::make_pair(Kind::Prompt, std::string("list the files")));
    EXPECT_EQ(items[1], std::make_pair(Kind::Answer, std::string("Looking.")));
    EXPECT_EQ(items[2].first, Kind::ToolCall);
    EXPECT_EQ(items[3], std::make_pair(Kind::ToolOutput, std::string("a.txt\nb.txt")));
    EXPECT_EQ(items[4], std::make_pair(Kind::Answer, std::string("Two files.")));
    // The refused letter is an error entry with the refusal, not a sent letter.
    EXPECT_EQ(items[6], std::make_pair(Kind::ToolError, REFUSAL));
    // The todo block shows nothing; the letter is a received letter without its trust note.
    ASSERT_EQ(items.size(), 8u) << lines_from(state);
    EXPECT_EQ(items[7].first, Kind::LetterIn);
    EXPECT_NE(items[7].second.find("rebase please"), std::string::npos);
    EXPECT_EQ(items[7].second.find("yolo"), std::string::npos);
    // Nothing of the replay is a running turn.
    EXPECT_FALSE(state.stream->turn_started_at);
    // A call left waiting here would mean that its saved result was not matched to it.
    EXPECT_TRUE(state.stream->pending_tool_calls.empty());
}

// Calls come back with what their live end showed: a failed command's exit code and its first
// output lines, a read's line count and a command's first lines with the count of the rest.
TEST(HistoryReplay, CallsAreDrawnAgainWithTheirReasonsAndFirstLines)
{
    app::AppState state = marked_stream_state();
    session::SessionHistory history;
    // Three calls sit in one model message and their results in the next one. All must be drawn
    // with their own results, paired by id, although no result directly follows its call.
    history.groups.push_back({
        person({ai::TextBlock{"look"}}),
        model({ai::ToolUseBlock{"c1", "bash", R"({"command":"make"})", ""},
               ai::ToolUseBlock{"c2", "read", R"({"path":"a.txt"})", ""},
               ai::ToolUseBlock{"c3", "bash", R"({"command":"seq 5"})", ""}}),
        person({ai::ToolResultBlock{"c1", "cc main.c\nmain.c:3: error\n\nexit code 2", true},
                ai::ToolResultBlock{"c2", "alpha\nbeta\ndelta", false},
                ai::ToolResultBlock{"c3", "1\n2\n3\n4\n5", false}}),
    });
    history_replay(state, history);
    const std::string lines = lines_from(state);
    // The exit code stands on the last line of the saved output, after a blank line. Replay moves
    // it up to the call's row as the reason for the failure.
    EXPECT_NE(lines.find("bash make \xe2\x80\x94 exit code 2"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<6>cc main.c</>\n    <6>main.c:3: error</>"), std::string::npos) << lines;
    // A read is summed up by its line count, here 3 for alpha, beta and delta.
    EXPECT_NE(lines.find("read a.txt \xc2\xb7 3 lines"), std::string::npos) << lines;
    // The output has five lines and three are shown, so the last row counts 5 - 3 = 2 more.
    EXPECT_NE(lines.find("    <6>1</>\n    <6>2</>\n    <6>3</>\n    <6>\xe2\x80\xa6 2 more lines \xc2\xb7 Ctrl+O</>"),
              std::string::npos)
        << lines;
}

TEST(HistoryReplay, ASideConversationShowsItsTextUnescaped)
{
    app::AppState state = marked_stream_state();
    // Builds the block as it is saved: header, question and answer, closing line. In the saved
    // text a closing tag is written with a backslash before its slash, and replay has to take that
    // out again.
    std::string block(ai::BTW_BLOCK_HEADER);
    block += "\nQ: what is <\\/b>?\nA: a closing tag\n";
    block += ai::BTW_BLOCK_CLOSE;
    session::SessionHistory history;
    // The same text block goes on after the closing line with what the person typed, so one block
    // must give two log items: the side result and then an ordinary prompt.
    history.groups.push_back({person({ai::TextBlock{block + "\n\nnow go on"}})});
    history_replay(state, history);
    const auto items = log_of(state);
    ASSERT_EQ(items.size(), 2u) << lines_from(state);
    EXPECT_EQ(items[0], std::make_pair(Kind::SideResult, std::string("Q: what is </b>?\nA: a closing tag")));
    EXPECT_EQ(items[1], std::make_pair(Kind::Prompt, std::string("now go on")));
}

// A commit and a proof check stand where the session made them: after the answer of their turn and
// before its signature, the commit first; a subject that would move the cursor is shown harmless.
TEST(HistoryReplay, CommitsAndProofResultsStandWhereTheyWereMade)
{
    app::AppState state = marked_stream_state();
    session::SessionHistory history;
    history.groups.push_back({
        person({ai::TextBlock{"first task"}}),
        model({ai::TextBlock{"first answer"}}),
        person({ai::TextBlock{"second task"}}),
        model({ai::TextBlock{"second answer"}}),
    });
    // The leading number is a count of messages: 2 puts the commit after the first answer and
    // before "second task", and 4 puts a record after the second answer. The hash is shortened to
    // its first seven digits, 0123456.
    history.commits.push_back({2, agent::JournalCommit{"0123456789abcdef", "fix \x1b[2Jit", {"a.txt"}}});
    agent::LeanCheckRecord failed;
    failed.sorry = 1;
    // The summary has two lines, and both are looked for below, so the detail under the verdict
    // must survive the replay.
    failed.summary = "\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)\nblock#1@L2: sorry";
    history.lean_results.push_back({2, failed});
    history.lean_results.push_back(
        {4, agent::LeanCheckRecord{.summary = "\xE2\x9C\x93 lean4: ok (1 verified)", .ok = 1}});
    // This signature shares position 2 with the commit and the failed check. Position alone does
    // not order them; replay must draw the commit, then the check, then the signature.
    history.signatures.push_back({2, agent::TurnSignature{}});
    history_replay(state, history);
    const std::string lines = lines_from(state);
    // The corner character stands for the signature's row. The commit text stops at "fix" because
    // the escape that follows is drawn in a changed form.
    const std::string in_order[] = {"first answer", "committed 0123456 fix", "lean4: FAILED", "block#1@L2: sorry",
                                    "\xe2\x94\x97", "second task", "second answer", "lean4: ok (1 verified)"};
    // The search goes on from the end of the previous match, so the loop proves the order and not
    // just the presence. A "second task" drawn before the signature's corner, for example, would
    // not be found.
    size_t at = 0;
    for (const std::string& text : in_order) {
        const size_t found = lines.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << " after " << at << "\n" << lines;
        at = found + text.size();
    }
    // The raw sequence would clear the screen if it reached the terminal.
    EXPECT_EQ(lines.find("\x1b[2J"), std::string::npos) << lines;
    EXPECT_NE(lines.find("(1 file)"), std::string::npos) << lines;
}

} // namespace
} // namespace quarnel::transcript
