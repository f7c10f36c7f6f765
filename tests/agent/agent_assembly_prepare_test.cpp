// The preparation sequence of a request: tool rows, system prompt composition, output limit with
// its lowering, context management and the prefix marks of a resumed session.
#include "agent/request_prepare.h"

#include "json/writer.h"
#include "tests/support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

struct WebServices : AgentToolServices {
    bool has_web_client() override { return true; }
    Result<bool> web_search_engine_configured() override { return true; }
    Result<bool> web_search_denied() override { return false; }
};

RequestAssemblyState session()
{
    RequestAssemblyState state;
    state.tools.services = std::make_shared<WebServices>();
    state.tools.web_fetch_allowed = true;
    state.tools.web_search_allowed = true;
    state.tools.pair_partner = true;
    return state;
}

std::vector<std::string> names(const std::vector<ai::OfferedToolRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.name);
    return out;
}

TEST(RequestPrepare, ComposesToolsPromptAndLimits)
{
    RequestAssemblyState state = session();
    state.extra_tools = {{"mcp_tool", "d", "{}"}};
    state.duties = DutiesRecord{.text = "Review only."};
    state.overlay.execution_overlay = true;
    TurnModel model{.name = "gpt-6.2-mini@work", .system_prompt = "Base.", .default_output_limit = 64000};
    std::optional<uint32_t> lowered;
    const RequestPrepareInputs in{.account = "openai/work",
                                  .dialect = ai::WireDialect::OpenAiResponses,
                                  .now = std::chrono::system_clock::time_point(1000s),
                                  .catalog_output_cap = 32000};
    const PreparedRequest prepared = request_prepare(state, model, in, lowered);
    EXPECT_EQ(names(prepared.tools), (std::vector<std::string>{"web_fetch", "web_search", "ask_partner", "mcp_tool"}));
    EXPECT_EQ(prepared.system_prompt, "Base.\n\n" + std::string(DUTIES_HEADER) + "Review only.\n\n"
                                          + std::string(EXECUTION_CONTRACT));
    EXPECT_EQ(prepared.output_limit, 32000u);
    EXPECT_EQ(lowered, 32000u);
    EXPECT_FALSE(prepared.context_clearing);
    EXPECT_EQ(state.request_fingerprint, request_prefix_fingerprint(prepared.system_prompt, prepared.tools));
    EXPECT_EQ(model.system_prompt, "Base."); // the model's own prompt is unchanged

    // An extra row the session does not offer now stays out of the request.
    state.extra_tool_offered = [](const ai::OfferedToolRow& row) { return row.name != "mcp_tool"; };
    EXPECT_EQ(names(request_prepare(state, model, in, lowered).tools),
              (std::vector<std::string>{"web_fetch", "web_search", "ask_partner"}));
    state.extra_tool_offered = nullptr;

    // Without the overlay the duties go in alone; without duties the prompt goes out unchanged.
    state.overlay.execution_overlay = false;
    EXPECT_EQ(request_prepare(state, model, in, lowered).system_prompt,
              "Base.\n\n" + std::string(DUTIES_HEADER) + "Review only.");
    state.duties.reset();
    EXPECT_EQ(request_prepare(state, model, in, lowered).system_prompt, "Base.");
}

TEST(RequestPrepare, AnthropicTurnsCarryContextManagement)
{
    RequestAssemblyState state = session();
    state.tools.offered_tools = {{"task", "", "{}"}};
    TurnModel model{.name = "claude-x", .system_prompt = "s", .default_output_limit = 8000};
    std::optional<uint32_t> lowered;
    const PreparedRequest prepared =
        request_prepare(state, model,
                        {.account = "anthropic/me", .dialect = ai::WireDialect::AnthropicMessages, .fold_threshold = 80000},
                        lowered);
    ASSERT_TRUE(prepared.context_clearing);
    EXPECT_EQ(prepared.context_clearing->exclude_tools, (std::vector<std::string>{"task"}));
    EXPECT_EQ(prepared.output_limit, 8000u);
}

