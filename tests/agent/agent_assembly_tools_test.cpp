// The agent tool table: rows added only when missing and removed by name, the provider's own
// search decision, the pair partner's row kept last, and the families offered on their conditions.
#include "agent/tool_table.h"

#include "tests/support/temp_dir.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// A session whose services answer as configured.
struct FakeServices : AgentToolServices {
    // By default the session has a web client and a search engine, and the other switches are off,
    // so a test sets only the answers it is about.
    bool web = true;
    bool engine = true;
    bool image = false;
    bool denied = false;
    bool swarm = false;
    bool index_ready = false;
    bool scheduler = false;
    bool cron = false;
    bool books = false;
    // Counts the readiness questions, so a test can tell a decision that was looked up from one
    // that was asked for again.
    int index_asks = 0;
    bool has_web_client() override { return web; }
    Result<bool> web_search_engine_configured() override { return engine; }
    Result<bool> image_provider_ready() override { return image; }
    Result<bool> web_search_denied() override { return denied; }
    Result<bool> swarm_is_active() override { return swarm; }
    // The index service is there by default and index_ready alone decides; the IndexServices
    // override below is what takes the service away.
    bool has_code_index() override { return true; }
    Result<bool> code_index_ready() override
    {
        ++index_asks;
        return index_ready;
    }
    bool has_scheduler() override { return scheduler; }
    Result<bool> scheduler_cron_tools_apply() override { return cron; }
    bool has_books() override { return books; }
    // Always yes, so in these tests the books switch decides by itself whether the book rows
    // appear.
    Result<bool> book_tools_apply() override { return true; }
};

// Keeps the table's order, so a comparison with a full list checks the position of each row and
// would show a duplicate as well as a missing one.
std::vector<std::string> tool_names(const AgentToolState& tools)
{
    std::vector<std::string> out;
    for (const auto& row : tools.offered_tools)
        out.push_back(row.name);
    return out;
}

// Builds a session in which both web tools and the provider's search are permitted. The caller
// keeps its own pointer to the services and can change their answers between two calls on the same
// table.
AgentToolState tools_session(std::shared_ptr<FakeServices> services)
{
    AgentToolState tools;
    tools.services = std::move(services);
    tools.web_fetch_allowed = true;
    tools.web_search_allowed = true;
    tools.provider_search_switch = true;
    tools.connection_own_host = true;
    // One row that the program's table does not know, placed first. The tests expect it to stay
    // there while other rows come and go behind it.
    tools.offered_tools = {{"read", "Read.", "{}"}};
    return tools;
}

TEST(AgentToolTable, ServerSearchFollowsTheProviderModelAndDialectTable)
{
    using ai::WireDialect;
    // The dialect may be empty, which the std::nullopt row uses for a connection that has none;
    // the search is then off whatever the model is.
    struct Case {
        const char* provider;
        const char* model;
        RequestDialect dialect;
        bool expected;
    };
    // The near misses pin where a model name may end. gpt-5.2 is accepted and gpt-50 is not, so a
    // bare prefix test for gpt-5 would be wrong; grok-4.1 and grok-4-fast against grok-40 show the
    // same. A small variant is judged by itself: gpt-4.1-mini passes while gpt-4.1-nano does not.
    const Case cases[] = {
        {"openai", "gpt-5.2", WireDialect::OpenAiResponses, true},
        {"openai", "o3", WireDialect::OpenAiResponses, true},
        {"openai", "o3-mini", WireDialect::OpenAiResponses, false},
        {"openai", "gpt-4.1-nano", WireDialect::OpenAiResponses, false},
        {"openai", "gpt-4.1-mini", WireDialect::OpenAiResponses, true},
        {"openai", "gpt-50", WireDialect::OpenAiResponses, false},
        {"openai", "gpt-5", WireDialect::ChatCompletions, false},
        {"xai", "grok-4", WireDialect::OpenAiResponses, true},
        {"xai", "grok-4-fast", WireDialect::OpenAiResponses, true},
        {"xai", "grok-4.1", WireDialect::OpenAiResponses, true},
        {"xai", "grok-40", WireDialect::OpenAiResponses, false},
        {"anthropic", "claude-x", WireDialect::AnthropicMessages, true},
        {"anthropic", "claude-x", WireDialect::GeminiInteractions, false},
        {"anthropic", "claude-x", std::nullopt, false},
        {"google", "gemini-3-pro", WireDialect::GeminiGenerateContent, true},
        {"agent-platform", "gemini-3", WireDialect::GeminiGenerateContent, true},
        {"google", "gemini-3-pro", WireDialect::GeminiInteractions, false},
        {"google", "gemini-2.5", WireDialect::GeminiGenerateContent, false},
    };
    // The services answer "not denied" and the connection is on its own host during the whole
    // table, so provider, model and dialect are the only things that differ between rows.
    auto services = std::make_shared<FakeServices>();
    AgentToolState tools = tools_session(services);
    for (const Case& c : cases)
        EXPECT_EQ(server_search_enabled(tools, c.provider, c.model, c.dialect), c.expected) << c.provider << " " << c.model;

    // A deny rule and a foreign host are each enough to veto a combination that the table above
    // accepts. The denial is lifted again before the host is changed, so each veto is seen alone.
    services->denied = true;
    EXPECT_FALSE(server_search_enabled(tools, "anthropic", "claude-x", WireDialect::AnthropicMessages));
    services->denied = false;
    tools.connection_own_host = false;
    EXPECT_FALSE(server_search_enabled(tools, "anthropic", "claude-x", WireDialect::AnthropicMessages));
}

