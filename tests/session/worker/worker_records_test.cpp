// The worker's small records: a commit journaled (and named by a rewind afterwards) with its note
// for the model, the failure notice with the short id, the goal hold, and an extension's command.
#include "session/worker/account_upkeep.h"
#include "session/worker/advice_notes.h"
#include "accounts/usage/limit_registry.h"
#include "state/lang/lang.h"
#include "session/worker/extension_command.h"
#include "session/worker/session_worker.h"
#include "session/worker/worker_records.h"
#include "session/app_event.h"

#include "agent/journal/journal_writer.h"
#include "agent/journal/recorder.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <fstream>

namespace worker_records_test {

using namespace quarnel;
using namespace quarnel::session;

// An id longer than seven bytes is shown as its first seven, a shorter one as it is. The exception
// is an id whose seventh byte is followed by the rest of the same UTF-8 character: that one comes
// back whole.
TEST(WorkerRecords, ShortIdOfACommit)
{
    // In the last case byte 6 is 0xC3 and byte 7 is 0xA9, two halves of one character. A cut after
    // seven bytes would leave a lone 0xC3, which is not valid UTF-8, so the whole string is
    // expected.
    const struct {
        std::string sha, shown;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef01234567", "0123456"},
        {"abcdefg", "abcdefg"},
        {"abc", "abc"},
        {"abcdef\xC3\xA9xyz", "abcdef\xC3\xA9xyz"}, // byte 7 is inside a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(commit_short_id(c.sha), c.shown) << c.sha;
}

// One call to commit_record_job has two effects: the commit goes into the journal and the note,
// trimmed, into the agent's pending inserts. An empty optional means that the journal took the
// record; a text would be the failure to show.
TEST(WorkerRecords, ACommitIsJournaledAndItsNoteGoesToTheModel)
{
    test::TempDir dir;
    agent::AgentState agent;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    agent::LiveSession journal(path, "/w", "m1");
    const agent::JournalCommit commit{"0123456789abcdef0123456789abcdef01234567", "fix it", {"a.txt"}};
    EXPECT_EQ(commit_record_job(agent, &journal, "  committed as asked  ", commit), std::nullopt);
    // The blanks on both sides are gone, so the model gets the bare sentence.
    EXPECT_EQ(agent.pending_inserts, std::vector<std::string>{"committed as asked"});
    ASSERT_EQ(journal.commits.size(), 1u);
    EXPECT_EQ(journal.commits[0].sha, commit.sha);
    // The journal is closed before its file is read, so the search below does not depend on when a
    // record reaches the disk.
    ASSERT_TRUE(agent::session_close_journal(journal));
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("\"sha\":\"0123456789abcdef0123456789abcdef01234567\""), std::string::npos) << text;

    // A blank note adds nothing; the commit is still kept.
    agent::LiveSession again(dir / "20251203-1859ab.jsonl", "/w", "m1");
    // The same agent is used with a second journal, so the one insert counted below is still the
    // note from the first call.
    EXPECT_EQ(commit_record_job(agent, &again, " \n ", commit), std::nullopt);
    EXPECT_EQ(agent.pending_inserts.size(), 1u);
    EXPECT_EQ(again.commits.size(), 1u);
}

// The two effects of commit_record_job are independent: a journal that fails gives back an error
// text, yet the note is queued for the model.
TEST(WorkerRecords, AJournalThatCannotBeWrittenSaysWhichCommit)
{
    test::TempDir dir;
    agent::AgentState agent;
    // The journal's directory is a file: the journal cannot be made.
    std::ofstream(dir / "blocked") << "x";
    // The constructor reports nothing about the impossible path. The failure comes out only when
    // the commit is to be written, as the text returned by the job.
    agent::LiveSession journal(dir / "blocked" / "s.jsonl", "/w", "m1");
    const std::optional<std::string> failed =
        commit_record_job(agent, &journal, "note", {"0123456789abcdef0123456789abcdef01234567", "", {}});
    ASSERT_TRUE(failed);
    // The message carries the seven-character id, then a colon and the reason. The reason is left
    // unchecked because only its start is fixed here.
    EXPECT_TRUE(failed->starts_with("the session's journal did not keep commit 0123456: ")) << *failed;
    // The note for the model is kept all the same.
    EXPECT_EQ(agent.pending_inserts, std::vector<std::string>{"note"});
}

// goal_hold keeps a paused goal in the holder and empties the holder once the goal is met. The met
// goal then lives on in the journal's met_goal.
TEST(WorkerRecords, AMetGoalIsJournaledAndNoLongerHeld)
{
    test::TempDir dir;
    agent::LiveSession journal(dir / "20251203-1859aa.jsonl", "/w", "m1");
    // A journal that holds the conversation already (a goal is journaled only into an open one).
    ASSERT_TRUE(agent::session_record_messages(journal, {{ai::Role::User, {ai::TextBlock{"work"}}}}));
    std::optional<agent::GoalView> held;
    agent::GoalView goal;
    goal.text = "ship it";
    goal.status.kind = agent::GoalStatus::Kind::Paused;
    goal.status.reason = agent::GoalStopReason{};
    goal_hold(&journal, held, goal);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->text, "ship it");
    // A met goal carries no stop reason, so the whole status is replaced and the reason set for
    // the pause does not linger.
    goal.status = {agent::GoalStatus::Kind::Met, std::nullopt};
    goal_hold(&journal, held, goal);
    EXPECT_FALSE(held);
    ASSERT_TRUE(journal.met_goal);
    EXPECT_EQ(journal.met_goal->text, "ship it");
}

