// The line shapes of the symbol scanner for the keyword languages (Kotlin, Swift, Zig, ...), C,
// Java, Ruby, Shell and Markdown.
#include "text/char_class.h"
#include "text/packed_rows.h"
#include "tools/index/symbols/line_rules.h"
#include "tools/index/symbols/line_parse.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::tools::symscan {

namespace {

// Finds the declaration on one trimmed line for C, Java, Ruby, Shell, Markdown and the languages
// that share a plain keyword table. The C and Java rules look for a declaring keyword first and
// fall back on function_test, which judges a line by the text before its first parenthesis and by
// how it ends. Java reuses keyword_symbol for its types, while Ruby, Shell and Markdown each have
// a short test of their own. Nothing is remembered between lines, and the line passed in must not
// be empty, as c_symbol and java_symbol read its first character at once.
template <class Words>
bool crules_in(const Words& words, std::string_view w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Skips the listed modifiers, each with the blanks after it.
template <size_t N>
size_t crules_skip_modifiers(std::string_view t, size_t pos, const std::array<std::string_view, N>& modifiers)
{
    // Each pass moves past one word, so the loop ends: for `public static class A` pos goes 0, 7,
    // 14 and stops at `class`. A listed word with something other than a blank behind it, like
    // `static(`, is not treated as a modifier.
    for (;;) {
        const std::string_view w = ident_at(t, pos);
        if (w.empty() || !crules_in(modifiers, w))
            return pos;
        const size_t after = pos + w.size();
        if (after < t.size() && !is_blank(t[after]))
            return pos;
        pos = skip_blanks(t, after);
    }
}

// Turns a failed name lookup into no symbol, so the rules below can return the lookup directly.
std::optional<FoundSymbol> crules_found(SymbolKind kind, std::optional<std::string_view> name)
{
    if (!name)
        return std::nullopt;
    return FoundSymbol{kind, *name};
}

} // namespace

// Serves several languages at once, so it accepts a keyword wherever it follows the modifiers and
// does not ask which language it belongs to. java_symbol calls it too, so a change to the table
// also changes the result for Java.
std::optional<FoundSymbol> keyword_symbol(std::string_view t)
{
    static constexpr std::array<std::string_view, 19> MODIFIERS = {
        "pub", "open", "data", "final", "async", "local", "public", "static", "export", "sealed", "inline", "private",
        "virtual", "partial", "suspend", "internal", "abstract", "override", "protected"};
    struct Row {
        std::string_view word;
        SymbolKind kind;
    };
    static constexpr auto each_keywords_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto KEYWORDS_PACKED = text::pack_rows(
        [] {
            // Several words share a kind: `protocol` counts as Interface, `record` as Struct,
            // `object` as Class and `extension` as Impl.
            return std::to_array<Row>({
                {"class", SymbolKind::Class},
                {"interface", SymbolKind::Interface},
                {"struct", SymbolKind::Struct},
                {"enum", SymbolKind::Enum},
                {"trait", SymbolKind::Trait},
                {"def", SymbolKind::Fn},
                {"func", SymbolKind::Fn},
                {"fn", SymbolKind::Fn},
                {"fun", SymbolKind::Fn},
                {"function", SymbolKind::Fn},
                {"type", SymbolKind::Type},
                {"module", SymbolKind::Mod},
                {"protocol", SymbolKind::Interface},
                {"record", SymbolKind::Struct},
                {"object", SymbolKind::Class},
                {"extension", SymbolKind::Impl},
                {"defp", SymbolKind::Fn},
                {"defmacro", SymbolKind::Macro},
                {"defmodule", SymbolKind::Mod},
            });
        },
        each_keywords_text);
    static constexpr text::RowsView<text::packed_rows<KEYWORDS_PACKED, decltype(each_keywords_text)>> KEYWORDS{};
    const size_t pos = crules_skip_modifiers(t, 0, MODIFIERS);
    const std::string_view keyword = ident_at(t, pos);
    for (const Row& row : KEYWORDS) {
        if (row.word != keyword)
            continue;
        const size_t at = skip_blanks(t, pos + keyword.size());
        // The keyword needs a blank behind it; `type(x)` is a call and ends the search without a
        // symbol.
        if (at == pos + keyword.size())
            return std::nullopt;
        // Generics may stand before the name, as in Kotlin's `fun <T> pick(`, and are skipped
        // first.
        return crules_found(row.kind, last_path_segment(t, skip_generics(t, at)));
    }
    // Covers languages such as Zig, where a type is a value: `const Point = struct {` has its name
    // before the `=` and its kind after it. Any other value yields no symbol.
    if (keyword == "const") {
        size_t at = skip_blanks(t, pos + 5);
        const std::optional<std::string_view> name = name_at(t, at);
        if (!name || at == pos + 5)
            return std::nullopt;
        at = skip_blanks(t, at + name->size());
        if (at >= t.size() || t[at] != '=' || (at + 1 < t.size() && t[at + 1] == '='))
            return std::nullopt;
        at = skip_blanks(t, at + 1);
        // Both words have six letters, so one step fits either; a word of another length would
        // need its own step.
        while (word_at(t, at, "packed") || word_at(t, at, "extern"))
            at = skip_blanks(t, at + 6);
        const std::string_view value = ident_at(t, at);
        if (value == "struct" || value == "union")
            return FoundSymbol{SymbolKind::Struct, *name};
        if (value == "enum")
            return FoundSymbol{SymbolKind::Enum, *name};
    }
    return std::nullopt;
}

// Reads the name backwards from the first `(` and then decides whether the line declares a
// function or merely calls one. column0_permission lets a line at column 0 pass whatever its
// ending: the C rule grants it, the Java rule does not.
std::optional<std::string_view> function_test(std::string_view t, bool column0_permission, bool column0)
{
    const size_t open = t.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    static constexpr auto NOT_FUNCTIONS = text::pack_texts([] {
        return std::array<std::string_view, 19>{
            "if", "do", "for", "new", "else", "case", "goto", "while", "throw", "using", "catch", "await", "yield",
            "return", "switch", "sizeof", "delete", "co_await", "co_return"};
    });
    // A leading `*` marks a comment continuation or a dereference, and the listed words start
    // statements that have parentheses without declaring anything.
    if (t.starts_with("*") || crules_in(NOT_FUNCTIONS, ident_at(t, 0)))
        return std::nullopt;
    const std::string_view before = t.substr(0, open);
    // Only characters that can occur in a return type or a qualified name may come before the `(`.
    // The `=` in `x = f(1)` and the dot in `a.b(1)` rule those lines out.
    for (char c : before)
        if (!is_ident_char(c) && std::string_view(" \t*&:<>,[]?").find(c) == std::string_view::npos)
            return std::nullopt;
    const std::string_view head = trim_blanks(before);
    // For `int add(int a) {` head is `int add`; start moves from 7 back to 4, which gives the name
    // add and the prefix int.
    size_t start = head.size();
    while (start > 0 && is_ident_char(head[start - 1]))
        --start;
    const std::string_view name = head.substr(start);
    if (name.empty() || text::is_ascii_digit(name[0]))
        return std::nullopt;
    std::string_view prefix = trim_blanks(head.substr(0, start));
    // Something must precede the name, normally a return type; the bare call `run(x)` has nothing
    // there. A `~` at the end of the prefix means a destructor, which is not listed.
    if (prefix.empty() || prefix.back() == '~')
        return std::nullopt;
    // The ending separates definitions from statements. `int add(int a) {` passes anywhere, but
    // `int add(int a);` ends in `;` and passes only with the column 0 permission.
    const char last = t.back();
    if (last == '{' || last == '}' || last == ')' || t.ends_with("const") || t.ends_with("override") ||
        t.ends_with("noexcept"))
        return name;
    if (column0_permission && column0)
        return name;
    return std::nullopt;
}

// Tries preprocessor lines, then type keywords, then typedefs, and finally the function test.
// Order matters, because a type keyword may also open a function's return type.
std::optional<FoundSymbol> c_symbol(std::string_view t, bool column0)
{
    if (t[0] == '#') {
        // Blanks may stand between `#` and the directive, so `#  define MAX 10` gives MAX. Other
        // directives end here without a symbol.
        const size_t at = skip_blanks(t, 1);
        if (word_at(t, at, "define"))
            return crules_found(SymbolKind::Macro, name_at(t, skip_blanks(t, at + 6)));
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 9> MODIFIERS = {
        "static", "inline", "extern", "friend", "export", "virtual", "explicit", "constexpr", "consteval"};
    const size_t pos = crules_skip_modifiers(t, 0, MODIFIERS);
    const std::string_view keyword = ident_at(t, pos);
    struct Row {
        std::string_view word;
        SymbolKind kind;
    };
    static constexpr auto each_types_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto TYPES_PACKED = text::pack_rows(
        [] {
            return std::to_array<Row>({{"class", SymbolKind::Class},
                                       {"struct", SymbolKind::Struct},
                                       {"union", SymbolKind::Struct},
                                       {"enum", SymbolKind::Enum},
                                       {"namespace", SymbolKind::Mod}});
        },
        each_types_text);
    static constexpr text::RowsView<text::packed_rows<TYPES_PACKED, decltype(each_types_text)>> TYPES{};
    for (const Row& row : TYPES) {
        if (row.word != keyword)
            continue;
        size_t at = skip_blanks(t, pos + keyword.size());
        // In `enum class Color` the second word belongs to the keyword; without this step the name
        // would be class.
        if (word_at(t, at, "class") || word_at(t, at, "struct"))
            at = skip_blanks(t, at + ident_at(t, at).size());
        const std::optional<std::string_view> name = name_at(t, at);
        if (name) {
            const size_t after = skip_blanks(t, at + name->size());
            const std::string_view rest = t.substr(after);
            // Separates a definition from a mere use of the type. `struct point {`, `class A : B`,
            // `class A final` and a name that ends the line are accepted; `struct point p;` and
            // `class A;` are not.
            if (rest.empty() || rest[0] == '{' || (rest[0] == ':' && !rest.starts_with("::")) || word_at(t, after, "final"))
                return FoundSymbol{row.kind, *name};
        }
        // Leaves the loop but not the function: `struct node *next(struct node *n) {` is no type
        // definition, yet it still has to reach the function test below.
        break;
    }
    if (keyword == "typedef") {
        // In a function pointer type the name stands inside the parentheses: `typedef int
        // (*compare)(int, int);` gives compare.
        const size_t pointer = t.find("(*");
        if (pointer != std::string_view::npos)
            return crules_found(SymbolKind::Type, name_at(t, skip_blanks(t, pointer + 2)));
        if (!t.ends_with(";"))
            return std::nullopt;
        const std::string_view head = trim_blanks(t.substr(0, t.size() - 1));
        // Otherwise the name is the last word before the `;`. For `typedef int id;` start moves
        // from 14 back to 12 and the name is id.
        size_t start = head.size();
        while (start > 0 && is_ident_char(head[start - 1]))
            --start;
        return crules_found(SymbolKind::Type, name_at(head, start));
    }
    // Gets the whole line, modifiers included, since they count as the text before the name:
    // `explicit Foo(int a) {` has the prefix explicit and is found through it.
    return crules_found(SymbolKind::Fn, function_test(t, true, column0));
}

std::optional<FoundSymbol> java_symbol(std::string_view t, bool column0)
{
    // A line that starts with an annotation is passed over, even if a declaration follows on it.
    if (t[0] == '@')
        return std::nullopt;
    if (std::optional<FoundSymbol> keyword = keyword_symbol(t))
        return keyword;
    static constexpr std::array<std::string_view, 20> MODIFIERS = {
        "final", "async", "public", "static", "native", "sealed", "unsafe", "extern", "private", "default",
        "virtual", "partial", "factory", "internal", "abstract", "override", "readonly", "external", "protected",
        "synchronized"};
    const size_t pos = crules_skip_modifiers(t, 0, MODIFIERS);
    // Unlike in C the modifiers are cut off first. `public int size() {` still has int before
    // size, but `public Foo() {` is left without a prefix and goes on to the constructor rule.
    const std::string_view rest = t.substr(pos);
    if (std::optional<std::string_view> name = function_test(rest, false, false))
        return FoundSymbol{SymbolKind::Method, *name};
    const std::string_view first = ident_at(rest, 0);
    // Accepts a constructor such as `Foo(int a) {`: indented, starting with a capital, the `(`
    // directly after the name. The required ending keeps out the statement `Foo(a);`.
    if (!column0 && !first.empty() && first[0] >= 'A' && first[0] <= 'Z' && first.size() < rest.size() &&
        rest[first.size()] == '(' && (t.back() == ')' || t.back() == '{'))
        return FoundSymbol{SymbolKind::Method, first};
    return std::nullopt;
}

std::optional<FoundSymbol> ruby_symbol(std::string_view t)
{
    const std::string_view first = ident_at(t, 0);
    const size_t at = skip_blanks(t, first.size());
    // No blank after the first word means there is no name to read; this also covers lines that do
    // not start with a word.
    if (at == first.size())
        return std::nullopt;
    if (first == "class")
        return crules_found(SymbolKind::Class, last_path_segment(t, at));
    if (first == "module")
        return crules_found(SymbolKind::Mod, last_path_segment(t, at));
    if (first == "def") {
        size_t name_at_pos = at;
        // Steps over the five characters of `self.`, so `def self.create` is listed as create.
        if (t.substr(at).starts_with("self."))
            name_at_pos = at + 5;
        return crules_found(SymbolKind::Method, name_at(t, name_at_pos));
    }
    return std::nullopt;
}

std::optional<FoundSymbol> shell_symbol(std::string_view t)
{
    const std::string_view first = ident_at(t, 0);
    // With the keyword no parentheses are needed, so `function deploy {` is enough.
    if (first == "function") {
        const size_t at = skip_blanks(t, first.size());
        return at == first.size() ? std::nullopt : crules_found(SymbolKind::Fn, name_at(t, at));
    }
    const std::optional<std::string_view> name = name_at(t, 0);
    // Without the keyword an empty `()` must follow, with or without blanks before it; `deploy
    // prod` is a command and not a definition.
    if (name && t.substr(skip_blanks(t, name->size())).starts_with("()"))
        return FoundSymbol{SymbolKind::Fn, *name};
    return std::nullopt;
}

std::optional<FoundSymbol> markdown_symbol(std::string_view t)
{
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#')
        ++hashes;
    // One to six hashes and then a blank make a heading; `#tag` and a run of seven hashes do not.
    if (hashes < 1 || hashes > 6 || hashes >= t.size() || !is_blank(t[hashes]))
        return std::nullopt;
    std::string_view name = t.substr(skip_blanks(t, hashes));
    // Closing hashes go first and the blanks before them second: `## Setup ##` shrinks from `Setup
    // ##` to `Setup ` and then to `Setup`. A line such as `## ##` has nothing left and is dropped.
    while (!name.empty() && name.back() == '#')
        name.remove_suffix(1);
    while (!name.empty() && is_blank(name.back()))
        name.remove_suffix(1);
    if (name.empty())
        return std::nullopt;
    return FoundSymbol{SymbolKind::Heading, name};
}

} // namespace quarnel::tools::symscan