TEST(AgentToolTable, ProviderSearchReplacesTheProgramsOwnSearchTool)
{
    auto services = std::make_shared<FakeServices>();
    AgentToolState tools = tools_session(services);
    // The return value says whether the provider searches by itself. web_fetch is offered either
    // way, and web_search only when the answer is false.
    EXPECT_TRUE(tool_def_web(tools, "anthropic", "claude-x", ai::WireDialect::AnthropicMessages));
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "web_fetch"}));

    services->denied = true; // a deny rule switches the provider's search off
    // The same table is used again: web_fetch is found and not added twice, and only the missing
    // web_search is appended.
    EXPECT_FALSE(tool_def_web(tools, "anthropic", "claude-x", ai::WireDialect::AnthropicMessages));
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "web_fetch", "web_search"}));

    services->denied = false;
    // The denial is gone, so the empty dialect alone keeps the provider's search off. The list
    // stays as it was because both rows are already present.
    EXPECT_FALSE(tool_def_web(tools, "anthropic", "claude-x", std::nullopt)); // an own-turn connection
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "web_fetch", "web_search"}));

    // Permission rules that cannot be read leave the provider's search off.
    struct NoRules : FakeServices {
        // Bypasses the fake's answer and takes the interface's own default, which stands for rules
        // that cannot be read. Doubt must count as a denial here, or a forbidden search could go
        // out with the provider.
        Result<bool> web_search_denied() override { return AgentToolServices::web_search_denied(); }
    };
    AgentToolState unsure = tools_session(std::make_shared<NoRules>());
    EXPECT_FALSE(tool_def_web(unsure, "anthropic", "claude-x", ai::WireDialect::AnthropicMessages));
    EXPECT_EQ(tool_names(unsure), (std::vector<std::string>{"read", "web_fetch", "web_search"}));
}

TEST(AgentToolTable, ChangesMarkThePrefixOnlyAfterTheFirstRequest)
{
    auto services = std::make_shared<FakeServices>();
    AgentToolState tools = tools_session(services);
    // Adds web_fetch and web_search while request_sent is still false. There is no earlier request
    // whose prefix could differ, so the mark must stay clear.
    tool_def_web(tools, "openai", "gpt-4o", ai::WireDialect::OpenAiResponses);
    EXPECT_FALSE(tools.prefix_changed);
    tools.request_sent = true;
    // Both rows exist by now, so the call changes nothing. The mark follows a real change of the
    // table, not the mere fact of a call after the first request.
    tool_def_web(tools, "openai", "gpt-4o", ai::WireDialect::OpenAiResponses);
    EXPECT_FALSE(tools.prefix_changed); // nothing changed
    // The image row needs both the provider's answer and the session's permission, so both are set
    // before the call.
    services->image = true;
    tools.image_generate_allowed = true;
    tool_def_image_generate(tools);
    EXPECT_TRUE(tools.prefix_changed);
    EXPECT_EQ(tool_names(tools).back(), "image_generate");
    // Taking back the provider's answer is enough: the same function that added the row removes it
    // by name and leaves the others in their order.
    services->image = false;
    tool_def_image_generate(tools);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "web_fetch", "web_search"}));
}

