// Typed slash commands: the split, the multi-line rule, built-in words, the fallback chain with
// its suggestions and skills, and the replay of a queued command.
#include <gtest/gtest.h>

#include "keys/slash_dispatch.h"
#include "app/slash_state.h"
#include "state/lang/lang.h"

namespace quarnel::keys {
namespace {

// Feeds typed lines to slash_dispatch and queued ones to slash_run_command, then checks the
// outcome, the answer in the transcript and what is left in AppState. An empty optional has two
// meanings: from slash_dispatch the line was no command, from slash_run_command the queue may go
// on. Answers are appended to state.transcript and last_notice reads its end, so a check has to
// follow its own call before another command answers. The word splitter is tested without any
// state, and the Russian cases depend on a language setting held outside AppState.
struct SlashDispatch : ::testing::Test {
    app::AppState state;

    std::string last_notice() const
    {
        // Calling back() on an empty transcript would be undefined, so no answer reads as an empty
        // string and a failed search for the text reports it.
        return state.transcript.empty() ? std::string() : state.transcript.back();
    }
};

TEST(SlashCommandWord, SplitsTheWordAndAppliesTheMultiLineRule)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> word;
    };
    // No word and an empty word differ: "/" alone is a command with the word "", while text
    // without a leading slash gives nullopt. Further lines are accepted after `/goal` but not
    // after `/usage`, so the rule depends on the word.
    const Case cases[] = {
        {"/new", "new"},
        {"  /effort high  ", "effort"},
        {"/find\u3000needle", "find"}, // Unicode white space ends the word
        {"hello /new", std::nullopt},
        {"", std::nullopt},
        {"/goal first\nsecond", "goal"},
        {"/usage\nmore", std::nullopt}, // a pasted text that happens to begin with a slash
        {"/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slash_command_word(c.text), c.word) << c.text;
}

TEST_F(SlashDispatch, NotCommandsGoToTheModel)
{
    // An empty optional leaves the text with the caller as an ordinary message; any outcome at all
    // means the dispatcher has dealt with the line.
    EXPECT_FALSE(slash_dispatch(state, "plain words").has_value());
    EXPECT_FALSE(slash_dispatch(state, "/usage\nsecond line").has_value());
    // `/role` is a command: its line never reaches the model.
    EXPECT_TRUE(slash_dispatch(state, "/role -- reviewer").has_value());
}

TEST_F(SlashDispatch, UnknownWordsGetTheNearestCommand)
{
    struct Case {
        std::string_view text;
        std::string_view notice;
    };
    // Command words match by exact case, so `/NEW` is unknown and only gets a suggestion. `/ab`
    // gets no suggestion and falls back to the shorter answer that just points to the list.
    const Case cases[] = {
        {"/NEW", "there is no `/NEW` command \xE2\x80\x94 did you mean `/new`? \xC2\xB7 /help \xE2\x80\x94 the list"},
        {"/cler", "there is no `/cler` command \xE2\x80\x94 did you mean `/new`? \xC2\xB7 /help \xE2\x80\x94 the list"},
        {"/ab", "there is no `/ab` command; `/help` \xE2\x80\x94 the list"},
    };
    for (const Case& c : cases) {
        const std::optional<KeyOutcome> out = slash_dispatch(state, c.text);
        ASSERT_TRUE(out.has_value()) << c.text;
        // An unknown command still counts as handled, so a mistyped word is not sent on as a
        // message.
        EXPECT_EQ(out->variant, OUTCOME_REDRAW);
        EXPECT_NE(last_notice().find(c.notice), std::string::npos) << last_notice();
    }
}

TEST_F(SlashDispatch, FindOpensTheSearchAndQuitAsksTheGuard)
{
    std::optional<KeyOutcome> out = slash_dispatch(state, "/find  needle in hay ");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->variant, OUTCOME_FIND_IN_TRANSCRIPT);
    // The rest of the line is one argument: the spaces around it are trimmed, those between the
    // words stay.
    EXPECT_EQ(out->texts, std::vector<std::string>{"needle in hay"});

    EXPECT_EQ(slash_dispatch(state, "/exit")->variant, OUTCOME_QUIT);
    // Set only after `/exit` has shown that quitting is immediate with nothing unsaved. Both
    // `/quit` calls must use the same state, because the second passes only for having followed
    // the first.
    state.settings_unsaved = true;
    EXPECT_EQ(slash_dispatch(state, "/quit")->variant, OUTCOME_REDRAW) << "unsaved settings hold the first quit";
    EXPECT_EQ(slash_dispatch(state, "/quit")->variant, OUTCOME_QUIT);
}

TEST_F(SlashDispatch, UnbuiltCommandsSaySoAndDeclineSoTheLineComesBack)
{
    state.input.text = "kept";
    // Without the scheduler a session keeps no schedules.
    const std::optional<KeyOutcome> out = slash_dispatch(state, "/remind in 5m stretch");
    ASSERT_TRUE(out.has_value());
    // This is not the empty optional: the line was recognised as a command and answered with a
    // notice, but declined, and the dispatcher itself leaves the input as it was.
    EXPECT_EQ(out->variant, OUTCOME_NOT_HANDLED);
    EXPECT_NE(last_notice().find("/remind is not available yet"), std::string::npos);
    EXPECT_EQ(state.input.text, "kept");
}

TEST_F(SlashDispatch, ExtensionCommandsGoOutWithTheirWordsAndOthersGetASuggestion)
{
    state.slash->extension_commands = {"compare"};
    std::optional<KeyOutcome> out = slash_dispatch(state, "/compare  a b ");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->variant, OUTCOME_EXTENSION_COMMAND);
    // The command's name comes first and its trimmed words second, as one string and not split at
    // the space.
    EXPECT_EQ(out->texts, (std::vector<std::string>{"compare", "a b"}));

