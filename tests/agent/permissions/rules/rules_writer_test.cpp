// Writing allow rules into the person's permissions.toml: in-place edits checked byte for byte,
// read back by our reader and by Python's tomllib.
#include "agent/permissions/rules/rules_writer.h"

#include "agent/permissions/rules/rules_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/run_program.h"

#include <atomic>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The file as Python's tomllib reads it, as compact JSON with sorted keys; "ERROR" when refused.
std::string tomllib_json(const std::string& text)
{
    // The text goes in through stdin, so it needs no quoting for a shell or for Python. The import
    // stands outside the `try`: a Python without tomllib ends with a non-zero exit code and fails
    // the check below, and is not mistaken for a refused file.
    const auto output = quarnel::test::run_python("import sys, json, tomllib\n"
                                         "try:\n"
                                         "    data = tomllib.loads(sys.stdin.read())\n"
                                         "except Exception:\n"
                                         "    print('ERROR'); sys.exit(0)\n"
                                         "print(json.dumps(data, sort_keys=True, ensure_ascii=False, separators=(',', ':')))\n",
                                         text);
    EXPECT_EQ(output.exit_code, 0) << output.err;
    // One line is enough, since json.dumps escapes newlines inside strings. The test for empty
    // output avoids calling `front()` on an empty list.
    return std::string(quarnel::test::output_lines(output.out).empty() ? "" : quarnel::test::output_lines(output.out).front());
}

