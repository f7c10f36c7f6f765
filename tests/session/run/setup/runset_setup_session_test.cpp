// A run's session as set-up builds it: failures, start-up notices, permission, prompt, tools and
// the places of the working directory.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "agent/agent_account.h"
#include "agent/agent_session.h"
#include "agent/request_prepare.h"
#include "session/run/setup/run_session.h"
#include "state/settings/shell_setting.h"
#include "tools/shell/discovery.h"
#include "tests/session/run/target/target_world.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

// What the first request's assembly does to the prompt: it consumes the reload the set-up queued
// (the tool table, which reads the turn's history, is left to the turn tests).
void session_first_assembly(RunSession& session)
{
    // `a` and `model` below are references into the session, so what the reload writes shows at
    // once in the session's own prompt and assembly state.
    agent::RequestAssemblyState& a = agent::agent_turn_scratch(session.agent).assembly;
    // The exchange takes the reload and leaves nullopt behind, so a session can go through this
    // helper once: a second call stops at the assertion below. That assertion returns from the
    // helper alone, and the calling test runs on after it.
    std::optional<agent::ProjectContextReload> reload = std::exchange(a.pending_context_reload, std::nullopt);
    ASSERT_TRUE(reload);
    agent::TurnModel& model = session.agent.model_record;
    agent::project_context_reload_apply(*reload,
                                        {model.system_prompt, model.prompt_sections, a.sources, a.skills, a.inserted,
                                         a.env_block, a.env_builder, a.follow_ups_on},
                                        agent::provider_instruction_key(session.agent.account_text, a.provider_key_fn),
                                        a.tools, 0, nullptr);
}

// A target world whose data and home directories also lie under the test's own directory. Files
// and variables go in first and `setup` comes last, since the session is built from what it finds
// at that moment.
struct SessionWorld : TargetWorld {
    SessionWorld()
    {
        // A test that wants a session without a data directory has to blank both variables, as the
        // "no data directory" row near the end does.
        vars["XDG_DATA_HOME"] = (dir / "data").string();
        vars["HOME"] = (dir / "home").string();
    }
    void settings(std::string_view text) const { put(config() / "settings.toml", text); }
    // The environment is made afresh for each call, so a test may change `vars` or a file between
    // two set-ups of one world and the second sees the change. The working directory handed over
    // is `dir / "work"`, which a test that puts files there creates itself.
    Result<RunSession> setup(const Invocation& invocation, const std::optional<HandedOverModel>& handed = std::nullopt) const
    {
        RunEnvironment environment = env();
        return setup_session_run(invocation, environment, dir / "work", handed);
    }
};

// Fields other than the kind keep their defaults, so each test sets just the options it is about.
Invocation session_invocation(InvocationKind kind)
{
    Invocation invocation;
    invocation.kind = kind;
    return invocation;
}

// Three definitions that differ in what they fill in: `general` has a description and tools,
// `explore` a prompt and a step limit as well as its tools, `advisor` little but a model. The
// tests rely on those differences, so a field added here can change their expected texts.
class SessionCatalog final : public AgentTypeCatalog {
public:
    // The directories passed in are ignored. The order of the three matters, because the failure
    // for an unknown type lists them in it.
    Result<std::vector<AgentType>> types(const std::vector<std::filesystem::path>&) override
    {
        AgentType general;
        general.name = "general";
        general.description = "Many parts";
        general.tools = {"read", "grep", "bash", "question"};
        AgentType explore;
        explore.name = "explore";
        // What is left out counts as much as what is named: tests expect an `explore` run to go
        // without `bash`, `question`, `task` and the index tools because this list does not have
        // them.
        explore.tools = {"read", "grep"};
        explore.prompt = "Look, do not touch.";
        explore.steps = 12;
        AgentType advisor;
        advisor.name = "advisor";
        // This reference is what a session's task runner must report as its advisor model.
        advisor.model = "claude-opus-5@anthropic/env";
        return std::vector<AgentType>{general, explore, advisor};
    }
    Result<std::string> task_tool_schema() override { return std::string(R"({"type":"object"})"); }
};

// Installs the catalog for one test and puts the missing one back.
struct SessionCatalogScope {
    // Has to be constructed before the set-up that needs the types. Its end installs null and not
    // whatever was there before, so two of these must not overlap: the inner one's end would leave
    // the outer one without a catalog.
    SessionCatalogScope() { agent_type_catalog_install(std::make_shared<SessionCatalog>()); }
    ~SessionCatalogScope() { agent_type_catalog_install(nullptr); }
};

// Looks in `offered_names`, the session's own list. The assembly state holds a second list,
// `offered_tools`, and the --agent test checks that both say the same.
bool session_offers(const RunSession& session, std::string_view name)
{
    for (const std::string& offered : session.offered_names)
        if (offered == name)
            return true;
    return false;
}

