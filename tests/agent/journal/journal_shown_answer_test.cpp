// Answer text is journaled as it is shown: a run killed mid-answer resumes with the text shown
// last, and the finished answer replaces it.
#include "agent/journal/branch_replay.h"
#include "agent/journal/live_session.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/recorder.h"
#include "agent/journal/session_export.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <iterator>
#include <thread>
#include <variant>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<ai::ChatMessage>;

ai::ChatMessage shown_text(ai::Role role, std::string body) { return {role, {ai::TextBlock{std::move(body)}}}; }

// The answer shown so far as earlier versions journaled it: the whole text again, as a message
// beside the one written last.
void earlier_whole_copy_write(LiveSession& session, std::string_view text)
{
    JournalWriter* w = session_journal_open_for_write(session).value();
    if (!session.shown_parent)
        session.shown_parent = w->head;
    session.shown_last = session_journal_append_record(*w, *session.shown_parent,
                                                       session_record_message(shown_text(ai::Role::Assistant, std::string(text))))
                             .value();
    session.shown_journaled = text.size();
}

// Whole-text copies side by side, as journals of earlier versions hold them: the newest reads.
TEST(JournalShownAnswer, KilledMidAnswerKeepsTheShownText)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        // No close and no turn end: the process is gone after the second line was shown.
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
        earlier_whole_copy_write(session, "line one\n");
        earlier_whole_copy_write(session, "line one\nline two\n");
        ASSERT_TRUE(session_journal_sync_async(session));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "line one\nline two\n")}));
}

TEST(JournalShownAnswer, TheFinishedAnswerReplacesIt)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const Messages done = {shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "line one\nline two\nend")};
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {done[0]}));
        earlier_whole_copy_write(session, "line one\n");
        ASSERT_TRUE(session_record_messages(session, done));
        ASSERT_TRUE(session_record_messages(session, {done[0], done[1], shown_text(ai::Role::User, "u2")}));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{done[0], done[1], shown_text(ai::Role::User, "u2")}));
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// The history of the branch that ends at the journal's last record, read as the file stands (the
// session holds its lock).
Messages shown_branch(LiveSession& session, const fs::path& journal)
{
    EXPECT_TRUE(session_journal_sync_async(session));
    auto index = session_tree_index_open(journal);
    EXPECT_TRUE(index);
    if (!index || index->entries.empty())
        return {};
    auto branch =
        branch_records_read(index->entries, session_tree_branch_path(index->entries, index->entries.back().id), journal);
    EXPECT_TRUE(branch);
    ReplayedState state;
    return branch ? journal_branch_replay(branch->records, state) : Messages{};
}

// Pieces of a stream are journaled once each, going on from the one before: the first 100 ms
// after it came, a piece soon after the last one when it is as long as all journaled before, and
// the rest once 100 ms passed. The branch reads as the text shown so far.
TEST(JournalShownAnswer, PiecesAreJournaledOnceEach)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
    const Messages asked = {shown_text(ai::Role::User, "u1")};
    auto with = [&](std::string answer) {
        Messages m = asked;
        m.push_back(shown_text(ai::Role::Assistant, std::move(answer)));
        return m;
    };
    ASSERT_TRUE(session_note_answer_text(session, "line one"));
    EXPECT_EQ(shown_branch(session, journal), asked) << "an answer done within 100 ms leaves no piece";
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(session_note_answer_text(session, ""));
    EXPECT_EQ(shown_branch(session, journal), with("line one"));
    ASSERT_TRUE(session_note_answer_text(session, "\nx"));
    EXPECT_EQ(shown_branch(session, journal), with("line one")) << "held within 100 ms";
    ASSERT_TRUE(session_note_answer_text(session, "yyyyyy"));
    EXPECT_EQ(shown_branch(session, journal), with("line one\nxyyyyyy")) << "as long as all before";
    ASSERT_TRUE(session_note_answer_text(session, "z"));
    EXPECT_EQ(shown_branch(session, journal), with("line one\nxyyyyyy"));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(session_note_answer_text(session, "\nend"));
    EXPECT_EQ(shown_branch(session, journal), with("line one\nxyyyyyyz\nend"));
    // Each byte of the answer is on one line of the journal only.
    std::ifstream in(journal);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("line one\\nx"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"line one\""), text.rfind("\"line one\"")) << text;
}