TEST(AgentToolTable, AskPartnerStaysLastAndLeavesWithPairing)
{
    auto services = std::make_shared<FakeServices>();
    AgentToolState tools = tools_session(services);
    tools.pair_partner = true;
    // The scheduler rows wait for this mark. With a scheduler and the cron answer both true,
    // remind is followed by the three cron rows; without cron only remind would come.
    tools.schedule_tools_pending = true;
    services->scheduler = true;
    services->cron = true;
    std::string prompt;
    std::optional<InsertedSpan> inserted;
    // The second argument tells whether the provider's cache is cold. False keeps the discovery of
    // further tool families out of this test.
    tool_table_agent(tools, false, prompt, inserted);
    tool_def_web(tools, "openai", "gpt-4o", ai::WireDialect::OpenAiResponses);
    // Called after the two functions that add other rows, so that ask_partner ends up behind
    // web_search.
    tool_def_ask_partner(tools);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "remind", "cron_create", "cron_list", "cron_delete",
                                                      "web_fetch", "web_search", "ask_partner"}));
    // Ending the pairing does not touch the table by itself; the next call withdraws the row, and
    // web_search is last again.
    tools.pair_partner = false;
    tool_def_ask_partner(tools);
    EXPECT_EQ(tool_names(tools).back(), "web_search");
}

TEST(AgentToolTable, GitIsOfferedOnceForARepositoryAbove)
{
    quarnel::test::TempDir tmp;
    // The repository mark is two levels above the working directory a/b, so the tool is offered
    // only if the search climbs to the parents.
    fs::create_directories(tmp / "repo/.git");
    fs::create_directories(tmp / "repo/a/b");
    AgentToolState tools = tools_session(std::make_shared<FakeServices>());
    tools.git_tool_wanted = true;
    tools.working_dir = tmp / "repo/a/b";
    std::string prompt;
    std::optional<InsertedSpan> inserted;
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "git"}));
    // Removing the row by hand separates "already offered" from "already looked up": if only the
    // row's absence counted, the next call would add git again.
    tool_remove(tools.offered_tools, "git");
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read"})); // looked up once per session
}

TEST(AgentToolTable, CodeIndexNoteIsInsertedAndMovesTheInstructionsSpan)
{
    auto services = std::make_shared<FakeServices>();
    services->index_ready = true;
    AgentToolState tools = tools_session(services);
    tools.index_tools_allowed = true;
    // Ask means that the service's readiness settles the matter and is then stored; index_ready is
    // true, so the decision ends as On.
    tools.code_index_decision = CodeIndexDecision::Ask;
    // The note goes in at offset 2, exactly where the span of RULES (start 2, length 5) begins.
    // The span keeps its start and grows by the note's 7 characters to 12, so it covers
    // [index]RULES.
    tools.pending_index_note = PendingIndexNote{"[index]", 2};
    std::string prompt = "abRULEScd";
    std::optional<InsertedSpan> inserted = InsertedSpan{2, 5};
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(prompt, "ab[index]RULEScd");
    EXPECT_EQ(inserted, (InsertedSpan{2, 12}));
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "symbol", "outline", "inject"}));
    EXPECT_EQ(tools.code_index_decision, CodeIndexDecision::On);
    // The note is taken out once used; left in place, it would be inserted into the prompt again
    // by the next call.
    EXPECT_FALSE(tools.pending_index_note);

    AgentToolState later = tools_session(services);
    later.index_tools_allowed = true;
    later.pending_index_note = PendingIndexNote{"[n]", 100}; // past the end: appended
    std::string short_prompt = "xy";
    // This span covers only the x. The note lands behind it, at the end of the two-character
    // prompt, so neither start nor length may change.
    std::optional<InsertedSpan> before = InsertedSpan{0, 1};
    tool_table_agent(later, false, short_prompt, before);
    EXPECT_EQ(short_prompt, "xy[n]");
    EXPECT_EQ(before, (InsertedSpan{0, 1}));
}

TEST(AgentToolTable, SwarmAndNoteCardRowsFollowTheirSwitches)
{
    auto services = std::make_shared<FakeServices>();
    AgentToolState tools = tools_session(services);
    // With a request already sent, the new rows have to set prefix_changed, unlike the index,
    // schedule, book and git rows in the tests below.
    tools.request_sent = true;
    services->swarm = true;
    tools.sidebar_host_present = true;
    std::string prompt;
    std::optional<InsertedSpan> inserted;
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "swarm_add", "swarm_post", "swarm_remove", "swarm_check",
                                                      "drovik_note"}));
    EXPECT_TRUE(tools.prefix_changed);
    // The swarm and note rows are not one-time offers: each pass compares them with their
    // switches, so turning both off withdraws all five.
    services->swarm = false;
    tools.sidebar_host_present = false;
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read"}));
}