TEST(RunsetSetupNoticeJoin, OneNewlineBetweenTwoAndNothingForNone)
{
    EXPECT_EQ(notice_join(std::nullopt, std::nullopt), std::nullopt);
    // With one side absent the other comes back as it is, with no newline at either end.
    EXPECT_EQ(notice_join("a", std::nullopt), "a");
    EXPECT_EQ(notice_join(std::nullopt, "b"), "b");
    EXPECT_EQ(notice_join("a", "b"), "a\nb");
    // A result can be joined again, so further notices are added one after another: "a" and "b"
    // give "a\nb", and "c" then makes three lines.
    EXPECT_EQ(notice_join(notice_join("a", "b"), "c"), "a\nb\nc");
}

TEST(RunsetSetupPlaces, ProjectDirectoryStaysClearOfHomeAndConfiguration)
{
    using P = std::filesystem::path;
    // The configuration lies inside the home, so a directory can be ruled out by either:
    // `/home/ann/.config` is below the home and would pass that test, but it is above the
    // configuration.
    const std::optional<P> home = P("/home/ann");
    const std::optional<P> config = P("/home/ann/.config/quarnel");
    // `current` is kept as raw text because some rows test how it is read. A row without a project
    // has no parent either, while a project may stand without one.
    struct Case {
        const char* current;
        std::optional<P> project;
        std::optional<P> parent;
    };
    // The fifth row from the end shows the textual reading: `.` drops out, `src` and `..` cancel
    // and the last slash goes, which leaves `/home/ann/app`. Its parent is the home, hence no
    // parent. The last row needs whole components compared, since `/home/anna` begins with the
    // characters of `/home/ann`.
    const Case cases[] = {
        {"/home/ann/src/app", P("/home/ann/src/app"), P("/home/ann/src")},
        {"/home/ann/app", P("/home/ann/app"), std::nullopt},        // the parent is the home
        {"/home/ann", std::nullopt, std::nullopt},                  // the home itself
        {"/home", std::nullopt, std::nullopt},                      // above the home
        {"/", std::nullopt, std::nullopt},                          // one component
        {"/home/ann/.config", std::nullopt, std::nullopt},          // above the configuration
        {"/home/ann/./src/../app/", P("/home/ann/app"), std::nullopt}, // resolved by text
        {"\\srv\\work\\app", P("/srv/work/app"), P("/srv/work")},   // both separators
        {"/srv", P("/srv"), std::nullopt},                          // the parent is the root, above the home
        {"/home/anna/x", P("/home/anna/x"), P("/home/anna")},       // a name that only starts like the home
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_project_dir(c.current, home, config), c.project) << c.current;
        EXPECT_EQ(run_parent_dir(c.current, home, config), c.parent) << c.current;
    }
    // With neither home nor configuration known there is nothing to stay clear of, and both
    // answers are plain: the directory itself and the one above it.
    EXPECT_EQ(run_project_dir("/srv/app", std::nullopt, std::nullopt), P("/srv/app"));
    EXPECT_EQ(run_parent_dir("/srv/app", std::nullopt, std::nullopt), P("/srv"));
}

TEST(RunsetSetupSession, FailuresComeBackAsOneLine)
{
    SessionWorld world;
    // The capital letter is enough to make the value wrong, as the names are matched by case. The
    // option set below is valid, and the set-up still fails: a bad variable is reported even where
    // `--permission` is given too.
    world.vars["QUARNEL_PERMISSION"] = "Yolo";
    Invocation invocation = session_invocation(InvocationKind::Print);
    invocation.permission = state::PermissionMode::Ask;
    Result<RunSession> session = world.setup(invocation);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "QUARNEL_PERMISSION expects ask, auto or yolo, and what came was \"Yolo\"");

    // The variable has to go first, or the second set-up would stop at the same failure and the
    // agent type would not be looked at.
    world.vars.erase("QUARNEL_PERMISSION");
    const SessionCatalogScope catalog;
    invocation.agent = "Dream";
    session = world.setup(invocation);
    ASSERT_FALSE(session);
    // A type with a description is listed with a dash and that text, and one without it by its
    // bare name.
    EXPECT_EQ(session.error().message(),
              "no subagent type `Dream`; known types:\n- general — Many parts\n- explore\n- advisor");
}

