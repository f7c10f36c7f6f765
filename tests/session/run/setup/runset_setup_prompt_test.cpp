// The system prompt and the offered tools a session starts with.
#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "session/run/setup/offered_tools.h"
#include "session/run/setup/system_prompt.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;

// Keeps the row order, so comparing the result checks the order of the tools as well as their
// presence.
std::vector<std::string> prompt_names(const std::vector<ai::OfferedToolRow>& rows)
{
    std::vector<std::string> names;
    for (const ai::OfferedToolRow& row : rows)
        names.push_back(row.name);
    return names;
}

// Builds the expected sections from name and size pairs, in the order they should be reported.
std::vector<agent::PromptSection> setup_prompt_sections(std::initializer_list<std::pair<const char*, uint64_t>> items)
{
    std::vector<agent::PromptSection> sections;
    for (const auto& [name, size] : items)
        sections.push_back({name, size});
    return sections;
}

TEST(RunsetSetupSystemPrompt, SectionsFollowWhatTheSessionHas)
{
    const SystemPrompt bare = system_prompt_build("", "");
    // With no tools and no servers the text is exactly the base, with no empty heading or trailing
    // blank line. The four sections are still reported with size 0, whereas the MCP section is
    // left out when it has no text.
    EXPECT_EQ(bare.text, SYSTEM_PROMPT_BASE);
    EXPECT_EQ(bare.sections, setup_prompt_sections({{"your rules", 0}, {"the project's rules", 0},
                                               {"the provider's prompt", 0}, {"skills", 0}}));

    const std::string mcp = std::string(MCP_SERVERS_HEADING) + "- files: local files\n";
    const SystemPrompt full = system_prompt_build(mcp, "read: r\nbash: b");
    // The order is fixed: base, tool guidance under its heading, then the MCP text. The guidance
    // has no newline at its end and gets a blank line after it, while the MCP text brings its own.
    EXPECT_EQ(full.text, std::string(SYSTEM_PROMPT_BASE) + "\n\n# Tools\nread: r\nbash: b\n\n" + mcp);
    // The size is that of the MCP text alone, without the separator before it. The tool guidance
    // has no entry in the list.
    EXPECT_EQ(full.sections,
              setup_prompt_sections({{"MCP servers", mcp.size()}, {"your rules", 0}, {"the project's rules", 0},
                               {"the provider's prompt", 0}, {"skills", 0}}));
}

TEST(RunsetSetupSystemPrompt, AgentPartAlwaysEndsWithTheOutcomeInstruction)
{
    SystemPrompt prompt = system_prompt_build("", "");
    // An empty agent prompt must add nothing, not even a second pair of newlines ahead of the
    // outcome instruction.
    system_prompt_agent_part(prompt, "");
    EXPECT_EQ(prompt.text, std::string(SYSTEM_PROMPT_BASE) + "\n\n" + std::string(OUTCOME_INSTRUCTION));
    // Built afresh because the agent part is appended in place; a second call on the old prompt
    // would add to the first result.
    prompt = system_prompt_build("", "");
    system_prompt_agent_part(prompt, "Explore only.");
    EXPECT_EQ(prompt.text, std::string(SYSTEM_PROMPT_BASE) + "\n\nExplore only.\n\n" + std::string(OUTCOME_INSTRUCTION));
}

TEST(RunsetSetupSystemPrompt, TheCapturedPiecesBuildTheImmediatePrompt)
{
    const DeferredPrompt pieces{"MCP servers (x):\n- a\n", "todo: t", std::string("Type prompt.")};
    SystemPrompt immediate = system_prompt_build(pieces.mcp_text, pieces.guidance_text);
    system_prompt_agent_part(immediate, *pieces.type_prompt);
    // Compares the whole prompt, sections included. A change to the steps of the immediate path
    // above has to be made in the deferred path too, or the two drift apart.
    EXPECT_EQ(system_prompt_deferred(pieces), immediate);
}

