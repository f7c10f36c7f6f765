/*
 * Runs the symbol scanner on short texts held in memory and compares the kind, name and line of
 * what it reports with expected values. sym_scan gathers all symbols of a text through the
 * scanner's callback, and sym_line reduces that to the first one for tests of a single line. A
 * table of single lines in many languages fixes which shapes count as definitions and which name
 * is taken from them. The other tests pass several lines at once, where a comment, string, fence
 * or Go group opened on one line decides what the following lines give. Scans share nothing, so
 * each depends on its own text alone.
 */
#include "tools/index/symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

using text::CodeLanguage;

struct SymFound {
    uint8_t kind;
    std::string name;
    uint32_t line;
    // Compares all three members, so two lists are equal only with the same symbols, lines and
    // order.
    bool operator==(const SymFound&) const = default;
};

void PrintTo(const SymFound& s, std::ostream* os) { *os << int(s.kind) << ":" << s.name << "@" << s.line; }

// Results keep the order in which the scanner reports them; nothing is sorted or dropped, so a
// symbol reported twice would show up twice.
std::vector<SymFound> sym_scan(CodeLanguage language, std::string_view text)
{
    std::vector<SymFound> out;
    symbols_of_text(language, text, [&](const FoundSymbol& s, uint32_t line) {
        // The name is copied into a string of its own, so the result does not lean on the
        // callback's argument once the call is over.
        out.push_back({uint8_t(s.kind), std::string(s.name), line});
    });
    return out;
}

// One line alone: its kind and name, or nothing.
std::optional<std::pair<SymbolKind, std::string>> sym_line(CodeLanguage language, std::string_view line)
{
    // The table's lines have no newline at the end, so this also shows that a last line without
    // one is scanned.
    const std::vector<SymFound> found = sym_scan(language, line);
    if (found.empty())
        return std::nullopt;
    // Only the first symbol is compared; a second one on the same line would go unnoticed here.
    return std::pair{SymbolKind(found[0].kind), found[0].name};
}