TEST(RunsetSetupSession, PermissionModeAndCellByRunKind)
{
    // `pinned` says whether the cell must carry the explicit flag beside its mode.
    struct Case {
        const char* name;
        InvocationKind kind;
        const char* settings;
        std::optional<std::string> variable;
        state::PermissionMode expected;
        bool pinned;
    };
    // The same setting, `permission = yolo`, gives Auto for the print run and Yolo for the UI. The
    // last row has blanks around the value, so the variable is trimmed before it is matched.
    const Case cases[] = {
        {"-p ignores the settings", InvocationKind::Print, "permission = yolo\n", std::nullopt, state::PermissionMode::Auto,
         false},
        {"the UI takes them", InvocationKind::Interactive, "permission = yolo\n", std::nullopt,
         state::PermissionMode::Yolo, false},
        {"the UI asks by default", InvocationKind::Interactive, "", std::nullopt, state::PermissionMode::Ask, false},
        {"the variable pins", InvocationKind::Rpc, "", " yolo ", state::PermissionMode::Yolo, true},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        // A key gives the set-up an account to start on. The rows are about permission, so which
        // model it picks does not matter.
        world.vars["ANTHROPIC_API_KEY"] = "a";
        if (c.variable)
            world.vars["QUARNEL_PERMISSION"] = *c.variable;
        world.settings(c.settings);
        const Result<RunSession> session = world.setup(session_invocation(c.kind));
        // The streamed part is evaluated when the assertion fails and not otherwise, so `error()`
        // is not asked of a session that was built.
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        EXPECT_EQ(session->permission->effective(), c.expected) << c.name;
        // `effective()` gives the mode alone, while `load()` gives the stored value with its flag
        // bits, which is why the flag is tested on the latter.
        EXPECT_EQ((session->permission->load() & state::PERMISSION_MODE_EXPLICIT) != 0, c.pinned) << c.name;
        // This compares the cells and not the modes in them: the turn must hold the session's own
        // cell, or a mode changed later in one would not show in the other.
        EXPECT_EQ(session->turn_context.permission, session->permission) << c.name;
    }
}

// The run's custom address (`--url`, else QUARNEL_BASE_URL) is kept for its helper roles when the
// run's own account may go there.
TEST(RunsetSetupSession, TheHelperRolesFollowTheRunsCustomAddress)
{
    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::optional<std::string> variable;
        std::optional<std::string> expected;
    };
    // Where both addresses are given the option is kept and the variable dropped. The last row
    // makes sure that without either the field stays empty and is not filled with a default
    // address.
    const Case cases[] = {
        {"--url without a key", "http://127.0.0.1:9/v1", std::nullopt, "http://127.0.0.1:9/v1"},
        {"the variable without a key", std::nullopt, "http://127.0.0.1:8/v1", "http://127.0.0.1:8/v1"},
        {"--url wins over the variable", "http://a.test/v1", "http://b.test/v1", "http://a.test/v1"},
        {"no address", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        if (c.variable)
            world.vars["QUARNEL_BASE_URL"] = *c.variable;
        Invocation invocation = session_invocation(InvocationKind::Rpc);
        // The account is named outright and the test puts no key in the world. The set-up must
        // succeed all the same, in the row without an address too.
        invocation.model = "claude-opus-5@anthropic";
        invocation.url = c.url;
        const Result<RunSession> session = world.setup(invocation);
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        EXPECT_EQ(session->role_base_url, c.expected) << c.name;
    }
}

