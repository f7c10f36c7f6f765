// The worker's rewind job over a real tool context: the model's writes recorded per person's
// message, the files brought back (removed, restored, left when edited by hand, lost when too
// large), the history cut and the journal's head moved back with the commits named.
#include "session/app_event.h"
#include "session/worker/session_rewind_job.h"
#include "session/worker/worker_records.h"

#include "agent/journal/journal_writer.h"
#include "agent/journal/recorder.h"
#include "agent/step_helpers.h"
#include "state/hash/xxh64.h"
#include "tests/support/temp_dir.h"
#include "tools/files/checkpoints.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

#include <fstream>

namespace rewind_job_test {

using namespace quarnel;
using namespace quarnel::session;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

ai::ChatMessage text_message(ai::Role role, std::string text)
{
    return {role, {ai::TextBlock{std::move(text)}}};
}

struct RewindFixture : ::testing::Test {
    test::TempDir dir;
    agent::AgentState agent;
    std::shared_ptr<tools::ToolContext> context;

    void SetUp() override
    {
        context = turn::run_tool_context(dir.path(), 0, 0);
        turn::tool_batch_install(agent, context, nullptr, {});
    }

    // A person's message and its answer; the writes happen while answering it.
    void turn(std::string message, const std::vector<std::pair<std::string, std::string>>& writes)
    {
        context->checkpoints->current_step = next_person_sequence(agent);
        agent.history.push_back(text_message(ai::Role::User, std::move(message)));
        agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"c", "write", "{}", ""}}});
        agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{"c", "ok"}}});
        for (const auto& [name, bytes] : writes) {
            tools::checkpoint_take(*context->checkpoints, dir / name);
            write_all(dir / name, bytes);
            tools::checkpoint_mark_written(*context->checkpoints, dir / name, state::xxh64_of(bytes));
        }
        agent.history.push_back(text_message(ai::Role::Assistant, "done"));
    }

    std::string notice(const AppEvent& event)
    {
        if (const auto* notice = std::get_if<AppEventNotice>(&event))
            return notice->text;
        if (const auto* rewound = std::get_if<AppEventSessionRewound>(&event))
            return rewound->notice;
        return "(other event)";
    }
};

TEST_F(RewindFixture, ListsThePersonsMessagesWithFilesWrittenSince)
{
    EXPECT_TRUE(std::get<AppEventRewindPoints>(session_rewind_job(agent, nullptr, 0, 0)).points.empty());
    turn("first", {{"a.txt", "1"}});
    agent.history.push_back(text_message(ai::Role::User, "<todo>a list, not typed</todo>"));
    turn("second", {{"b.txt", "2"}, {"a.txt", "3"}});
    const AppEvent event = session_rewind_job(agent, nullptr, 0, 0);
    const auto& points = std::get<AppEventRewindPoints>(event).points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].text, "first");
    EXPECT_EQ(points[0].files, 2u);
    EXPECT_EQ(points[1].text, "second");
    EXPECT_EQ(points[1].files, 2u);
}

TEST_F(RewindFixture, GoingBackUndoesTheModelsWrites)
{
    write_all(dir / "kept.txt", "original");
    write_all(dir / "edited.txt", "before");
    turn("first", {{"early.txt", "stays"}});
    turn("second", {{"made.txt", "new"}, {"kept.txt", "changed once"}, {"edited.txt", "model"}});
    turn("third", {{"kept.txt", "changed twice"}});
    write_all(dir / "edited.txt", "by hand");

    const AppEvent event = session_rewind_job(agent, nullptr, REWIND_GO_BACK, 2);
    const auto* rewound = std::get_if<AppEventSessionRewound>(&event);
    ASSERT_NE(rewound, nullptr) << notice(event);
    const std::string d = dir.path().string();
    EXPECT_EQ(rewound->notice, "back to before your message 2: restored " + d + "/kept.txt; removed " + d +
                                   "/made.txt; left " + d +
                                   "/edited.txt \xE2\x80\x94 changed since the model wrote them \xC2\xB7 what bash "
                                   "changed stays as it is");
    EXPECT_EQ(rewound->message, "second");
    EXPECT_EQ(read_all(dir / "kept.txt"), "original");
    EXPECT_FALSE(fs::exists(dir / "made.txt"));
    EXPECT_EQ(read_all(dir / "edited.txt"), "by hand");
    EXPECT_EQ(read_all(dir / "early.txt"), "stays");
    EXPECT_EQ(agent.history.size(), 4u);
    ASSERT_EQ(rewound->history.groups.size(), 1u);
    EXPECT_EQ(rewound->history.groups[0].size(), 4u);

    // The first turn's records stay, and a rewind to it still removes its file.
    EXPECT_EQ(context->checkpoints->entries.size(), 1u);
    EXPECT_EQ(context->checkpoints->current_step, 1u);
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: removed " + d + "/early.txt \xC2\xB7 what bash changed stays as it is");
    EXPECT_TRUE(agent.history.empty());
}

