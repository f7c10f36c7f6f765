// Agent types, the task runner, and the services a session gets at set-up.
#include <gtest/gtest.h>

#include "mcp/hub/hub.h"
#include "session/run/setup/agent_types.h"
#include "session/run/setup/session_services.h"
#include "tools/index/service.h"
#include "session/run/setup/system_prompt.h"
#include "state/fs/atomic_write.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

// Tools and model default to empty, which for the advisor type means that it has no model of its
// own.
AgentType services_type(std::string name, std::string description, std::vector<std::string> tools = {},
                        std::string model = {})
{
    AgentType type;
    type.name = std::move(name);
    type.description = std::move(description);
    type.tools = std::move(tools);
    type.model = std::move(model);
    return type;
}

// A catalogue held in memory. It ignores the directories it is given and hands out the dream type
// through its own method, so that type need not be in the list.
class ServicesCatalog final : public AgentTypeCatalog {
public:
    std::vector<AgentType> list;
    Result<std::vector<AgentType>> types(const std::vector<std::filesystem::path>&) override { return list; }
    Result<AgentType> dream_type() override { return services_type("dream", "memory pass"); }
};

TEST(RunsetSetupAgentTypes, DreamIsBuiltInAndOtherNamesMatchExactly)
{
    ServicesCatalog catalog;
    // Dream is left out of the list, so finding it proves that it comes from dream_type. It is
    // also missing from the known types in the error text below.
    catalog.list = {services_type("general", "Many parts"), services_type("explore", "")};
    const Result<AgentType> dream = run_agent_type_find("dream", catalog, {});
    ASSERT_TRUE(dream);
    EXPECT_EQ(dream->description, "memory pass");
    ASSERT_TRUE(run_agent_type_find("explore", catalog, {}));

    // "Dream" differs from the built-in name only in case and must fail like any unknown one. The
    // message lists the types in catalogue order and leaves out the dash where a description is
    // empty.
    for (const char* name : {"Dream", "General", "nope"}) {
        const Result<AgentType> missing = run_agent_type_find(name, catalog, {});
        ASSERT_FALSE(missing) << name;
        EXPECT_EQ(missing.error().message(),
                  "no subagent type `" + std::string(name) + "`; known types:\n- general — Many parts\n- explore");
    }
}

TEST(RunsetSetupAgentTypes, WithoutTheSubagentSubsystemNoTypeIsFound)
{
    // The base catalogue, with nothing overridden. Its failure must be passed on as NotAvailable,
    // so a caller can tell it from a mistyped name, and the built-in dream type fails with it.
    AgentTypeCatalog missing;
    const Result<AgentType> type = run_agent_type_find("general", missing, {});
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().kind(), ErrorKind::NotAvailable);
    EXPECT_FALSE(run_agent_type_find("dream", missing, {}));
}

TEST(RunsetSetupAgentTypes, AdvisorTakesTheSettingsModelOrDisappears)
{
    struct Case {
        const char* name;
        std::string type_model;
        std::optional<std::string> setting;
        std::optional<std::string> expected_model; // none: removed
    };
    // The type's own model wins, so "m1" stays although the settings say "m2". Settings of blanks
    // are trimmed to nothing and count as absent, and an advisor left without a model is removed
    // instead of being kept with an empty one.
    const Case cases[] = {
        {"own model kept", "m1", "m2", "m1"},
        {"settings model trimmed", "", "  m2 ", "m2"},
        {"blank settings remove it", "", "   ", std::nullopt},
        {"no settings remove it", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        state::Settings settings;
        settings.advisor = c.setting;
        // The advisor sits between two other types, so the checks also show that removing it keeps
        // the order of the rest.
        const std::vector<AgentType> types = subagent_types_adjust(
            {services_type("general", "g"), services_type("advisor", "a", {}, c.type_model), services_type("x", "")},
            settings);
        std::vector<std::string> names;
        for (const AgentType& type : types)
            names.push_back(type.name);
        if (c.expected_model) {
            EXPECT_EQ(names, (std::vector<std::string>{"general", "advisor", "x"})) << c.name;
            EXPECT_EQ(types[1].model, *c.expected_model) << c.name;
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"general", "x"})) << c.name;
            // The task tool's description is built from the adjusted list. If it were built from
            // the list before adjusting, the model would be told of a type it cannot run.
            EXPECT_EQ(task_tool_description(types).find("advisor"), std::string::npos) << c.name;
        }
    }
}