TEST(RequestPrepare, AResumedWarmCacheDoesNotMarkThePrefixForReAddedTools)
{
    const auto now = std::chrono::system_clock::time_point(5000s);
    RequestAssemblyState state = session();
    state.cache.last_request_at = now - 10s;
    state.keep_prefix_mark = true;
    TurnModel model{.name = "m", .system_prompt = "s", .default_output_limit = 1000};
    std::optional<uint32_t> lowered;
    request_prepare(state, model, {.account = "openai/x", .dialect = ai::WireDialect::ChatCompletions, .now = now}, lowered);
    EXPECT_FALSE(state.cache.prefix_changed);
    EXPECT_FALSE(state.keep_prefix_mark);

    // Without the mark the same change counts.
    RequestAssemblyState fresh = session();
    fresh.cache.last_request_at = now - 10s;
    request_prepare(fresh, model, {.account = "openai/x", .dialect = ai::WireDialect::ChatCompletions, .now = now}, lowered);
    EXPECT_TRUE(fresh.cache.prefix_changed);
}

TEST(RequestPrepare, CollectingToolsMarksThePrefixOnlyAfterARequestAndUnlessKept)
{
    struct SwarmServices : AgentToolServices {
        Result<bool> swarm_is_active() override { return true; }
    };
    struct Case {
        const char* what;
        bool sent_before;
        bool keep_mark;
        bool lazy;
        bool marked;
        bool keep_after;
    };
    const Case cases[] = {
        {"before the first request", false, false, false, false, false},
        {"after a request", true, false, false, true, false},
        {"a resumed warm cache keeps the mark off", true, true, false, false, true},
        {"a cold cache clears the resume mark", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        RequestAssemblyState state;
        state.tools.services = std::make_shared<SwarmServices>();
        if (c.sent_before)
            state.cache.last_request_at = std::chrono::system_clock::time_point(100s);
        state.keep_prefix_mark = c.keep_mark;
        TurnModel model{.name = "m", .system_prompt = "s"};
        request_collect_tools_and_skills(state, model, "openai/x", c.lazy, 0);
        EXPECT_EQ(names(state.tools.offered_tools),
                  (std::vector<std::string>{"swarm_add", "swarm_post", "swarm_remove", "swarm_check"}))
            << c.what;
        EXPECT_EQ(state.cache.prefix_changed, c.marked) << c.what;
        EXPECT_EQ(state.keep_prefix_mark, c.keep_after) << c.what;
    }
}

TEST(RequestPrepare, GeminiInteractionsContinueOnlyAnUnchangedHistory)
{
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"first"}}},
                                            {ai::Role::Assistant, {ai::TextBlock{"answer"}}},
                                            {ai::Role::User, {ai::TextBlock{"second"}}}};
    json::JsonWriter covered;
    ai::gemini_interactions_input_write(covered, std::span(history).first(2), 0);
    RequestAssemblyState state = session();
    state.tools.pair_partner = false;
    state.previous_interaction =
        PreviousInteraction{.interaction_id = "int-7", .covered_input = covered.buffer, .covered_messages = 2};
    TurnModel model{.name = "gemini-3-pro@acct", .system_prompt = "s", .default_output_limit = 1000};
    std::optional<uint32_t> lowered;
    std::string body;
    const RequestPrepareInputs in{.account = "google/acct", .history = history};
    const auto names =
        request_gemini_interactions_build(state, model, in, lowered, nullptr, ai::InteractionsStore::Yes, body);
    EXPECT_EQ(names, (std::vector<std::string>{"web_fetch", "web_search"}));
    EXPECT_NE(body.find("\"previous_interaction_id\":\"int-7\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\"first\""), std::string::npos) << body; // the covered messages are not sent again

    history[0] = {ai::Role::User, {ai::TextBlock{"first, edited"}}};
    const RequestPrepareInputs changed{.account = "google/acct", .history = history};
    request_gemini_interactions_build(state, model, changed, lowered, nullptr, ai::InteractionsStore::Yes, body);
    EXPECT_EQ(body.find("previous_interaction_id"), std::string::npos) << body;
    EXPECT_NE(body.find("first, edited"), std::string::npos);
}

