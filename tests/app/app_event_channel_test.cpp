/*
 * Exercises the app's event channel from both ends, and the AppEventPoster through which a turn's
 * worker reports and asks. Events go in through a sender and leave in order through pop, pop_until
 * or try_pop. Most tests post everything first and then drain on the same thread, which needs no
 * timing. Questions block the asking thread until a reply cell is answered, so those tests add a
 * second thread. Closing the channel refuses new events, and the last part checks which queued
 * pieces of text are joined.
 */
#include "session/app_event.h"
#include "tests/session/app_event_errand.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quarnel;
using namespace quarnel::session;

TEST(AppEventChannel, KindsFollowTheirPositions)
{
    EXPECT_EQ(app_event_kind(AppEventInputBytes{}), AppEventKind::InputBytes);
    EXPECT_EQ(app_event_kind(AppEventRsiProgress{}), AppEventKind::RsiProgress);
    EXPECT_EQ(app_event_kind(AppEventResize{80, 24}), AppEventKind::Resize);
    // Pins the number as well as the name, so a shift in the numbering ahead of Resize fails here.
    EXPECT_EQ(static_cast<int>(AppEventKind::Resize), 73);
    // The older names are kinds of the channel.
    EXPECT_EQ(app_event_kind(AppEventAgyModels{"agy"}), AppEventKind::ModelCatalogStale);
    EXPECT_EQ(app_event_kind(AppEventMemoryChanged{}), AppEventKind::MemoryListed);
    // An errand's result is stored as a shared ErrandDone event with a key. The kind therefore
    // does not tell which errand it was; app_event_errand does, giving null when asked for a
    // different result type.
    const AppEvent overview = AppEventAccountsOverview{"acme", {}};
    EXPECT_EQ(app_event_kind(overview), AppEventKind::ErrandDone);
    ASSERT_NE(app_event_errand<AppEventAccountsOverview>(overview), nullptr);
    EXPECT_EQ(std::get<AppEventErrandDone>(overview).key, "acme");
    EXPECT_EQ(app_event_errand<AppEventUsageWindows>(overview), nullptr);
}

TEST(AppEventChannel, SendAfterTheReceiverLeftFails)
{
    auto [channel, sender] = app_event_channel();
    // The result tests true when the event could not be delivered. That is the opposite of
    // sender.post, which returns true on success.
    EXPECT_FALSE(app_event_post(sender, AppEventNotice{"first"}));
    channel->close();
    EXPECT_TRUE(app_event_post(sender.clone(), AppEventNotice{"late"}));
    // Closing stops new events but keeps those already queued. The receiver can still take
    // "first", and only then does pop return empty instead of waiting.
    auto event = channel->pop();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<AppEventNotice>(*event).text, "first");
    EXPECT_FALSE(channel->pop()) << "closed and empty";
    EXPECT_FALSE(channel->pop_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
}

// An alternative handed over whole arrives as the event it makes, in order, at its own position,
// with every field (the first position, the last and two between); one named by a variable is
// copied.
TEST(AppEventChannel, AnAlternativePostedWholeArrivesWhole)
{
    auto [channel, sender] = app_event_channel();
    AppEventTaskProgress progress;
    progress.job = 7;
    progress.label = "reviewer";
    progress.text = "read 3 files";
    progress.task_id = "call-1";
    EXPECT_TRUE(sender.post(AppEventInputBytes{"\x1b[A"}));
    EXPECT_TRUE(sender.post(std::move(progress)));
    EXPECT_TRUE(sender.post(AppEventResize{120, 40}));
    EXPECT_TRUE(sender.post(AppEventGitReport{}));
    const AppEventNotice kept{"kept"};
    EXPECT_TRUE(sender.post(kept));
    EXPECT_EQ(kept.text, "kept");

    // All five events were posted beforehand on this thread, so try_pop, which does not wait, must
    // find each of them in turn.
    auto first = channel->try_pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<AppEventInputBytes>(*first).bytes, "\x1b[A");
    auto second = channel->try_pop();
    ASSERT_TRUE(second);
    ASSERT_EQ(app_event_kind(*second), AppEventKind::TaskProgress);
    const auto& got = std::get<AppEventTaskProgress>(*second);
    EXPECT_EQ(got.job, 7u);
    EXPECT_EQ(got.label, "reviewer");
    EXPECT_EQ(got.text, "read 3 files");
    EXPECT_EQ(got.task_id, "call-1");
    auto third = channel->try_pop();
    ASSERT_TRUE(third);
    ASSERT_EQ(app_event_kind(*third), AppEventKind::Resize);
    EXPECT_EQ(std::get<AppEventResize>(*third).cols, 120);
    EXPECT_EQ(std::get<AppEventResize>(*third).rows, 40);
    auto last = channel->try_pop();
    ASSERT_TRUE(last);
    EXPECT_EQ(app_event_kind(*last), AppEventKind::GitReport);
    auto copied = channel->try_pop();
    ASSERT_TRUE(copied);
    EXPECT_EQ(std::get<AppEventNotice>(*copied).text, "kept");
    EXPECT_FALSE(channel->try_pop());

    channel->close();
    EXPECT_FALSE(sender.post(AppEventResize{1, 1})) << "the receiver has gone";
}