TEST(RunsetSetupAgentTypes, TaskDescriptionListsTypesAndClosesWithTheCouncil)
{
    const std::string text = task_tool_description({services_type("general", "Many parts"), services_type("bare", "")});
    EXPECT_TRUE(text.starts_with("Run a subagent with no conversation context; returns one answer."));
    EXPECT_TRUE(text.ends_with("Types:\n- general — Many parts\n- bare\n- council — A council of several models on a "
                               "question; expensive; once per task at most."));
    // The council line is added by the description itself and is not one of the types, so it is
    // there even for an empty list.
    EXPECT_TRUE(task_tool_description({}).ends_with("Types:\n- council — A council of several models on a question; "
                                                    "expensive; once per task at most."));
}

TEST(RunsetSetupAgentTypes, LanesAndMinutesAreClamped)
{
    struct Case {
        std::optional<uint32_t> lanes;
        std::optional<uint32_t> minutes;
        uint32_t expected_lanes;
        uint32_t expected_seconds;
    };
    // Lanes are kept within 1 to 8 with a default of 4, and minutes within 1 to 120 with a default
    // of 60. For example 500 minutes become 120, or 7200 seconds, and 0 minutes become 1, or 60
    // seconds. Zero does not mean unlimited here.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 4, 3600}, {0, 0, 1, 60}, {20, 500, 8, 7200}, {3, 30, 3, 1800},
    };
    for (const Case& c : cases) {
        state::Settings settings;
        settings.task_lanes = c.lanes;
        settings.task_minutes = c.minutes;
        const std::shared_ptr<TaskLanes> lanes = task_lanes_new(settings);
        EXPECT_EQ(lanes->lanes, c.expected_lanes);
        EXPECT_EQ(lanes->seconds, c.expected_seconds);
    }
}

TEST(RunsetSetupAgentTypes, RunnerNeedsShallowDepthTypesAndTheProgramPath)
{
    state::Settings settings;
    settings.advisor_fallback = " m-fallback ";
    settings.advisor_effort = ai::EffortLevel::Xhigh;
    // The tool lists decide which types are read-only: explore has read and grep and qualifies,
    // while general has bash and does not.
    const std::vector<AgentType> types = {services_type("explore", "e", {"read", "grep"}),
                                          services_type("general", "g", {"read", "bash"})};
    TaskRunnerInputs inputs;
    inputs.program = "/usr/bin/quarnel";
    inputs.model = "run-model";
    inputs.replay = "scenario.txt";

    SubagentSetup setup = subagent_setup(types, settings, inputs);
    ASSERT_TRUE(setup.runner);
    EXPECT_EQ(setup.runner->read_only_types, (std::vector<std::string>{"explore"}));
    // The advisor falls back to the run's own model.
    EXPECT_EQ(setup.runner->advisor_model, "run-model"); // no advisor type
    EXPECT_EQ(setup.runner->advisor_fallback, "m-fallback");
    EXPECT_EQ(setup.runner->replay, "scenario.txt");
    EXPECT_EQ(setup.runner->idle_timeout_s, 300u);
    ASSERT_TRUE(setup.council.config);
    EXPECT_EQ(setup.council.advisor_effort, "xhigh");

    // A fallback equal to the advisor's model would only try the same model again. It is compared
    // with the model settled on, here the run's, not with a setting.
    settings.advisor_fallback = "run-model"; // the same as the advisor: dropped
    EXPECT_FALSE(subagent_setup(types, settings, inputs).runner->advisor_fallback);

    // Depth 3 takes away the runner and the council together, but the type pairs are still filled
    // in, so a caller must test the runner and not the pairs. Depth 2 is the deepest that still
    // gets one.
    inputs.task_depth = 3;
    setup = subagent_setup(types, settings, inputs);
    EXPECT_FALSE(setup.runner);
    EXPECT_FALSE(setup.council.config);
    EXPECT_EQ(setup.type_pairs.size(), 2u);
    inputs.task_depth = 2;
    EXPECT_TRUE(subagent_setup(types, settings, inputs).runner);
    // Depth is back at 2 here, so the empty type list alone explains the missing runner. The last
    // check works the same way for the program path.
    EXPECT_FALSE(subagent_setup({}, settings, inputs).runner);
    inputs.program.reset();
    EXPECT_FALSE(subagent_setup(types, settings, inputs).runner);
}