// Gives every test its own directory and points XDG_DATA_HOME into it, so data kept there by the
// writer does not land in the home of whoever runs the tests.
class RulesWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because the pointer from `getenv` may no longer hold after the
        // `setenv` below.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none for programs that read it.
    void TearDown() override
    {
        if (m_old)
            setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    fs::path config() const { return m_dir / "config"; }
    fs::path file() const { return config() / "permissions.toml"; }
    // Creates the directory first. A test that skips this call starts without a config directory,
    // and the writer has to make it. Binary mode keeps the bytes as given.
    void write(const std::string& text)
    {
        fs::create_directories(config());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // A missing file reads as an empty string and not as a failure, so check the writer's result
    // as well.
    std::string read() const
    {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    // Returns the whole file after the write, ready for a byte comparison. EXPECT is used because
    // ASSERT needs a function that returns void; after a failed write the test goes on with
    // whatever the file holds.
    std::string remember(std::string_view rule, const fs::path& project = "/work/shop")
    {
        auto written = rule_remember_allow(config(), project, rule);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
        return read();
    }

    quarnel::test::TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST_F(RulesWriterTest, MissingFileBecomesThreeLines)
{
    EXPECT_EQ(remember("bash(cargo test *)"), "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory\n"
                                              "[project.\"/work/shop\"]\n"
                                              "allow = [\"bash(cargo test *)\"]\n");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask leaves the permission bits, and 0600 means that only the owner can read or write
    // the new file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The raw literal needs the delimiter `J` because the rule itself contains `)"`, which would
    // end a plain raw string.
    EXPECT_EQ(tomllib_json(read()), R"J({"project":{"/work/shop":{"allow":["bash(cargo test *)"]}}})J");
}

TEST_F(RulesWriterTest, EditsKeepTheRestOfTheFile)
{
    // Without a matching section, a new one goes to the end after an empty line, and a missing
    // last newline is added first. A section without an allow array gets one right below its
    // header, above any comments. An existing array is extended in its own layout: on one line
    // before the bracket, or on a new line with the same indent and trailing comma. A file of
    // blanks counts as new, and a rule already allowed at the top level changes nothing.
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"deny = [\"bash(git push *)\"]", "deny = [\"bash(git push *)\"]\n\n[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n"},
        {"# mine\n\n[project.\"/work/shop\"]", "# mine\n\n[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n"},
        {"[project.\"/work/shop\"]\n# keep\nunchecked = [\"trust\"]\n",
         "[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n# keep\nunchecked = [\"trust\"]\n"},
        {"[project.\"/work/shop\"]\nallow = [\"a(1)\", 'b(2)'] # c\n",
         "[project.\"/work/shop\"]\nallow = [\"a(1)\", 'b(2)', \"r(x)\"] # c\n"},
        {"[project.\"/work/shop\"]\nallow = [\n  \"a(1)\",\n]\n",
         "[project.\"/work/shop\"]\nallow = [\n  \"a(1)\",\n  \"r(x)\",\n]\n"},
        {"[project.\"/work/shop\"]\nallow = []\n", "[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n"},
        {"[project.\"/work/other\"]\nallow = [\"a(1)\"]\n",
         "[project.\"/work/other\"]\nallow = [\"a(1)\"]\n\n[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n"},
        {"allow = [\"r(x)\"]\n", "allow = [\"r(x)\"]\n"},
        {"  \n", "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory\n[project.\"/work/shop\"]\nallow = [\"r(x)\"]\n"},
        {"[project.\"/work//shop/\"]\n", "[project.\"/work//shop/\"]\nallow = [\"r(x)\"]\n"},
    };
    for (const auto& c : cases) {
        write(c.before);
        EXPECT_EQ(remember("r(x)"), c.after) << c.before;
        // The expected text goes to tomllib and to our reader, so a mistake in the table itself
        // shows up too.
        EXPECT_NE(tomllib_json(c.after), "ERROR") << c.after;
        RuleSet set;
        rules_file_parse(c.after, false, "/work/shop", set);
        ASSERT_FALSE(set.allow.empty()) << c.after;
        // The remembered rule comes last, behind the rules that were there before.
        EXPECT_EQ(set.allow.back().text, "r(x)");
    }
}

TEST_F(RulesWriterTest, QuotingSurvivesTomllib)
{
    // Double quotes, a backslash, a tab and single quotes in one rule, and quotes in the directory
    // name, so both the array item and the header key need escaping.
    const std::string rule = "bash(echo \"a\\b\"\t'c')";
    const std::string text = remember(rule, "/work/\"odd\" dir");
    // The backslashes in this raw literal are JSON's: `\\` stands for one backslash and `\t` for a
    // tab, so the decoded rule equals the C++ string above.
    EXPECT_EQ(tomllib_json(text), R"J({"project":{"/work/\"odd\" dir":{"allow":["bash(echo \"a\\b\"\t'c')"]}}})J");
    RuleSet set;
    rules_file_parse(text, false, "/work/\"odd\" dir", set);
    ASSERT_EQ(set.allow.size(), 1u);
    EXPECT_EQ(set.allow[0].text, rule);
    EXPECT_EQ(toml_quote_string("a\x01\x7f\xc2\x85z"), "\"a\\u0001\\u007F\\u0085z\"");
}

TEST_F(RulesWriterTest, UnreadableFileIsLeftAlone)
{
    // The byte FF cannot occur in UTF-8. The writer must report an error and leave the bytes
    // alone, because a rewrite could lose rules it was unable to read.
    write("allow = [\"\xff\"]\n");
    auto written = rule_remember_allow(config(), "/work/shop", "r(x)");
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(read(), "allow = [\"\xff\"]\n");
}