TEST(AppEventPoster, TurnWorkerPostsThroughTheChannel)
{
    auto [channel, sender] = app_event_channel();
    // The duration limits how long a question waits for its answer. Nothing is asked here, so it
    // plays no part.
    AppEventPoster poster(sender, std::chrono::seconds(5));
    EXPECT_TRUE(poster.notice("waiting for the limit"));
    EXPECT_TRUE(poster.catalog_refreshed("acme"));
    EXPECT_TRUE(poster.pair_update({"a", "b"}, {}));
    EXPECT_TRUE(poster.model_switched({"m", "acme", "m@acme"}));
    EXPECT_TRUE(poster.account_switched({"m", "work", "m@work"}, "switched to work", {}));
    std::vector<AppEventKind> kinds;
    while (auto event = channel->try_pop())
        kinds.push_back(app_event_kind(*event));
    // Five calls make six events, because account_switched posts the account change and then a
    // notice with its text.
    EXPECT_EQ(kinds, (std::vector<AppEventKind>{AppEventKind::Notice, AppEventKind::ModelCatalogStale,
                                                AppEventKind::PairHistory, AppEventKind::SettingsChanged,
                                                AppEventKind::ActiveAccountChanged, AppEventKind::Notice}));
}

// A fallback move selects the entry's composite, and a plain entry clears the selection: the
// account moved to is not a selection of its own. The pair moved to goes with it.
TEST(AppEventPoster, AFallbackMoveSelectsTheCompositeOrClearsTheSelection)
{
    // Without a composite the expected selection is the empty string, not the account "p/b" that
    // was moved to.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::string("\u2756 work"), "\u2756 work"},
        {std::nullopt, ""},
    };
    for (const auto& [composite, selected] : cases) {
        auto [channel, sender] = app_event_channel();
        AppEventPoster poster(sender, std::chrono::seconds(5));
        EXPECT_TRUE(poster.fallback_switched({"m", "p/b", "m@p/b", composite}, "moved"));
        std::optional<AppEvent> first = channel->try_pop();
        ASSERT_TRUE(first);
        // The change of account must come before the notice that tells of it, so each event is
        // checked at its place in the queue.
        const auto* changed = std::get_if<AppEventActiveAccountChanged>(&*first);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->account, selected);
        // The row names the pair moved to either way.
        ASSERT_TRUE(changed->pair);
        EXPECT_EQ(changed->pair->model, "m");
        EXPECT_EQ(changed->pair->account, "p/b");
        std::optional<AppEvent> second = channel->try_pop();
        ASSERT_TRUE(second);
        ASSERT_TRUE(std::holds_alternative<AppEventNotice>(*second));
        EXPECT_EQ(std::get<AppEventNotice>(*second).text, "moved");
    }
}

