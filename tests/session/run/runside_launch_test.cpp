// The interactive launch's decisions: restart hand-off, output limit, start-up notice, set-up
// guide, endpoint label and build identity; and the launch through the built program.
#include "session/run/interactive.h"
#include "session/launch_steps.h"

#include <gtest/gtest.h>

#include "agent/update/build_stamp.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::session;
using state::InjectedEnv;

TEST(LaunchHandoff, EmptyVariableIsUnsetAndTheSessionIdMustMatchResume)
{
    EXPECT_EQ(handoff_path_from_env(state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_HANDOFF", ""}})), std::nullopt);
    EXPECT_EQ(handoff_path_from_env(state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_HANDOFF", "/run/h.json"}})),
              std::filesystem::path("/run/h.json"));

    HandoffState handoff;
    handoff.session_id = "s-1";
    EXPECT_TRUE(handoff_accepted(handoff, std::string("s-1")));
    EXPECT_FALSE(handoff_accepted(handoff, std::string("s-2")));
    EXPECT_FALSE(handoff_accepted(handoff, std::nullopt));
    handoff.session_id.clear();
    EXPECT_TRUE(handoff_accepted(handoff, std::nullopt));
    EXPECT_FALSE(handoff_accepted(handoff, std::string("s-1")));
}

TEST(LaunchHandoff, PermissionModeKeepsBitThree)
{
    const struct {
        uint8_t before;
        state::PermissionMode mode;
        uint8_t after;
    } cases[] = {
        {0x00, state::PermissionMode::Ask, 0x04},
        {0x08 | 0x04, state::PermissionMode::Yolo, 0x08 | 0x06},
        {0x0F, state::PermissionMode::Auto, 0x08 | 0x05},
        {0xF1, state::PermissionMode::Ask, 0x04},
    };
    for (const auto& c : cases) {
        state::PermissionModeCell cell(c.before);
        cell.choose(c.mode);
        EXPECT_EQ(cell.load(), c.after) << int(c.before);
    }
}

TEST(LaunchHandoff, EffortFollowsTheHandoffOrTheSettings)
{
    using E = ai::EffortLevel;
    const SessionEffort start{E::Medium, std::string("medium"), true};
    auto with = [](HandoffState::Effort kind, std::string text = {}) {
        HandoffState handoff;
        handoff.effort = kind;
        handoff.effort_text = std::move(text);
        return handoff;
    };
    struct Case {
        const char* what;
        HandoffState handoff;
        std::optional<std::string> settings;
        SessionEffort expected;
    };
    const Case cases[] = {
        {"absent", with(HandoffState::Effort::Absent), "high", start},
        {"null", with(HandoffState::Effort::Null), "high", {E::Off, std::nullopt, true}},
        {"equal to the settings", with(HandoffState::Effort::Text, "xhigh"), "xhigh", {E::Xhigh, "xhigh", true}},
        {"own word", with(HandoffState::Effort::Text, "low"), "xhigh", {E::Low, "low", false}},
        {"invalid word", with(HandoffState::Effort::Text, "warp"), std::nullopt, {E::Medium, "warp", false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handoff_effort_apply(start, c.handoff, c.settings), c.expected) << c.what;
}

TEST(LaunchOutputLimit, ExactEntryOfTheModelBeforeTheLastAt)
{
    state::Settings settings;
    settings.model_output_limits = {{"gpt-6", 64000}, {"big", 5'000'000'000ULL}, {"edge", 4'294'967'295ULL}};
    const std::pair<std::string, uint32_t> cases[] = {
        {"gpt-6", 64000},          {"gpt-6@openai/work", 64000}, {"a@b@openai", 0}, {"GPT-6", 0},
        {"big@x", 4'294'967'295u}, {"edge", 4'294'967'295u},     {"none", 0},
    };
    for (const auto& [reference, limit] : cases)
        EXPECT_EQ(run_output_limit(settings, reference), limit) << reference;
}

TEST(LaunchNotice, SignInAndModelNotices)
{
    const std::string key_error = "there is no key: sign in with `quarnel login openai` or set OPENAI_API_KEY; "
                                  "sign in with `quarnel login openai/alias` for another";
    EXPECT_EQ(startup_notice_for(key_error, false, false, "openai"),
              (StartupNotice{"there is no key: sign in with /accounts or `quarnel login openai` or set OPENAI_API_KEY; "
                             "sign in with /accounts or `quarnel login openai/alias` for another · Enter here opens "
                             "the sign-in form",
                             "openai"}));
    EXPECT_EQ(startup_notice_for(no_model_error(), true, false, "custom"),
              (StartupNotice{"no model is set: give `--model NAME` or the QUARNEL_MODEL variable (with an "
                             "OpenAI-compatible provider every server has its own model names) · /setup picks one "
                             "from the account's list",
                             std::nullopt}));
    EXPECT_EQ(startup_notice_for("unknown model `x`", true, true, "openai"),
              (StartupNotice{"unknown model `x`", std::nullopt}));
}

TEST(LaunchSetupGuide, OpensOnAFirstRunOrWhenAsked)
{
    SetupGuideFacts first_run;
    first_run.check_failed = true;
    EXPECT_TRUE(setup_guide_opens(first_run));

    SetupGuideFacts asked;
    asked.setup_requested = true;
    asked.replay = true;
    EXPECT_TRUE(setup_guide_opens(asked));

    bool SetupGuideFacts::*const blockers[] = {&SetupGuideFacts::replay, &SetupGuideFacts::handoff_accepted,
                                               &SetupGuideFacts::continue_last, &SetupGuideFacts::resume,
                                               &SetupGuideFacts::has_credential, &SetupGuideFacts::saved_account,
                                               &SetupGuideFacts::keyed_environment};
    for (bool SetupGuideFacts::*blocker : blockers) {
        SetupGuideFacts facts = first_run;
        facts.*blocker = true;
        EXPECT_FALSE(setup_guide_opens(facts));
    }
    SetupGuideFacts passed = first_run;
    passed.check_failed = false;
    EXPECT_FALSE(setup_guide_opens(passed));
}

TEST(LaunchSetupGuide, SavedAccountsAndKeyVariablesInTableOrder)
{
    accounts::AuthStore store;
    EXPECT_EQ(auth_first_saved_account(store), std::nullopt);
    store.entries.push_back({"gemini-interactions", accounts::ApiKeyCredential{"k"}});
    EXPECT_EQ(auth_first_saved_account(store), std::nullopt);
    store.entries.push_back({"clef/acct", accounts::ApiKeyCredential{"k"}});
    EXPECT_EQ(auth_first_saved_account(store), "clef/acct");
    store.entries.push_back({"peer-relay", accounts::ApiKeyCredential{"k"}});
    EXPECT_EQ(auth_first_saved_account(store), "clef/acct");

    EXPECT_EQ(env_first_keyed_provider(state::InjectedEnv(state::InjectedEnv::Vars{{"OPENAI_API_KEY", "  "}})), std::nullopt);
    EXPECT_EQ(env_first_keyed_provider(state::InjectedEnv(state::InjectedEnv::Vars{{"OPENAI_API_KEY", " sk "}})), "openai");
}

TEST(LaunchEndpointLabel, UrlThenBaseVariableThenProvider)
{
    const state::InjectedEnv base(state::InjectedEnv::Vars{{"QUARNEL_BASE_URL", "http://127.0.0.1:8080/v1"}});
    const state::InjectedEnv empty(state::InjectedEnv::Vars{{"QUARNEL_BASE_URL", ""}});
    EXPECT_EQ(endpoint_label("agy-cli", std::string("https://api.example.com"), base), "agy-cli");
    EXPECT_EQ(endpoint_label("openai", std::string("https://api.example.com/v1"), base), "example");
    EXPECT_EQ(endpoint_label("openai", std::nullopt, base), "127.0.0.1");
    EXPECT_EQ(endpoint_label("openai", std::nullopt, empty), "openai");
}

TEST(LaunchBuildIdentity, BuildLineAndStampOfThisBuild)
{
    const std::string line = launch_build_line();
    EXPECT_EQ("quarnel " + line + "\n", agent::version_line(agent::own_build_stamp()));
    EXPECT_TRUE(line.ends_with(" UTC")) << line;
    const quarnel::test::ProgramOutput keys = quarnel::test::run_python(
        "import json,sys\nd=json.loads(sys.stdin.read())\nprint(','.join(d.keys()))\n", launch_build_stamp());
    EXPECT_EQ(keys.exit_code, 0) << keys.err;
    EXPECT_EQ(keys.out, "v,c,h,d,ch,t,f,abi\n");
}

TEST(LaunchProgram, WithoutATerminalStopsWithCodeTwoAndOneLine)
{
    quarnel::test::TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"setup"}, {"--inline"}}) {
        const quarnel::test::ProgramOutput run = quarnel::test::run_quarnel({.args = args,
                                                           .env = {{"XDG_DATA_HOME", dir.path().string()},
                                                                   {"QUARNEL_HANDOFF", ""}},
                                                           .unset = {"QUARNEL_LANG"},
                                                           .cwd = dir.path().string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quarnel: the interactive mode is unavailable (the standard input and output are not a terminal); use `quarnel -p \"prompt\"`\n");
    }
}

// The session's allowing answers cross a restart through the data directory: written under this
// process's id, restored once, never twice.
TEST(LaunchHandoff, AnswersCrossARestartOnce)
{
    quarnel::test::TempDir dir;
    const InjectedEnv env(InjectedEnv::Vars{{"XDG_DATA_HOME", dir.path().string()}});
    agent::PermitSession before;
    before.allowed_kinds = {"cargo test *"};
    ASSERT_TRUE(restart_answers_write(before, env));

    agent::PermitSession after;
    after.working_dir = dir.path();
    after.shared.reset(
        new agent::PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask)), {}, {}});
    restart_answers_restore(after, env);
    EXPECT_EQ(after.allowed_kinds, (std::vector<std::string>{"cargo test *"}));
    agent::PermitSession again;
    restart_answers_restore(again, env);
    EXPECT_TRUE(again.allowed_kinds.empty());

    // Without a data directory there is nowhere to hand them over.
    EXPECT_FALSE(restart_answers_write(before, InjectedEnv()));
}
