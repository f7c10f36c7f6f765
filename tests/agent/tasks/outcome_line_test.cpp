/*
 * Checks how the outcome of an answer is read from its text, either from a tag on the last line or
 * from a bracketed first line. The readers `read_outcome_tag` and `read_outcome_lead` are given
 * tables of answers and return the remaining text, a kind and perhaps a question, or nothing when
 * the line does not fit exactly. The other tests cover the kind words alone, beginnings of a line
 * that may still grow into a tag, and questions escaped by Python's XML writer. The tests share no
 * state, and the last one needs a Python interpreter.
 */
#include "agent/tasks/outcome_line.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace {

using quarnel::agent::OutcomeKind;
using quarnel::agent::OutcomeTag;
using quarnel::agent::read_outcome_tag;

TEST(OutcomeLine, ReadsTheLastLine)
{
    struct Case {
        const char* answer;
        std::optional<OutcomeTag> expected;
    };
    // A question is kept only with `waiting`, and `waiting` without one, or with a blank one, is
    // read as `Blocked`. Of a repeated attribute the first counts. Entities are decoded once, so
    // `&amp;lt;` becomes `&lt;` and not `<`, and `&apos;` stays as written. Blank lines before the
    // tag go, but the indentation inside the text stays.
    const std::vector<Case> cases = {
        {"hi\n<outcome kind=\"ready\"/>", OutcomeTag{"hi", OutcomeKind::Ready, std::nullopt}},
        {"<outcome kind=\"ready\"/>", OutcomeTag{"", OutcomeKind::Ready, std::nullopt}},
        {"a\n  b\n\n<outcome kind=\"failed\"/>\n\n", OutcomeTag{"a\n  b", OutcomeKind::Failed, std::nullopt}},
        {"x\n<outcome kind=\"waiting\" ask=\"  Which?  \"/>", OutcomeTag{"x", OutcomeKind::Waiting, "Which?"}},
        {"x\n<outcome kind=\"waiting\" ask=\"  \"/>", OutcomeTag{"x", OutcomeKind::Blocked, std::nullopt}},
        {"x\n<outcome kind=\"waiting\"/>", OutcomeTag{"x", OutcomeKind::Blocked, std::nullopt}},
        {"x\n<outcome kind=\"ready\" ask=\"ignored\"/>", OutcomeTag{"x", OutcomeKind::Ready, std::nullopt}},
        {"x\n<outcome ask=\"q\" kind=\"dropped\" kind=\"ready\"/>", OutcomeTag{"x", OutcomeKind::Dropped, std::nullopt}},
        {"x\n<outcome kind=\"waiting\" ask=\"&amp;lt; &quot;a&quot; &apos;\"/>",
         OutcomeTag{"x", OutcomeKind::Waiting, "&lt; \"a\" &apos;"}},
        // Not outcome lines: the whole answer stays as it is.
        {"x\n<outcome kind=\"Ready\"/>", std::nullopt},
        {"x\n<outcome kind=\"done\"/>", std::nullopt},
        {"x\n<outcome kind=\"ready\" / >", std::nullopt},
        {"x\n<outcome />", std::nullopt},
        {"x\n<outcome my_kind=\"ready\" kind=\"ready\"/>", std::nullopt},
        {"x\n<outcome kind=\"ready/>", std::nullopt},
        {"x\n<outcome ask=\"q\"/>", std::nullopt},
        {"<outcome kind=\"ready\"/>\nmore text", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_outcome_tag(c.answer), c.expected) << c.answer;
}

// The first line as the parent is handed it, which a subagent may write itself.
TEST(OutcomeLine, ReadsALeadingHandedOnLine)
{
    struct Case {
        const char* answer;
        std::optional<OutcomeTag> expected;
    };
    // This form is stricter about questions than the tag: `ready` with an `ask` is refused here,
    // while the tag form ignores the question. Blank lines and blanks around the line are skipped,
    // and the remaining text is trimmed at both ends.
    const std::vector<Case> cases = {
        {"[outcome: ready]\nhi", OutcomeTag{"hi", OutcomeKind::Ready, std::nullopt}},
        {"\n  [outcome: failed]  \n\n a\nb \n", OutcomeTag{"a\nb", OutcomeKind::Failed, std::nullopt}},
        {"[outcome: waiting; ask: Which DB?]\nx", OutcomeTag{"x", OutcomeKind::Waiting, "Which DB?"}},
        {"[outcome: waiting]\nx", OutcomeTag{"x", OutcomeKind::Blocked, std::nullopt}},
        {"[outcome: dropped]", OutcomeTag{"", OutcomeKind::Dropped, std::nullopt}},
        {"[outcome: ready; ask: why?]\nx", std::nullopt},
        {"[outcome: Ready]\nx", std::nullopt},
        {"[outcome: done]\nx", std::nullopt},
        {"hi\n[outcome: ready]", std::nullopt},
        {"[outcome: ready", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quarnel::agent::read_outcome_lead(c.answer), c.expected) << c.answer;
}

// Unlike the readers, which skip blanks around a whole line, the word itself gets no trimming or
// change of case: one trailing space is enough for a refusal.
TEST(OutcomeLine, KindWordsAreExact)
{
    EXPECT_EQ(quarnel::agent::outcome_kind_parse("waiting"), OutcomeKind::Waiting);
    EXPECT_EQ(quarnel::agent::outcome_kind_parse("blocked"), OutcomeKind::Blocked);
    EXPECT_EQ(quarnel::agent::outcome_kind_parse("ready "), std::nullopt);
    EXPECT_EQ(quarnel::agent::outcome_kind_parse("READY"), std::nullopt);
}

TEST(OutcomeLine, LinesThatCouldStillBecomeOne)
{
    // An empty or blank-led beginning still counts, since the tag may follow. After the name only
    // a space keeps a line in the running: a tab or a further letter, as in `<outcomes`, rules it
    // out.
    for (const char* line : {"", "<", "  <outc", "<outcome ", "<outcome kind=\"re", "\t<outcome kind"})
        EXPECT_TRUE(quarnel::agent::outcome_line_could_start(line)) << line;
    for (const char* line : {"x", "<outcomes", "<outcome\t", "text <outcome "})
        EXPECT_FALSE(quarnel::agent::outcome_line_could_start(line)) << line;
}

// Attribute values escaped by Python's XML writer read back as they were written.
TEST(OutcomeLine, EntitiesAsPythonsXmlWritesThem)
{
    // The fourth question holds a literal `&amp;`, which the writer turns into `&amp;amp;`.
    // Decoding it twice would give a bare `&`, so the comparison would fail.
    const std::vector<std::string> questions = {"Which DB & why?", "a < b > c", "say \"yes\"", "&amp; stays &amp;",
                                                "ünï & ©"};
    for (const std::string& question : questions) {
        // The question goes in through standard input and not into the script's source, so its
        // quotes need no escaping there. The replacement gives the tag the `/>` ending used in the
        // tables above.
        const quarnel::test::ProgramOutput written = quarnel::test::run_python(
            "import sys, xml.etree.ElementTree as ET\n"
            "e = ET.Element('outcome', {'kind': 'waiting', 'ask': sys.stdin.read()})\n"
            "sys.stdout.write(ET.tostring(e, encoding='unicode').replace(' />', '/>'))\n",
            question);
        ASSERT_EQ(written.exit_code, 0) << written.err;
        const std::optional<OutcomeTag> tag = read_outcome_tag("text\n" + written.out);
        // Has to stop the test when there is no tag, as the next line reads through it.
        ASSERT_TRUE(tag) << written.out;
        EXPECT_EQ(tag->ask, question) << written.out;
    }
}

} // namespace
