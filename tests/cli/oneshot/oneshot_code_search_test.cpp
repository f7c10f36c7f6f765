// grep through the built program (`quarnel -p` against the scripted provider) on a generated
// repository, before its code index exists (the walk answers) and after the index was built (the
// index answers): the same (path, line) hits as ripgrep, a file written after the build found,
// and a link to a file outside the project never read.
#include "tests/cli/oneshot/oneshot_harness.h"

#include "platform/path_search.h"
#include "tests/support/read_file.h"
#include "tools/index/build.h"
#include "tools/index/format.h"
#include "tools/index/location.h"
#include "text/lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using quarnel::test::oneshot_python_reads;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

using HitSet = std::set<std::pair<std::string, uint64_t>>;

// A file with the folders it needs.
void search_write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    quarnel::test::oneshot_write_file(path, text);
}

struct SearchHome : quarnel::test::OneshotHome {
    SearchHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    ProgramOutput run(const OneshotProvider& server, const std::string& prompt) const
    {
        return quarnel({"--model", "test-model@openai", "--url", server.url("/v1/chat/completions"), "-p", prompt},
                       {{"QUARNEL_PERMISSION", "yolo"}});
    }

    // Builds the code index of the work folder where the program looks for it, as its owner would.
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

std::string search_tool_result(const OneshotProvider& server, int request)
{
    std::string content =
        oneshot_python_reads(server.log(), "lines[" + std::to_string(request) + "]['body']['messages'][-1]['content']");
    if (content.ends_with('\n'))
        content.pop_back();
    return content;
}

// (path, line) pairs of "path:line:text" lines.
HitSet search_hits(const std::string& text)
{
    HitSet hits;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || first == 0)
            continue;
        const std::string number = line.substr(first + 1, second - first - 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string path = line.substr(0, first);
        if (path.starts_with("./"))
            path.erase(0, 2);
        hits.emplace(path, std::stoull(number));
    }
    return hits;
}

HitSet ripgrep_hits(const fs::path& root, std::vector<std::string> args)
{
    const char* path = std::getenv("PATH");
    const std::optional<std::string> rg = quarnel::platform::find_program_on_path("rg", path ? path : "/usr/bin");
    EXPECT_TRUE(rg) << "rg missing: run scripts/setup-deps.sh --tests";
    args.insert(args.begin(), {"--sort", "path", "-n", "--no-heading"});
    args.push_back(".");
    const ProgramOutput out = quarnel::test::run_program(rg.value_or("/nonexistent"), {args, {}, {}, "", root.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err << out.out << " in " << root;
    return search_hits(out.out);
}

void search_repository(const SearchHome& home)
{
    const fs::path work = home.work();
    search_write_file(work / ".gitignore", "build/\n");
    search_write_file(work / "build/gen.rs", "let needle = 1;\n");
    search_write_file(work / "src/main.rs", "fn main() {\n    println!(\"needle\");\n}\n");
    search_write_file(work / "src/util/strings.rs", "// no match\npub fn needles() {}\n");
    search_write_file(work / "docs/notes.md", "# Needle\nthe needle is here\n");
    for (int i = 0; i < 12; ++i)
        search_write_file(work / ("pkg/m" + std::to_string(i) + ".py"),
                           i % 4 == 0 ? "x = 'needle'\n" : "x = 'hay'\n");
    search_write_file(home.dir / "outside.txt", "needle kept outside\n");
    fs::create_symlink(home.dir / "outside.txt", work / "notes.txt");
    const ProgramOutput init = home.shell_at(work, "git init -q .");
    ASSERT_EQ(init.exit_code, 0) << init.err;
}

const char* SEARCH_SCRIPT = R"JSON([{"tool":"grep","args":{"pattern":"needle"}},
    {"tool":"grep","args":{"pattern":"need[l]e(s|\\b)"}},{"text":"Searched"}])JSON";

