// The table generator is run as the build runs it, on row files written here.
#include "state/lang/key.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quarnel::state {
namespace {

const std::string GENERATOR = std::string(QUARNEL_BINARY_DIR) + "/state/quarnel_lang_gen";

// One run of the generator: its exit code and messages, and the text of the file it was told to
// write.
struct Generated {
    quarnel::test::ProgramOutput run;
    std::string source;
};

class LangGenerator : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The output path must come first, before the table options and their row files. Every call
    // writes the same tables.cpp, so its text is read at once, and an earlier result stays usable
    // after a later call.
    Generated generate(std::vector<std::string> args)
    {
        std::string out = (m_dir / "tables.cpp").string();
        args.insert(args.begin(), out);
        Generated g;
        g.run = quarnel::test::run_program(GENERATOR, {.args = args});
        g.source = quarnel::test::read_file(out);
        return g;
    }

    quarnel::test::TempDir m_dir;
};

TEST_F(LangGenerator, MalformedRowsFailNamingTheFileAndLine)
{
    // `message` starts at the colon after the file name; the test puts the path of the row file in
    // front of it.
    struct Case {
        std::string content;
        std::string message;
    };
    // Comments and blank lines count as lines, so the first case fails at 3, and a good row before
    // a bad one gives 2. The text of 65536 bytes is one over the limit.
    const Case cases[] = {
        {"# comment\n\nno tab here\n", ":3: no tab between the English and the Russian text"},
        {"a\tb\tc\n", ":1: more than one tab in the row (write \\t for a tab inside a text)"},
        {"ok\tок\nbad\\x\tплохо\n", ":2: English text: unknown escape \\x (only \\t, \\n and \\\\ are known)"},
        {"bad\tплохо\\\n", ":1: Russian text: a backslash ends the text (write \\\\ for a backslash)"},
        {"\tпусто\n", ":1: the English text is empty"},
        {"untranslated\t\n", ":1: the Russian text is empty"},
        {std::string(65536, 'a') + "\tдлинно\n", ":1: the English text is longer than 65535 bytes"},
        {"bytes\t\xff\n", ":1: the Russian text is not valid UTF-8"},
        {"windows\tокно\r\n", ":1: a carriage return in the row (the file must use plain line feeds)"},
    };
    for (const auto& c : cases) {
        std::string rows = write("rows.tsv", c.content);
        Generated g = generate({"--main", rows});
        EXPECT_EQ(g.run.exit_code, 1) << c.message;
        // The whole error output is compared, so a second message for the same file would fail the
        // test.
        EXPECT_EQ(g.run.err, "quarnel_lang_gen: " + rows + c.message + "\n");
    }
}

TEST_F(LangGenerator, OneEnglishTextWithTwoRussianTextsFailsNamingBoth)
{
    std::string first = write("first.tsv", "# one\nsave\tсохранить\n");
    std::string second = write("second.tsv", "save\tсохранение\n");
    Generated g = generate({"--main", first, second});
    EXPECT_EQ(g.run.exit_code, 1);
    EXPECT_EQ(g.run.err, "quarnel_lang_gen: LANG_TABLE_MAIN: the English text \"save\" has two Russian texts, "
                         "\"сохранить\" (" + first + ":2) and \"сохранение\" (" + second + ":1)\n");

    // In different tables the two are independent.
    Generated apart = generate({"--main", first, "--more", second});
    EXPECT_EQ(apart.run.exit_code, 0) << apart.run.err;
}

TEST_F(LangGenerator, TheSamePairTwiceIsKeptOnceAndEscapesAreDecoded)
{
    std::string a = write("a.tsv", "save\tсохранить\ntab\\there\\\\\tдве\\nстроки\n");
    // An empty line and one of spaces only are skipped without an error before the repeated pair.
    std::string b = write("b.tsv", "\n   \nsave\tсохранить\n");
    Generated g = generate({"--main", a, b});
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    // The key is computed here by the program's own `lang_key`, so the test fails if the generator
    // and the lookup side stop agreeing on it.
    EXPECT_NE(g.source.find(std::to_string(lang_key("tab\there\\")) + "ULL"), std::string::npos);
    EXPECT_NE(g.source.find(std::to_string(lang_key("save")) + "ULL"), std::string::npos);
    // The final 2 is the number of rows: three were given, and the repeated "save" counts once.
    EXPECT_NE(g.source.find("LANG_TABLE_MAIN{MAIN_KEYS, MAIN_LENGTHS, MAIN_OFFSETS, MAIN_BLOB, 2}"), std::string::npos);
    // Tables without rows are still defined, empty.
    EXPECT_NE(g.source.find("LANG_TABLE_MORE{nullptr, nullptr, MORE_OFFSETS, MORE_BLOB, 0}"), std::string::npos);
}

TEST_F(LangGenerator, PhraseTablesKeepTheirOrderAndRefuseARepeatedPhrase)
{
    // The table name comes from the file name: "ssh-refusals" becomes SSH_REFUSALS, with _PHRASES
    // added. "zeta" is put before "alpha" so that sorting the rows would show.
    std::string phrases = write("ssh-refusals.tsv", "zeta\tдзета\nalpha\tальфа\n");
    Generated g = generate({"--phrases", phrases});
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    EXPECT_NE(g.source.find("SSH_REFUSALS_PHRASES_BLOB[] = \"zeta"), std::string::npos);
    EXPECT_NE(g.source.find("const PhrasePairTable SSH_REFUSALS_PHRASES{SSH_REFUSALS_PHRASES_OFFSETS, "
                            "SSH_REFUSALS_PHRASES_BLOB, 2}"),
              std::string::npos);

    std::string twice = write("twice.tsv", "zeta\tдзета\nzeta\tещё\n");
    // Unlike the rows of a main table, where an identical pair may come again, a phrase may stand
    // only once; both places are named.
    Generated bad = generate({"--phrases", twice});
    EXPECT_EQ(bad.run.exit_code, 1);
    EXPECT_EQ(bad.run.err, "quarnel_lang_gen: TWICE_PHRASES: the English phrase \"zeta\" is given twice (" + twice +
                               ":1 and " + twice + ":2)\n");
}

TEST_F(LangGenerator, AMissingRowFileFails)
{
    std::string missing = (m_dir / "missing.tsv").string();
    Generated g = generate({"--main", missing});
    EXPECT_EQ(g.run.exit_code, 1);
    // No line number here, since the failure concerns the file as a whole.
    EXPECT_EQ(g.run.err, "quarnel_lang_gen: " + missing + ": cannot be read\n");
}

} // namespace
} // namespace quarnel::state