TEST(RunsetSetupAgentTypes, TaskDepthReadsANumberAndTakesGarbageAsDeep)
{
    struct Case {
        std::optional<std::string> value;
        uint32_t expected;
    };
    // Blanks around the number are trimmed and the whole text has to be a number, so "2x" is not
    // read as 2. Unreadable text must not become 0, because that is the depth of a top-level run,
    // which may start subagents.
    const Case cases[] = {{std::nullopt, 0}, {"", 0}, {"0", 0}, {" 2 ", 2}, {"3", 3}, {"x", UNREADABLE_TASK_DEPTH},
                          {"-1", UNREADABLE_TASK_DEPTH}, {"2x", UNREADABLE_TASK_DEPTH}};
    for (const Case& c : cases) {
        state::InjectedEnv::Vars vars;
        if (c.value)
            vars["QUARNEL_TASK_DEPTH"] = *c.value;
        EXPECT_EQ(task_depth_from_env(state::InjectedEnv(vars)), c.expected) << c.value.value_or("<unset>");
    }
}

// Puts the language back when the test leaves its scope. A failed ASSERT returns early, and
// without this the Russian setting would leak into later tests.
struct ServicesLanguageReset {
    ~ServicesLanguageReset() { state::set_ui_language(state::UiLanguage::English); }
};

TEST(RunsetSetupMcp, HubOnlyForServersAndOneNoticeForAMalformedFile)
{
    quarnel::test::TempDir dir;
    // An ASSERT inside a lambda returns from the lambda only, so after a failed write the test
    // goes on and the later checks fail as well.
    const auto write = [&](std::string_view text) { ASSERT_TRUE(state::write_file_atomic(dir / "mcp.toml", text)); };

    // Without a configuration directory there is no place to look for mcp.toml, so no hub is made.
    EXPECT_FALSE(mcp_hub_setup(std::nullopt, dir.path()).hub);
    McpSetup none = mcp_hub_setup(dir.path(), dir.path()); // no file
    EXPECT_FALSE(none.hub);
    EXPECT_FALSE(none.notice);

    // A file with no servers in it counts like no file: no hub, and no notice to bother the user
    // with.
    write("# only a comment\n");
    none = mcp_hub_setup(dir.path(), dir.path());
    EXPECT_FALSE(none.hub);
    EXPECT_FALSE(none.notice);

    write("[[server]]\nbroken\n");
    const McpSetup bad = mcp_hub_setup(dir.path(), dir.path());
    EXPECT_FALSE(bad.hub);
    // The notice carries the file, the line and the consequence. One bad line drops every server
    // in the file, not just the one it belongs to.
    EXPECT_EQ(bad.notice, (dir / "mcp.toml").string() + ": line 2: expected `key = value` — no MCP servers this session");

    write("[[server]]\nname = files\nsummary = local files\ncommand = mcp-files\n"
          "[[server]]\nname = web\nurl = https://example.com/mcp\n");
    // Declared before the language is changed, so it is in place for whatever fails after that.
    const ServicesLanguageReset reset;
    state::set_ui_language(state::UiLanguage::Russian);
    const McpSetup good = mcp_hub_setup(dir.path(), dir.path());
    // Switched back before the status is read. If the texts were looked up when asked for, the
    // lines below would come out in English.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(good.hub);
    EXPECT_FALSE(good.notice);
    EXPECT_EQ(good.hub->working_dir, dir.path());
    EXPECT_EQ(good.hub->start_timeout_ms.load(), 30000u);
    EXPECT_EQ(good.hub->byte_limit.load(), 32768u);
    // The status keeps the language of the moment of set-up.
    EXPECT_EQ(mcp::mcp_status_lines(*good.hub),
              (std::vector<std::string>{"не запущен — запустится при первом обращении модели",
                                        "не запущен — запустится при первом обращении модели"}));
    EXPECT_EQ(mcp::mcp_server_summaries(*good.hub),
              (std::vector<std::pair<std::string, std::string>>{{"files", "local files"}, {"web", ""}}));
    EXPECT_EQ(mcp_servers_prompt_text(good.hub.get()), std::string(MCP_SERVERS_HEADING) + "- files: local files\n- web\n");
    // A removed server stays in the records and is only marked, so whatever lists the servers has
    // to skip the marked ones.
    good.hub->records[0].removed = true;
    EXPECT_EQ(mcp_servers_prompt_text(good.hub.get()), std::string(MCP_SERVERS_HEADING) + "- web\n");
    // No hub gives empty text, which is what makes system_prompt_build leave out the MCP section.
    EXPECT_EQ(mcp_servers_prompt_text(nullptr), "");
}