// The web tools' services come from the settings' `search` and `fetch_fallback` and the keys the
// person has; a service without a key is passed over.
TEST(RunsetSetupSession, WebServicesFollowTheSettingsAndTheKeys)
{
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> keys;
        std::vector<std::string> search;
        std::optional<std::string> fallback;
    };
    // In the first row `exa` has no key and falls out, which leaves `tavily`. In the second the
    // keys are given brave first, yet xai leads, so the order is the table's; `rucaptcha` has no
    // key and leaves no fallback. In the last the keys are there, and "off" still wins for both.
    const Case cases[] = {
        {"a listed engine without a key is passed over", "search = [\"tavily\", \"exa\"]\nfetch_fallback = \"firecrawl\"\n",
         {"TAVILY_API_KEY", "FIRECRAWL_API_KEY"}, {"tavily"}, "firecrawl/env"},
        {"automatic search in table order", "fetch_fallback = \"rucaptcha\"\n", {"BRAVE_API_KEY", "XAI_API_KEY"},
         {"xai/env", "brave/env"}, std::nullopt},
        {"both off", "search = \"off\"\nfetch_fallback = \"off\"\n", {"BRAVE_API_KEY", "FIRECRAWL_API_KEY"}, {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        world.vars["ANTHROPIC_API_KEY"] = "a";
        // Each value is made from its variable's name, so that the check on the fallback's key can
        // tell which variable it was read from.
        for (const std::string& key : c.keys)
            world.vars[key] = "k-" + key;
        world.settings(c.settings);
        const Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        std::vector<std::string> search;
        for (const WebBackend& backend : session->web_backends.search)
            search.push_back(backend.label);
        EXPECT_EQ(search, c.search) << c.name;
        const std::optional<WebBackend>& fallback = session->web_backends.fetch_fallback;
        // Turns the optional service into its optional label, so a missing fallback and a wrong
        // one fail in the same comparison.
        EXPECT_EQ(fallback ? std::optional(fallback->label) : std::nullopt, c.fallback) << c.name;
        if (fallback) {
            EXPECT_EQ(fallback->key, "k-FIRECRAWL_API_KEY") << c.name;
        }
    }
}

TEST(RunsetSetupSession, StartupNoticesSayWhyTheRunStartsWhereItDoes)
{
    // `auth` is a piece of the saved accounts' text, and an empty one means that nothing is
    // written. `provider` comes last with a default, so that rows without one can leave it out.
    struct Case {
        const char* name;
        state::InjectedEnv::Vars env;
        const char* settings;
        std::optional<HandedOverModel> handed;
        std::string auth;
        std::optional<std::string> expected;
        std::optional<std::string> provider = std::nullopt;
    };
    // The row with "@@" also hands over the label "work", and no notice about that account may
    // come of it: a reference that cannot be read drops the whole hand-over. In the last row both
    // causes hold at once, and the saved account's notice stands before the label's.
    const Case cases[] = {
        {"nothing to say", {{"ANTHROPIC_API_KEY", "a"}}, "", std::nullopt, "", std::nullopt},
        {"the default role was stepped over",
         {{"ANTHROPIC_API_KEY", "a"}},
         "default = \"grok-4.6@xai\"\n",
         std::nullopt,
         "",
         "the default role \"grok-4.6@xai\" from settings.toml was stepped over: account xai has no key — starting on "
         "claude-opus-5@anthropic/env; sign in with `quarnel login xai` or clear the role: /model, Ctrl+O"},
        {"a resumed session lost its key",
         {{"ANTHROPIC_API_KEY", "a"}},
         "",
         HandedOverModel{"grok-4.6@xai", std::nullopt, std::nullopt},
         "",
         "the session ran on grok-4.6@xai, but account xai has no key now — resuming on claude-opus-5@anthropic/env;"
         "          sign in with `quarnel login xai` or pick another: /model"},
        {"a handed-over reference that does not parse is absent",
         {{"ANTHROPIC_API_KEY", "a"}},
         "",
         HandedOverModel{"@@", std::nullopt, "work"},
         "",
         std::nullopt},
        {"the saved account pays",
         {{"ANTHROPIC_API_KEY", "a"}},
         "",
         std::nullopt,
         R"("anthropic":{"key":"k"})",
         "claude-opus-5@anthropic: the saved account pays; ANTHROPIC_API_KEY is set — anthropic/env takes it",
         "anthropic"},
        {"a resumed label becomes the main one",
         {{"ANTHROPIC_API_KEY", "a"}},
         "",
         HandedOverModel{"claude-opus-5@anthropic/env", ai::EffortLevel::Low, "work"},
         "",
         "account work has become the main one: the session goes on with it as claude-opus-5@anthropic/env"},
        {"both notices, one line each",
         {{"ANTHROPIC_API_KEY", "a"}},
         "",
         HandedOverModel{"claude-opus-5@anthropic", std::nullopt, "work"},
         R"("anthropic":{"key":"k"})",
         "claude-opus-5@anthropic: the saved account pays; ANTHROPIC_API_KEY is set — anthropic/env takes it\n"
         "account work has become the main one: the session goes on with it as claude-opus-5@anthropic"},
    };
    for (const Case& c : cases) {
        // A new world for each row keeps the settings and saved accounts of one row out of the
        // next.
        SessionWorld world;
        for (const auto& [name, value] : c.env)
            world.vars[name] = value;
        world.settings(c.settings);
        if (!c.auth.empty())
            world.auth(c.auth);
        Invocation invocation = session_invocation(InvocationKind::Print);
        invocation.provider = c.provider;
        const Result<RunSession> session = world.setup(invocation, c.handed);
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        // The optionals are compared whole: a session with nothing to say must hold no notice, and
        // an empty text would fail.
        EXPECT_EQ(session->notice, c.expected) << c.name;
    }
}

TEST(RunsetSetupSession, MalformedMcpFileAddsItsNoticeOnAFurtherLine)
{
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    // No xai key is set, so this role is stepped over and gives the first notice, which the MCP
    // file's must follow.
    world.settings("default = \"grok-4.6@xai\"\n");
    // A server block with neither a name nor a command or URL. It costs the session its MCP
    // servers but does not fail the set-up.
    world.put(world.config() / "mcp.toml", "[[server]]\n");
    const Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_TRUE(session->notice);
    const std::string& notice = *session->notice;
    // The text is cut at the first newline and the rest compared whole, so a further line after
    // the MCP notice would fail the test too. The name between the backquotes is empty because the
    // block gives none.
    const size_t newline = notice.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(notice.starts_with("the default role \"grok-4.6@xai\""));
    EXPECT_EQ(notice.substr(newline + 1),
              (world.config() / "mcp.toml").string() +
                  ": server ``: a `name` and exactly one of `command` or `url` are needed — no MCP servers this session");
    EXPECT_FALSE(session->mcp_hub);
}

TEST(RunsetSetupSession, PromptIsBuiltAtSetUp)
{
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    const Result<RunSession> now = world.setup(session_invocation(InvocationKind::Interactive));
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_TRUE(now->agent.model_record.system_prompt.starts_with(SYSTEM_PROMPT_BASE));
    EXPECT_NE(now->agent.model_record.system_prompt.find("\n\n# Tools\nread: "), std::string::npos);
    EXPECT_NE(now->agent.model_record.system_prompt.find("question: recap first."), std::string::npos);
    // The fixed part is 1625 + 10 = 1635, and the guidance is added by its own size, so the check
    // holds however long this session's guidance is.
    EXPECT_EQ(now->expected_prompt_length, 1625 + 10 + now->guidance_text.size());
    EXPECT_EQ(now->code_index_guidance, std::string(CODE_INDEX_GUIDANCE));

    const Result<RunSession> oneshot = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(oneshot) << oneshot.error().message();
    // The search is for the bare `question:`, shorter than the text looked for above, so that no
    // line about the tool can slip through in other words.
    EXPECT_EQ(oneshot->agent.model_record.system_prompt.find("question:"), std::string::npos);
    EXPECT_FALSE(session_offers(*oneshot, "question"));
    EXPECT_FALSE(oneshot->config.terminal_session);
    // The limit of a print run without an agent type; a type with its own `steps` replaces it, as
    // `explore` does with 12.
    EXPECT_EQ(oneshot->config.step_limit, 200);
}

// The set-up queues the reload of the working directory's instruction files: the first assembly
// puts them after the tools and MCP part, before an --agent run's own part, and appends the
// environment block once; the start notice names them before any request.
TEST(RunsetSetupSession, TheFirstAssemblyInsertsTheInstructionFiles)
{
    const SessionCatalogScope catalog;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    // `ofstream` does not create directories, so without this the file below would not be written
    // and there would be nothing to insert.
    std::filesystem::create_directories(world.dir / "work");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the set-up looks for it.
    std::ofstream(world.dir / "work" / "AGENTS.md") << "Always answer in French.\n";
    // The inserted part is a heading with the file's full path, an empty line and the text without
    // its final newline.
    const std::string header = "# " + (world.dir / "work" / "AGENTS.md").string() + "\n\nAlways answer in French.";

    Invocation invocation = session_invocation(InvocationKind::Rpc);
    // A type with a prompt of its own is needed here, as the test checks which of the two parts
    // comes first.
    invocation.agent = "explore";
    Result<RunSession> session = world.setup(invocation);
    ASSERT_TRUE(session) << session.error().message();
    // A reference and not a copy: the checks after the first assembly read the changed prompt
    // through it.
    const std::string& prompt = session->agent.model_record.system_prompt;
    EXPECT_EQ(prompt.find("<env>"), std::string::npos) << "the reload appends the block, not the set-up";
    EXPECT_EQ(agent::agent_first_prompt_description(session->agent, world.dir / "work"),
              "system prompt: built-in + AGENTS.md");
    session_first_assembly(*session);
    const size_t block = prompt.find(header);
    ASSERT_NE(block, std::string::npos) << prompt;
    EXPECT_LT(block, prompt.find("Look, do not touch."));
    // Both searches landing on one place means that the block is not there twice. They would also
    // agree if it were missing, which the check for its closing tag rules out.
    EXPECT_EQ(prompt.find("<env>"), prompt.rfind("<env>"));
    EXPECT_TRUE(prompt.ends_with("\n</env>"));
    // Nothing changed since the start notice: no second notice is queued.
    EXPECT_TRUE(agent::agent_turn_scratch(session->agent).assembly.sources.notices.empty());
}

// The set-up publishes the shell setting for the whole process, so a test that sets one has to
// clear it for those after it. As a destructor this also runs when a failed ASSERT leaves the test
// early.
struct SessionShellSettingReset {
    ~SessionShellSettingReset() { state::shell_setting_publish(std::nullopt); }
};

TEST(RunsetSetupSession, ShellSettingChoosesTheShellTheEnvBlockNames)
{
    const SessionShellSettingReset reset;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    world.settings("shell = /bin/sh\n");
    Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(session) << session.error().message();
    session_first_assembly(*session);
    // Called without arguments, so the answer can come from `/bin/sh` in the settings just through
    // what the set-up published.
    const Result<tools::Shell> shell = tools::choose_shell();
    ASSERT_TRUE(shell) << shell.error().message();
    EXPECT_EQ(shell->path, "/bin/sh");
    const std::string& prompt = session->agent.model_record.system_prompt;
    const size_t env = prompt.find("\n\n<env>\nWorking directory: " + (world.dir / "work").string() + "\n");
    ASSERT_NE(env, std::string::npos) << prompt;
    // The search starts at the block found above, so the same words earlier in the prompt would
    // not satisfy it.
    EXPECT_NE(prompt.find("\nPlatform: linux (commands run in /bin/sh)\nToday's date: ", env), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n</env>"));
    // The same block is what the journal records.
    EXPECT_EQ(agent::agent_turn_scratch(session->agent).assembly.env_block, prompt.substr(env + 2));
    // A rebuilt prompt makes its block afresh with the same shell, for the directory it is rebuilt in.
    const auto& builder = agent::agent_turn_scratch(session->agent).assembly.env_builder;
    ASSERT_TRUE(builder);
    // Directory and time are arguments of the builder: time 0 gives 1970-01-01 and `/` is no
    // repository, so the whole block can be compared. The shell is not passed and must come from
    // what the builder keeps.
    EXPECT_EQ(builder("/", 0), "<env>\nWorking directory: /\nGit repository: no\nPlatform: linux (commands run in "
                               "/bin/sh)\nToday's date: 1970-01-01\n</env>");
}

// The bash tool's description names the shell the setting chose.
TEST(RunsetSetupSession, TheBashToolDescribesTheChosenShell)
{
    const SessionShellSettingReset reset;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    // The file holds a `sh` script and still has to count as Pwsh, so it is the name `pwsh` that
    // tells the kind and not the content.
    const std::filesystem::path pwsh = world.dir / "pwsh";
    std::ofstream(pwsh) << "#!/bin/sh\n";
    // A file written through a stream is not executable by itself, and a shell has to be.
    std::filesystem::permissions(pwsh, std::filesystem::perms::owner_all);
    world.settings("shell = " + pwsh.string() + "\n");
    Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(session) << session.error().message();
    const auto& offered = agent::agent_turn_scratch(session->agent).assembly.tools.offered_tools;
    const auto bash = std::find_if(offered.begin(), offered.end(), [](const auto& row) { return row.name == "bash"; });
    ASSERT_NE(bash, offered.end());
    EXPECT_EQ(bash->description, tools::bash_tool_description_for(tools::ShellKind::Pwsh));
    // Makes the check above mean something: if the two kinds shared one description, it would pass
    // for the wrong shell as well.
    EXPECT_NE(bash->description, tools::bash_tool_description_for(tools::ShellKind::Posix));
}

TEST(RunsetSetupSession, AgentRunTakesItsTypesToolsPromptAndSteps)
{
    const SessionCatalogScope catalog;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    // Being set is enough, even to an empty value, to bring in the ssh tools. Together with
    // `questions` below it widens what the run could offer, so the short list expected further
    // down shows that the type cuts it.
    world.vars["QUARNEL_TASK_SSH"] = "";
    Invocation invocation = session_invocation(InvocationKind::Rpc);
    invocation.agent = "explore";
    invocation.questions = true;
    Result<RunSession> session = world.setup(invocation);
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_TRUE(session->own_type);
    session_first_assembly(*session);
    const std::string& prompt = session->agent.model_record.system_prompt;
    // One string checks the order and the spacing together: the type's prompt, the outcome
    // instruction, then the environment block, with one empty line between each two.
    EXPECT_NE(prompt.find("\n\nLook, do not touch.\n\n" + std::string(OUTCOME_INSTRUCTION) + "\n\n<env>\n"),
              std::string::npos);
    EXPECT_FALSE(session_offers(*session, "bash"));
    EXPECT_FALSE(session_offers(*session, "question")); // the type does not name it
    EXPECT_EQ(prompt.find("question: recap first."), std::string::npos);
    EXPECT_EQ(session->config.step_limit, 12);
    // The type's list is the whole of what the agent is offered: the task tool, which the set-up
    // builds for the other definitions, goes too, as it is not named.
    std::vector<std::string> offered;
    for (const ai::OfferedToolRow& row : agent::agent_turn_scratch(session->agent).assembly.tools.offered_tools)
        offered.push_back(row.name);
    EXPECT_EQ(offered, (std::vector<std::string>{"read", "grep"}));
    EXPECT_FALSE(session_offers(*session, "task"));
    EXPECT_EQ(session->offered_names, (std::vector<std::string>{"read", "grep"}));
    // The advisor and the task runner are there although this agent is not offered the `task`
    // tool: the type's list trims what is offered, not what the session holds.
    EXPECT_TRUE(session->advisor_reachable);
    ASSERT_TRUE(session->task_runner);
    EXPECT_EQ(session->task_runner->advisor_model, "claude-opus-5@anthropic/env");
}

// The tool table always asks the session's services, books or not; the code index's tools and
// their guidance line wait for the first request, at the end of the tools section, and an agent
// type whose list leaves `symbol` out goes without them.
TEST(RunsetSetupSession, TheIndexToolsWaitForTheFirstRequestUnlessTheTypeLeavesThemOut)
{
    const SessionCatalogScope catalog;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(session) << session.error().message();
    ASSERT_TRUE(session->services.code_index) << "a data directory gives the session its code index";
    // A reference into the session's scratch state, so `session` has to stay alive and in place
    // while it is read.
    const agent::AgentToolState& tools = agent::agent_turn_scratch(session->agent).assembly.tools;
    ASSERT_TRUE(tools.services) << "no books, and still the table's services";
    EXPECT_TRUE(tools.services->has_code_index());
    EXPECT_EQ(tools.services->code_index_ready(), false) << "nothing is built in this project";
    EXPECT_TRUE(tools.index_tools_allowed);
    ASSERT_TRUE(tools.pending_index_note);
    EXPECT_EQ(tools.pending_index_note->text, CODE_INDEX_GUIDANCE);
    const std::string& prompt = session->agent.model_record.system_prompt;
    const size_t guidance = prompt.find(session->guidance_text);
    ASSERT_NE(guidance, std::string::npos);
    // The position is a byte offset in the prompt as the set-up left it, just past the guidance:
    // guidance found at 100 and 40 bytes long would give 140. Text put in before that point would
    // make the offset stale.
    EXPECT_EQ(tools.pending_index_note->position, guidance + session->guidance_text.size());

    Invocation typed = session_invocation(InvocationKind::Print);
    typed.agent = "explore";
    Result<RunSession> explore = world.setup(typed);
    ASSERT_TRUE(explore) << explore.error().message();
    EXPECT_FALSE(agent::agent_turn_scratch(explore->agent).assembly.tools.index_tools_allowed);

    // The terminal UI builds the index itself: its first request has the tools, unless the index
    // is switched off.
    Result<RunSession> ui = world.setup(session_invocation(InvocationKind::Interactive));
    ASSERT_TRUE(ui) << ui.error().message();
    // The print run above got false in this same project, so the difference comes from the kind of
    // run and not from an index on disk.
    EXPECT_EQ(agent::agent_turn_scratch(ui->agent).assembly.tools.services->code_index_ready(), true);
    // Written between two set-ups, so the next session reads it: the kind of run is the same as
    // above and the setting alone turns the answer to false.
    world.settings("index = \"off\"\n");
    Result<RunSession> off = world.setup(session_invocation(InvocationKind::Interactive));
    ASSERT_TRUE(off) << off.error().message();
    EXPECT_EQ(agent::agent_turn_scratch(off->agent).assembly.tools.services->code_index_ready(), false);
}

TEST(RunsetSetupSession, DeepTaskChildHasNoTaskTool)
{
    // With the catalog in place there are types to start, so the missing task tool must come from
    // the depth and not from a lack of definitions.
    const SessionCatalogScope catalog;
    SessionWorld world;
    world.vars["ANTHROPIC_API_KEY"] = "a";
    world.vars["QUARNEL_TASK_DEPTH"] = "3";
    const Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_FALSE(session->task_runner);
    EXPECT_FALSE(session_offers(*session, "task"));
    EXPECT_TRUE(session->extra_tools.empty());
    // The depth variable alone marks the run as a subagent; nothing in the invocation says so.
    EXPECT_TRUE(session->turn_context.subagent);
    EXPECT_FALSE(session->council.config);
}

TEST(RunsetSetupSession, EffortComesFromTheOptionTheResumeOrTheSavedEntry)
{
    // A row without `level` leaves the level unchecked, for a saved text that is not one of the
    // known levels. `saved` tells whether the text came from the settings.
    struct Case {
        const char* name;
        EffortChoice choice;
        std::optional<HandedOverModel> handed;
        const char* settings;
        std::optional<ai::EffortLevel> level;
        std::string text;
        bool saved;
    };
    // `same` names the target that the Anthropic key leads to anyway. `other` needs an xai key
    // that the test does not set, so the session starts elsewhere than it was handed over.
    const HandedOverModel same{"claude-opus-5@anthropic/env", ai::EffortLevel::Low, std::nullopt};
    const HandedOverModel other{"grok-4.6@xai", ai::EffortLevel::Low, std::nullopt};
    // In the second row the handed-over Low belongs to another model and is dropped, so the saved
    // "high" applies. In the third both a resumed and a saved level are at hand, and the option
    // still gives Off with an empty text. In the last "turbo" is kept as text although no level
    // matches it.
    const Case cases[] = {
        {"resume on the same target", {}, same, "", ai::EffortLevel::Low, "low", false},
        {"resume elsewhere does not carry its level", {}, other, "[efforts]\nclaude-opus-5 = \"high\"\n",
         ai::EffortLevel::High, "high", true},
        {"--effort default clears whatever is saved", {EffortChoice::Kind::Default, {}}, same,
         "[efforts]\nclaude-opus-5 = \"high\"\n", ai::EffortLevel::Off, "", false},
        {"saved entry of the provider's own", {}, std::nullopt, "[efforts]\nclaude-opus-5 = \"turbo\"\n",
         std::nullopt, "turbo", true},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        world.vars["ANTHROPIC_API_KEY"] = "a";
        world.settings(c.settings);
        Invocation invocation = session_invocation(InvocationKind::Print);
        invocation.effort = c.choice;
        const Result<RunSession> session = world.setup(invocation, c.handed);
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        if (c.level) {
            EXPECT_EQ(session->agent.model_record.effort, c.level) << c.name;
        }
        // Holds in the "turbo" row too: the run's configuration and the agent's model record must
        // carry the same effort, whatever it is.
        EXPECT_EQ(session->config.effort, session->agent.model_record.effort) << c.name;
        EXPECT_EQ(session->agent.effort_text, c.text) << c.name;
        EXPECT_EQ(session->agent.effort_from_settings, c.saved) << c.name;
    }
}

TEST(RunsetSetupSession, PlainAgyRunOnlyWithoutAnyPermissionChoice)
{
    struct Case {
        const char* name;
        bool json;
        std::optional<state::PermissionMode> option;
        const char* settings;
        bool expected;
    };
    // What counts is that a choice was made, not which. Auto is what a print run has anyway, and
    // giving it by option still ends the plain run. The settings' mode is not used for print runs,
    // yet its presence there has the same effect.
    const Case cases[] = {
        {"plain -p", false, std::nullopt, "", true},
        {"--json", true, std::nullopt, "", false},
        {"--permission", false, state::PermissionMode::Auto, "", false},
        {"settings permission", false, std::nullopt, "permission = ask\n", false},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        world.settings(c.settings);
        Invocation invocation = session_invocation(InvocationKind::Print);
        invocation.provider = "agy-cli";
        invocation.json = c.json;
        invocation.permission = c.option;
        const Result<RunSession> session = world.setup(invocation);
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        EXPECT_EQ(session->turn_context.agy_plain_run, c.expected) << c.name;
    }
}

TEST(RunsetSetupSession, FurtherRowsFollowMemoryTheDataDirectoryAndTheSshVariable)
{
    struct Case {
        const char* name;
        state::InjectedEnv::Vars env;
        const char* settings;
        std::vector<std::string> expected_tail; // the rows after the base ones
    };
    // An empty value has two meanings here: QUARNEL_TASK_SSH counts as soon as it is set, while
    // empty XDG_DATA_HOME and HOME count as no directory. Without one `session_search` goes but
    // the memory tools stay; with memory off it is the other way round. The job tools are in all
    // three rows.
    const Case cases[] = {
        {"all of them", {{"QUARNEL_TASK_SSH", ""}}, "",
         {"session_search", "memory_search", "memory_write", "job_start", "job_output", "job_stop", "ssh_run",
          "ssh_put", "ssh_get", "ssh_close"}},
        {"memory off", {}, "memory = off\n", {"session_search", "job_start", "job_output", "job_stop"}},
        {"no data directory", {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, "",
         {"memory_search", "memory_write", "job_start", "job_output", "job_stop"}},
    };
    for (const Case& c : cases) {
        SessionWorld world;
        world.vars["ANTHROPIC_API_KEY"] = "a";
        // Comes after the world's constructor, so a row can override the data and home directories
        // set there.
        for (const auto& [name, value] : c.env)
            world.vars[name] = value;
        world.settings(c.settings);
        Result<RunSession> session = world.setup(session_invocation(InvocationKind::Print));
        ASSERT_TRUE(session) << c.name << ": " << session.error().message();
        const std::vector<ai::OfferedToolRow>& offered =
            agent::agent_turn_scratch(session->agent).assembly.tools.offered_tools;
        std::vector<std::string> tail;
        // The first seven rows are the base tools and are skipped; a change in their number has to
        // be made here as well. With fewer than seven the loop does not run, and the empty tail
        // then fails against each row's list.
        for (size_t i = 7; i < offered.size(); ++i)
            tail.push_back(offered[i].name);
        EXPECT_EQ(tail, c.expected_tail) << c.name;
        const bool memory_guidance = session->guidance_text.find("memory_search/memory_write") != std::string::npos;
        // The guidance may speak of the memory tools exactly when the session has its memory
        // service, so the model is not told of tools it lacks.
        EXPECT_EQ(memory_guidance, session->services.memory != nullptr) << c.name;
    }
}

} // namespace
