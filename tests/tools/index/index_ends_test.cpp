/*
 * Checks the last line that DefinitionEnds reports for a definition, against hand-written answers
 * and against a second implementation in ends_oracle. The table test goes through
 * definition_end_line, which builds a new finder for each question, so its cases share nothing.
 * The hostile and random texts go through expect_ends_as_scanned, which puts its questions to one
 * finder in both directions, because state kept from earlier answers must not change later ones.
 * Expected line starts come from line_start_offset, a plain count that also turns the table's line
 * numbers into offsets.
 */
#include "tools/index/symbols/ends.h"

#include "tests/tools/index/index_ends_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

using text::CodeLanguage;

// The end of one definition, asked of a finder of its own.
uint32_t definition_end_line(CodeLanguage language, std::string_view text, size_t start_offset, uint32_t start_line)
{
    // Offsets at or past the end do not reach the finder; the given line comes back unchanged. The
    // npos that line_start_offset returns for a missing line is caught here too.
    if (start_offset >= text.size())
        return start_line;
    return DefinitionEnds(language, text).end_line(start_offset, start_line);
}

// Where 1-based line `line` starts, counted afresh; npos when the text has fewer lines.
size_t line_start_offset(std::string_view text, uint64_t line)
{
    size_t pos = 0;
    for (uint64_t n = 1; n < line; ++n) {
        const size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos)
            return std::string_view::npos;
        pos = newline + 1;
    }
    return pos;
}


// Both start and end are 1-based lines, and end is the last line that still belongs to the
// definition, not the one after it.
struct EndCase {
    const char* what;
    CodeLanguage language;
    std::string text;
    uint32_t start;
    uint32_t end;
};

TEST(DefinitionEnds, ByLanguage)
{
    const EndCase cases[] = {
        {"rust brace alone", CodeLanguage::Rust, "fn a() {\n    x();\n}\nfn b() {}\n", 1, 3},
        {"rust else continues", CodeLanguage::Rust, "fn a() {\n    if x {\n    }\n} else {\n    y\n}\n", 1, 6},
        {"rust declaration", CodeLanguage::Rust, "trait T {\n    fn a(&self);\n    fn b();\n}\n", 2, 2},
        {"rust unit struct", CodeLanguage::Rust, "struct Unit;\nfn f() {}\n", 1, 1},
        {"brace in default argument", CodeLanguage::TypeScript, "function f(a = {x: 1}) {\n  return a;\n}\n", 1, 3},
        {"brace in string", CodeLanguage::Rust, "fn a() {\n    let s = \"}\";\n    s\n}\n", 1, 4},
        {"brace in char literal", CodeLanguage::Rust, "fn a() {\n    let c = '}';\n}\n", 1, 3},
        {"brace in comments", CodeLanguage::Rust, "fn a() {\n    // }\n    /* } /* } */ } */\n}\n", 1, 4},
        {"brace in raw string", CodeLanguage::Rust, "fn a() {\n    r#\"}\"# ;\n    br##\"}\"#\"##;\n}\n", 1, 4},
        {"lifetime is no char", CodeLanguage::Rust, "fn a<'a>(x: &'a str) {\n    x\n}\n", 1, 3},
        {"signature over lines", CodeLanguage::Rust,
         "fn a(\n    x: u32,\n) -> u32\nwhere\n    T: Copy,\n{\n    x\n}\n", 1, 8},
        {"declaration then blank", CodeLanguage::C, "int f(int a,\n      int b)\n\nint g();\n", 1, 2},
        {"unterminated block comment", CodeLanguage::Rust, "fn a() {\n    x /* open\n}\nfn b() {}\n", 1, 3},
        {"c macro continued", CodeLanguage::C, "#define M(a) \\\n  do { \\\n  } while (0)\nint x;\n", 1, 3},
        {"c++ method", CodeLanguage::C, "class A {\n  int f() const {\n    return 1;\n  }\n};\n", 2, 4},
        {"go method", CodeLanguage::Go, "func (r *T) M() error {\n\treturn nil\n}\n", 1, 3},
        {"go backtick", CodeLanguage::Go, "func f() string {\n\treturn `}\n`\n}\n", 1, 4},
        {"ts arrow", CodeLanguage::TypeScript, "export const f = () => {\n  return 1;\n};\nconst g = 2;\n", 1, 3},
        {"js template", CodeLanguage::TypeScript, "function f() {\n  return `${a}}`;\n}\n", 1, 3},
        {"python comment at col 0", CodeLanguage::Python, "def f():\n    x = 1\n# note\n    y = 2\n\ndef g():\n", 1, 4},
        {"python open call", CodeLanguage::Python, "def f():\n    g(\n)\n    h()\nx = 1\n", 1, 4},
        {"python trailing blanks", CodeLanguage::Python, "def f():\n    x = 1\n\n# tail\n\nclass C:\n", 1, 2},
        {"python docstring", CodeLanguage::Python, "def f():\n    \"\"\"doc\nnot code\n\"\"\"\n    return 1\ny = 2\n", 1, 5},
        {"lua local function", CodeLanguage::Other, "local function f()\n  if x then\n  end\nend\nreturn f\n", 1, 4},
        {"ruby one line", CodeLanguage::Ruby, "def a; 1; end\ndef b\n  2\nend\n", 1, 1},
        {"ruby method", CodeLanguage::Ruby, "  def b\n    if x\n    end\n  end\n", 1, 4},
        {"markdown section", CodeLanguage::Markdown,
         "## A\ntext\n### A.1\nmore\n```\n# not a heading\n```\n## B\n", 1, 7},
        {"markdown to top heading", CodeLanguage::Markdown, "## A\nx\n# Top\n", 1, 2},
        {"shell braces", CodeLanguage::Shell, "f() {\n  echo '}'\n  # }\n}\ng() {\n}\n", 1, 4},
        {"shell no braces", CodeLanguage::Shell, "f()\n  (echo a\n  echo b)\nx=1\n", 1, 3},
        {"unknown language", CodeLanguage::None, "a {\n}\n", 1, 1},
    };
    for (const EndCase& c : cases) {
        const size_t offset = line_start_offset(c.text, c.start);
        EXPECT_EQ(definition_end_line(c.language, c.text, offset, c.start), c.end) << c.what;
    }
}