TEST(RunsetSetupOfferedTools, BaseRowsAndTheBashDescriptionByShell)
{
    const std::vector<ai::OfferedToolRow> rows = base_tool_rows(tools::ShellKind::Posix);
    // The checks below pick bash out by index 5, so a new base row placed before it shifts them
    // all.
    EXPECT_EQ(prompt_names(rows), (std::vector<std::string>{"read", "write", "edit", "grep", "find", "bash", "todo"}));
    EXPECT_EQ(rows[5].description, "Run a command in bash, or sh without one. timeout_ms lowers limit.");
    const std::vector<ai::OfferedToolRow> pwsh = base_tool_rows(tools::ShellKind::Pwsh);
    // The tool is called bash under PowerShell too, with the same schema. Only the description
    // tells the model which shell it is writing for.
    EXPECT_EQ(pwsh[5].name, "bash");
    EXPECT_EQ(pwsh[5].description, "Run a command in PowerShell 7 (pwsh). timeout_ms lowers limit.");
    EXPECT_EQ(pwsh[5].schema, rows[5].schema);
    EXPECT_EQ(base_tool_rows(tools::ShellKind::WindowsPowerShell)[5].description,
              "Run a command in PowerShell 5.1. timeout_ms lowers limit.");
}

TEST(RunsetSetupOfferedTools, LaterProviderLosesAToolNameToAnEarlierOne)
{
    // Four rows go in and three come out, because "task" appears twice and the first provider
    // keeps it. Each survivor carries the index of its provider in this list, so "other" has
    // provider 1 although it is third in the merged result.
    const std::vector<ProviderRows> providers = {
        {{{"mcp_tools", "m", "{}"}, {"task", "mcp's task", "{}"}}},
        {{{"task", "the task tool", "{}"}, {"other", "o", "{}"}}},
    };
    const std::vector<ExtraTool> merged = extra_tools_merge(providers);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[1].row.description, "mcp's task");
    EXPECT_EQ(merged[1].provider, 0u);
    EXPECT_EQ(merged[2].row.name, "other");
    EXPECT_EQ(merged[2].provider, 1u);
}

TEST(RunsetSetupOfferedTools, QuestionAndSendMessageFollowTheRunKind)
{
    state::Settings questions_off;
    questions_off.questions = state::SettingToggle::Off;
    state::Settings peers_off;
    peers_off.peers = state::SettingToggle::Off;
    const state::Settings unset;
    // A type's tool list that names neither late tool. An absent list puts no limit on them, which
    // is why the field is optional.
    const std::vector<std::string> no_question = {"read", "bash"};
    struct Case {
        const char* name;
        InvocationKind kind;
        bool flag;
        const state::Settings* settings;
        bool data_dir;
        std::optional<std::vector<std::string>> type_tools;
        bool question;
        bool send_message;
    };
    // For --rpc the flag decides, and it wins even over settings that turn questions off. For -p
    // the same flag has no effect, and the UI asks without it. Sending messages needs the UI,
    // peers not switched off and a data directory, so taking away one of them is enough to lose
    // it.
    const Case cases[] = {
        {"-p never asks", InvocationKind::Print, true, &unset, true, std::nullopt, false, false},
        {"--rpc without --questions", InvocationKind::Rpc, false, &unset, true, std::nullopt, false, false},
        {"--rpc with --questions", InvocationKind::Rpc, true, &questions_off, true, std::nullopt, true, false},
        {"UI by default", InvocationKind::Interactive, false, &unset, true, std::nullopt, true, true},
        {"UI with questions off", InvocationKind::Interactive, false, &questions_off, true, std::nullopt, false, true},
        {"UI with peers off", InvocationKind::Interactive, false, &peers_off, true, std::nullopt, true, false},
        {"UI without a data directory", InvocationKind::Interactive, false, &unset, false, std::nullopt, true, false},
        {"a type list without them", InvocationKind::Interactive, false, &unset, true, no_question, false, false},
    };
    for (const Case& c : cases) {
        const LateToolFacts facts{c.kind, c.flag, c.data_dir, c.settings, c.type_tools};
        EXPECT_EQ(question_offered(facts), c.question) << c.name;
        EXPECT_EQ(send_message_offered(facts), c.send_message) << c.name;
        // The base and extra lists are empty, so the guidance can only come from the late tools,
        // and the question line must appear exactly when the tool is offered.
        const std::string guidance = tool_guidance_text(offered_tool_names({}, {}, facts));
        EXPECT_EQ(guidance.find("question: recap first.") != std::string::npos, c.question) << c.name;
    }
}

