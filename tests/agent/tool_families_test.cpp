// The tool families offered when the conversation calls for them.
#include "agent/tool_families.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

std::vector<ai::OfferedToolRow> families_base(std::initializer_list<std::string_view> names)
{
    std::vector<ai::OfferedToolRow> offered;
    for (std::string_view name : names)
        offered.push_back({std::string(name), "d", "{}"});
    return offered;
}

std::vector<std::string> families_names(const std::vector<ai::OfferedToolRow>& offered)
{
    std::vector<std::string> names;
    for (const ai::OfferedToolRow& row : offered)
        names.push_back(row.name);
    return names;
}

TEST(ToolFamilies, RowsKeepTheirFixedTexts)
{
    size_t ssh = 0;
    for (const ToolFamilyRow& row : tool_family_rows()) {
        if (row.name == "ssh_run") {
            EXPECT_EQ(row.description.size() + row.schema.size(), 276u + 285u);
        }
        if (row.name == "lean_check") {
            EXPECT_EQ(row.description.size(), 116u);
            EXPECT_TRUE(row.description.ends_with("Pass `code` or `path`."));
        }
        ssh += row.family == "ssh";
    }
    EXPECT_EQ(ssh, 4u);
}

TEST(ToolFamilies, EveryRowHasItsFixedLengths)
{
    struct Lengths {
        std::string_view name;
        size_t description;
        size_t schema;
    };
    const Lengths table[] = {
        {"ssh_run", 276, 285},        {"ssh_put", 60, 260},         {"ssh_get", 58, 260},
        {"ssh_close", 58, 57},        {"gh", 64, 248},              {"json_query", 64, 316},
        {"linear_search", 40, 137},   {"linear_issue", 33, 73},     {"linear_create", 20, 250},
        {"linear_update", 39, 327},   {"linear_comment", 17, 105},  {"linear_roadmap", 79, 193},
        {"lean_check", 116, 174},     {"memory_write", 39, 270},    {"memory_search", 7, 112},
        {"session_search", 65, 143},
    };
    const std::span<const ToolFamilyRow> rows = tool_family_rows();
    ASSERT_EQ(rows.size(), std::size(table));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, table[i].name);
        EXPECT_EQ(rows[i].description.size(), table[i].description) << rows[i].name;
        EXPECT_EQ(rows[i].schema.size(), table[i].schema) << rows[i].name;
    }
}

TEST(ToolFamilies, ShellCommandsThatUseSshCallForTheSshTools)
{
    const auto call = [](std::string name, std::string arguments) {
        return std::vector<ChatMessage>{{Role::Assistant, {ai::ToolUseBlock{"c1", std::move(name), std::move(arguments), {}}}}};
    };
    EXPECT_TRUE(history_calls_for_ssh(call("bash", R"({"command":"scp build.tar deploy@web1:/srv"})")));
    EXPECT_TRUE(history_calls_for_ssh(call("job_start", R"({"command":"ssh web1 uptime"})")));
    EXPECT_TRUE(history_calls_for_ssh(call("ssh_get", R"({"host":"h","remote":"a","local":"b"})")));
    EXPECT_FALSE(history_calls_for_ssh(call("bash", R"({"command":"ls ~/.ssh"})")));
    EXPECT_FALSE(history_calls_for_ssh(call("read", R"({"command":"ssh web1"})")));
}

TEST(ToolFamilies, GrowersNeedTheirBaseToolAndAddOnce)
{
    const std::vector<ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> without_bash = families_base({"read"});
    EXPECT_EQ(growers.grow("ssh", without_bash, false), false);
    EXPECT_EQ(growers.grow("gh", without_bash, false), false);
    EXPECT_EQ(growers.grow("json_query", without_bash, false), true);

    std::vector<ai::OfferedToolRow> offered = families_base({"bash"});
    EXPECT_EQ(growers.grow("ssh", offered, false), true);
    EXPECT_EQ(growers.grow("ssh", offered, false), false);
    EXPECT_EQ(families_names(offered), (std::vector<std::string>{"bash", "ssh_run", "ssh_put", "ssh_get", "ssh_close"}));
}

TEST(ToolFamilies, LinearNeedsTheWishTheHistoryAndAReadyClient)
{
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"look at ENG-123 please"}}}};
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = families_base({"bash"});
    EXPECT_EQ(growers.grow("linear", offered, false), false) << "not wanted";
    growers.linear_wanted = true;
    EXPECT_EQ(growers.grow("linear", offered, false), false) << "no client: nothing added";
    EXPECT_FALSE(growers.linear_wanted) << "the wish is spent once the history asks";
    growers.linear_wanted = true;
    growers.linear_client_ready = [] { return Result<bool>(true); };
    EXPECT_EQ(growers.grow("linear", offered, false), true);
    EXPECT_EQ(offered.back().name, "linear_roadmap");

    EXPECT_TRUE(text_calls_for_linear("see ENG-123"));
    EXPECT_TRUE(text_calls_for_linear("open it in Linear."));
    EXPECT_FALSE(text_calls_for_linear("SHA-256 of the file"));
    EXPECT_FALSE(text_calls_for_linear("ENG-1234567"));
    EXPECT_FALSE(text_calls_for_linear("a nonlinear fit"));
    EXPECT_FALSE(text_calls_for_linear("linear-algebra"));
    EXPECT_FALSE(text_calls_for_linear("xENG-12"));
}

TEST(ToolFamilies, DetectorsReadCallsAndThePersonsText)
{
    const std::vector<ChatMessage> gh_text = {{Role::User, {ai::TextBlock{"Why did the Pull Request fail?"}}}};
    EXPECT_TRUE(history_calls_for_gh(gh_text));
    const std::vector<ChatMessage> note = {{Role::User, {ai::TextBlock{"<note from=\"quarnel\">gh pr</note>"}}}};
    EXPECT_FALSE(history_calls_for_gh(note)) << "harness notes are not the person's";
    const std::vector<ChatMessage> answer = {{Role::Assistant, {ai::TextBlock{"a pull request"}}}};
    EXPECT_FALSE(history_calls_for_gh(answer));
    const std::vector<ChatMessage> json = {{Role::Assistant, {ai::ToolUseBlock{"i", "read", R"({"path":"d/a.jsonl"})", ""}}}};
    EXPECT_TRUE(history_calls_for_json_query(json));
    const std::vector<ChatMessage> ssh = {{Role::Assistant, {ai::ToolUseBlock{"i", "ssh_get", "{}", ""}}}};
    EXPECT_TRUE(history_calls_for_ssh(ssh));
    EXPECT_FALSE(history_calls_for_ssh(json));
}

TEST(ToolFamilies, LeanCheckFollowsForcingAndEvidence)
{
    const std::vector<ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = families_base({"read"});
    EXPECT_EQ(growers.grow("lean", offered, false), false);
    growers.lean_forced = true;
    EXPECT_EQ(growers.grow("lean", offered, false), true);
    growers.lean_forced = false;
    EXPECT_EQ(growers.grow("lean", offered, true), true) << "no evidence and no forcing: removed";
    EXPECT_EQ(families_names(offered), std::vector<std::string>{"read"});
    growers.lean_evidence = [](std::span<const ChatMessage>) { return Result<bool>(true); };
    EXPECT_EQ(growers.grow("lean", offered, true), true);
    EXPECT_EQ(offered.back().name, "lean_check");
}

} // namespace
} // namespace quarnel::agent