// A turn that waits for a usage limit's reset tells its stream (the wait and until when) and the
// person (the notice).
TEST(AppEventPoster, ALimitWaitIsAStallOfTheTurnAndANotice)
{
    auto [channel, sender] = app_event_channel();
    AppEventPoster poster(sender, std::chrono::seconds(5));
    // One call posts two events that carry the same text: first the stall on the turn's stream,
    // then the notice.
    EXPECT_TRUE(poster.turn_wait(1'700'000'090'000, "the limit resets at 10:15"));
    std::optional<AppEvent> first = channel->try_pop();
    ASSERT_TRUE(first);
    const auto* stream = std::get_if<AppEventTurnStream>(&*first);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->update.kind, TURN_STREAM_STALL);
    EXPECT_TRUE(stream->update.limit);
    EXPECT_EQ(stream->update.resume_at_ms, 1'700'000'090'000u);
    EXPECT_EQ(stream->update.text, "the limit resets at 10:15");
    std::optional<AppEvent> second = channel->try_pop();
    ASSERT_TRUE(second);
    ASSERT_TRUE(std::holds_alternative<AppEventNotice>(*second));
    EXPECT_EQ(std::get<AppEventNotice>(*second).text, "the limit resets at 10:15");
    channel->close();
    // With the receiver gone the call reports failure, so the worker can tell that nobody was told
    // of the wait.
    EXPECT_FALSE(poster.turn_wait(0, "gone"));
}

TEST(AppEventPoster, QuestionWaitsForTheAnswer)
{
    auto [channel, sender] = app_event_channel();
    AppEventPoster poster(sender, std::chrono::seconds(10));
    // ask blocks its caller, so a second thread plays the app. channel comes from a structured
    // binding, which a C++17 lambda cannot capture by name; the init-capture gives it a reference
    // instead. A failed ASSERT in here leaves only the lambda, not the test.
    std::thread ui([&channel = channel] {
        auto event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        ASSERT_TRUE(event);
        auto& question = std::get<AppEventModelQuestion>(*event);
        EXPECT_EQ(question.question.text, "go on?");
        EXPECT_GT(question.deadline_ms, 0u);
        // The answer is the position of the chosen option, so 1 stands for "no". The later answer
        // of 0 is refused and must not change what ask returns.
        question.reply->answer(std::optional<size_t>(1));
        EXPECT_FALSE(question.reply->answer(std::optional<size_t>(0))) << "the first answer wins";
    });
    const auto chosen = poster.ask(turn::Question{"q1", "go on?", {{"yes", ""}, {"no", ""}}});
    // The thread uses the channel by reference and must end before the channel does. Destroying a
    // thread that is still joinable would also end the program.
    ui.join();
    EXPECT_EQ(chosen, std::optional<size_t>(1));

    // Nobody answers: the question gives up at its deadline; the app gone: at once.
    AppEventPoster impatient(sender, std::chrono::milliseconds(20));
    // No thread takes this question, so only the 20 ms limit can end the wait. An empty result
    // means that no option was chosen.
    EXPECT_FALSE(impatient.ask(turn::Question{"q2", "?", {}}));
    channel->close();
    EXPECT_FALSE(poster.ask(turn::Question{"q3", "?", {}}));
    EXPECT_FALSE(poster.notice("gone"));
}