    // The suggestion is `/compact`, even though the extension's own `compare` differs from the
    // typed word only by case.
    out = slash_dispatch(state, "/Compare");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->variant, OUTCOME_REDRAW) << "matched exactly: another case is no extension's";
    EXPECT_NE(last_notice().find("there is no `/Compare` command \xE2\x80\x94 did you mean `/compact`?"),
              std::string::npos)
        << last_notice();
}

TEST_F(SlashDispatch, AQueuedCommandNotBuiltYetLetsTheQueueGoOn)
{
    // A message waits in the queue so that the test can show that running a command does not take
    // or drop it.
    state.queued_messages.push_back({"later words", {}, std::nullopt});
    const std::optional<KeyOutcome> out = slash_run_command(state, {"/remind in 5m stretch", {}, std::nullopt});
    // The same line typed by hand gives OUTCOME_NOT_HANDLED; here that becomes an empty optional,
    // so a command that cannot run does not hold up the messages behind it.
    EXPECT_FALSE(out.has_value());
    EXPECT_NE(last_notice().find("/remind in 5m stretch \xE2\x80\x94 /remind is not available yet"), std::string::npos)
        << last_notice();
    ASSERT_EQ(state.queued_messages.size(), 1u);
}

TEST_F(SlashDispatch, SkillsRunQueueOrAreRefused)
{
    std::optional<KeyOutcome> out = slash_dispatch(state, "/skill:");
    EXPECT_NE(last_notice().find("the name is missing"), std::string::npos);

    state.slash->skills = {{"review", std::nullopt}};
    // Attached before the skill starts, to show that the files travel with the job.
    state.attachments = {"shot.png"};
    out = slash_dispatch(state, "/skill:review the diff");
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->variant, OUTCOME_START_TURN);
    // The message loses the `/skill:review` prefix because the skill's name has its own field,
    // while the echo keeps the line as typed.
    EXPECT_EQ(out->job->message, "the diff");
    EXPECT_EQ(out->job->echo, "\xE2\x80\xBA /skill:review the diff");
    EXPECT_EQ(out->job->skill, "review");
    EXPECT_EQ(out->job->attachments, std::vector<std::string>{"shot.png"});
    // The files move into the job; if they stayed here, the next message would send them again.
    EXPECT_TRUE(state.attachments.empty());

    // A skill's bare name does not run it, and the answer gives the form that does.
    out = slash_dispatch(state, "/review");
    EXPECT_NE(last_notice().find("a skill is called as `/skill:review`"), std::string::npos);

    state.turn_running = 1;
    out = slash_dispatch(state, "/skill:review later");
    EXPECT_EQ(out->variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.queued_messages.size(), 1u);
    // While a turn runs the skill is queued as its full typed line, prefix included, so that the
    // name is still there when the line is run later.
    EXPECT_EQ(state.queued_messages.back().text, "/skill:review later");

    out = slash_dispatch(state, "/skill:missing text");
    EXPECT_NE(last_notice().find("there is no skill `missing`"), std::string::npos);
    // With a turn running, a skill missing from the list is refused at once and not queued, so the
    // count stays at 1.
    EXPECT_EQ(state.queued_messages.size(), 1u);

    // Idle again, since the next cases depend on it: an unlisted name was just refused during a
    // turn, but without one it may start.
    state.turn_running = 0;
    state.queued_messages.clear();
    out = slash_dispatch(state, "/skill:not/plain");
    EXPECT_NE(last_notice().find("there is no skill `not/plain`"), std::string::npos);
    out = slash_dispatch(state, "/skill:unlisted");
    ASSERT_EQ(out->variant, OUTCOME_START_TURN) << "a plain name the list lacks starts for the worker to find";
    // With no words after the name, the message is the whole line and not an empty text.
    EXPECT_EQ(out->job->message, "/skill:unlisted");
    EXPECT_EQ(out->job->skill, "unlisted");
}