// Writers on several threads are serialised by the file's lock: every rule arrives.
TEST_F(RulesWriterTest, ConcurrentWritersLoseNoRule)
{
    constexpr int WRITERS = 6;
    std::vector<std::thread> threads;
    // Atomic because the threads count into it together; the checks themselves run in the main
    // thread after the joins.
    std::atomic<int> failures{0};
    for (int i = 0; i < WRITERS; ++i)
        threads.emplace_back([&, i] {
            // `i` is captured by value, as the loop goes on changing its own copy while the
            // threads start. The number makes the six rules distinct, so none is skipped as
            // already present.
            if (!rule_remember_allow(config(), "/work/shop", "bash(tool" + std::to_string(i) + " *)"))
                ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    RuleSet set;
    rules_file_parse(read(), false, "/work/shop", set);
    // Only the number is checked, since the order depends on which thread gets the lock first. Two
    // writers starting from the same old text would leave fewer than six.
    EXPECT_EQ(set.allow.size(), size_t(WRITERS));
    EXPECT_NE(tomllib_json(read()), "ERROR");
}

// An array left open in one section never takes a remembered allow of another project: the
// next header still opens its own section, for the reader and for the writer.
TEST_F(RulesWriterTest, ARememberedAllowStaysInItsProjectPastABrokenArray)
{
    // The array of the other project has no closing bracket, so a reader that searched on for one
    // would run into the next section. TOML refuses such a text, which is why tomllib is not asked
    // here.
    const std::string broken_above = "[project.\"/work/other\"]\nallow = [\"bash(ls *)\",\n"
                                     "[project.\"/work/shop\"]\nallow = [\"read(a)\"]\n";
    write(broken_above);
    EXPECT_EQ(remember("r(x)"), "[project.\"/work/other\"]\nallow = [\"bash(ls *)\",\n"
                                "[project.\"/work/shop\"]\nallow = [\"read(a)\", \"r(x)\"]\n");

    // Now the open array is in the target section itself, so there is no closing bracket to insert
    // in front of.
    const std::string broken_here = "[project.\"/work/shop\"]\nallow = [\"bash(ls *)\",\n"
                                    "[project.\"/work/other\"]\nallow = [\"read(a)\"]\n";
    write(broken_here);
    const std::string after = remember("r(x)");
    // The writer adds a complete allow line below the header and leaves the broken one as it was.
    // The section then has two `allow` keys, and our reader takes the rule from the complete one.
    EXPECT_EQ(after, "[project.\"/work/shop\"]\nallow = [\"r(x)\"]\nallow = [\"bash(ls *)\",\n"
                     "[project.\"/work/other\"]\nallow = [\"read(a)\"]\n");
    // The same text is read once for each project, and each must see exactly its own rule.
    for (const auto& [project, allowed] : {std::pair<std::string, std::string>{"/work/shop", "r(x)"},
                                           std::pair<std::string, std::string>{"/work/other", "read(a)"}}) {
        RuleSet set;
        rules_file_parse(after, false, project, set);
        ASSERT_EQ(set.allow.size(), 1u) << project;
        EXPECT_EQ(set.allow[0].text, allowed) << project;
    }
}

TEST(RulesWriterLocate, TopLevelAndSections)
{
    // The section for `/p` occurs twice, first with an empty array and then with a filled one, to
    // show which of them each field describes.
    const std::string text = "allow = [\"a\"]\n[project.\"/p\"]\nallow = []\n[project.\"/p\"]\nallow = [\"b\", \"c\"]\n";
    const SectionLocation top = rules_file_locate_section(text, std::nullopt);
    // Without a project the search is for the top level: no section is reported, yet the array
    // there is still located.
    EXPECT_FALSE(top.section_found);
    EXPECT_EQ(top.allow_array, AllowArrayState::NonEmpty);
    // This offset points at the opening bracket, here the first `[` in the text.
    EXPECT_EQ(top.allow_open, text.find('['));
    const SectionLocation section = rules_file_locate_section(text, std::filesystem::path("/p"));
    EXPECT_TRUE(section.section_found);
    // The body starts right after the header line of the first of the two sections, while the
    // array fields below come from the second, because its array has entries.
    EXPECT_EQ(section.body_start, text.find("allow = []"));
    EXPECT_EQ(section.allow_array, AllowArrayState::NonEmpty);
    // `"c"` is three bytes long with its quotes, so the offset lies just behind the last item,
    // where a further one can be inserted.
    EXPECT_EQ(section.allow_after_last, text.rfind("\"c\"") + 3);
}

} // namespace
} // namespace quarnel::agent