TEST(RequestPrepare, GeminiInteractionsGiveBackAnOversizedBodyBuffer)
{
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    RequestAssemblyState state = session();
    TurnModel model{.name = "gemini-3-pro", .system_prompt = "s", .default_output_limit = 1000};
    std::optional<uint32_t> lowered;
    std::string body(3 * 1024 * 1024, 'x');
    request_gemini_interactions_build(state, model, {.account = "google/a", .history = history}, lowered, nullptr,
                                      ai::InteractionsStore::No, body);
    EXPECT_LE(body.capacity(), 1024u * 1024u);
    EXPECT_TRUE(body.starts_with("{")) << body.substr(0, 40); // the old bytes are gone
    EXPECT_NE(body.find("\"hi\""), std::string::npos);
}

TEST(RequestPrepare, AnAccountSwitchSwapsTheInstructionsForTheNewProvidersPrompt)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path wd = tmp / "proj";
    std::filesystem::create_directories(wd / ".git");
    std::filesystem::create_directories(tmp / "config/system");
    std::ofstream(wd / "AGENTS.md") << "project rules";
    std::ofstream(tmp / "config/system/openai.md") << "openai prompt";

    RequestAssemblyState state;
    state.sources.announced = SystemPromptSource{};
    TurnModel model{.name = "m", .system_prompt = "HEAD|TAIL"};
    AgentToolState& tools = state.tools;
    const ProjectContextReload reload{.config_dir = tmp / "config", .working_dir = wd, .insertion_offset = 5};
    project_context_reload_apply(reload,
                                 {model.system_prompt, model.prompt_sections, state.sources, state.skills,
                                  state.inserted, state.env_block, state.env_builder, false},
                                 "anthropic", tools, 0, nullptr);
    const std::string rules = "# " + (wd / "AGENTS.md").string() + "\n\nproject rules";
    ASSERT_EQ(model.system_prompt, "HEAD|\n\n" + rules + "TAIL");

    instructions_account_switch(state, model, "openai/work", wd);
    EXPECT_EQ(model.system_prompt, "HEAD|\n\nopenai promptTAIL");
    EXPECT_TRUE(state.sources.fingerprints_not_applicable);
    instructions_account_switch(state, model, "anthropic/other", wd);
    EXPECT_EQ(model.system_prompt, "HEAD|\n\n" + rules + "TAIL");
    instructions_account_switch(state, model, "google/x", wd); // no prompt before or after: only the key
    EXPECT_EQ(model.system_prompt, "HEAD|\n\n" + rules + "TAIL");
    EXPECT_EQ(state.sources.context.provider_key, "google");
    ASSERT_EQ(state.sources.notices.size(), 3u);
    EXPECT_EQ(state.sources.notices[1], "system prompt: " + (tmp / "config/system/openai.md").string()
                                            + " (instead of AGENTS.md)");

    // Where no instructions stood, the provider's prompt still opens after a blank line.
    const std::filesystem::path bare = tmp / "bare";
    std::filesystem::create_directories(bare / ".git");
    RequestAssemblyState none;
    none.sources.announced = SystemPromptSource{};
    TurnModel plain{.name = "m", .system_prompt = "HEAD|TAIL"};
    project_context_reload_apply({.config_dir = tmp / "config", .working_dir = bare, .insertion_offset = 5},
                                 {plain.system_prompt, plain.prompt_sections, none.sources, none.skills, none.inserted,
                                  none.env_block, none.env_builder, false},
                                 "anthropic", none.tools, 0, nullptr);
    ASSERT_EQ(plain.system_prompt, "HEAD|TAIL");
    instructions_account_switch(none, plain, "openai/work", bare);
    EXPECT_EQ(plain.system_prompt, "HEAD|\n\nopenai promptTAIL");
}

} // namespace
} // namespace quarnel::agent
