// `read` with a `symbol` and the `symbol` tool's look-ups through the built program (`quarnel -p`
// against the scripted provider) on a small Rust project: the definition's numbered body from a
// walk before the code index exists and from the index once it is built, the nearest names of a
// name that is not there, and what `refs` and `impact` answer with and without the index, and
// with the index switched off.
#include "tests/cli/oneshot/oneshot_harness.h"

#include "tools/index/build.h"
#include "tools/index/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quarnel::test::oneshot_python_reads;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

struct SymbolReadHome : quarnel::test::OneshotHome {
    SymbolReadHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        fs::create_directories(work() / "src");
        quarnel::test::oneshot_write_file(work() / "src/shapes.rs", "pub struct Square {\n    side: u32,\n}\n\n"
                                                                    "pub fn area(square: &Square) -> u32 {\n"
                                                                    "    square.side * square.side\n}\n");
        quarnel::test::oneshot_write_file(work() / "src/main.rs", "mod shapes;\n\nfn main() {\n"
                                                                  "    let s = shapes::Square { side: 3 };\n"
                                                                  "    println!(\"{}\", shapes::area(&s));\n}\n");
        const ProgramOutput init = shell_at(work(), "git init -q .");
        EXPECT_EQ(init.exit_code, 0) << init.err;
    }

    // The tool results of a run of `script`, in order.
    std::vector<std::string> results(const std::string& script) const
    {
        OneshotProvider server("chat", script);
        const ProgramOutput run = quarnel({"--model", "test-model@openai", "--url", server.url("/v1/chat/completions"),
                                           "-p", "look at the shapes"},
                                          {{"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return quarnel::test::output_lines(oneshot_python_reads(
            server.log(), "'\\n'.join(json.dumps(l['body']['messages'][-1]['content']) for l in lines[1:])"));
    }

    // The code index of the work folder where the program looks for it, as the terminal UI builds it.
    void build_index() const
    {
        quarnel::tools::IndexBuildContext context;
        context.project_root = fs::canonical(work());
        context.index_dir = quarnel::tools::code_index_dir(dir / "data/quarnel", context.project_root);
        quarnel::tools::IndexRulesReport report;
        const auto built = quarnel::tools::code_index_build_locked(context, nullptr, report);
        ASSERT_TRUE(built) << built.error().error.message();
    }
};

const char* READ_SCRIPT = R"JSON([{"tool":"read","args":{"path":"src","symbol":"area"}},
    {"tool":"read","args":{"path":"src","symbol":"are"}},
    {"tool":"read","args":{"path":"src/shapes.rs","symbol":"Square"}},
    {"tool":"read","args":{"path":"src","symbol":"nowhere_at_all"}},{"text":"Read"}])JSON";

TEST(OneshotSymbolRead, ReadShowsTheDefinitionsFromAWalkAndFromTheIndex)
{
    SymbolReadHome home;
    const std::vector<std::string> expected = {
        R"("src/shapes.rs:5-7\n5\tpub fn area(square: &Square) -> u32 {\n6\t    square.side * square.side\n7\t}\n")",
        R"("no definition of `are` in src; the nearest names:\nsrc/shapes.rs:5: area\n")",
        R"("src/shapes.rs:1-3\n1\tpub struct Square {\n2\t    side: u32,\n3\t}\n")",
        R"("no definition of `nowhere_at_all` in src; grep finds text")"};
    EXPECT_EQ(home.results(READ_SCRIPT), expected);
    home.build_index();
    EXPECT_EQ(home.results(READ_SCRIPT), expected);
}

TEST(OneshotSymbolRead, RefsAndImpactSayWhenThereIsNoIndexAndAnswerFromIt)
{
    SymbolReadHome home;
    const char* script = R"JSON([{"tool":"symbol","args":{"name":"area","refs":true}},
        {"tool":"symbol","args":{"name":"area","impact":true}},{"text":"Looked"}])JSON";
    std::vector<std::string> before = home.results(script);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], R"("there is no code index here yet: use grep")");
    EXPECT_EQ(before[1], R"("there is no code index here yet: use grep")");
    home.build_index();
    std::vector<std::string> after = home.results(script);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], R"("src/shapes.rs:5: pub fn area(square: &Square) -> u32 {\nuses:\n)"
                        R"(src/main.rs:5:    println!(\"{}\", shapes::area(&s));\n")");
    EXPECT_TRUE(after[1].starts_with(R"("src/shapes.rs:5: pub fn area(square: &Square) -> u32 {\nimpact callers:\n)"
                                     R"(  src/main.rs (1)\n)"))
        << after[1];
    // Switched off in the settings, the index answers nothing and says how to switch it on.
    home.settings("index = \"off\"\n");
    std::vector<std::string> off = home.results(script);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0], R"("the code index is off here (/index on): use grep")");
}

} // namespace