TEST(RunsetSetupServices, DataDirectoryDecidesTheLibraryStoreAndIndex)
{
    // An empty XDG_DATA_HOME is passed over as if it were unset, and LOCALAPPDATA is then taken
    // ahead of HOME.
    const state::InjectedEnv empty_xdg({{"XDG_DATA_HOME", ""}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}});
    EXPECT_EQ(state::data_dir_from_env(empty_xdg), std::filesystem::path("/l/quarnel"));

    session::SessionServices services; // qualified: in a unity batch agent's SessionServices can be in view too
    services.data_dir = "/d";
    // Only the data directory is set at this point, so the skill store appears and the book
    // library does not. The two depend on different directories and can exist without each other.
    library_and_skills_setup(services, "/w");
    EXPECT_FALSE(services.books); // lives in the configuration directory
    ASSERT_TRUE(services.skills);
    EXPECT_EQ(services.skills->state().store_dir, std::filesystem::path("/d/skills"));
    EXPECT_EQ(services.skills->state().working_dir, std::filesystem::path("/w"));
    EXPECT_FALSE(services.skills->state().base_override);

    services.config_dir = "/c";
    // The same services object is set up again once the configuration directory is known, and now
    // the library is filled in with its paths under /c.
    library_and_skills_setup(services, "/w");
    ASSERT_TRUE(services.books);
    EXPECT_EQ(services.books->books_toml, std::filesystem::path("/c/books.toml"));
    EXPECT_EQ(services.books->cache_dir, std::filesystem::path("/c/books"));
    EXPECT_EQ(services.books->default_shelf, std::filesystem::path("/c/shelf"));

    session::SessionServices bare;
    library_and_skills_setup(bare, "/w");
    EXPECT_FALSE(bare.books);
    EXPECT_FALSE(bare.skills);

    state::Settings settings;
    settings.index_max_mib = 1;
    // No data directory leaves nowhere to keep an index, so the result is null instead of an index
    // without a home.
    EXPECT_FALSE(session_code_index_new(std::nullopt, "/w", settings, InvocationKind::Interactive, 0));
    const auto index = session_code_index_new(std::filesystem::path("/d"), "/w", settings, InvocationKind::Interactive, 0);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->owner);
    EXPECT_EQ(index->budget_mib, 1u);
    EXPECT_EQ(index->mode, tools::CODE_INDEX_MODE_AUTO);
    EXPECT_EQ(index->project_root, std::filesystem::path("/w"));
    EXPECT_EQ(index->index_dir.parent_path(), std::filesystem::path("/d/index"));
    // The index gets a subdirectory of its own under /d/index, with a name of 16 characters.
    EXPECT_EQ(index->index_dir.filename().string().size(), 16u);
    // A nested run and a print run still get an index record, but they do not own it. Ownership
    // needs both the UI and depth 0.
    EXPECT_FALSE(session_code_index_new(std::filesystem::path("/d"), "/w", settings, InvocationKind::Interactive, 1)->owner);
    EXPECT_FALSE(session_code_index_new(std::filesystem::path("/d"), "/w", settings, InvocationKind::Print, 0)->owner);
}

