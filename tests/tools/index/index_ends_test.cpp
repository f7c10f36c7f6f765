#include "tools/index/symbols/ends.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::tools {
namespace {

using text::CodeLanguage;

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

} // namespace
} // namespace quarnel::tools