// In a Russian UI the answers of the dispatcher and of the commands it routes to read as their
// own Russian texts, word for word.
TEST(SlashDispatchRussian, AnswersReadAsTheirRussianTwins)
{
    // The first case needs a running turn, as an idle dispatcher would start a turn for the plain
    // name `nope` and not refuse it. Some literals are split after \x93 because a hex escape takes
    // all the hex digits that follow, so an "8" or "1" right behind it would become part of the
    // escape.
    const struct {
        std::string_view text;
        bool turn_running;
        std::string_view russian;
    } cases[] = {
        {"/skill:nope now", true,
         "\xD0\xBD\xD0\xB0\xD0\xB2\xD1\x8B\xD0\xBA\xD0\xB0 `nope` \xD0\xBD\xD0\xB5\xD1\x82; `/skills` "
         "\xE2\x80\x94 \xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"},
        {"/agents 7", false,
         "\xD0\xBD\xD0\xB5\xD1\x82 \xD1\x81\xD1\x83\xD0\xB1\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0 7: "
         "`/agents` \xE2\x80\x94 \xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"},
        {"/agents what now", false,
         "`/agents` \xE2\x80\x94 \xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA \xC2\xB7 `/agents N` \xE2\x80\x94 "
         "\xD0\xBE\xD0\xB4\xD0\xB8\xD0\xBD \xD1\x81\xD1\x83\xD0\xB1\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82 \xC2\xB7 "
         "`/agents N tell WORDS` \xE2\x80\x94 \xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE "
         "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1\x89\xD0\xB5\xD0\xBC\xD1\x83 \xC2\xB7 "
         "`/agents stop [N]` \xC2\xB7 `/agents lanes N` (1\xE2\x80\x93" "8) \xC2\xB7 `/agents minutes N` (1\xE2\x80\x93" "120)"},
        {"/mcp what now", false,
         "/mcp \xE2\x80\x94 \xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8B \xD0\xB8 "
         "\xD1\x81\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD1\x8F\xD0\xBD\xD0\xB8\xD0\xB5 "
         "\xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE; `/mcp restart [\xD0\x98\xD0\x9C\xD0\xAF]` "
         "\xE2\x80\x94 \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB8\xD1\x82\xD1\x8C "
         "\xD0\xBE\xD0\xB4\xD0\xB8\xD0\xBD \xD0\xB8\xD0\xBB\xD0\xB8 \xD0\xB2\xD1\x81\xD0\xB5 "
         "\xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x89\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5"},
        {"/linear auto off", false,
         "\xD0\xA1\xD0\xBE\xD0\xB3\xD0\xBB\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB5 \xD0\xBD\xD0\xB0 Linear auto "
         "\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB7\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE; \xD1\x83\xD0\xB6\xD0\xB5 "
         "\xD0\xBE\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F "
         "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C \xD0\xBC\xD0\xBE\xD0\xB6\xD0\xB5\xD1\x82 "
         "\xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88\xD0\xB8\xD1\x82\xD1\x8C\xD1\x81\xD1\x8F."},
    };
    for (const auto& c : cases) {
        app::AppState state;
        state.turn_running = c.turn_running ? 1 : 0;
        state::set_ui_language(state::UiLanguage::Russian);
        const std::optional<KeyOutcome> out = slash_dispatch(state, c.text);
        // The language outlives this loop's AppState, so it is set back right after the call and
        // before the ASSERT, which may leave the test early and would otherwise leave Russian on
        // for the tests after it.
        state::set_ui_language(state::UiLanguage::English);
        ASSERT_TRUE(out.has_value()) << c.text;
        bool found = false;
        // The whole transcript is searched, so an answer is found even if another line was added
        // after it.
        for (const std::string& line : state.transcript)
            found = found || line.find(c.russian) != std::string::npos;
        EXPECT_TRUE(found) << c.text << ": " << (state.transcript.empty() ? std::string() : state.transcript.back());
    }
    // Two answers given outside the dispatcher's own reach: the paused self-improvement run and a
    // composite without sources.
    EXPECT_EQ(state::translate_message(true, "rsi paused \xE2\x80\x94 /rsi resume"),
              "rsi \xD0\xBD\xD0\xB0 \xD0\xBF\xD0\xB0\xD1\x83\xD0\xB7\xD0\xB5 \xE2\x80\x94 /rsi resume");
    // Both texts keep their {} unfilled: the pattern is what gets translated, so a twin has to
    // carry the same placeholder for the name to have a place.
    EXPECT_EQ(state::translate_message(true, "the composite \xC2\xAB{}\xC2\xBB has no sources: add one in /accounts "
                                             "\xE2\x86\x92 Composites"),
              "\xD1\x83 \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBF\xD0\xBE\xD0\xB7\xD0\xB8\xD1\x82\xD0\xB0 \xC2\xAB{}\xC2\xBB "
              "\xD0\xBD\xD0\xB5\xD1\x82 \xD0\xB8\xD1\x81\xD1\x82\xD0\xBE\xD1\x87\xD0\xBD\xD0\xB8\xD0\xBA\xD0\xBE\xD0\xB2: "
              "\xD0\xB4\xD0\xBE\xD0\xB1\xD0\xB0\xD0\xB2\xD1\x8C\xD1\x82\xD0\xB5 \xD0\xB8\xD1\x85 \xD0\xB2 /accounts "
              "\xE2\x86\x92 Composites");
}