TEST(OneshotCodeSearch, GrepGivesRipgrepsHitsFromTheWalkAndFromTheIndex)
{
    SearchHome home;
    search_repository(home);
    const HitSet literal = ripgrep_hits(home.work(), {"-F", "needle"});
    const HitSet regex = ripgrep_hits(home.work(), {"need[l]e(s|\\b)"});
    ASSERT_FALSE(literal.empty());
    EXPECT_FALSE(literal.contains({"notes.txt", 1}));
    EXPECT_FALSE(literal.contains({"build/gen.rs", 1}));

    {
        OneshotProvider server("chat", SEARCH_SCRIPT);
        const ProgramOutput run = home.run(server, "find the needle");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string first = search_tool_result(server, 1);
        EXPECT_EQ(search_hits(first), literal) << first;
        EXPECT_NE(first.find("(the walk answered"), std::string::npos) << first;
        EXPECT_EQ(search_hits(search_tool_result(server, 2)), regex);
    }

    home.build_index();
    // Written after the build: the index's view of changes finds it.
    search_write_file(home.work() / "src/late.rs", "// a needle written late\n");
    // Changed after the build: its stale postings must neither find its old line nor miss its new.
    search_write_file(home.work() / "src/main.rs", "fn main() {\n    println!(\"hay\");\n}\n// needles\n");
    const HitSet late_literal = ripgrep_hits(home.work(), {"-F", "needle"});
    const HitSet late_regex = ripgrep_hits(home.work(), {"need[l]e(s|\\b)"});
    EXPECT_TRUE(late_literal.contains({"src/late.rs", 1}));
    EXPECT_TRUE(late_literal.contains({"src/main.rs", 4}));
    EXPECT_FALSE(late_literal.contains({"src/main.rs", 2}));
    {
        OneshotProvider server("chat", SEARCH_SCRIPT);
        const ProgramOutput run = home.run(server, "find the needle");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string first = search_tool_result(server, 1);
        EXPECT_EQ(search_hits(first), late_literal) << first;
        EXPECT_EQ(first.find("(the walk answered"), std::string::npos) << first;
        const std::string second = search_tool_result(server, 2);
        EXPECT_EQ(search_hits(second), late_regex) << second;
        EXPECT_EQ(second.find("(the walk answered"), std::string::npos) << second;
    }
}

// A .gitignore an editor saved with a byte order mark and CR LF line ends ignores what git
// ignores: the walk does not search the folder of its first line.
TEST(OneshotCodeSearch, AGitignoreSavedWithAByteOrderMarkKeepsItsFirstPattern)
{
    SearchHome home;
    search_repository(home);
    search_write_file(home.work() / ".gitignore", "\xEF\xBB\xBF" "build/\r\n");
    const ProgramOutput ignored = home.shell_at(home.work(), "git check-ignore -q build/gen.rs");
    ASSERT_EQ(ignored.exit_code, 0) << "git ignores build/ behind the mark";
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"needle"}},{"text":"Searched"}])");
    const ProgramOutput run = home.run(server, "find the needle");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    EXPECT_NE(result.find("(the walk answered"), std::string::npos) << result;
    EXPECT_TRUE(search_hits(result).contains({"src/main.rs", 2})) << result;
    EXPECT_FALSE(search_hits(result).contains({"build/gen.rs", 1})) << result;
}

// A file larger than a search reads is named in grep's answer by the index as by the walk, with
// the match in it left unsaid either way.
TEST(OneshotCodeSearch, AFileTooLargeToSearchIsNamedByTheIndexAsByTheWalk)
{
    SearchHome home;
    search_repository(home);
    search_write_file(home.work() / "logs/big.log", "needle\n" + std::string(9u << 20, 'x') + "\n");
    const std::string named = "not searched, larger than the 8.0 MiB a search reads: logs/big.log (9.0 MiB)";
    for (const bool indexed : {false, true}) {
        if (indexed)
            home.build_index();
        OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"needle"}},
            {"tool":"grep","args":{"pattern":"zq_absent_xw"}},{"text":"Searched"}])");
        const ProgramOutput run = home.run(server, "find the needle");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const int request : {1, 2}) {
            const std::string result = search_tool_result(server, request);
            EXPECT_EQ(result.find("(the walk answered") == std::string::npos, indexed) << result;
            EXPECT_NE(result.find(named), std::string::npos) << indexed << result;
            EXPECT_FALSE(search_hits(result).contains({"logs/big.log", 1})) << result;
        }
    }
}