TEST(DefinitionEnds, StartAtOrPastEnd)
{
    const std::string text = "fn a() {\n}\n";
    EXPECT_EQ(definition_end_line(CodeLanguage::Rust, text, text.size(), 3), 3u);
    EXPECT_EQ(definition_end_line(CodeLanguage::Rust, text, text.size() + 5, 7), 7u);
    EXPECT_EQ(line_start_offset(text, 2), 9u);
    EXPECT_EQ(line_start_offset(text, 3), text.size());
    EXPECT_EQ(line_start_offset(text, 4), std::string::npos);
}

// Every line of `text` (and a few offsets inside lines) asked of one finder, first to last and
// then last to first, so each answer may lean on what earlier ones learnt; each must be what the
// single scan from that line gives.
void expect_ends_as_scanned(CodeLanguage language, const std::string& text, const std::string& what)
{
    std::vector<size_t> offsets;
    // Collects the start of each line. With no newline ahead, `at` jumps to the size and the loop
    // ends, so the size itself is not asked for.
    for (size_t at = 0; at < text.size();) {
        offsets.push_back(at);
        const size_t newline = text.find('\n', at);
        at = newline == std::string::npos ? text.size() : newline + 1;
    }
    // Adds offsets 3, 40, 77 and so on. One may equal a line start already collected; it is kept,
    // and the finder is asked the same thing twice.
    for (size_t at = 3; at < text.size(); at += 37)
        offsets.push_back(at);
    // The line count below moves forward only, so the offsets must be in ascending order.
    std::sort(offsets.begin(), offsets.end());
    std::vector<uint32_t> lines;
    uint32_t line = 1;
    for (size_t i = 0, at = 0; i < offsets.size(); ++i) {
        for (; at < offsets[i]; ++at)
            line += text[at] == '\n' ? 1 : 0;
        lines.push_back(line);
    }
    for (const bool backwards : {false, true}) {
        // A new finder for each direction, so the backward pass starts without anything the
        // forward pass learnt.
        DefinitionEnds finder(language, text);
        for (size_t i = 0; i < offsets.size(); ++i) {
            const size_t at = backwards ? offsets.size() - 1 - i : i;
            const size_t offset = offsets[at];
            // ASSERT_EQ leaves only this function on a mismatch; the calling test carries on
            // unless it checks for the failure itself.
            ASSERT_EQ(finder.end_line(offset, lines[at]), ends_oracle::definition_end_line(language, text, offset, lines[at]))
                << what << " (language " << static_cast<int>(language) << ", offset " << offset << ", line " << lines[at]
                << (backwards ? ", backwards" : "") << "):\n"
                << text;
        }
    }
}

// Each text is run under all of these, whichever language it was written for, so quotes and braces
// also meet rules they were not meant for.
constexpr CodeLanguage ALL_LANGUAGES[] = {CodeLanguage::None, CodeLanguage::Rust,  CodeLanguage::TypeScript,
                                          CodeLanguage::Go,   CodeLanguage::Java,  CodeLanguage::Python,
                                          CodeLanguage::Other, CodeLanguage::C,    CodeLanguage::Ruby,
                                          CodeLanguage::Shell, CodeLanguage::Markdown};

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// `times` numbered copies of a head, each indented by one more `indent_step`.
std::string numbered(const std::string& before, const std::string& after, int times, const std::string& indent_step = "")
{
    // numbered("def f", "():\n", 3, "  ") gives "def f0():", "  def f1():" and "    def f2():",
    // each on its own line; with the default step all copies start at column 0.
    std::string out;
    std::string indent;
    for (int i = 0; i < times; ++i) {
        out += indent + before + std::to_string(i) + after;
        indent += indent_step;
    }
    return out;
}