// The goal state job keeps the view and journals it only when it changed; the goal log follows
// it; a resumed journal's running goal comes back paused, a stopped one as it was.
TEST(WorkerRecords, TheGoalStateIsJournaledWhenItChangesAndComesBackOnResume)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    agent::LiveSession journal(path, "/w", "m1");
    ASSERT_TRUE(agent::session_record_messages(journal, {{ai::Role::User, {ai::TextBlock{"work"}}}}));
    // The file is opened afresh at each count while the journal is still open, so the counts below
    // also require that a goal record can be read from the file as soon as goal_state_store
    // returns.
    const auto goal_lines = [&] {
        std::ifstream in(path);
        size_t n = 0;
        // The comparison gives 1 for a line that holds a goal record and 0 for others, so n ends
        // as the number of such lines.
        for (std::string line; std::getline(in, line);)
            n += line.find("\"kind\":\"goal\"") != std::string::npos;
        return n;
    };
    std::optional<agent::GoalView> held;
    agent::GoalView goal;
    goal.text = "ship it";
    goal.status.kind = agent::GoalStatus::Kind::Running;
    // The holder starts empty, so the first state counts as a change: it is held and written as
    // line one.
    goal_state_store(&journal, held, goal);
    ASSERT_TRUE(held);
    EXPECT_EQ(goal_lines(), 1u);
    goal_state_store(&journal, held, goal); // the same state: nothing more
    EXPECT_EQ(goal_lines(), 1u);
    goal.done = 1;
    // Either change, the count or the new log entry, makes the view differ from the held one. Both
    // are stored in one call, so the journal grows by one line, not two.
    goal.trail.log.push_back({1, "x", "y", "`false` exit 1"});
    goal_state_store(&journal, held, goal);
    EXPECT_EQ(goal_lines(), 2u);
    // The goal log lies beside the journal under the same stem, with .goal.log in place of .jsonl.
    std::ifstream log(dir / "20251203-1859aa.goal.log");
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    // The entry {1, "x", "y", "`false` exit 1"} becomes one line: the number after a hash, an
    // arrow between the two texts, and a middle dot before the last part.
    EXPECT_EQ(logged, "#1 x \u2192 y \u00b7 `false` exit 1\n");

    // Nothing carries out the goal after a resume, so a goal journaled as running must not come
    // back as running. It is paused, with Resumed as the reason that tells this pause from others.
    const std::optional<agent::GoalView> resumed = resumed_goal_view(&journal);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status.kind, agent::GoalStatus::Kind::Paused);
    ASSERT_TRUE(resumed->status.reason);
    EXPECT_EQ(resumed->status.reason->kind, agent::GoalStopReason::Kind::Resumed);
    goal.status = {agent::GoalStatus::Kind::Stopped, agent::GoalStopReason{agent::GoalStopReason::Kind::Turns, {}}};
    goal_state_store(&journal, held, goal);
    // The full status is compared, so the Turns reason has to survive the way through the journal
    // as well as the Stopped kind.
    EXPECT_EQ(resumed_goal_view(&journal)->status, goal.status);

    // Cleared: a null goal record; nothing to resume.
    goal_state_store(&journal, held, std::nullopt);
    EXPECT_FALSE(held);
    // The four lines are the first state, the progress, the stop and the clearing. The repeated
    // state and the calls to resumed_goal_view added none.
    EXPECT_EQ(goal_lines(), 4u);
    EXPECT_FALSE(resumed_goal_view(&journal));
    EXPECT_FALSE(resumed_goal_view(nullptr));
}