// Each row is scanned as a text of its own, so only its shape, indentation and language decide. A
// qualified name gives its last part: Foo::Bar gives Bar, App.Web gives Web and obj:method gives
// method. An impl is filed under the type, not the trait, so fmt::Display for Wrapper<T> gives
// Wrapper.
TEST(IndexSymbols, SingleLinesByLanguage)
{
    using K = SymbolKind;
    // Many rows come in pairs that differ in one point. In TypeScript "const n = 1" counts at the
    // margin but not when indented, while an indented arrow function still counts. In C "int
    // f(int);" counts only at the margin, where an indented one could be a local declaration, and
    // "struct node" needs its brace. Python constants need capitals and no indentation.
    const struct {
        CodeLanguage language;
        const char* line;
        // Empty means that the scanner must report nothing at all for the line, not merely another
        // kind.
        std::optional<std::pair<SymbolKind, std::string>> expected;
    } cases[] = {
        {CodeLanguage::Rust, "pub(crate) async fn run() {", std::pair{K::Fn, std::string("run")}},
        {CodeLanguage::Rust, "    pub const unsafe fn raw() {}", std::pair{K::Fn, std::string("raw")}},
        {CodeLanguage::Rust, "pub const MAX: usize = 3;", std::pair{K::Const, std::string("MAX")}},
        {CodeLanguage::Rust, "static mut COUNT: u32 = 0;", std::pair{K::Static, std::string("COUNT")}},
        {CodeLanguage::Rust, "macro_rules! vec_of {", std::pair{K::Macro, std::string("vec_of")}},
        {CodeLanguage::Rust, "impl<T> fmt::Display for Wrapper<T> {", std::pair{K::Impl, std::string("Wrapper")}},
        {CodeLanguage::Rust, "impl<'a> Parser<'a> {", std::pair{K::Impl, std::string("Parser")}},
        {CodeLanguage::Rust, "impl Trait for &mut dyn io::Write {", std::pair{K::Impl, std::string("Write")}},
        {CodeLanguage::Rust, "extern \"C\" fn cb() {}", std::pair{K::Fn, std::string("cb")}},
        {CodeLanguage::Rust, "const _: () = ();", std::nullopt},
        {CodeLanguage::Rust, "let x = fn_call();", std::nullopt},
        {CodeLanguage::TypeScript, "export default async function load() {", std::pair{K::Fn, std::string("load")}},
        {CodeLanguage::TypeScript, "export class Store<T> {", std::pair{K::Class, std::string("Store")}},
        {CodeLanguage::TypeScript, "    if (x) {", std::nullopt},
        {CodeLanguage::TypeScript, "    render() {", std::pair{K::Method, std::string("render")}},
        {CodeLanguage::TypeScript, "    foo(\"a\") {", std::nullopt},
        {CodeLanguage::TypeScript, "    bar(kind: \"a\" | \"b\"): void {", std::pair{K::Method, std::string("bar")}},
        {CodeLanguage::TypeScript, "    const f = () => {", std::pair{K::Fn, std::string("f")}},
        {CodeLanguage::TypeScript, "    const n = 1", std::nullopt},
        {CodeLanguage::TypeScript, "const n = 1", std::pair{K::Const, std::string("n")}},
        {CodeLanguage::TypeScript, "    get size() {", std::pair{K::Method, std::string("size")}},
        {CodeLanguage::TypeScript, "    onClick: async (e) => {", std::pair{K::Method, std::string("onClick")}},
        {CodeLanguage::Python, "async def f(x):", std::pair{K::Fn, std::string("f")}},
        {CodeLanguage::Python, "MAX_SIZE = 10", std::pair{K::Const, std::string("MAX_SIZE")}},
        {CodeLanguage::Python, "max_size = 10", std::nullopt},
        {CodeLanguage::Python, "    MAX = 1", std::nullopt},
        {CodeLanguage::Python, "handler = lambda e: e", std::pair{K::Fn, std::string("handler")}},
        {CodeLanguage::Python, "X == 1", std::nullopt},
        {CodeLanguage::Go, "func (s *Server) Start() error {", std::pair{K::Method, std::string("Start")}},
        {CodeLanguage::Go, "func main() {", std::pair{K::Fn, std::string("main")}},
        {CodeLanguage::Go, "type Point struct {", std::pair{K::Type, std::string("Point")}},
        {CodeLanguage::Go, "var x = 3", std::pair{K::Var, std::string("x")}},
        {CodeLanguage::Other, "fun String.trim(): String {", std::pair{K::Fn, std::string("trim")}},
        {CodeLanguage::Other, "defmodule App.Web do", std::pair{K::Mod, std::string("Web")}},
        {CodeLanguage::Other, "function obj:method()", std::pair{K::Fn, std::string("method")}},
        {CodeLanguage::Other, "pub const Point = packed struct {", std::pair{K::Struct, std::string("Point")}},
        {CodeLanguage::Other, "const Color = enum {", std::pair{K::Enum, std::string("Color")}},
        {CodeLanguage::C, "struct node;", std::nullopt},
        {CodeLanguage::C, "struct node {", std::pair{K::Struct, std::string("node")}},
        {CodeLanguage::C, "enum class Mode : int {", std::pair{K::Enum, std::string("Mode")}},
        {CodeLanguage::C, "struct foo *make_foo(void) {", std::pair{K::Fn, std::string("make_foo")}},
        {CodeLanguage::C, "typedef int (*cmp)(const void*, const void*);", std::pair{K::Type, std::string("cmp")}},
        {CodeLanguage::C, "typedef struct node node_t;", std::pair{K::Type, std::string("node_t")}},
        {CodeLanguage::C, "  ~Widget() {", std::nullopt},
        {CodeLanguage::C, "int main(void) {", std::pair{K::Fn, std::string("main")}},
        {CodeLanguage::C, "void Foo::bar() const", std::pair{K::Fn, std::string("bar")}},
        {CodeLanguage::C, "int f(int);", std::pair{K::Fn, std::string("f")}},
        {CodeLanguage::C, "  int f(int);", std::nullopt},
        {CodeLanguage::C, "  foo(x);", std::nullopt},
        {CodeLanguage::C, "  x = f(y);", std::nullopt},
        {CodeLanguage::C, "  a.b(c);", std::nullopt},
        {CodeLanguage::C, "  return f(x);", std::nullopt},
        {CodeLanguage::C, "#define MAX(a, b) ((a) > (b))", std::pair{K::Macro, std::string("MAX")}},
        {CodeLanguage::C, "#include <x.h>", std::nullopt},
        {CodeLanguage::Java, "@Override", std::nullopt},
        {CodeLanguage::Java, "public final class Main {", std::pair{K::Class, std::string("Main")}},
        {CodeLanguage::Java, "    public static void main(String[] args) {", std::pair{K::Method, std::string("main")}},
        {CodeLanguage::Java, "    public Main(int x) {", std::pair{K::Method, std::string("Main")}},
        {CodeLanguage::Java, "    record Pair(int a, int b) {}", std::pair{K::Struct, std::string("Pair")}},
        {CodeLanguage::Ruby, "  def self.call(x)", std::pair{K::Method, std::string("call")}},
        {CodeLanguage::Ruby, "def empty?", std::pair{K::Method, std::string("empty")}},
        {CodeLanguage::Ruby, "class Foo::Bar < Base", std::pair{K::Class, std::string("Bar")}},
        {CodeLanguage::Shell, "function deploy {", std::pair{K::Fn, std::string("deploy")}},
        {CodeLanguage::Shell, "build () {", std::pair{K::Fn, std::string("build")}},
        {CodeLanguage::Markdown, "## Install ##", std::pair{K::Heading, std::string("Install")}},
        {CodeLanguage::Markdown, "#word", std::nullopt},
        {CodeLanguage::Markdown, "## Using C#", std::pair{K::Heading, std::string("Using C")}},
        {CodeLanguage::Markdown, "###", std::nullopt},
        {CodeLanguage::None, "fn main() {}", std::nullopt},
    };
    // A failed row does not stop the rest, and the message names the language's number and the
    // line, since the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(sym_line(c.language, c.line), c.expected) << int(c.language) << ": " << c.line;
}