// A name that is not valid UTF-8 is counted where a search looked, by the walk and by an index
// loaded from disk alike: a search of the folder that holds it says so, one of another folder
// does not.
TEST(OneshotCodeSearch, NamesThatAreNotUtf8AreCountedInTheFolderSearched)
{
    SearchHome home;
    search_write_file(home.work() / "src/main.rs", "// hello\n");
    search_write_file(home.work() / "src/caf\xe9.txt", "hello world\n");
    search_write_file(home.work() / "docs/notes.txt", "nothing here\n");
    ASSERT_EQ(home.shell_at(home.work(), "git init -q .").exit_code, 0);
    const char* script = R"JSON([{"tool":"grep","args":{"pattern":"hello"}},
        {"tool":"grep","args":{"pattern":"hello","path":"docs"}},
        {"tool":"find","args":{"pattern":"*.txt","path":"src"}},
        {"tool":"find","args":{"pattern":"*.txt","path":"docs"}},{"text":"Searched"}])JSON";
    const std::string note = "not looked at: 1 file or folder whose name is not valid UTF-8";
    for (const bool indexed : {false, true}) {
        if (indexed)
            home.build_index();
        OneshotProvider server("chat", script);
        const ProgramOutput run = home.run(server, "look");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string all = search_tool_result(server, 1);
        EXPECT_EQ(all.find("(the walk answered") == std::string::npos, indexed) << all;
        EXPECT_NE(all.find(note), std::string::npos) << indexed << all;
        const std::string docs = search_tool_result(server, 2);
        EXPECT_TRUE(docs.starts_with("no matches")) << docs;
        EXPECT_EQ(docs.find("UTF-8"), std::string::npos) << indexed << docs;
        const std::string src = search_tool_result(server, 3);
        EXPECT_NE(src.find(note), std::string::npos) << indexed << src;
        const std::string other = search_tool_result(server, 4);
        EXPECT_EQ(other.find("UTF-8"), std::string::npos) << indexed << other;
    }
}

// The code index's tools are offered from the project's index: before it is built the request
// lists none of `symbol`, `outline` and `inject` and the prompt has no word on them; once it is
// built the request lists all three, in that order, and the tools section says what each is for.
TEST(OneshotCodeSearch, TheIndexToolsAreOfferedOnlyWhenTheIndexIsBuilt)
{
    SearchHome home;
    search_repository(home);
    const std::string offered = "[t['function']['name'] for t in lines[0]['body']['tools'] "
                                "if t['function']['name'] in ('symbol', 'outline', 'inject')]";
    const std::string guided = "'\\nsymbol: defs/uses; outline: shape; inject: repo map/sigs/memory; grep: other "
                               "text.' in lines[0]['body']['messages'][0]['content']";
    {
        OneshotProvider server("chat", R"([{"text":"no index yet"}])");
        const ProgramOutput run = home.run(server, "look around");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), offered), "[]\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), guided), "False\n");
    }
    home.build_index();
    {
        OneshotProvider server("chat", R"([{"text":"indexed"}])");
        const ProgramOutput run = home.run(server, "look around");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), offered), "['symbol', 'outline', 'inject']\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), guided), "True\n");
    }
}

// A tree larger than the first phase is searched in chunks on threads; the hits are ripgrep's,
// and a limit met exactly by the first 256 files still says more lines follow.
TEST(OneshotCodeSearch, ALargeTreeSearchedOnThreadsGivesRipgrepsHits)
{
    SearchHome home;
    const fs::path work = home.work();
    for (int i = 0; i < 700; ++i) {
        std::string name = std::to_string(i);
        name = "tree/f" + std::string(3 - name.size(), '0') + name + ".txt";
        search_write_file(work / name, i % 7 == 0 || i == 699 ? "a needle\nhay\n" : "hay\n");
    }
    const ProgramOutput init = home.shell_at(work, "git init -q .");
    ASSERT_EQ(init.exit_code, 0) << init.err;
    const HitSet expected = ripgrep_hits(work, {"-F", "needle"});
    ASSERT_EQ(expected.size(), 101u);
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"needle","limit":500}},
        {"tool":"grep","args":{"pattern":"needle","limit":37}},{"text":"Searched"}])");
    const ProgramOutput run = home.run(server, "find the needles");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string all = search_tool_result(server, 1);
    EXPECT_EQ(search_hits(all), expected) << all;
    EXPECT_EQ(all.find("are shown"), std::string::npos) << all;
    // The first 256 files hold exactly 37 lines; the later ones hold more.
    const std::string first = search_tool_result(server, 2);
    const HitSet first_expected(expected.begin(), std::next(expected.begin(), 37));
    EXPECT_EQ(search_hits(first), first_expected) << first;
    EXPECT_NE(first.find("… the first 37 are shown"), std::string::npos) << first;
}