TEST(AgentToolTable, CodeIndexDecisionFollowsTheSwitchAndTheService)
{
    struct IndexServices : FakeServices {
        bool has_index = true;
        bool has_code_index() override { return has_index; }
    };
    // ready is what the service would answer and asks is how often it may be asked. The first row
    // sets ready to false and still expects the tools, which shows that a stored On is trusted
    // without a question.
    struct Case {
        const char* what;
        bool allowed;
        CodeIndexDecision decision;
        bool has_index;
        bool ready;
        bool offered;
        CodeIndexDecision after;
        int asks;
    };
    using D = CodeIndexDecision;
    const Case cases[] = {
        {"on with a service", true, D::On, true, false, true, D::On, 0},
        {"on without a service turns off", true, D::On, false, true, false, D::Off, 0},
        {"ask and ready: stored on", true, D::Ask, true, true, true, D::On, 1},
        {"ask and not ready: stored off", true, D::Ask, true, false, false, D::Off, 1},
        {"undecided and ready: nothing stored", true, D::Undecided, true, true, true, D::Undecided, 1},
        {"undecided and not ready", true, D::Undecided, true, false, false, D::Undecided, 1},
        {"off never asks", true, D::Off, true, true, false, D::Off, 0},
        {"not allowed: a decision turns off", false, D::On, true, true, false, D::Off, 0},
        {"not allowed: undecided stays", false, D::Undecided, true, true, false, D::Undecided, 0},
    };
    for (const Case& c : cases) {
        // Fresh services and a fresh table for each row, so the count of questions starts at zero
        // and no stored decision leaks into the next case.
        auto services = std::make_shared<IndexServices>();
        services->has_index = c.has_index;
        services->index_ready = c.ready;
        AgentToolState tools = tools_session(services);
        // Set so that a wrongly marked index row would show in prefix_changed; before the first
        // request the check could not fail.
        tools.request_sent = true;
        tools.index_tools_allowed = c.allowed;
        tools.code_index_decision = c.decision;
        tools.pending_index_note = PendingIndexNote{"[note]", 0};
        std::string prompt = "base";
        std::optional<InsertedSpan> inserted;
        tool_table_agent(tools, false, prompt, inserted);
        EXPECT_EQ(tool_offered(tools.offered_tools, "symbol"), c.offered) << c.what;
        EXPECT_EQ(prompt, c.offered ? "[note]base" : "base") << c.what; // a note not inserted is dropped
        EXPECT_FALSE(tools.pending_index_note) << c.what;
        EXPECT_EQ(tools.code_index_decision, c.after) << c.what;
        EXPECT_EQ(services->index_asks, c.asks) << c.what;
        EXPECT_FALSE(tools.prefix_changed) << c.what; // the index tools are not marked
    }
}

TEST(AgentToolTable, SchedulesBooksAndGitAreOfferedOnceWithoutMarkingThePrefix)
{
    quarnel::test::TempDir tmp;
    fs::create_directories(tmp / ".git");
    auto services = std::make_shared<FakeServices>();
    // cron stays false, so the scheduler contributes remind alone.
    services->scheduler = true;
    services->books = true;
    AgentToolState tools = tools_session(services);
    tools.request_sent = true;
    tools.schedule_tools_pending = true;
    tools.book_tools_pending = true;
    tools.git_tool_wanted = true;
    tools.working_dir = tmp.path();
    std::string prompt;
    std::optional<InsertedSpan> inserted;
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "remind", "book_search", "book_read", "git"}));
    EXPECT_FALSE(tools.prefix_changed);
    EXPECT_FALSE(tools.schedule_tools_pending);
    EXPECT_FALSE(tools.book_tools_pending);

    // The pending marks were consumed: rows removed meanwhile are not offered again.
    tools.offered_tools = {{"read", "Read.", "{}"}};
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read"}));

    // Without a books configuration the pending mark is consumed all the same.
    services->books = false;
    tools.book_tools_pending = true;
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_FALSE(tools.book_tools_pending);
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read"}));
}