TEST_F(SlashDispatch, AQueuedCommandAnswersBehindItsEchoAndKeepsTheQueueAndLine)
{
    state.queued_messages.push_back({"later words", {}, std::nullopt});
    state.input.text = "typing";
    state.input.cursor = 6;
    // The waiting user's files differ from the queued message's `theirs.png`, so a mix-up between
    // the two would show in the checks below.
    state.attachments = {"mine.png"};

    const std::optional<KeyOutcome> out = slash_run_command(state, {"/note ship it\r\nby friday", {"theirs.png"}, std::nullopt});
    EXPECT_FALSE(out.has_value()) << "a command that only answered lets the queue go on";
    // The echo in front of the answer is only the first line of the command: "/note ship it\r\nby
    // friday" is cut before the \r.
    EXPECT_NE(last_notice().find("/note ship it \xE2\x80\x94 note: drovik notes are only available in fullscreen inside drovik"),
              std::string::npos)
        << last_notice();
    // The echo must be cleared once the command has run, or later replies would carry its prefix;
    // the plain reply at the end checks this.
    EXPECT_FALSE(state.slash->command_echo.has_value());
    EXPECT_EQ(state.input.text, "typing");
    EXPECT_EQ(state.attachments, std::vector<std::string>{"mine.png"});
    ASSERT_EQ(state.queued_messages.size(), 1u);
    EXPECT_EQ(state.queued_messages.front().text, "later words");

    // A plain reply without an echo has no prefix.
    slash_reply(state, "on its own");
    // The reply's own words hold no dash, so finding one would mean that an old echo was put in
    // front.
    EXPECT_EQ(last_notice().find("\xE2\x80\x94"), std::string::npos);
}

} // namespace
} // namespace quarnel::keys