// find from the index lists git's set of files (tracked or not, ignored ones left out).
TEST(OneshotCodeSearch, FindFromTheIndexListsGitsFiles)
{
    SearchHome home;
    search_repository(home);
    home.build_index();
    const ProgramOutput listed = home.shell_at(home.work(), "git ls-files -co --exclude-standard '*.rs'");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::set<std::string> expected;
    for (const std::string& line : quarnel::test::output_lines(listed.out))
        expected.insert(line);
    ASSERT_EQ(expected.size(), 2u);
    OneshotProvider server("chat", R"([{"tool":"find","args":{"pattern":"*.rs"}},{"text":"Listed"}])");
    const ProgramOutput run = home.run(server, "list the rust files");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    EXPECT_EQ(result.find("(the walk answered"), std::string::npos) << result;
    std::set<std::string> found;
    for (const std::string& line : quarnel::test::output_lines(result))
        found.insert(line);
    EXPECT_EQ(found, expected) << result;
}

// symbol from the index: the definition of a name with its line.
TEST(OneshotCodeSearch, SymbolFindsTheDefinitionInTheIndex)
{
    SearchHome home;
    search_repository(home);
    home.build_index();
    OneshotProvider server("chat", R"([{"tool":"symbol","args":{"name":"main"}},{"tool":"symbol","args":{"name":"needles"}},
        {"text":"Found"}])");
    const ProgramOutput run = home.run(server, "where is main");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Exact hits come with their bodies.
    const std::string main = search_tool_result(server, 1);
    EXPECT_EQ(main, "src/main.rs:1-3\n1\tfn main() {\n2\t    println!(\"needle\");\n3\t}\n") << main;
    const std::string needles = search_tool_result(server, 2);
    EXPECT_EQ(needles, "src/util/strings.rs:2-2\n2\tpub fn needles() {}\n") << needles;
}

// symbol with refs: the definition, then every other line where the name stands as a whole word,
// as ripgrep's -w finds them.
TEST(OneshotCodeSearch, SymbolUsesAreTheWholeWordLinesOfTheName)
{
    SearchHome home;
    search_repository(home);
    search_write_file(home.work() / "src/caller.rs", "fn caller() {\n    needles();\n    needles_more();\n}\n");
    search_write_file(home.work() / "docs/use.md", "run needles first\n");
    home.build_index();
    HitSet expected = ripgrep_hits(home.work(), {"-w", "-F", "needles"});
    ASSERT_TRUE(expected.erase({"src/util/strings.rs", 2})); // the definition itself
    ASSERT_EQ(expected.size(), 2u);
    OneshotProvider server("chat", R"([{"tool":"symbol","args":{"name":"needles","refs":true}},{"text":"Found"}])");
    const ProgramOutput run = home.run(server, "who calls needles");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    const size_t uses = result.find("uses:\n");
    ASSERT_NE(uses, std::string::npos) << result;
    EXPECT_EQ(result.substr(0, uses), "src/util/strings.rs:2: pub fn needles() {}\n");
    EXPECT_EQ(search_hits(result.substr(uses)), expected) << result;
}

// An index built, then a file removed, one added and one whose definition moved down.
void search_change_after_build(const SearchHome& home)
{
    search_repository(home);
    home.build_index();
    fs::remove(home.work() / "src/util/strings.rs");
    search_write_file(home.work() / "src/late.rs", "// moved here\n\npub fn needles() {}\n");
    search_write_file(home.work() / "src/main.rs", "\n\nfn main() {\n    println!(\"needle\");\n}\n");
}