TEST(DefinitionEnds, HostileFilesEndAsEachScanFromItsFirstLine)
{
    // Each text repeats a head dozens of times, often leaving open what it opens, so a scan from
    // one head may run through the later ones. What a finder remembers from one head must still be
    // right for the next.
    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"unclosed c heads", numbered("int f", "(void) {\n", 60)},
        {"unclosed heads, one closed, then text", numbered("int f", "(void) {\n", 50) + "int g(void) {\n}\nzzmatch\n"},
        {"unclosed parameter lists", numbered("int f", "(int a,\n", 50)},
        {"unclosed brackets", numbered("fn f", "() { let a = [\n", 40)},
        {"heads with open comments", numbered("int f", "(void) { /*\n", 40)},
        {"heads with nested open comments", numbered("fn f", "() { /* /*\n", 40) + "*/\n}\n"},
        {"heads with open strings", numbered("fn f", "() { \"\\\n", 40)},
        {"heads with open raw strings", numbered("fn f", "() { r##\"\"#\n", 40)},
        {"heads with open backticks", numbered("function f", "() { `${\n", 40)},
        {"heads with open triple quotes", numbered("def f", "():\n    x = \"\"\"\n", 40)},
        {"python open calls", numbered("def f", "(x,\n", 50)},
        {"python open calls closed at the end", numbered("def f", "(x,\n", 50) + repeated(")\n", 50) + "x = 1\n"},
        {"python nested", numbered("def f", "():\n", 40, "    ") + "x = 1\n"},
        {"python comments and blanks", numbered("def f", "(a,\n# c\n\n    b)\n  # d\n", 50)},
        {"staircase of heads", numbered("int f", "(void) {\n", 40, " ") + repeated("x\n", 50)},
        {"staircase of shell heads", numbered("f", "() (\n", 40, " ") + repeated("x\n", 50)},
        {"ruby without ends", numbered("def m", "\n  x\n", 40)},
        {"ruby staircase", numbered("def m", "\n", 40, " ") + "end\n"},
        {"lua functions", numbered("local function f", "()\n", 40, "  ") + repeated("end\n", 40)},
        {"crlf", numbered("int f", "(void) {\r\n  x;\r\n", 50) + "}\r\n"},
        {"closed bodies with braces in strings", numbered("fn f", "() {\n    let s = \"}\";\n    '}';\n}\n", 40)},
        {"else chains", numbered("fn f", "() {\n} else {\n", 50) + "}\n"},
        {"macros continued", numbered("#define M", " \\\n", 40)},
        {"markdown with an open fence", numbered("## h", "\n```\n", 50)},
        {"signatures over lines", numbered("fn f", "(\n    a: u32,\n) -> u32\nwhere\n    T: Copy,\n{\n", 40)},
    };
    for (const auto& file : files)
        for (const CodeLanguage language : ALL_LANGUAGES)
            expect_ends_as_scanned(language, file.text, file.what);
}

// Random texts made of the pieces the scans react to.
TEST(DefinitionEnds, GeneratedFilesEndAsEachScanFromItsFirstLine)
{
    // "\n" stands four times in the list so that it is drawn four times as often as a piece listed
    // once. Neighbouring pieces can join into new tokens: "\\" before "\"" makes an escaped quote.
    static const char* const PIECES[] = {
        "{", "}", "(", ")", "[", "]", ";", "\n", "\n", "\n", "\n", "  ", "    ", "\t", "\r\n", "\"", "'", "`",
        "/*", "*/", "//", "#", "\"\"\"", "'''", "\\", "r#\"", "\"#", "b'x'", "'a", "x", "y = 1", ".", "?",
        ",", "where", "end", "do", "${", "int f(void) ", "fn g() ", "def h(a", "class C:", "function k()",
        "local function m()", "f() ", "## t", "```", "#define M ", "  end", "else", "} else {", "\xc3\xa9",
    };
    // The fixed seed gives the same texts on each run with the same standard library, so a failing
    // round can be run again.
    std::mt19937 random(20270103);
    std::uniform_int_distribution<size_t> piece(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<int> length(1, 120);
    for (int round = 0; round < 600; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += PIECES[piece(random)];
        for (const CodeLanguage language : ALL_LANGUAGES)
            expect_ends_as_scanned(language, text, "generated text " + std::to_string(round));
        // Stops after the first round with a mismatch; an ASSERT inside the helper cannot end this
        // test by itself.
        if (HasFatalFailure())
            return;
    }
}

TEST(DefinitionEnds, LineStartsAsLineStartOffsetGives)
{
    for (const std::string text : {"", "a", "a\n", "a\nb", "\n\n", "a\r\nb\r\n"}) {
        DefinitionEnds finder(CodeLanguage::C, text);
        for (uint64_t line = 0; line < 6; ++line)
            EXPECT_EQ(finder.line_start(line), line_start_offset(text, line)) << text << " line " << line;
    }
}

} // namespace
} // namespace quarnel::tools