// The stash job journals the person's stash; the same stash again writes nothing; a resumed journal hands it back to the UI as a
// `StashRestored` update, an emptied one as an empty update.
TEST(WorkerRecords, TheStashIsJournaledAndComesBackOnResume)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    // Counts the journal's stash records by reading the file again, so it sees what was written
    // and not what the session remembers.
    const auto stash_lines = [&] {
        std::ifstream in(path);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("\"stash\"") != std::string::npos;
        return n;
    };
    // Plays a resume: loads the journal from disk, posts its stash into a fresh channel and hands
    // back the update that arrived. The caller must have closed the journal first.
    const auto restored = [](const std::filesystem::path& at) {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(at);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
        auto [channel, sender] = app_event_channel();
        // False is expected here and also for a null journal below, so the result does not tell
        // whether anything was posted. Only taking the event from the channel does.
        EXPECT_FALSE(resumed_stash_post(loaded ? loaded->session.get() : nullptr, sender));
        std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        EXPECT_TRUE(event && std::holds_alternative<AppEventWorkerUpdate>(*event));
        // If no update arrived, this default one is returned, so the test fails on its
        // expectations instead of throwing from std::get.
        AppEventWorkerUpdate update;
        if (event && std::holds_alternative<AppEventWorkerUpdate>(*event))
            update = std::get<AppEventWorkerUpdate>(std::move(*event));
        EXPECT_EQ(update.kind, WorkerUpdateKind::StashRestored);
        return update;
    };
    {
        agent::LiveSession journal(path, "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(journal, {{ai::Role::User, {ai::TextBlock{"work"}}}}));
        EXPECT_EQ(stash_store(&journal, {"half a th\xC3\xA9ought", {"/w/a.png", "/w/b c.txt"}}), std::nullopt);
        EXPECT_EQ(stash_lines(), 1u);
        // The text and both paths equal the stored stash, so the call succeeds without a second
        // line.
        EXPECT_EQ(stash_store(&journal, {"half a th\xC3\xA9ought", {"/w/a.png", "/w/b c.txt"}}), std::nullopt);
        EXPECT_EQ(stash_lines(), 1u);
        ASSERT_TRUE(agent::session_close_journal(journal));
    }
    AppEventWorkerUpdate update = restored(path);
    EXPECT_EQ(update.text, "half a th\xC3\xA9ought");
    EXPECT_EQ(update.items, (std::vector<std::string>{"/w/a.png", "/w/b c.txt"}));

    // Taken back (the stash emptied): the journal says so, and a resume brings nothing back.
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
        ASSERT_TRUE(loaded);
        // The comparison also works after a resume: the loaded session knows the stash from the
        // file, so the empty one counts as a change and is written as line two.
        EXPECT_EQ(stash_store(loaded->session.get(), {}), std::nullopt);
        EXPECT_EQ(stash_lines(), 2u);
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }
    // An update still arrives for an emptied stash, with no text and no items.
    update = restored(path);
    EXPECT_TRUE(update.text.empty());
    EXPECT_TRUE(update.items.empty());

    // Without a journal: nothing kept, nothing posted.
    EXPECT_EQ(stash_store(nullptr, {"x", {}}), std::nullopt);
    auto [channel, sender] = app_event_channel();
    EXPECT_FALSE(resumed_stash_post(nullptr, sender));
    // A deadline of now makes this a check without waiting: an event already queued would be
    // returned, an empty channel gives nothing.
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now()));
}