// find as the first call of a run lists the tree as it stands, not the index as it was built.
TEST(OneshotCodeSearch, FindFirstInARunSeesTheFilesChangedSinceTheBuild)
{
    SearchHome home;
    search_change_after_build(home);
    const ProgramOutput listed = home.shell_at(home.work(), "git ls-files -co --exclude-standard '*.rs'");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const std::vector<std::string> expected = quarnel::test::output_lines(listed.out);
    ASSERT_EQ(expected, (std::vector<std::string>{"src/late.rs", "src/main.rs"}));
    OneshotProvider server("chat", R"([{"tool":"find","args":{"pattern":"*.rs"}},{"text":"Listed"}])");
    const ProgramOutput run = home.run(server, "list the rust files");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    EXPECT_EQ(result.find("(the walk answered"), std::string::npos) << result;
    EXPECT_EQ(quarnel::test::output_lines(result), expected) << result;
}

// symbol as the first call of a run finds definitions where they stand now: not in a file removed
// since the build, not at a line they moved from.
TEST(OneshotCodeSearch, SymbolFirstInARunSeesTheFilesChangedSinceTheBuild)
{
    SearchHome home;
    search_change_after_build(home);
    const struct {
        const char* name;
        const char* answer;
    } cases[] = {
        {"needles", "src/late.rs:3-3\n3\tpub fn needles() {}\n"},
        {"main", "src/main.rs:3-5\n3\tfn main() {\n4\t    println!(\"needle\");\n5\t}\n"},
    };
    for (const auto& c : cases) {
        OneshotProvider server("chat", std::string(R"([{"tool":"symbol","args":{"name":")") + c.name +
                                           R"("}},{"text":"Found"}])");
        const ProgramOutput run = home.run(server, "where is it");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(search_tool_result(server, 1), c.answer) << c.name;
    }
}

// symbol with a qualified name: a file changed since the build that defines the qualifier stays
// among the qualifier's files, and being fresh its definition comes first.
TEST(OneshotCodeSearch, SymbolPutsAChangedFileOfTheQualifierFirst)
{
    SearchHome home;
    search_write_file(home.work() / "src/a_config.rs", "pub struct Config {}\nimpl Config {\n    pub fn load() {}\n}\n");
    search_write_file(home.work() / "src/config.rs", "pub struct Config {}\nimpl Config {\n    pub fn load() {}\n}\n");
    const ProgramOutput init = home.shell_at(home.work(), "git init -q .");
    ASSERT_EQ(init.exit_code, 0) << init.err;
    home.build_index();
    search_write_file(home.work() / "src/config.rs", "pub struct Config {}\n\nimpl Config {\n    pub fn load() {}\n}\n");
    OneshotProvider server("chat", R"([{"tool":"symbol","args":{"name":"Config::load"}},{"text":"Found"}])");
    const ProgramOutput run = home.run(server, "where is it");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    EXPECT_TRUE(result.starts_with("src/config.rs:4-4\n4\t    pub fn load() {}\nsrc/a_config.rs:3-3\n")) << result;
}

// An index whose symbols are damaged past what its opening checks: symbol's look-up says so and
// drops the file, so that it is read again or rebuilt rather than failing the same way all along.
TEST(OneshotCodeSearch, SymbolDropsAnIndexItFindsDamaged)
{
    SearchHome home;
    search_repository(home);
    home.build_index();
    const fs::path index =
        quarnel::tools::code_index_path(quarnel::tools::code_index_dir(home.dir / "data/quarnel", fs::canonical(home.work())));
    std::string bytes = quarnel::test::read_file(index);
    ASSERT_GE(bytes.size(), quarnel::tools::INDEX_HEADER_SIZE);
    // Section 4's place and length in the header's table; all ones there name no name at all.
    const auto le64 = [&](size_t at) {
        uint64_t value = 0;
        for (size_t i = 0; i < 8; ++i)
            value |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
        return value;
    };
    const size_t table = quarnel::tools::INDEX_SECTION_TABLE_AT + 16 * quarnel::tools::SECTION_SYMBOLS;
    const uint64_t offset = le64(table);
    const uint64_t length = le64(table + 8);
    ASSERT_GT(length, 0u);
    ASSERT_LE(offset + length, bytes.size());
    bytes.replace(size_t(offset), size_t(length), size_t(length), '\xff');
    quarnel::test::oneshot_write_file(index, bytes);
    // The removal runs on a thread of its own: the command waits for it while the run lasts.
    OneshotProvider server("chat", R"([{"tool":"symbol","args":{"name":"needles","refs":true}},
        {"tool":"bash","args":{"command":"for i in $(seq 200); do [ -e ')" + index.string() +
                                       R"(' ] || exit 0; sleep 0.05; done; echo still there"}},
        {"text":"Found"}])");
    const ProgramOutput run = home.run(server, "who calls needles");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(search_tool_result(server, 1).starts_with("the code index could not be read: the code index: "))
        << search_tool_result(server, 1);
    EXPECT_EQ(search_tool_result(server, 2).find("still there"), std::string::npos) << search_tool_result(server, 2);
    EXPECT_FALSE(fs::exists(index));
}