// The loop's turn hook wakes the index only on the first turn, and only while it still waits;
// it holds the record weakly, so a session that let the index go ignores the turns.
TEST(RunsetSetupServices, CodeIndexTurnHookWakesTheWaitingIndexOnce)
{
    // Each row gives the load state, the number of turns taken and the wakes expected. Three turns
    // in the Nothing state give one wake, and a building or loaded index gets none.
    const struct {
        tools::CodeIndexLoadState state;
        int turns;
        int wakes;
    } cases[] = {
        {tools::CodeIndexLoadState::Nothing, 1, 1},
        {tools::CodeIndexLoadState::Nothing, 3, 1},
        {tools::CodeIndexLoadState::Building, 2, 0},
        {tools::CodeIndexLoadState::Loaded, 2, 0},
    };
    for (const auto& c : cases) {
        auto index = session_code_index_new(std::filesystem::path("/d"), "/w", state::Settings{}, InvocationKind::Interactive, 0);
        ASSERT_TRUE(index);
        // The state is set by hand and nothing here moves it on after a wake. In the three-turn
        // row it is still Nothing on the second turn, so the hook itself has to remember that the
        // first turn is past.
        index->load_state.store(c.state);
        int wakes = 0;
        // Stands in for the real wake-up and only counts, so no index is built.
        index->notifier = [&](tools::CodeIndexService&) { ++wakes; };
        const std::function<void()> hook = session_code_index_turn_hook(index);
        for (int t = 0; t < c.turns; ++t)
            hook();
        EXPECT_EQ(wakes, c.wakes) << int(c.state) << " " << c.turns;
    }
    auto index = session_code_index_new(std::filesystem::path("/d"), "/w", state::Settings{}, InvocationKind::Interactive, 0);
    const std::function<void()> hook = session_code_index_turn_hook(index);
    // This was the only owner, so the record is gone before the hook runs. A hook with a plain
    // pointer would touch freed memory, and one with a shared pointer would keep the index alive.
    index.reset();
    hook(); // nothing to wake, nothing held
}

TEST(RunsetSetupServices, MemoryFollowsItsSwitches)
{
    Invocation invocation;
    state::Settings settings;
    // With untouched settings memory is on but the global file is off. Recall defaults to 2 and
    // the byte budget to 2800.
    std::shared_ptr<MemoryState> memory = memory_state_new(settings, std::filesystem::path("/c"), "/w", invocation);
    ASSERT_TRUE(memory);
    EXPECT_FALSE(memory->global_file);
    EXPECT_FALSE(memory->global);
    EXPECT_EQ(memory->config_dir, std::filesystem::path("/c"));
    EXPECT_EQ(memory->recall, 2u);
    EXPECT_EQ(memory->byte_budget, 2800u);
    EXPECT_FALSE(memory->dream);

    // The global file takes its place from the configuration directory, so the switch alone does
    // not name it: /c gives /c/memory.jsonl.
    settings.memory_global = state::SettingToggle::On;
    settings.memory_recall = 5;
    invocation.agent = "dream";
    invocation.dream_journal = "/j/dream.jsonl";
    memory = memory_state_new(settings, std::filesystem::path("/c"), "/w", invocation);
    EXPECT_EQ(memory->global_file, std::filesystem::path("/c/memory.jsonl"));
    EXPECT_EQ(memory->recall, 5u);
    EXPECT_EQ(memory->dream_journal, std::filesystem::path("/j/dream.jsonl"));

    // The journal path is still set in the invocation, so it is the agent's name that keeps it
    // out.
    invocation.agent = "general"; // the journal belongs to a dream run only
    // A missing configuration directory does not stop the state from being made, even with global
    // memory on; the result is dereferenced directly.
    EXPECT_FALSE(memory_state_new(settings, std::nullopt, "/w", invocation)->dream_journal);

    // The main switch wins over the global one, which is still on here. The result is then null,
    // so callers have to check it before use.
    settings.memory = state::SettingToggle::Off;
    EXPECT_FALSE(memory_state_new(settings, std::filesystem::path("/c"), "/w", invocation));
}

} // namespace