// The work cycle's status line a journal keeps comes back as the UI's cycle report, read from the
// journal on disk; a journal without one (or a cycle that ended) reports none, which clears what
// the UI shows.
TEST(WorkerRecords, TheSavedStatusLineComesBackOnResume)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859ab.jsonl";
    // Plays a resume as the worker does it, checking both results of resumed_status_post: the
    // state it leaves in pending and the cycle report it sends to the UI.
    const auto resumed = [](const std::filesystem::path& at) {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(at);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
        auto [channel, sender] = app_event_channel();
        // The holder starts with a stale state on purpose. It must be overwritten even when the
        // journal keeps no status, or the status of an earlier session would stay.
        std::optional<agent::UltraState> pending = agent::UltraState{"stale", 9};
        EXPECT_FALSE(resumed_status_post(loaded ? loaded->session.get() : nullptr, pending, sender));
        // The worker keeps what the journal keeps; the empty state is no status.
        const std::optional<agent::UltraState>& kept = loaded ? loaded->session->recorded_ultra : std::nullopt;
        // A journal may hold no record or the empty state written when a cycle ended. Both must
        // leave pending empty.
        EXPECT_EQ(pending, kept && *kept != agent::UltraState{} ? kept : std::nullopt);
        std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        EXPECT_TRUE(event && std::holds_alternative<AppEventWorkerUpdate>(*event));
        AppEventWorkerUpdate update;
        if (event && std::holds_alternative<AppEventWorkerUpdate>(*event))
            update = std::get<AppEventWorkerUpdate>(std::move(*event));
        EXPECT_EQ(update.kind, WorkerUpdateKind::CycleReport);
        return update.cycle;
    };
    {
        agent::LiveSession journal(path, "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(journal, {{ai::Role::User, {ai::TextBlock{"work"}}}}));
        ASSERT_TRUE(agent::session_close_journal(journal));
    }
    // The report is empty but the update itself is sent, as the lambda has checked. That is how an
    // old status line gets cleared.
    EXPECT_EQ(resumed(path), std::nullopt) << "no status line kept";

    // The four flags become bits of one number, in order 1, 2, 4 and 8. In the first case only the
    // second flag is set, giving 2; in the second case the first, third and fourth give 1 + 4 + 8
    // = 13. An absent text is shown as an empty string.
    const struct {
        agent::UltraState kept;
        CycleReport shown;
    } cases[] = {
        {{"working", 3, false, true, false, false, "the parser passes its tests", std::nullopt},
         {"working", std::nullopt, "the parser passes its tests", "", 3, {2, 0, 0}}},
        {{"asking", 0, true, false, true, true, std::nullopt, ".quarnel/deep/cache.md"},
         {"asking", std::nullopt, "", ".quarnel/deep/cache.md", 0, {1 | 4 | 8, 0, 0}}},
        // The cycle ended: the record is the empty state, shown as no phase.
        {{}, {std::nullopt, std::nullopt, "", "", 0, {0, 0, 0}}},
    };
    // The cases build on each other: each one appends its record to the same journal in a new
    // session, so the resume must pick the newest. The empty state comes last to show that it
    // replaces an earlier status.
    for (const auto& c : cases) {
        {
            Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
            ASSERT_TRUE(loaded);
            ASSERT_TRUE(agent::session_record_ultra(*loaded->session, c.kept));
            ASSERT_TRUE(agent::session_close_journal(*loaded->session));
        }
        EXPECT_EQ(resumed(path), c.shown) << c.kept.phase;
    }

    // Without a journal nothing is posted.
    auto [channel, sender] = app_event_channel();
    std::optional<agent::UltraState> pending;
    EXPECT_FALSE(resumed_status_post(nullptr, pending, sender));
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now()));
    EXPECT_EQ(resumed_cycle_report(nullptr), std::nullopt);
}

class AnsweringHost final : public agent::ExtensionHooks {
public:
    PromptCheck check_prompt(std::string_view) override { return {}; }
    std::optional<std::string> check_request(std::string_view, size_t) override { return std::nullopt; }
    void report_answer(std::string_view, uint64_t) override {}
    std::vector<std::string> context_texts() override { return {}; }
    bool agy_needs_own_permissions() override { return false; }
    // An empty optional means that there is no such command, while an empty string means that it
    // ran and had nothing to say. The two lead to different notices.
    std::optional<std::string> run_command(std::string_view name, std::string_view args) override
    {
        if (name == "echo")
            return std::string(args);
        return std::nullopt;
    }
};

TEST(WorkerRecords, AnExtensionCommandAnswersWithANotice)
{
    AnsweringHost host;
    // The first word is the command's name and the rest its arguments. Without a host the notice
    // still names the command, so the person sees what was not run.
    EXPECT_EQ(extension_command_job(nullptr, "lint now"),
              "the extensions are not connected: there is no `/lint` command");
    EXPECT_EQ(extension_command_job(&host, "lint now"), "there is no `/lint` command");
    EXPECT_EQ(extension_command_job(&host, "echo hello there"), "hello there");
    EXPECT_EQ(extension_command_job(&host, "echo    "), "/echo: empty");
    EXPECT_EQ(extension_command_job(&host, "echo"), "/echo: empty");
}