// Before the index exists, symbol reads the files; a long body is paged by offset and limit;
// outline lists a directory's and a file's definitions with their line ranges.
TEST(OneshotCodeSearch, SymbolBodiesAndOutlineWithoutTheIndex)
{
    SearchHome home;
    search_repository(home);
    std::string body = "def helper():\n    return 0\n\nclass Parser:\n    def parse(self, text):\n";
    for (int i = 0; i < 12; ++i)
        body += "        step_" + std::to_string(i) + "(text)\n";
    body += "        return text\n";
    search_write_file(home.work() / "pkg/parser.py", body);
    search_write_file(home.work() / "README.txt", "fn main() is described here\n");
    // Longer than the read tool's smallest window, so a read offset is taken as given.
    std::string long_body = "import os\n\ndef long_one():\n";
    for (int i = 0; i < 300; ++i)
        long_body += "    step_" + std::to_string(i) + "(os)\n";
    search_write_file(home.work() / "pkg/long.py", long_body);
    OneshotProvider server("chat", R"([{"tool":"symbol","args":{"name":"Parser.parse","limit":5}},
        {"tool":"symbol","args":{"name":"parse","offset":5,"limit":5}},
        {"tool":"symbol","args":{"name":"pars"}},
        {"tool":"outline","args":{"path":"pkg/parser.py"}},
        {"tool":"outline","args":{"path":"src"}},
        {"tool":"outline","args":{"path":"docs/none.txt"}},
        {"tool":"grep","args":{"pattern":"step_3"}},
        {"tool":"outline","args":{"path":"src/main.rs"}},
        {"tool":"outline","args":{"path":"README.txt"}},
        {"tool":"symbol","args":{"name":"long_one","limit":5}},
        {"tool":"read","args":{"path":"pkg/long.py","offset":7,"limit":1}},
        {"text":"Read"}])");
    const ProgramOutput run = home.run(server, "show me parse");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(search_tool_result(server, 1),
              "pkg/parser.py:5-9 (of 5-18)\n5\t    def parse(self, text):\n6\t        step_0(text)\n"
              "7\t        step_1(text)\n8\t        step_2(text)\n9\t        step_3(text)\n"
              "… the definition goes on to line 18: read offset=9 (no symbol) or symbol offset=5\n");
    EXPECT_TRUE(search_tool_result(server, 2).starts_with("pkg/parser.py:10-14 (of 5-18)\n10\t        step_4(text)\n"))
        << search_tool_result(server, 2);
    // A prefix is matched with case: `Parser` does not begin with `pars`.
    EXPECT_TRUE(search_tool_result(server, 3).starts_with("no `pars` itself; names it begins:\npkg/parser.py:5: def parse(self, text):\n\n"))
        << search_tool_result(server, 3);
    EXPECT_EQ(search_tool_result(server, 4), "1-2: def helper():\n4-18: class Parser:\n5-18:     def parse(self, text):\n");
    EXPECT_EQ(search_tool_result(server, 5), "main.rs\n  1-3: fn main() {\nutil/strings.rs\n  2-2: pub fn needles() {}\n");
    EXPECT_EQ(search_tool_result(server, 6), "docs/none.txt: no outline for this kind of file: read it");
    // grep names the innermost definition around its hit with the same ends.
    const std::string grep = search_tool_result(server, 7);
    EXPECT_NE(grep.find("pkg/parser.py:9:        step_3(text)\n  in: fn parse 5-18\n"), std::string::npos)
        << grep;
    EXPECT_EQ(search_tool_result(server, 8), "1-3: fn main() {\n");
    EXPECT_EQ(search_tool_result(server, 9), "README.txt: no outline for this kind of file: read it");
    // The note's read offset continues the file at the line after the last one shown.
    const std::string page = search_tool_result(server, 10);
    EXPECT_TRUE(page.ends_with("7\t    step_3(os)\n… the definition goes on to line 303: read offset=7 (no symbol) or "
                               "symbol offset=5\n"))
        << page;
    const std::string next = search_tool_result(server, 11);
    EXPECT_NE(next.find("step_4(os)"), std::string::npos) << next;
    EXPECT_EQ(next.find("step_3(os)"), std::string::npos) << next;
}

