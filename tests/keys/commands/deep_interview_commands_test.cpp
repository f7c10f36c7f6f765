// `/deep` (the artifacts listed, a research started at once with a depth or held behind the depth
// window, resume of the newest or a named artifact), and the turns of `/interview` and
// `/enhance` with their framed instructions and the templates that stand in for them.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/deep/deep_args.h"
#include "app/input_box.h"
#include "keys/commands/deep_command.h"
#include "keys/commands/interview_command.h"
#include "keys/inquiry_outcomes.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"
#include "app/slash_state.h"

namespace quarnel::keys {
namespace {

// Typed lines go through the slash dispatcher, and their effects are read back from one AppState
// whose working directory is a scratch project, so artifacts and templates are real files on disk.
// A command ends either in a start-turn outcome, whose job carries the message, the echo and the
// framed preface, or in a redraw that leaves a held request, a question or a notice in the state.
// A held request becomes a turn when its question is answered. State carries over between the
// lines of one test, so later expectations rest on what earlier commands left behind.
struct DeepInterview : ::testing::Test {
    test::TempDir project;
    app::AppState state;
    void SetUp() override { state.working_dir = project.path().string(); }

    // A line the dispatcher does not know comes back empty. The expectation records that and the
    // test goes on with a do-nothing outcome, since gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    // Gives the newest transcript line alone, so an answer of several lines, like the list, has to
    // be read by index from the end. The empty case is handled first because back() on an empty
    // vector is undefined.
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // Writes one research file under `.quarnel/deep/` and backdates it. The age is given in hours
    // so that the order of two artifacts does not depend on how quickly the test writes them.
    void artifact(const std::string& slug, const std::string& text, int hours_ago)
    {
        const std::filesystem::path deep = project.path() / ".quarnel" / "deep";
        std::filesystem::create_directories(deep);
        std::ofstream(deep / (slug + ".md")) << text;
        // The temporary stream above is closed at the end of its own statement, so no later flush
        // can overwrite the time set here.
        std::filesystem::last_write_time(deep / (slug + ".md"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours_ago));
    }
};

TEST_F(DeepInterview, DeepWithADepthStartsAtOnceWithTheFramedInstruction)
{
    state.attachments = {"trace.txt"};
    // The depth word is in capitals to show that options are matched without regard to case. Both
    // options are taken out of the message, while the echo keeps the line as typed.
    const KeyOutcome out = run("/deep --QUICK --no-web flaky login test");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(out.job.has_value());
    EXPECT_EQ(out.job->message, "flaky login test");
    EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /deep --QUICK --no-web flaky login test");
    EXPECT_EQ(out.job->attachments, std::vector<std::string>{"trace.txt"});
    // The attachments move into the job; left in the state they would go out a second time with
    // the next message.
    EXPECT_TRUE(state.attachments.empty());
    const std::string& preface = out.job->preface;
    EXPECT_TRUE(preface.starts_with("[quarnel deep]\n")) << preface;
    EXPECT_TRUE(preface.ends_with("\n[The harness wrote this for the person's /deep; the person did not type it. "
                                  "Their own words follow: the problem.]"));
    // The file name is derived from the problem without its options: "flaky login test" becomes
    // `flaky-login-test`.
    EXPECT_NE(preface.find("\n- The file for this problem: `.quarnel/deep/flaky-login-test.md`.\n"), std::string::npos);
    // The literal is split before the 2 because a hex escape takes as many hex digits as follow:
    // `\x932` would be read as one escape too large for a char.
    EXPECT_NE(preface.find("\n- Depth: Quick \xE2\x80\x94 run 1\xE2\x80\x93" "2 focused"), std::string::npos);
    EXPECT_NE(preface.find("\n- Web override: `--no-web` \xE2\x80\x94 skip `research`."), std::string::npos);
    EXPECT_EQ(preface.find("Resuming existing research"), std::string::npos);
}

TEST_F(DeepInterview, DeepWithoutADepthHoldsTheRequestAndAsksIt)
{
    state.attachments = {"log.txt"};
    // With neither problem nor depth, a stock sentence about the conversation becomes the problem,
    // and the request waits in the state while the question is open. No turn starts yet, hence the
    // plain redraw.
    EXPECT_EQ(run("/deep").variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.deep_research_wait.has_value());
    EXPECT_EQ(state.deep_research_wait->problem, "Deep-research the active problem in this conversation.");
    ASSERT_TRUE(state.inquiry.has_value());
    ASSERT_EQ(state.inquiry->questions.size(), 1u);
    const app::InquiryQuestion& question = state.inquiry->questions[0];
    // An option's index is also its depth number, which is what lets the pick below be handed on
    // as a depth: 0 is Quick, 1 Standard, 2 Thorough and 3 the one with the council.
    ASSERT_EQ(question.options.size(), 4u);
    EXPECT_EQ(question.options[0].label, "Quick (<2 min)");
    EXPECT_EQ(question.options[1].label, "Standard (Recommended)");
    EXPECT_EQ(question.options[3].label, "Max + council");
    EXPECT_TRUE(question.text.starts_with("Choose research & elaboration depth \xE2\x80\x94 Deep-research"));

    // Picking Thorough starts the held request at depth 2.
    InquiryServices services;
    // The inquiry code reaches the research through this function pointer, so the answer to the
    // question and a direct call further down run the same starter.
    services.deep_research_start = deep_research_start;
    app::InquiryOutcome picked;
    picked.kind = app::InquiryOutcomeKind::Picked;
    // The choice is a bit mask over the options: 0b100 has bit 2 set, which is options[2],
    // Thorough.
    picked.chosen = 0b100;
    const KeyOutcome out = inquiry_apply_outcome(state, std::move(picked), services);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_NE(out.job->preface.find("\n- Depth: Thorough \xE2\x80\x94 run 4 independent"), std::string::npos);
    EXPECT_EQ(out.job->attachments, std::vector<std::string>{"log.txt"});
    EXPECT_TRUE(out.job->letters_held_back) << "peer letters wait for the turn after the research brief";
    // Both the held request and its question must be gone once the turn starts, or the same
    // research could be started again by a second answer.
    EXPECT_FALSE(state.deep_research_wait.has_value());
    EXPECT_FALSE(state.inquiry.has_value());
    // The depth chosen is the next question's preselection; max is remembered as thorough.
    EXPECT_EQ(state.settings.deep_depth, "thorough");
    struct Remembered {
        std::optional<std::string> word;
        size_t cursor;
    };
    // Cursors are option indexes. No word and an unknown word both fall back to 1, Standard; "max"
    // lands on 2 rather than 3, so the council is not preselected; " Thorough " shows that spaces
    // and case are ignored.
    const Remembered remembered[] = {{std::nullopt, 1}, {"quick", 0}, {"max", 2}, {"sideways", 1}, {" Thorough ", 2}};
    for (const Remembered& r : remembered) {
        state.settings.deep_depth = r.word;
        // The question and the request of the row before are dropped first, so that the cursor
        // read below belongs to a question opened with this row's word.
        state.inquiry.reset();
        state.deep_research_wait.reset();
        run("/deep again");
        ASSERT_TRUE(state.inquiry.has_value());
        EXPECT_EQ(state.inquiry->questions[0].cursor, r.cursor) << r.word.value_or("none");
    }
}

TEST_F(DeepInterview, ANewDeepRequestGivesTheHeldOneBack)
{
    // Neither command names a depth, so the second arrives while the first is still waiting for
    // its answer. There is room for one held request.
    run("/deep first problem");
    run("/deep second problem");
    ASSERT_TRUE(state.deep_research_wait.has_value());
    EXPECT_EQ(state.deep_research_wait->problem, "second problem");
    EXPECT_EQ(state.input.text, "/deep first problem") << "the earlier command goes back to the prompt";
}

TEST_F(DeepInterview, ListAndResumeReadTheArtifacts)
{
    // The folder does not exist at this point; a missing folder is answered as an empty one, not
    // as an error.
    run("/deep --list");
    EXPECT_NE(last_notice().find("deep: no research artifacts yet (`.quarnel/deep/` is empty)"), std::string::npos);
    run("/deep resume");
    EXPECT_NE(last_notice().find("deep: nothing to resume (`.quarnel/deep/` is empty)"), std::string::npos);

    // The list takes the bracketed status from the front matter and the title from the heading.
    // The second file has no front matter, so its row shows no bracket.
    artifact("old-cache", "---\nstatus: concluded\n---\n# Cache misses\n", 5);
    artifact("new-login", "# Login flake\n", 1);
    run("/deep list");
    const size_t lines = state.transcript.size();
    // Guards the subtractions below: with fewer than three lines, `lines - 3` would wrap round to
    // a huge unsigned index.
    ASSERT_GE(lines, 3u);
    EXPECT_NE(state.transcript[lines - 3].find("deep: research artifacts (`.quarnel/deep/`):"), std::string::npos);
    // Newest first: the file of one hour ago stands before the one of five hours ago, although it
    // was written second and sorts first by name as well.
    EXPECT_NE(state.transcript[lines - 2].find("- `new-login` \xE2\x80\x94 Login flake"), std::string::npos);
    EXPECT_NE(state.transcript[lines - 1].find("- `old-cache` [concluded] \xE2\x80\x94 Cache misses"), std::string::npos);

    EXPECT_EQ(run("/deep resume").variant, OUTCOME_REDRAW) << "resume always asks the depth";
    ASSERT_TRUE(state.deep_research_wait.has_value());
    EXPECT_EQ(state.deep_research_wait->problem,
              "Resume deep research from `.quarnel/deep/new-login.md`: read it first, review open forks, and continue.");
    // The slug is kept in a field of its own beside the problem's wording, and the file line of
    // the preface names that same artifact.
    EXPECT_EQ(state.deep_research_wait->artifact, "new-login");
    // Calls the starter directly with depth 1, skipping the question. It returns an error text
    // instead of an outcome when it cannot start, so the result is checked before it is used.
    const std::expected<KeyOutcome, std::string> resumed = deep_research_start(state, *state.deep_research_wait, 1);
    ASSERT_TRUE(resumed.has_value());
    EXPECT_NE(resumed->job->preface.find("\n- Resuming existing research: read the file below first, update it in place, "
                                         "and continue only open forks.\n- The file for this problem: "
                                         "`.quarnel/deep/new-login.md`."),
              std::string::npos)
        << resumed->job->preface;
    run("/deep --resume old-cache");
    EXPECT_EQ(state.deep_research_wait->artifact, "old-cache");
    // A slug names a regular file in the folder: its ".md" may be typed, a path or a directory is refused.
    run("/deep resume old-cache.md");
    EXPECT_EQ(state.deep_research_wait->artifact, "old-cache");
    // A directory with a fitting name: existing on disk is not enough, and it gets the same answer
    // as a missing file.
    std::filesystem::create_directories(project.path() / ".quarnel" / "deep" / "folder.md");
    struct Refused {
        std::string_view text, answer;
    };
    // Two kinds of refusal: a plain name that leads to no regular file is "not found", while one
    // with a slash is an invalid slug, since it would point outside the folder or below it.
    const Refused refused[] = {
        {"/deep resume missing", "deep: artifact `.quarnel/deep/missing.md` not found \xE2\x80\x94 run `/deep list`"},
        {"/deep resume folder", "deep: artifact `.quarnel/deep/folder.md` not found \xE2\x80\x94 run `/deep list`"},
        {"/deep resume ../x", "deep: invalid slug `../x`"},
        {"/deep resume a/b", "deep: invalid slug `a/b`"},
    };
    for (const Refused& r : refused) {
        run(r.text);
        EXPECT_NE(last_notice().find(r.answer), std::string::npos) << r.text << ": " << last_notice();
    }

    // In Russian the person's words are Russian and the resume is still known as one.
    state::set_ui_language(state::UiLanguage::Russian);
    // Cleared so that the request found below can have come from the Russian command alone.
    state.deep_research_wait.reset();
    run("/deep resume new-login");
    // The language is set for the whole process, not in the state. It goes back before the
    // assertions, because a failing ASSERT leaves the test at once and would pass Russian on to
    // later tests.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(state.deep_research_wait.has_value());
    EXPECT_TRUE(state.deep_research_wait->problem.starts_with(
        "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xB8 "))
        << state.deep_research_wait->problem;
    const std::expected<KeyOutcome, std::string> russian = deep_research_start(state, *state.deep_research_wait, 0);
    ASSERT_TRUE(russian.has_value());
    // The problem no longer opens with the English "Resume", so this line of the preface cannot
    // depend on that wording.
    EXPECT_NE(russian->job->preface.find("- Resuming existing research:"), std::string::npos);
}

TEST_F(DeepInterview, RefusalsComeInOrderAndLeaveTheInput)
{
    agent::GoalView goal;
    // A goal and a running turn are both present, so two refusals apply at once. The goal's answer
    // comes first; the one about the turn shows once the goal is removed below.
    state.goal_state.active = goal;
    state.turn_running = 1;
    state.attachments = {"kept.png"};
    for (std::string_view text : {"/deep x", "/deep resume"}) {
        run(text);
        EXPECT_NE(last_notice().find("deep: a goal is running \xE2\x80\x94 `/goal pause` first"), std::string::npos) << text;
    }
    run("/interview");
    EXPECT_NE(last_notice().find("interview: a goal is running"), std::string::npos);
    state.goal_state.active.reset();
    run("/deep x");
    EXPECT_NE(last_notice().find("deep: it starts between turns"), std::string::npos);
    run("/enhance");
    EXPECT_NE(last_notice().find("enhance: it starts between turns"), std::string::npos);
    // A refused command must not use up what the person had attached, nor leave a request waiting
    // to start later.
    EXPECT_EQ(state.attachments, std::vector<std::string>{"kept.png"});
    EXPECT_FALSE(state.deep_research_wait.has_value());
    run("/deep list");
    EXPECT_NE(last_notice().find("deep: no research artifacts yet"), std::string::npos) << "listing is never refused";
}

TEST_F(DeepInterview, InterviewAndEnhanceFrameTheirDefaultWordsOrTheArgument)
{
    // A bare command sends its default sentence as the message but echoes just what was typed;
    // with an argument, the argument is the message.
    const struct {
        std::string_view text;
        std::string_view message;
        std::string_view echo;
        std::string_view frame;
    } cases[] = {
        {"/interview", "Interview me about the plan in this conversation.", "\xE2\x80\xBA /interview", "[quarnel interview]\n"},
        {"/interview the cache", "the cache", "\xE2\x80\xBA /interview the cache", "[quarnel interview]\n"},
        {"/enhance", "Suggest what to improve", "\xE2\x80\xBA /enhance", "[quarnel enhance]\n"},
        {"/enhance the parser", "the parser", "\xE2\x80\xBA /enhance the parser", "[quarnel enhance]\n"},
    };
    for (const auto& row : cases) {
        const KeyOutcome out = run(row.text);
        ASSERT_EQ(out.variant, OUTCOME_START_TURN) << row.text;
        EXPECT_EQ(out.job->message, row.message);
        EXPECT_EQ(out.job->echo, row.echo);
        EXPECT_TRUE(out.job->preface.starts_with(row.frame)) << out.job->preface;
        EXPECT_NE(out.job->preface.find("the person did not type it"), std::string::npos);
    }
}

TEST_F(DeepInterview, ATemplateOfTheModesNameStandsInForTheInstruction)
{
    const std::filesystem::path file = project.path() / "interview.md";
    std::ofstream(file) << "  Ask me one thing at a time.  \n";
    // The template is registered by path and its text is read when the command runs, so rewriting
    // the file below changes the next turn without registering it again.
    state.slash->prompt_templates.push_back({"interview", file.string()});
    KeyOutcome out = run("/interview");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // The spaces and line feed around the template's text are trimmed before it is put between the
    // frame's first and last lines.
    EXPECT_EQ(out.job->preface, "[quarnel interview]\nAsk me one thing at a time.\n[The harness wrote this for the "
                                "person's /interview; the person did not type it. Their own words follow: the topic.]");
    std::ofstream(file) << " \n\n";
    out = run("/interview");
    EXPECT_NE(out.job->preface.find("The person asked you to interview them about the topic below"), std::string::npos)
        << "a blank file gives way";
    EXPECT_TRUE(out.job->preface.ends_with("- Ask and sum up in the person's language.\n[The harness wrote this for the "
                                           "person's /interview; the person did not type it. Their own words follow: the "
                                           "topic.]"))
        << out.job->preface;
    // Without an enhance template, /enhance takes the interview one under its own frame.
    std::ofstream(file) << "Audit gently.\n";
    out = run("/enhance");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(out.job->preface, "[quarnel enhance]\nAudit gently.\n[The harness wrote this for the person's /enhance; "
                                "the person did not type it. Their own words follow: the area to improve.]");
    // The whole list is replaced, so an enhance template exists again but its file does not.
    // Unlike a blank file, a missing one does not fall back to the built-in words.
    state.slash->prompt_templates = {{"enhance", (project.path() / "missing.md").string()}};
    EXPECT_EQ(run("/enhance").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("missing.md: "), std::string::npos) << "an unreadable template stops the command";
}

// The person's `deep` template stands for the built-in research prompt; the depth, web and file
// lines still follow it. A blank one gives way; one that cannot be read stops the command.
TEST_F(DeepInterview, ThePersonsDeepTemplateStandsInForTheBuiltInPrompt)
{
    const std::filesystem::path file = project.path() / "deep.md";
    std::ofstream(file) << "Study it my way.\n";
    state.slash->prompt_templates.push_back({"deep", file.string()});
    KeyOutcome out = run("/deep --standard slow build");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // The person's text replaces the opening prompt alone: a blank line follows it, then the depth
    // line as with the built-in prompt.
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel deep]\nStudy it my way.\n\n- Depth: Standard")) << out.job->preface;
    EXPECT_EQ(out.job->preface.find("Deep research on the problem below"), std::string::npos);
    EXPECT_NE(out.job->preface.find("\n- The file for this problem: `.quarnel/deep/slow-build.md`."), std::string::npos);