// Growers that record their calls and add one row named after the family.
struct RecordingGrowers : ToolFamilyGrowers {
    std::vector<std::string> calls;
    std::vector<std::string> mentioned;
    // Writes down the family with a "+" when asked is true, and returns true only if a row was
    // added. lean never adds one, and a family whose row is already offered is left alone.
    Result<bool> grow(std::string_view family, std::vector<ai::OfferedToolRow>& offered, bool asked) override
    {
        calls.push_back(std::string(family) + (asked ? "+" : ""));
        // The ssh family's row has a name of its own, so the table code must not take the family
        // name for the row name.
        const std::string row = family == "ssh" ? "ssh_run" : std::string(family);
        if (family == "lean" || tool_offered(offered, row))
            return false;
        offered.push_back({row, "", "{}"});
        return true;
    }
    Result<bool> history_mentions(std::string_view what) override
    {
        return std::ranges::find(mentioned, what) != mentioned.end();
    }
};

TEST(AgentToolTable, NamedFamiliesComeFirstThenDiscoveryWhileTheCacheIsCold)
{
    auto growers = std::make_shared<RecordingGrowers>();
    AgentToolState tools = tools_session(std::make_shared<FakeServices>());
    tools.growers = growers;
    tools.request_sent = true;
    // nonsense is no known family and never reaches the growers. lean is called but adds nothing,
    // so of the four names only gh and json_query become rows.
    tools.pending_tool_names = std::vector<std::string>{"gh", "nonsense", "lean", "json_query"};
    std::string prompt;
    std::optional<InsertedSpan> inserted;
    // A pending list stops discovery even with a cold cache; lean runs once more at its own step.
    tool_table_agent(tools, true, prompt, inserted);
    EXPECT_EQ(growers->calls, (std::vector<std::string>{"gh+", "lean+", "json_query+", "lean+"}));
    EXPECT_FALSE(tools.pending_tool_names);
    EXPECT_TRUE(tools.prefix_changed); // the growers' families are marked
    EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"read", "gh", "json_query"}));

    // Discovery: linear always; ssh by wish; gh and json_query are offered already.
    growers->calls.clear();
    // A wish bit brings in ssh without the name being requested. The recorded calls have no "+",
    // because discovery offers the family on its own account.
    tools.tool_wishes = TOOL_WISH_SSH;
    tool_table_agent(tools, true, prompt, inserted);
    EXPECT_EQ(growers->calls, (std::vector<std::string>{"linear", "ssh", "lean+"}));

    // A warm cache discovers nothing; lean is run without asking.
    growers->calls.clear();
    tool_table_agent(tools, false, prompt, inserted);
    EXPECT_EQ(growers->calls, (std::vector<std::string>{"lean"}));

    // The history's mentions stand in for the wish bits.
    AgentToolState fresh = tools_session(std::make_shared<FakeServices>());
    auto mentioning = std::make_shared<RecordingGrowers>();
    // The history is searched for the word github while the family is called gh, so the two names
    // must not be assumed equal.
    mentioning->mentioned = {"github"};
    fresh.growers = mentioning;
    tool_table_agent(fresh, true, prompt, inserted);
    EXPECT_EQ(mentioning->calls, (std::vector<std::string>{"linear", "gh", "lean+"}));
    EXPECT_FALSE(fresh.prefix_changed); // no request went out yet
}

TEST(AgentToolTable, RowsCarryTheirFixedTexts)
{
    const AgentToolDef* web = agent_tool_def("web_fetch");
    ASSERT_TRUE(web);
    // Both texts are compared character for character, since they are part of what the model
    // receives; a change of wording has to be made here too.
    EXPECT_EQ(web->description, "Fetch public URL as untrusted text.");
    EXPECT_EQ(web->schema, R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})");
    for (const char* name : {"web_search", "image_generate", "ask_partner", "symbol", "outline", "inject", "remind",
                             "cron_create", "cron_list", "cron_delete", "book_search", "book_read", "git", "swarm_add",
                             "swarm_post", "swarm_remove", "swarm_check", "drovik_note"})
        EXPECT_TRUE(agent_tool_def(name)) << name;
    EXPECT_FALSE(agent_tool_def("read"));
    EXPECT_FALSE(agent_tool_def("")); // no blank row hides in the table
    std::vector<ai::OfferedToolRow> offered;
    // An empty name has no definition, so nothing is added and the list stays empty instead of
    // gaining a nameless row.
    EXPECT_FALSE(tool_add_missing(offered, ""));
    EXPECT_TRUE(offered.empty());
}

} // namespace
} // namespace quarnel::agent