// A source file written while the index is loaded: the write's answer names the other files that
// use what the file defines.
TEST(OneshotCodeSearch, AWrittenSourceFileIsAnsweredWithItsCallers)
{
    SearchHome home;
    search_repository(home);
    search_write_file(home.work() / "src/caller.rs", "fn caller() {\n    needles();\n}\n");
    home.build_index();
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"needles"}},
        {"tool":"write","args":{"path":"src/more.rs","content":"pub fn needles_again() {}\npub fn needles() {}\n"}},
        {"text":"Written"}])");
    const ProgramOutput run = home.run(server, "add a file");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string written = search_tool_result(server, 2);
    const size_t note = written.find("<note from=\"quarnel\">impact: callers: ");
    ASSERT_NE(note, std::string::npos) << written;
    EXPECT_NE(written.find("src/caller.rs", note), std::string::npos) << written;
}

// Files the model edits or writes while the index is loaded are marked in its overlay: the next
// grep, still answered by the index, reads their new lines, which the index's postings lack.
TEST(OneshotCodeSearch, AGrepAfterAnEditAndAWriteAnswersTheNewLines)
{
    SearchHome home;
    search_repository(home);
    home.build_index();
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"thimble"}},
        {"tool":"read","args":{"path":"src/main.rs"}},
        {"tool":"edit","args":{"path":"src/main.rs","old":"println!(\"needle\");","new":"println!(\"thimble\");"}},
        {"tool":"write","args":{"path":"src/fresh.rs","content":"// a new thimble\n"}},
        {"tool":"grep","args":{"pattern":"thimble"}},{"text":"Searched"}])");
    const ProgramOutput run = home.run(server, "sew it");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(search_hits(search_tool_result(server, 1)), HitSet{}) << search_tool_result(server, 1);
    const std::string after = search_tool_result(server, 5);
    EXPECT_EQ(search_hits(after), ripgrep_hits(home.work(), {"-F", "thimble"})) << after;
    EXPECT_EQ(search_hits(after), (HitSet{{"src/fresh.rs", 1}, {"src/main.rs", 2}})) << after;
    EXPECT_EQ(after.find("(the walk answered"), std::string::npos) << after;
}

// Files written through links to folders, one inside the project and one outside it: the next
// grep from the index names the first where it stands and leaves out the second, as ripgrep, which
// follows no link either, does.
TEST(OneshotCodeSearch, AFileWrittenThroughALinkedFolderIsFoundWhereItStands)
{
    SearchHome home;
    search_repository(home);
    fs::create_directories(home.dir / "elsewhere");
    fs::create_directory_symlink("src", home.work() / "alias");
    fs::create_directory_symlink(home.dir / "elsewhere", home.work() / "away");
    home.build_index();
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"planted"}},
        {"tool":"write","args":{"path":"alias/planted.rs","content":"// planted through a link\n"}},
        {"tool":"write","args":{"path":"away/planted.rs","content":"// planted outside\n"}},
        {"tool":"grep","args":{"pattern":"planted"}},{"text":"Searched"}])");
    const ProgramOutput run = home.run(server, "plant it");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(fs::exists(home.work() / "src/planted.rs"));
    ASSERT_TRUE(fs::exists(home.dir / "elsewhere/planted.rs"));
    EXPECT_EQ(search_hits(search_tool_result(server, 1)), HitSet{}) << search_tool_result(server, 1);
    const std::string after = search_tool_result(server, 4);
    EXPECT_EQ(search_hits(after), ripgrep_hits(home.work(), {"-F", "planted"})) << after;
    EXPECT_EQ(search_hits(after), (HitSet{{"src/planted.rs", 1}})) << after;
    EXPECT_EQ(after.find("(the walk answered"), std::string::npos) << after;
}

