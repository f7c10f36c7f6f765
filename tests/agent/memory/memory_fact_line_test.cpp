// A memory file's lines: read into facts with their word sets, written back key for key, and the
// archive and change-log lines beside them.
#include "agent/memory/fact.h"
#include "agent/memory/records.h"
#include "agent/memory/words.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Copies a WordSet into plain strings in the set's own order, so that the word tests can compare
// contents and order at once. The tests around it take a line through memory_line_parse and
// memory_fact_from_line and back through the writers, and pin down which lines are refused, which
// fields are dropped and what is kept.
std::vector<std::string> line_words(const WordSet& set)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < set.size(); ++i)
        words.emplace_back(set.word(i));
    return words;
}

TEST(MemoryLine, ValidAndInvalidLines)
{
    struct Case {
        std::string line;
        bool valid;
    };
    // Space may come before the object and anything may follow it, but text in front is refused.
    // The revision must fit 32 bits, so 4294967295 is the last valid one. An `ms` entry needs
    // three items and may have more; the number lists in `an` need three, none negative. A wrong
    // type or broken text in a known field refuses the whole line, except for the class.
    const Case cases[] = {
        {R"(   {"k":"a.b","r":2})", true},
        {R"(["k","a.b"])", false},
        {R"(text {"k":"a.b"})", false},
        {R"({"t":"no key"})", false},
        {R"({"k":""})", false},
        {R"({"k":"a.b","r":4294967295})", true},
        {R"({"k":"a.b","r":4294967296})", false},
        {R"({"k":"a.b","r":-1})", false},
        {R"({"k":"a.b","at":-5})", false},
        {R"({"k":"a.b","p":-1})", false},
        {R"({"k":"a.b","t":7})", false},
        {R"({"k":"a.b","c":"\x"})", true},     // an undecodable kind leaves no kind
        {R"({"k":"a.b","t":"\ud800"})", false}, // a lone surrogate
        {"{\"k\":\"a.b\",\"t\":\"\xff\"}", false},
        {R"({"k":"a.b","ms":[["x",1]]})", false},
        {R"({"k":"a.b","ms":[["x",1,2,"more"]]})", true},
        {R"({"k":"a.b","an":[["p",[[1,2,3]],["S"]]]})", true},
        {R"({"k":"a.b","an":[["p",[[1,-2,3]],[]]]})", false},
        {R"({"k":"a.b","an":[["p",[[1,2]],[]]]})", false},
        {R"({"k":"a.b"} trailing bytes)", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory_line_parse(c.line).has_value(), c.valid) << c.line;
}

TEST(MemoryLine, FieldsAreReadAndUnknownKeysKeptVerbatim)
{
    const std::optional<MemoryLine> line = memory_line_parse(
        R"({"z":{"a":[1,{"b":null}]},"k":"build.musl","r":3,"t":"one","s":"README.md","p":1,"c":"Pitfall","at":9,)"
        R"("sz":-1,"mt":5,"va":-3,"x":0,"k":"build.musl2","more":[true]})");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->key, "build.musl2"); // a key seen twice keeps the later value
    EXPECT_EQ(line->revision, 3u);
    EXPECT_TRUE(line->pinned);
    // The class name is matched without regard to case.
    EXPECT_EQ(line->kind, 1);
    EXPECT_EQ(line->at, 9u);
    EXPECT_FALSE(line->file_stamp); // a negative size leaves the stamp absent, the line valid
    // A negative `va` is dropped in the same way, whereas a negative `at` refuses the line in the
    // table above.
    EXPECT_FALSE(line->va);
    // Unknown members are joined by commas in the order they came, without the outer braces, so
    // the writer can put them back as they are. The known `x` and the repeated `k` are not among
    // them.
    EXPECT_EQ(line->extra, R"("z":{"a":[1,{"b":null}]},"more":[true])");
}

TEST(MemoryLine, AKeyIsReadInItsComparedForm)
{
    // The `\t` is a JSON escape, so that key really ends in a tab, which is trimmed like the
    // spaces.
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {R"({"k":"Build.Musl","r":1,"t":"x"})", "build.musl"},
        {R"({"k":"  build.musl\t","r":1,"t":"x"})", "build.musl"},
        {R"({"k":"\u00c9t\u00c9.K","r":1,"t":"x"})", "\u00c9t\u00c9.k"}, // only ASCII letters are lowered
    };
    for (const auto& c : cases) {
        const std::optional<MemoryLine> line = memory_line_parse(c.line);
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(line->key, c.key) << c.line;
    }
}