// A long answer streamed in small pieces leaves a journal of a small multiple of its size, and
// the finished answer replaces the pieces.
TEST(JournalShownAnswer, ALongAnswerKeepsTheJournalSmall)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
    std::string answer;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = "word " + std::to_string(i) + (i % 12 == 11 ? "\n" : " ");
        answer += piece;
        ASSERT_TRUE(session_note_answer_text(session, piece));
    }
    ASSERT_TRUE(session_flush_shown_answer(session));
    EXPECT_EQ(shown_branch(session, journal).back(), shown_text(ai::Role::Assistant, answer));
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, answer)}));
    EXPECT_EQ(shown_branch(session, journal).back(), shown_text(ai::Role::Assistant, answer));
    EXPECT_LT(fs::file_size(journal), 3 * answer.size()) << "pieces once, then the answer once";
}

// A piece the journal refuses is not lost: its text goes out with the next piece.
TEST(JournalShownAnswer, ARefusedPieceGoesOutWithTheNext)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
    JournalWriter& writer = std::get<JournalWriter>(session.journal);
    const std::string first(200, 'a');
    writer.max_line_bytes = 100;
    ASSERT_TRUE(session_note_answer_text(session, first));
    EXPECT_FALSE(session_flush_shown_answer(session));
    writer.max_line_bytes = UINT32_MAX;
    ASSERT_TRUE(session_note_answer_text(session, " and the rest"));
    ASSERT_TRUE(session_flush_shown_answer(session));
    EXPECT_EQ(shown_branch(session, journal).back(), shown_text(ai::Role::Assistant, first + " and the rest"));
}

// An exchange tried again: the text it showed is left aside, the next answer's text replaces it.
TEST(JournalShownAnswer, ARetriedExchangesTextIsReplaced)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
        ASSERT_TRUE(session_note_answer_text(session, "the first try "));
        ASSERT_TRUE(session_note_answer_text(session, "broke off"));
        session_drop_shown_answer(session);
        ASSERT_TRUE(session_append_text_record(session, "the connection dropped"));
        ASSERT_TRUE(session_note_answer_text(session, "the second try"));
        ASSERT_TRUE(session_flush_shown_answer(session));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "the second try")}));
}

// A killed run's pieces come back as one answer, and the next turn goes on after it.
TEST(JournalShownAnswer, PiecesOfAKilledRunResumeAsOneAnswer)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
        ASSERT_TRUE(session_note_answer_text(session, "one "));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        ASSERT_TRUE(session_note_answer_text(session, "two "));
        ASSERT_TRUE(session_note_answer_text(session, "three four"));
        ASSERT_TRUE(session_journal_sync_async(session));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    const Messages resumed = {shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "one two three four")};
    ASSERT_EQ(loaded->history, resumed);
    // The export shows it as one message too.
    const Result<std::string> exported = session_export(journal, std::nullopt, false);
    ASSERT_TRUE(exported);
    EXPECT_NE(exported->find("one two three four"), std::string::npos) << *exported;
    Messages next = resumed;
    next.push_back(shown_text(ai::Role::User, "u2"));
    ASSERT_TRUE(session_record_messages(*loaded->session, next));
    loaded->session.reset();
    auto again = session_load_branch(journal);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->history, next);
}

// The child of the full-disk case: the journal under a file-size limit for one piece, then room
// again. Its exit code's bits say what went wrong.
int full_disk_child(const fs::path& journal)
{
    std::signal(SIGXFSZ, SIG_IGN);
    int code = 0;
    {
        LiveSession session(journal, "/w", "m");
        if (!session_record_messages(session, {shown_text(ai::Role::User, "u1")}))
            return 16;
        rlimit was{};
        ::getrlimit(RLIMIT_FSIZE, &was);
        const rlimit small{static_cast<rlim_t>(fs::file_size(journal) + 16), was.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)session_note_answer_text(session, "a");
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        if (session_note_answer_text(session, std::string(299, 'a')))
            code |= 1; // the refused write is an error
        ::setrlimit(RLIMIT_FSIZE, &was);
        if (!session_note_answer_text(session, "b") || !session_journal_sync_async(session))
            code |= 2;
        if (!session_flush_shown_answer(session) || !session_journal_sync_wait(session))
            code |= 4;
    }
    auto loaded = session_load_branch(journal);
    const Messages kept = {shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, std::string(300, 'a') + "b")};
    if (!loaded || loaded->history != kept)
        code |= 8;
    return code;
}

// A full disk (here a file-size limit, its signal ignored) refuses a piece: the piece waits in the
// writer and reaches the journal with the next write once there is room again. In a child
// process, which alone has the limit.
TEST(JournalShownAnswer, APieceAFullDiskRefusedIsWrittenWhenSpaceReturns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    EXPECT_EXIT(std::_Exit(full_disk_child(journal)), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quarnel::agent