// A compaction summarises the first turns away; the writes made while answering them keep their
// numbers, so going back before a later message undoes that message's writes alone. The summary
// the history opens with is never a message of the person's to go back to.
TEST_F(RewindFixture, AfterACompactionOnlyTheLaterWritesAreUndone)
{
    turn("first", {{"a.txt", "1"}});
    turn("second", {{"b.txt", "2"}});
    turn("third", {{"c.txt", "3"}});
    agent::agent_replace_history(agent, {text_message(ai::Role::User, "the work so far"),
                                         text_message(ai::Role::Assistant, "done")});
    turn("fourth", {{"d.txt", "4"}});

    const AppEvent listed = session_rewind_job(agent, nullptr, 0, 0);
    const auto& points = std::get<AppEventRewindPoints>(listed).points;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].text, "fourth");
    EXPECT_EQ(points[0].files, 1u);
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 2)),
              "rewind: there is no message 2 of yours; `/rewind` \xE2\x80\x94 the list");
    const std::string d = dir.path().string();
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: removed " + d + "/d.txt \xC2\xB7 what bash changed stays as it is");
    for (const char* kept : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_FALSE(fs::exists(dir / "d.txt"));
    // The summary stays, and the history still opens with it.
    ASSERT_EQ(agent.history.size(), 2u);
    EXPECT_EQ(agent.history[0], text_message(ai::Role::User, "the work so far"));
    turn("fifth", {});
    const AppEvent again = session_rewind_job(agent, nullptr, 0, 0);
    ASSERT_EQ(std::get<AppEventRewindPoints>(again).points.size(), 1u);
    EXPECT_EQ(std::get<AppEventRewindPoints>(again).points[0].text, "fifth");
}

// The same files changed in every turn, in two directories: each rewind brings back what they
// held before that turn, however the older records lean on the newer ones.
TEST_F(RewindFixture, FilesChangedInEveryTurnComeBackOneTurnAtATime)
{
    fs::create_directory(dir / "sub");
    const std::string head(4096, 'h');
    write_all(dir / "f.txt", head + "0");
    write_all(dir / "sub" / "g.txt", head + "g0");
    for (int i = 1; i <= 3; ++i)
        turn("turn " + std::to_string(i),
             {{"f.txt", head + std::to_string(i)}, {"sub/g.txt", head + "g" + std::to_string(i)}});
    for (int n = 3; n >= 1; --n) {
        const AppEvent event = session_rewind_job(agent, nullptr, REWIND_GO_BACK, uint64_t(n));
        ASSERT_TRUE(std::holds_alternative<AppEventSessionRewound>(event)) << notice(event);
        EXPECT_EQ(read_all(dir / "f.txt"), head + std::to_string(n - 1)) << n;
        EXPECT_EQ(read_all(dir / "sub" / "g.txt"), head + "g" + std::to_string(n - 1)) << n;
    }
    // No temporary file of the restores is left in either directory.
    for (const fs::path& folder : {dir.path(), dir / "sub"})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// An edit that failed after the model's write (its old text was not found) left the file as the
// write made it: going back before the write still brings the file back.
TEST_F(RewindFixture, AFailedChangeAfterTheWriteStillLetsTheWriteBeUndone)
{
    write_all(dir / "f.txt", "orig f\n");
    turn("write f", {{"f.txt", "model v1\n"}});
    turn("tweak it", {});
    tools::checkpoint_take(*context->checkpoints, dir / "f.txt");

    EXPECT_EQ(std::get<AppEventRewindPoints>(session_rewind_job(agent, nullptr, 0, 0)).points[0].files, 1u);
    const std::string d = dir.path().string();
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: restored " + d + "/f.txt \xC2\xB7 what bash changed stays as it is");
    EXPECT_EQ(read_all(dir / "f.txt"), "orig f\n");
}

// Writes through links: the file a link names is checked and brought back, the file a dangling
// link named into being is removed, a hand edit behind a link is left, and every link stays.
TEST_F(RewindFixture, WritesThroughLinksComeBackAndTheLinksStay)
{
    write_all(dir / "real.txt", "original");
    write_all(dir / "other.txt", "other");
    fs::create_symlink("real.txt", dir / "link.txt");
    fs::create_symlink("made.txt", dir / "dangling.txt");
    fs::create_symlink("other.txt", dir / "handled.txt");
    turn("first", {{"link.txt", "model"}, {"dangling.txt", "new"}, {"handled.txt", "model other"}});
    write_all(dir / "other.txt", "by hand");

    const std::string d = dir.path().string();
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: restored " + d + "/link.txt; removed " + d + "/dangling.txt; left " + d +
                  "/handled.txt \xE2\x80\x94 changed since the model wrote them \xC2\xB7 what bash changed stays as it is");
    EXPECT_EQ(read_all(dir / "real.txt"), "original");
    EXPECT_FALSE(fs::exists(dir / "made.txt"));
    EXPECT_EQ(read_all(dir / "other.txt"), "by hand");
    for (const char* link : {"link.txt", "dangling.txt", "handled.txt"})
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(fs::read_symlink(dir / "link.txt"), "real.txt");
}