// Advice waits in the book until a turn starts, and only then enters the agent's inserts. Request
// numbers decide whether an answer still belongs to the current conversation.
TEST(WorkerRecords, AdviceReachesTheModelOnlyInItsOwnConversation)
{
    agent::AgentState agent;
    AdviceBook book;
    advice_request_seen(book, 3);
    advice_request_seen(book, 2);
    // The book keeps the highest number seen, so request 2 arriving after 3 does not move it back.
    EXPECT_EQ(book.latest_request, 3u);
    EXPECT_EQ(advice_to_model(book, 3, "gpt", "  why?  ", " because \n"), std::nullopt);
    // The question and the answer were trimmed, and the closing sentence marks the text as an
    // opinion for the model.
    advice_turn_start(book, agent);
    ASSERT_EQ(agent.pending_inserts.size(), 1u);
    EXPECT_EQ(agent.pending_inserts[0], "[Advice from model gpt on the question \"why?\"]\nbecause\n[This is another "
                                        "model's opinion, not a verified fact: check it against the code.]");
    // The latest request, 3, becomes the mark. Answers numbered up to it are refused, so 4 is the
    // first that passes.
    advice_new_conversation(book);
    // An answer to request 3 (the mark itself) belongs to the conversation before.
    EXPECT_EQ(advice_to_model(book, 3, "gpt", "why?", "late"),
              "advice for the previous conversation: not passed to the model");
    EXPECT_EQ(advice_to_model(book, 4, "gpt", "why?", "fresh"), std::nullopt);
    advice_turn_start(book, agent);
    // The two inserts are the first advice and the fresh one; the late answer left no trace.
    EXPECT_EQ(agent.pending_inserts.size(), 2u);
}

// The counter belongs to the published path. Publishing the same path again keeps it, while
// another path or no journal starts it at zero.
TEST(WorkerRecords, TheJournalPathSlotCountsPerPath)
{
    JournalPathSlot slot;
    agent::LiveSession first("/s/20251203-1859aa.jsonl", "/w", "m1");
    agent::LiveSession other("/s/20251203-1859ab.jsonl", "/w", "m1");
    journal_path_publish(slot, &first);
    EXPECT_EQ(slot.path, "/s/20251203-1859aa.jsonl");
    slot.counter = 5;
    journal_path_publish(slot, &first);
    EXPECT_EQ(slot.counter, 5u);
    journal_path_publish(slot, &other);
    EXPECT_EQ(slot.path, "/s/20251203-1859ab.jsonl");
    EXPECT_EQ(slot.counter, 0u);
    slot.counter = 2;
    journal_path_publish(slot, nullptr);
    EXPECT_FALSE(slot.path);
    EXPECT_EQ(slot.counter, 0u);
}

// Getting a key back must lift the account's Key window and tell the UI in two events. The limit
// registry is shared by the whole process, so the test resets it before and after.
TEST(WorkerRecords, AnAccountWhoseKeyCameBackIsUsableAgain)
{
    quarnel::test::limit_registry_reset();
    // The time is passed in as a fixed number, so the window checks do not depend on the clock.
    constexpr uint64_t NOW = 1'765'000'000;
    accounts::limit_registry_record_window("p/a", "m1", accounts::WindowKind::Key, NOW);
    ASSERT_TRUE(accounts::limit_registry_model_window("p/a", "m1", NOW));
    auto [channel, sender] = app_event_channel();
    EXPECT_FALSE(account_key_back(sender, "p/a"));
    EXPECT_FALSE(accounts::limit_registry_model_window("p/a", "m1", NOW));
    EXPECT_EQ(accounts::limit_registry_account_state("p/a"), 0);
    // try_pop does not wait, so both events must be queued when account_key_back returns. The
    // order matters too: the notice first, then the switch that lets the goal go on.
    std::optional<AppEvent> notice = channel->try_pop();
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<AppEventNotice>(*notice).text, "account p/a has a key again: the session goes on with it");
    std::optional<AppEvent> back = channel->try_pop();
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<AppEventGoalAccountSwitched>(*back).account, "p/a");
    quarnel::test::limit_registry_reset();

    // With the channel closed nobody receives the events, and the function reports that by
    // returning true.
    channel->close();
    EXPECT_TRUE(account_key_back(sender, "p/a"));

}

} // namespace worker_records_test