    // Spaces, a tab and line feeds count as blank, though the file is not empty in bytes.
    std::ofstream(file) << "  \n\t\n";
    out = run("/deep --standard slow build");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel deep]\nDeep research on the problem below")) << out.job->preface;

    state.slash->prompt_templates = {{"deep", (project.path() / "missing.md").string()}};
    EXPECT_EQ(run("/deep --standard slow build").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("missing.md: "), std::string::npos) << last_notice();
}

// The depth a research turn starts at is published for the subagents it launches, depth + 1.
TEST_F(DeepInterview, TheChosenDepthIsPublishedForTheSubagents)
{
    struct Case {
        std::string_view command;
        uint8_t published;
    };
    // Depths count from 0, so Quick publishes 0 + 1 = 1, Standard 1 + 1 = 2 and Max 3 + 1 = 4.
    for (const Case c : {Case{"/deep --quick a", 1}, Case{"/deep --standard a", 2}, Case{"/deep --max a", 4}}) {
        // Set to 0 before the command, a value none of the rows expects, so that a number left by
        // the row before cannot pass for this one's.
        agent::deep_depth_publish(0);
        ASSERT_EQ(run(c.command).variant, OUTCOME_START_TURN) << c.command;
        EXPECT_EQ(agent::deep_depth_published(), c.published) << c.command;
    }
    // The published depth lives outside the AppState and outlasts the test; it is put back for
    // those that follow.
    agent::deep_depth_publish(0);
}

} // namespace
} // namespace quarnel::keys
