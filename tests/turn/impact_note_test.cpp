// The callers and tests of a source file the agent changed, named once per file and turn.
#include "turn/impact_note.h"

#include "tests/turn/batch_fixture.h"
#include "tools/fronts/symbol_tool.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// Answers each reference query with the same four uses, whatever path is asked, and records the
// path. The answer holds one caller twice, a use inside the edited file itself and a use under
// tests/, so one expected note shows how each of them is treated.
struct ImpactIndexFake final : tools::SymbolIndex {
    Result<std::vector<tools::SymbolUse>> file_references(tools::CodeIndexService&, std::string_view path,
                                                          uint64_t) override
    {
        asked.emplace_back(path);
        return std::vector<tools::SymbolUse>{{"src/main.rs", 3, "parse(x)"},
                                             {"src/main.rs", 9, "parse(y)"},
                                             {"src/parse.rs", 1, "own use"},
                                             {"tests/cli_test.rs", 4, "parse(z)"}};
    }
    Result<std::vector<std::string>> search_paths(tools::CodeIndexService&, std::string_view query, uint64_t) override
    {
        // Only this exact pattern matches, so the expected note also depends on how the query is
        // built from the file name. The edited file is among the answers and must not be listed as
        // its own test.
        if (query == "*parse*")
            return std::vector<std::string>{"src/parse.rs", "tests/parse_test.rs"};
        return std::vector<std::string>{};
    }
    std::vector<std::string> asked;
};

struct ImpactFixture : ::testing::Test {
    ImpactFixture()
    {
        tools::symbol_index_install(fake);
        f.context->code_index = std::make_shared<tools::CodeIndexService>();
        f.context->code_index->project_root = "/work/project";
        f.context->code_index->load_state = tools::CodeIndexLoadState::Loaded;
    }
    // The fake is taken out again so that tests without this fixture, such as the last one here,
    // do not meet it.
    ~ImpactFixture() override { tools::symbol_index_install(nullptr); }
    std::string edit(std::string_view path)
    {
        // Clearing the history leaves one message per edit, but the fixture's counters live on.
        // Two calls of this helper therefore count as two batches of the same turn.
        f.agent.history.clear();
        f.message({{"edit", "{\"path\":\"" + std::string(path) + "\",\"old\":\"a\",\"new\":\"b\"}"}});
        return f.run().at(0).content;
    }
    std::shared_ptr<ImpactIndexFake> fake = std::make_shared<ImpactIndexFake>();
    test::BatchFixture f;
};

TEST_F(ImpactFixture, AnEditedSourceFileNamesItsCallersAndTestsOnce)
{
    const std::string first = edit("src/parse.rs");
    // src/main.rs appears once although it has two uses, and src/parse.rs is dropped. The first
    // test comes from the references and the second from the path search.
    EXPECT_TRUE(first.ends_with("\n\n<note from=\"quarnel\">impact: callers: src/main.rs | tests: tests/cli_test.rs, "
                                "tests/parse_test.rs</note>"))
        << first;
    EXPECT_EQ(fake->asked, (std::vector<std::string>{"src/parse.rs"}));
    EXPECT_EQ(edit("src/parse.rs").find("impact:"), std::string::npos);
    // The second edit must not even ask the index, so the number of recorded paths stays at one.
    EXPECT_EQ(fake->asked.size(), 1u);
}

TEST_F(ImpactFixture, NoNoteWithoutAServingIndexOrForOtherFiles)
{
    EXPECT_EQ(edit("README.md").find("impact:"), std::string::npos);
    f.context->code_index->load_state = tools::CodeIndexLoadState::Nothing;
    EXPECT_EQ(edit("src/parse.rs").find("impact:"), std::string::npos);
    // Neither the Markdown file nor the source file without a loaded index reached a query.
    EXPECT_TRUE(fake->asked.empty());
    // Once the index serves, the file is still due.
    f.context->code_index->load_state = tools::CodeIndexLoadState::Loaded;
    EXPECT_NE(edit("src/parse.rs").find("impact:"), std::string::npos);
}

TEST(ImpactNote, AnIndexThatCannotAnswerLeavesTheFileForLater)
{
    StallState stall;
    tools::CodeIndexService index;
    index.project_root = "/p";
    index.load_state = tools::CodeIndexLoadState::Loaded;
    std::string text = "edited";
    impact_note_add(stall, &index, "/p/src/a.rs", text); // the stand-in index: not available yet
    EXPECT_EQ(text, "edited");
    // The path must stay out of this set when no answer came, or a later edit in the turn would be
    // taken as already noted.
    EXPECT_TRUE(stall.impact_paths.empty());
}

} // namespace
} // namespace quarnel::turn