TEST(IndexSymbols, StateCarriesCommentsAndStringsAcrossLines)
{
    // A nested Rust comment closes only at its outermost mark; a raw string hides its lines.
    EXPECT_EQ(sym_scan(CodeLanguage::Rust, "/* a /* b */\nfn hidden() {}\n*/\nfn shown() {}\n"
                                           "let s = r#\"\nfn in_raw() {}\n\"#;\nfn after() {}"),
              (std::vector<SymFound>{{1, "shown", 4}, {1, "after", 8}}));
    // A Rust lifetime does not open a string.
    EXPECT_EQ(sym_scan(CodeLanguage::Rust, "fn a<'a>(x: &'a str) {}\nfn b() {}\n"),
              (std::vector<SymFound>{{1, "a", 1}, {1, "b", 2}}));
    // Python docstrings.
    EXPECT_EQ(sym_scan(CodeLanguage::Python, "x = \"\"\"\ndef no():\n\"\"\"\ndef yes():\n"),
              (std::vector<SymFound>{{1, "yes", 4}}));
    // Markdown fences hide headings.
    EXPECT_EQ(sym_scan(CodeLanguage::Markdown, "# A\n```\n# not\n```\n## B\n"),
              (std::vector<SymFound>{{15, "A", 1}, {15, "B", 5}}));
    // A line of 401 bytes gives nothing, but its comment still opens.
    const std::string long_line = "fn long() {} /*" + std::string(401 - 15, 'x');
    EXPECT_EQ(sym_scan(CodeLanguage::Rust, long_line + "\nfn hidden() {}\n*/ fn x() {}\nfn y() {}"),
              (std::vector<SymFound>{{1, "y", 4}}));
}

// Inside a group the keyword stands only on the opening line, so the scanner has to remember it to
// give the members a kind.
TEST(IndexSymbols, GoGroups)
{
    EXPECT_EQ(sym_scan(CodeLanguage::Go, "const (\n\tA = 1\n\t// note\n\t_ = 2\n\t\n\tB = 3\n)\nvar (\n\tC int\n\n\tD int\n)\n"
                                         "type (\n\tT struct{}\n)\n"),
              (std::vector<SymFound>{{13, "A", 2}, {13, "B", 6}, {13, "C", 9}, {6, "T", 14}}));
}

} // namespace
} // namespace quarnel::tools