TEST(OneshotCodeSearch, ALongLineIsShownAsAWindowAroundTheHit)
{
    SearchHome home;
    std::string line(2000, '-');
    line.replace(1000, 6, "NEEDLE");
    search_write_file(home.work() / "wide.txt", line + "\n");
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"NEEDLE"}},{"text":"Found"}])");
    const ProgramOutput run = home.run(server, "find it");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string result = search_tool_result(server, 1);
    EXPECT_TRUE(result.starts_with("wide.txt:1:…" + line.substr(800, 400) + "… [+1600B]\n")) << result;
}

// A folded grep spells out the case forms of letters beyond ASCII, by the walk and by the index
// alike: "ß" finds "ß", "ẞ" and a single "S", never "SS".
TEST(OneshotCodeSearch, AFoldedGrepFindsTheCaseFormsOfLettersBeyondAscii)
{
    SearchHome home;
    search_write_file(home.work() / "streets.txt", "STRASSE\nStraße\nSTRASE\nSTRAẞE\nstrasse\n");
    const ProgramOutput init = home.shell_at(home.work(), "git init -q .");
    ASSERT_EQ(init.exit_code, 0) << init.err;
    const HitSet expected = {{"streets.txt", 2}, {"streets.txt", 3}, {"streets.txt", 4}};
    for (const bool indexed : {false, true}) {
        if (indexed)
            home.build_index();
        OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"straße","ignore_case":true}},
            {"text":"Found"}])");
        const ProgramOutput run = home.run(server, "find the street");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string result = search_tool_result(server, 1);
        EXPECT_EQ(search_hits(result), expected) << (indexed ? "indexed: " : "walked: ") << result;
    }
}


// A file of definitions whose braces never close is outlined, grep names the definition around a
// match in it and inject maps it, as quickly as a well-formed file: each head ends on its own
// line (the next head stops it), the closed function keeps its body, and the run is done long
// before its time-out.
TEST(OneshotCodeSearch, UnclosedDefinitionsAreOutlinedAndNamedQuickly)
{
    SearchHome home;
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "int f" + std::to_string(i) + "(void) {\n";
    text += "int g(void) {\n    zzinside();\n}\nzzmatch\n";
    search_write_file(home.work() / "heads.c", text);
    OneshotProvider server("chat", R"([{"tool":"outline","args":{"path":"heads.c"}},
        {"tool":"grep","args":{"pattern":"zz"}},{"tool":"inject","args":{"path":"heads.c"}},{"text":"Outlined"}])");
    const ProgramOutput run = home.run(server, "outline heads.c");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string outline = search_tool_result(server, 1);
    const std::vector<std::string_view> lines = quarnel::text::split_lines(outline);
    ASSERT_GT(lines.size(), 100u) << outline;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        ASSERT_EQ(lines[i], n + "-" + n + ": int f" + std::to_string(i) + "(void) {") << outline;
    }
    EXPECT_EQ(lines.back(), "… output truncated at 32 KB (116 more bytes omitted): outline a subdirectory or a file");
    // Every head is scanned for the match after the closed function, which none of them holds.
    EXPECT_TRUE(search_tool_result(server, 2)
                    .starts_with("heads.c:60002:    zzinside();\nheads.c:60004:zzmatch\n  in: fn g 60001-60003\n"))
        << search_tool_result(server, 2);
    // inject keeps the first heads of the file's outline and counts the rest.
    const std::string inject = search_tool_result(server, 3);
    EXPECT_TRUE(inject.starts_with("<project-inject scope=\"heads.c\" tokens=\"7783\">\n## Repository directories\n\n"
                                   "## Module map of `heads.c`\n- `heads.c`\n\n## Definitions of `heads.c`\nheads.c\n"
                                   "  1-1: int f0(void) {\n  2-2: int f1(void) {\n"))
        << inject;
    EXPECT_NE(inject.find("\n  1097-1097: int f1096(void) {\n  … 58904 more\n"), std::string::npos) << inject;
}

} // namespace