TEST_F(RewindFixture, NothingWrittenAndOutOfRange)
{
    turn("only", {});
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 2)),
              "rewind: there is no message 2 of yours; `/rewind` \xE2\x80\x94 the list");
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 0)),
              "rewind: there is no message 0 of yours; `/rewind` \xE2\x80\x94 the list");
    EXPECT_EQ(agent.history.size(), 4u);
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: no file the model wrote since then \xC2\xB7 what bash changed stays as "
              "it is");
}

TEST_F(RewindFixture, TooLargeToKeepCannotComeBack)
{
    write_all(dir / "big.txt", std::string(tools::CHECKPOINT_FILE_LIMIT + 1, 'b'));
    turn("first", {{"big.txt", "small now"}});
    const std::string d = dir.path().string();
    EXPECT_EQ(notice(session_rewind_job(agent, nullptr, REWIND_GO_BACK, 1)),
              "back to before your message 1: could not bring back " + d +
                  "/big.txt \xE2\x80\x94 too large to keep \xC2\xB7 what bash changed stays as it is");
    EXPECT_EQ(read_all(dir / "big.txt"), "small now");
}

// The follow-up lists offered under the answers that stay are handed back with the tail; those
// offered after the message gone back to go with it.
TEST_F(RewindFixture, TheFollowUpListsOfTheMessagesThatStayComeBack)
{
    agent::LiveSession journal(dir / "20251203-1859aa.jsonl", "/w", "m1");
    for (const char* message : {"first", "second", "third"}) {
        turn(message, {});
        ASSERT_TRUE(agent::session_record_messages(journal, agent.history));
        ASSERT_TRUE(agent::session_record_offer(journal, {std::string("after ") + message, "verify", "ship"}));
    }
    const AppEvent event = session_rewind_job(agent, &journal, REWIND_GO_BACK, 3);
    const auto* rewound = std::get_if<AppEventSessionRewound>(&event);
    ASSERT_NE(rewound, nullptr) << notice(event);
    const std::vector<ReplayedOffer>& offers = rewound->history.offers;
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers[0].prompts.at(0), "after first");
    EXPECT_EQ(offers[0].position, 4u);
    for (const ReplayedOffer& offer : offers)
        EXPECT_NE(offer.prompts.at(0), "after third");
}

TEST_F(RewindFixture, JournalHeadMovesBackAndCommitsAreNamed)
{
    turn("first", {});
    turn("second", {});
    agent::LiveSession journal(dir / "20251203-1859aa.jsonl", "/w", "m1");
    ASSERT_TRUE(agent::session_record_messages(journal, agent.history));
    journal.commits.push_back({6, "0123456789abcdef", "s", {}});
    journal.commits.push_back({7, "fedcba9876543210", "t", {}});
    const AppEvent event = session_rewind_job(agent, &journal, REWIND_GO_BACK, 2);
    EXPECT_EQ(notice(event), "back to before your message 2: no file the model wrote since then \xC2\xB7 what bash "
                             "changed stays as it is \xC2\xB7 commits 0123456, fedcba9 stay; `git reset --soft "
                             "0123456~1` brings them back");
    EXPECT_EQ(agent.history.size(), 4u);
}

// The commits made and the proof checks run while answering the messages that stay come back at
// their places; those of the message gone back before go with it.
TEST_F(RewindFixture, TheCommitsAndProofResultsOfTheMessagesThatStayComeBack)
{
    agent::LiveSession journal(dir / "20251203-1859aa.jsonl", "/w", "m1");
    for (const std::string message : {"first", "second", "third"}) {
        turn(message, {});
        ASSERT_TRUE(agent::session_record_messages(journal, agent.history));
        // The answer's check, then the commit made after it, which closes the turn on the branch.
        agent::LeanCheckRecord lean;
        lean.source = message;
        lean.summary = "\xE2\x9C\x93 lean4: ok (1 verified)";
        lean.ok = 1;
        ASSERT_TRUE(agent::session_append_and_sync(journal, lean));
        ASSERT_EQ(commit_record_job(agent, &journal, "", {"sha-" + message, message, {"a.txt"}}), std::nullopt);
    }
    const AppEvent event = session_rewind_job(agent, &journal, REWIND_GO_BACK, 3);
    const auto* rewound = std::get_if<AppEventSessionRewound>(&event);
    ASSERT_NE(rewound, nullptr) << notice(event);
    const std::vector<ReplayedCommit>& commits = rewound->history.commits;
    const std::vector<ReplayedLean>& checks = rewound->history.lean_results;
    ASSERT_EQ(commits.size(), 2u);
    ASSERT_EQ(checks.size(), 2u);
    const std::pair<std::string, size_t> expected[] = {{"first", 4}, {"second", 8}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(commits[i].commit, (agent::JournalCommit{"sha-" + expected[i].first, expected[i].first, {"a.txt"}}));
        EXPECT_EQ(commits[i].position, expected[i].second);
        EXPECT_EQ(checks[i].record.source, expected[i].first);
        EXPECT_EQ(checks[i].position, expected[i].second);
    }
}

} // namespace rewind_job_test