TEST(RunsetSetupOfferedTools, GuidanceFollowsTheTableOrder)
{
    EXPECT_EQ(tool_guidance_text({}), "");
    EXPECT_EQ(tool_guidance_text({"mcp_call", "task"}), "");
    EXPECT_EQ(tool_guidance_text({"todo", "write", "memory_write", "memory_search"}),
              "write: new/full rewrites.\ntodo: [] clears; known id: omit text.\n"
              "memory_search/memory_write: search first; save rules, pitfall.* & scope:global (<=1024 chars).");
    EXPECT_EQ(expected_prompt_length(""), 1625u);
    // The 10 is the length of "\n\n# Tools\n", the separator and heading that system_prompt_build
    // puts before the guidance, and 25 is the guidance line itself. Changing that heading changes
    // this sum.
    EXPECT_EQ(expected_prompt_length("write: new/full rewrites."), 1625u + 10 + 25);
    const std::vector<std::string> all = prompt_names(base_tool_rows(tools::ShellKind::Posix));
    const std::string text = tool_guidance_text(all);
    EXPECT_TRUE(text.starts_with("read: symbol="));
    EXPECT_TRUE(text.ends_with("todo: [] clears; known id: omit text."));
}

// Supplies four fixed ssh rows, so the first part of the next test checks only how rows are added,
// not what the catalogue says. The other row methods are inherited.
class SshRowsOnly final : public SessionToolRows {
public:
    Result<std::vector<ai::OfferedToolRow>> ssh_rows() override
    {
        return std::vector<ai::OfferedToolRow>{{"ssh_run", "", "{}"}, {"ssh_put", "", "{}"}, {"ssh_get", "", "{}"},
                                               {"ssh_close", "", "{}"}};
    }
};

TEST(RunsetSetupOfferedTools, SshRowsNeedBashAndComeOnce)
{
    SshRowsOnly ssh;
    std::vector<ai::OfferedToolRow> rows = base_tool_rows(tools::ShellKind::Posix);
    ssh_rows_add(rows, ssh);
    // The second call must find the rows already there: 7 base rows and 4 ssh rows make 11, not
    // 15.
    ssh_rows_add(rows, ssh);
    EXPECT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[7].name, "ssh_run");

    std::vector<ai::OfferedToolRow> no_bash = base_tool_rows(tools::ShellKind::Posix);
    // With bash removed, 6 rows remain and the call must add none.
    std::erase_if(no_bash, [](const ai::OfferedToolRow& row) { return row.name == "bash"; });
    ssh_rows_add(no_bash, ssh);
    EXPECT_EQ(no_bash.size(), 6u);

    // The standard rows are the catalogue's: the four ssh tools with their descriptions, and the
    // memory tools.
    SessionToolRows standard;
    std::vector<ai::OfferedToolRow> base = base_tool_rows(tools::ShellKind::Posix);
    ssh_rows_add(base, standard);
    ASSERT_EQ(base.size(), 11u);
    EXPECT_EQ(base[7].name, "ssh_run");
    EXPECT_EQ(base[10].name, "ssh_close");
    EXPECT_NE(base[7].description.find("kept SSH connection"), std::string::npos) << base[7].description;
    const Result<std::vector<ai::OfferedToolRow>> memory = standard.memory_rows();
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory->size(), 2u);
    EXPECT_EQ(memory->front().name, "memory_search");
    EXPECT_EQ(memory->back().name, "memory_write");
}

} // namespace