TEST(MemoryLine, WriteOrderAndRoundTrip)
{
    MemoryLine line;
    line.key = "build.musl";
    line.revision = 2;
    line.text = "quote \" back \\ tab \t Ünïcödé";
    line.source = "README.md:3";
    line.pinned = true;
    line.kind = 2;
    line.at = 100;
    line.file_stamp = MemoryFileStamp{12, 34};
    // With one entry beside a file stamp the writer leaves `ms` out, as the expected text below
    // shows.
    line.ms = {{"a.rs", 1, 2}};
    line.an = {{"src/a.rs", {}, {}}};
    line.va = 200;
    line.extra = R"("zz":[1])";
    const std::string text = memory_line_write(line);
    // The order of the members is fixed, and the unknown ones come last.
    EXPECT_EQ(text, "{\"k\":\"build.musl\",\"r\":2,\"t\":\"quote \\\" back \\\\ tab \\t Ünïcödé\",\"s\":\"README.md:3\","
                    "\"p\":1,\"c\":\"snapshot\",\"at\":100,\"sz\":12,\"mt\":34,\"an\":[[\"src/a.rs\",[],[]]],\"va\":200,"
                    "\"zz\":[1]}\n");
    // A second entry makes the writer put `ms` in the line. With one entry it would be lost on the
    // way and the comparison with `line` would fail.
    line.ms.push_back({"b.rs", 3, 4});
    const std::optional<MemoryLine> back = memory_line_parse(memory_line_write(line));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, line);

    MemoryLine gone = line;
    gone.deleted = true;
    gone.kind = 3;
    const std::string deleted = memory_line_write(gone);
    // A deleted line goes from `r` to `x` to `at`: text, source, pin and class are left out even
    // though the fact still holds them, while the stamps stay.
    EXPECT_TRUE(deleted.starts_with(R"({"k":"build.musl","r":2,"x":1,"at":100,"sz":12,"mt":34,"ms":)")) << deleted;
    EXPECT_EQ(deleted.find("\"t\""), std::string::npos);
    EXPECT_EQ(deleted.find("\"s\""), std::string::npos);
}

TEST(MemoryLine, ArchiveAndChangeLogLines)
{
    MemoryFact fact = memory_fact_from_line(*memory_line_parse(R"({"k":"a.b","r":4,"t":"T","s":"S","p":1,"c":"rule","at":7,"q":2})"),
                                            MemoryScope::Project);
    // The archive line has its own order: the archive time and the reason come right after `at`,
    // before the pin and class. The unknown `q` is carried along.
    EXPECT_EQ(memory_archive_line(fact, "deleted", 9),
              R"({"k":"a.b","r":4,"t":"T","s":"S","at":7,"aa":9,"why":"deleted","p":1,"c":"rule","q":2})" "\n");
    // A lower-case .jsonl ending stays last with .archive put before it; any other name gets
    // .archive appended, even one ending in .JSONL.
    const struct {
        const char* file;
        const char* archive;
    } names[] = {{"/d/memory", "/d/memory.archive"}, {"/d/memory.jsonl", "/d/memory.archive.jsonl"},
                 {"/d/memory.JSONL", "/d/memory.JSONL.archive"}};
    for (const auto& name : names)
        EXPECT_EQ(memory_archive_path(name.file), std::filesystem::path(name.archive));
}

TEST(MemoryWords, WordRule)
{
    const MemoryFact fact = memory_fact_from_line(*memory_line_parse(
        R"({"k":"build.musl","t":"Ёжик ЕЖИК run_tests x1 ab abc","s":"C:\\lib\\util\\mod.rs:30; https://x.org/a/b; docs/design.md#retry"})"),
        MemoryScope::Global);
    EXPECT_EQ(fact.scope, MemoryScope::Global);
    EXPECT_EQ(line_words(fact.key_words), (std::vector<std::string>{"build", "musl"}));
    // Ё counts as Е and case is ignored, so the two Russian words become one. run_tests splits at
    // the underscore, and x1 and ab are too short to count.
    EXPECT_EQ(line_words(fact.text_words), (std::vector<std::string>{"abc", "run", "tests", "ежик"}));
    // The doubled backslashes are JSON escapes for single ones, and they part a path like slashes
    // do. Extensions, the line number and the part after # leave no words, nor does the leading
    // directory lib.
    EXPECT_EQ(line_words(fact.source_words),
              (std::vector<std::string>{"design", "https", "mod", "org", "util"}));
    EXPECT_EQ(memory_source_word_text("src/auth/mod.rs:12"), "auth mod");
    // A deleted fact gets no text words, even when its line still has a text.
    EXPECT_TRUE(line_words(memory_fact_from_line(*memory_line_parse(R"({"k":"a.b","t":"many words","x":1})"),
                                                 MemoryScope::Project).text_words).empty());
    EXPECT_EQ(word_list_sorted("Zeta alpha ALPHA al be"), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(MemoryWords, IdentifierLike)
{
    // An underscore is needed and capitals rule a word out. Digits are allowed in small number:
    // build_v2_final_3 has two and passes, build_v2_3_4 and my_var123 have three and do not.
    const struct {
        const char* text;
        bool like;
    } cases[] = {{"build_dir_path", true}, {"abc", false},          {"sk_live_0123456789abcdef", false},
                 {"my_var123", false},      {"Upper_case", false},   {"x_y", false},
                 {"ok_go", true},           {"build_v2_final_3", true}, {"build_v2_3_4", false},
                 {"sha_3f9a2b7c1d0e", false}, {"ALL_CAPS", false}};
    for (const auto& c : cases)
        EXPECT_EQ(word_identifier_like(c.text), c.like) << c.text;
}

} // namespace
} // namespace quarnel::agent