TEST(AppEventChannel, ClosingAnswersTheQueuedQuestions)
{
    auto [channel, sender] = app_event_channel();
    // The limit is far longer than the test may take, so a quick return from ask can only come
    // from closing the channel.
    AppEventPoster poster(sender, std::chrono::minutes(10));
    // The test keeps its own share of the cell, so the answer can still be read once the channel
    // has dropped the event.
    auto permission = std::make_shared<PermissionReplyCell>();
    ASSERT_TRUE(sender.post(AppEventPermissionAsk{{}, permission}));
    // Starts with a value, so that an empty result at the end must have come from ask.
    std::optional<size_t> chosen = 7;
    std::thread asker([&poster = poster, &chosen] { chosen = poster.ask(turn::Question{"q", "go on?", {}}); });
    // The question is queued once the channel holds two events.
    for (int i = 0; i < 2000; ++i) {
        // The asker posts at an unknown moment, so this loop polls for the question by taking one
        // event at a time. A permission request goes back to the end of the queue, which lets a
        // question behind it reach the front in the next round. With 5 ms between rounds, 2000
        // rounds give up after about ten seconds.
        std::optional<AppEvent> peek = channel->try_pop();
        if (peek && std::holds_alternative<AppEventModelQuestion>(*peek)) {
            // The question must be back in the queue before the channel is closed, since the test
            // is about questions still waiting there.
            ASSERT_TRUE(sender.post(std::move(*peek)));
            break;
        }
        if (peek) {
            ASSERT_TRUE(sender.post(std::move(*peek)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto started = std::chrono::steady_clock::now();
    channel->close();
    // The asker writes chosen, so it may be read only after the join.
    asker.join();
    EXPECT_FALSE(chosen);
    // Far below the ten-minute limit, which shows that closing released the asker and not its
    // deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Checked first, so that wait below already has an answer to return.
    ASSERT_TRUE(permission->answered());
    // A permission nobody decided on ends as a refusal, whereas an open question ends with no
    // choice at all.
    EXPECT_EQ(permission->wait()->kind, agent::PermissionAnswer::Kind::Deny);
}

namespace {

AppEvent stream_piece(uint8_t kind, std::string text)
{
    TurnStreamUpdate update;
    update.kind = kind;
    update.text = std::move(text);
    return AppEventTurnStream{std::move(update)};
}

// What the receiver takes off the channel: each stream update as kind and text, other events by
// their kind alone.
std::vector<std::pair<int, std::string>> drain(AppEventChannel& channel)
{
    std::vector<std::pair<int, std::string>> taken;
    while (auto event = channel.try_pop()) {
        // Other events are recorded with their kind negated, so that a Notice, for example, cannot
        // be taken for a stream kind with the same number.
        if (const auto* stream = std::get_if<AppEventTurnStream>(&*event))
            taken.emplace_back(stream->update.kind, stream->update.text);
        else
            taken.emplace_back(-int(app_event_kind(*event)), "");
    }
    return taken;
}

} // namespace

TEST(AppEventChannel, QueuedAnswerTextJoinsInOrder)
{
    using Taken = std::vector<std::pair<int, std::string>>;
    auto [channel, sender] = app_event_channel();
    // Two of these do not fit in one event. "x" and the first make 40,001 bytes, below the limit
    // of 65,536, but the second would bring it to 80,001.
    const std::string big(40'000, 'b');
    // The elements of a braced list are const, so the loop takes each event by value; the move
    // below then empties only that copy.
    for (AppEvent event : {stream_piece(TURN_STREAM_TEXT, "answer "), stream_piece(TURN_STREAM_TEXT, "line 1\n"),
                           stream_piece(TURN_STREAM_TEXT, "line 2"),
                           // thinking pieces stay apart (their "**" may be split between two)
                           stream_piece(TURN_STREAM_THINKING, "*"), stream_piece(TURN_STREAM_THINKING, "*"),
                           stream_piece(TURN_STREAM_TEXT, "after"), AppEvent{AppEventNotice{"between"}},
                           stream_piece(TURN_STREAM_TEXT, "x"), stream_piece(TURN_STREAM_TEXT, big),
                           // past 64 KiB together: a new event
                           stream_piece(TURN_STREAM_TEXT, big), stream_piece(TURN_STREAM_TOOL_START, "{}")})
        ASSERT_FALSE(app_event_post(sender, std::move(event)));
    EXPECT_EQ(drain(*channel),
              (Taken{{TURN_STREAM_TEXT, "answer line 1\nline 2"},
                     {TURN_STREAM_THINKING, "*"},
                     {TURN_STREAM_THINKING, "*"},
                     {TURN_STREAM_TEXT, "after"},
                     {-int(AppEventKind::Notice), ""},
                     {TURN_STREAM_TEXT, "x" + big},
                     {TURN_STREAM_TEXT, big},
                     {TURN_STREAM_TOOL_START, "{}"}}));

    // A piece posted once the receiver took the last one starts a new event.
    ASSERT_FALSE(app_event_post(sender, stream_piece(TURN_STREAM_TEXT, "one")));
    // Draining here leaves the queue empty, so "two" has no earlier piece to join.
    EXPECT_EQ(drain(*channel), (Taken{{TURN_STREAM_TEXT, "one"}}));
    ASSERT_FALSE(app_event_post(sender, stream_piece(TURN_STREAM_TEXT, "two")));
    EXPECT_EQ(drain(*channel), (Taken{{TURN_STREAM_TEXT, "two"}}));
}
