// The catalogue's rows: complete, compact, agreeing with the agent's table, checked with Python.
#include "tools/dispatch/tool_catalogue.h"

#include "agent/tool_table.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnel::tools {
namespace {

TEST(ToolCatalogue, HoldsFortyThreeDistinctNamedRows)
{
    const auto rows = tool_catalogue();
    // Ends the test on a wrong count, because front() and back() below need a table that is not
    // empty.
    ASSERT_EQ(rows.size(), 43u);
    std::set<std::string_view> names;
    for (const CatalogueRow& row : rows) {
        EXPECT_FALSE(row.name.empty());
        EXPECT_FALSE(row.description.empty()) << row.name;
        names.insert(row.name);
    }
    // A set drops duplicates, so it holds 43 names only if no two rows share one.
    EXPECT_EQ(names.size(), 43u);
    EXPECT_EQ(rows.front().name, "web_fetch");
    EXPECT_EQ(rows.back().name, "cron_delete");
}

TEST(ToolCatalogue, FindRowIsTheDocumentedSchema)
{
    const CatalogueRow* row = tool_catalogue_row("find");
    ASSERT_NE(row, nullptr);
    // Compared as exact text, so a change in the order of the properties fails here too, even
    // though the JSON would mean the same.
    EXPECT_EQ(row->schema, R"({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},)"
                           R"("limit":{"type":"integer"}},"required":["pattern"]})");
    // The lookup is by exact case and answers an unknown name with a null pointer, which callers
    // must test for.
    EXPECT_EQ(tool_catalogue_row("Find"), nullptr);
    EXPECT_EQ(tool_catalogue_row("swarm_add"), nullptr);
}

TEST(ToolCatalogue, AgentRowsAreTheAgentTablesOwn)
{
    // A row that the agent's table does not have is passed over, so this test speaks just for the
    // names both tables share.
    for (const CatalogueRow& row : tool_catalogue())
        if (const agent::AgentToolDef* agent_row = agent::agent_tool_def(row.name)) {
            EXPECT_EQ(row.description, agent_row->description) << row.name;
            EXPECT_EQ(row.schema, agent_row->schema) << row.name;
        }
}

TEST(ToolCatalogue, SchemasAreCompactJsonWithTypeFirst)
{
    // One line per row: the name, a tab, the schema. The script splits at the first tab.
    std::string input;
    for (const CatalogueRow& row : tool_catalogue()) {
        input += row.name;
        input += '\t';
        input += row.schema;
        input += '\n';
    }
    // Re-serialised compactly, every schema must come back byte for byte; every property object
    // must open with "type"; the required list names only properties.
    const std::string script = R"PY(
import sys, json
def check(schema, name):
    assert list(schema.keys())[0] == "type", name
    if schema["type"] == "object":
        props = schema.get("properties")
        assert isinstance(props, dict), name
        for key, value in props.items():
            check(value, name + "." + key)
        for key in schema.get("required", []):
            assert key in props, name + " required " + key
        assert schema.get("required", None) != [], name
    if schema["type"] == "array":
        check(schema["items"], name + "[]")
for line in sys.stdin:
    name, text = line.rstrip("\n").split("\t", 1)
    value = json.loads(text)
    again = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    if again != text:
        print("not compact: " + name)
        continue
    try:
        check(value, name)
    except AssertionError as e:
        print("bad: " + str(e))
        continue
    print("ok " + name + " " + ("req" if "required" in value else "noreq"))
)PY";
    // The script prints a line for a bad row and goes on with the next, so the loop below can show
    // which row failed and why. A schema that is not JSON at all ends the script with an error
    // instead, caught by the exit code.
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(script, input);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(out.out);
    ASSERT_EQ(lines.size(), 43u);
    // The rows that may be called with no arguments. The script refuses an empty required list, so
    // leaving the list out is the one way a schema can say this.
    const std::set<std::string> without_required = {"session_search", "ssh_close", "inject", "memory_write",
                                                    "memory_search", "linear_search", "lean_check", "todo",
                                                    "list_agents", "cron_list"};
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.starts_with("ok ")) << line;
        const std::string name = line.substr(3, line.rfind(' ') - 3);
        // Tests for "noreq" because "req" ends both kinds of line. A tool that gains or loses its
        // required list must be moved in the set above.
        EXPECT_EQ(line.ends_with("noreq"), without_required.contains(name)) << line;
    }
    EXPECT_EQ(tool_catalogue_row("list_agents")->schema, R"({"type":"object","properties":{}})");
    EXPECT_EQ(tool_catalogue_row("cron_list")->schema, R"({"type":"object","properties":{}})");
}

} // namespace
} // namespace quarnel::tools
