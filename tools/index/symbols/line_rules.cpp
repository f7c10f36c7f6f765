// The line shapes of the symbol scanner for Rust, TypeScript, Python and Go, and the dispatch by
// language.
#include "text/packed_rows.h"
#include "tools/index/symbols.h"
#include "tools/index/symbols/line_rules.h"
#include "tools/index/symbols/line_parse.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

using namespace symscan;
using text::CodeLanguage;

namespace {

// Recognises a declaration on one line of source and answers its kind and name, or nothing.
// symbol_of_line trims the line, notes whether it began at column 0 and hands it to the rule of
// its language. The Rust and TypeScript rules step over leading modifiers, look the next word up
// in a keyword table and read the name behind it; the Python and Go rules compare words directly.
// go_group_line covers the members of parenthesised Go groups and is the one rule that remembers
// earlier lines, through a state the caller keeps and passes in again for each line.
struct KeywordKind {
    std::string_view word;
    SymbolKind kind;
};

template <class Words>
bool rules_in(const Words& words, std::string_view w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Lets a rule pass a name lookup straight through: a keyword without a readable name becomes no
// symbol instead of a symbol with an empty name.
std::optional<FoundSymbol> rules_found(SymbolKind kind, std::optional<std::string_view> name)
{
    if (!name)
        return std::nullopt;
    return FoundSymbol{kind, *name};
}

// The type an `impl` line implements: after `for` at depth 0, else the type after the generics.
std::optional<std::string_view> rust_impl_name(std::string_view rest)
{
    const std::string_view code = code_part(rest);
    size_t pos = skip_generics(code, skip_blanks(code, 0));
    // The first type is the answer unless a `for` is found: `impl Foo` keeps Foo, while `impl
    // Display for Foo` moves type_at from Display to Foo.
    size_t type_at = pos;
    int depth = 0;
    for (size_t i = pos; i < code.size(); ++i) {
        const char c = code[i];
        // The `>` of an arrow does not close anything. In `impl Tr<fn(u8) -> u8> for Foo` counting
        // it would bring the depth to 0 too early and to -1 at the real `>`, and the `for` would
        // then be missed.
        if (c == '(' || c == '<' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']' || (c == '>' && !(i > 0 && code[i - 1] == '-'))) {
            --depth;
        } else if (depth == 0 && c == '{') {
            // The body starts here, so a `for` loop inside a one-line body cannot be taken for the
            // `for` of the header.
            break;
        } else if (depth == 0 && c == 'f' && code.substr(i).starts_with("for") && (i == 0 || !is_ident_char(code[i - 1])) &&
                   (i + 3 >= code.size() || !is_ident_char(code[i + 3]))) {
            const size_t after = skip_blanks(code, i + 3);
            if (after < code.size() && code[after] == '<')
                continue; // a higher-ranked bound
            type_at = after;
            break;
        }
    }
    pos = type_at;
    // Peels off what may stand before the type name, one piece per pass and in any order: `&'a mut
    // dyn Shape` loses `&`, `'a`, `mut` and `dyn` and leaves pos at Shape.
    for (;;) {
        pos = skip_blanks(code, pos);
        if (pos < code.size() && code[pos] == '&') {
            ++pos;
        } else if (pos < code.size() && code[pos] == '\'') {
            pos = pos + 1 + ident_at(code, pos + 1).size();
        } else if (word_at(code, pos, "mut")) {
            pos += 3;
        } else if (word_at(code, pos, "dyn")) {
            pos += 3;
        } else {
            break;
        }
    }
    return last_path_segment(code, pos);
}

// Takes no column flag, so items nested in a module or an impl block are found like top-level
// ones. The qualifiers are consumed first; whatever word then stands at pos must be in the table.
std::optional<FoundSymbol> rust_symbol(std::string_view t)
{
    size_t pos = 0;
    for (;;) {
        const std::string_view w = ident_at(t, pos);
        if (w == "pub") {
            pos += 3;
            if (pos < t.size() && t[pos] == '(') {
                // The visibility scope is skipped up to its `)`, so `pub(crate) fn run` goes on at
                // `fn`. A scope left open on this line yields no symbol.
                const size_t close = t.find(')', pos);
                if (close == std::string_view::npos)
                    return std::nullopt;
                pos = close + 1;
            }
        } else if (w == "async" || w == "unsafe" || w == "default") {
            pos += w.size();
        } else if (w == "extern") {
            pos = skip_blanks(t, pos + w.size());
            // The ABI string is optional: `extern "C" fn open` and `extern fn open` both arrive at
            // `fn`.
            if (pos < t.size() && t[pos] == '"') {
                const size_t close = t.find('"', pos + 1);
                if (close == std::string_view::npos)
                    return std::nullopt;
                pos = close + 1;
            }
        } else if (w == "const") {
            // `const` is a qualifier in `const fn f` but the item itself in `const MAX: u8`. Only
            // a look at the next word tells them apart; in the second case the loop stops with pos
            // still on `const`, so that the table below finds it.
            const size_t next = skip_blanks(t, pos + 5);
            const std::string_view after = ident_at(t, next);
            if (after != "unsafe" && after != "extern" && after != "async" && after != "fn")
                break;
            pos += 5;
        } else {
            break;
        }
        pos = skip_blanks(t, pos);
    }
    // Visits `word`, the one text field of a row; the packing and the view that reads the rows
    // back both take this same callback.
    static constexpr auto each_items_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto ITEMS_PACKED = text::pack_rows(
        [] {
            return std::to_array<KeywordKind>({
                {"fn", SymbolKind::Fn},
                {"mod", SymbolKind::Mod},
                {"enum", SymbolKind::Enum},
                {"type", SymbolKind::Type},
                {"union", SymbolKind::Struct},
                {"trait", SymbolKind::Trait},
                {"const", SymbolKind::Const},
                {"struct", SymbolKind::Struct},
                {"static", SymbolKind::Static},
                {"macro_rules", SymbolKind::Macro},
                {"impl", SymbolKind::Impl},
            });
        },
        each_items_text);
    static constexpr text::RowsView<text::packed_rows<ITEMS_PACKED, decltype(each_items_text)>> ITEMS{};
    const std::string_view keyword = ident_at(t, pos);
    const auto row = std::find_if(std::begin(ITEMS), std::end(ITEMS), [&](const KeywordKind& k) { return k.word == keyword; });
    if (row == std::end(ITEMS))
        return std::nullopt;
    pos += keyword.size();
    // `impl` leaves before the common path because its name is not simply the next word.
    if (row->kind == SymbolKind::Impl)
        return rules_found(SymbolKind::Impl, rust_impl_name(t.substr(pos)));
    if (row->kind == SymbolKind::Macro) {
        // The `!` must follow at once, and it is stepped over so that `macro_rules! square` reads
        // square as the name.
        if (pos >= t.size() || t[pos] != '!')
            return std::nullopt;
        ++pos;
    }
    pos = skip_blanks(t, pos);
    // Without this step `static mut COUNT` would be listed under the name mut.
    if (row->kind == SymbolKind::Static && word_at(t, pos, "mut"))
        pos = skip_blanks(t, pos + 3);
    const std::optional<std::string_view> name = name_at(t, pos);
    // `const _: () = ...` declares nothing that can be looked up by name.
    if (name && *name == "_")
        return std::nullopt;
    return rules_found(row->kind, name);
}

// The TypeScript parameter-list check from the '(' at `open`.
bool ts_params_ok(std::string_view s, size_t open)
{
    // Tells a method header from a call that happens to end in `{`. The answer falls at the `)`
    // that matches `open`: a `{` after it is accepted, and a `:` is accepted if no `=>` comes
    // later on the line. A list that does not close on this line is refused.
    int depth = 0;
    // True once the current parameter has had its `:`; a comma at depth 1 clears it. It lets
    // `on(cb: () => void) {` pass, where the arrow belongs to a type, while `setTimeout(() => {`
    // is refused at its arrow.
    bool annotated = false;
    char last = 0; // last non-blank character seen
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0)
                --depth;
            if (depth == 0) {
                const size_t after = skip_blanks(s, i + 1);
                if (after < s.size() && s[after] == '{')
                    return true;
                if (after < s.size() && s[after] == ':')
                    return s.find("=>", after) == std::string_view::npos;
                return false;
            }
        } else if (depth == 1 && (c == '"' || c == '\'' || c == '`')) {
            // In a parameter list a string can only be a literal type or a default value, as in
            // `mode: 'a' | 'b'`. Straight after `(` or `,` it is a call argument, which is how
            // `it("works", () => {` is refused.
            if (last != ':' && last != '=' && last != '|')
                return false;
            size_t j = i + 1;
            // Jumps to the closing quote, so brackets, colons and commas inside the string are not
            // counted. An escaped character is passed over together with its backslash; an
            // unclosed string runs to the end and so to false.
            while (j < s.size() && s[j] != c) {
                if (s[j] == '\\')
                    ++j;
                ++j;
            }
            i = j;
            last = c;
            continue;
        } else if (depth == 1 && c == ':') {
            annotated = true;
        } else if (depth == 1 && c == ',') {
            annotated = false;
        } else if (c == '=' && i + 1 < s.size() && s[i + 1] == '>' && !annotated) {
            return false;
        }
        if (!is_blank(c))
            last = c;
    }
    return false;
}

// Tries keyword declarations first, then variables, and class members last. Members are considered
// only on indented lines, since a call at column 0 can have the same shape.
std::optional<FoundSymbol> ts_symbol(std::string_view t, bool column0)
{
    static constexpr auto MODIFIERS = text::pack_texts([] {
        return std::array<std::string_view, 11>{"async",   "export",   "public",   "static",   "default",  "declare",
                                                "private", "abstract", "readonly", "override", "protected"};
    });
    size_t pos = 0;
    for (;;) {
        const std::string_view w = ident_at(t, pos);
        if (w.empty() || !rules_in(MODIFIERS, w))
            break;
        const size_t after = pos + w.size();
        // A modifier counts only before a blank or at the end of the line. In `static() {` the
        // word is left in place and can still become the method name.
        if (after < t.size() && !is_blank(t[after]))
            break;
        pos = skip_blanks(t, after);
    }
    static constexpr auto each_items_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto ITEMS_PACKED = text::pack_rows(
        [] {
            return std::to_array<KeywordKind>({
                {"function", SymbolKind::Fn},
                {"class", SymbolKind::Class},
                {"interface", SymbolKind::Interface},
                {"type", SymbolKind::Type},
                {"enum", SymbolKind::Enum},
                {"namespace", SymbolKind::Mod},
            });
        },
        each_items_text);
    static constexpr text::RowsView<text::packed_rows<ITEMS_PACKED, decltype(each_items_text)>> ITEMS{};
    const std::string_view first = ident_at(t, pos);
    for (const KeywordKind& item : ITEMS) {
        // The first matching keyword settles the line: if no name follows it, as in `function (`,
        // the answer is nothing and the later rules are not tried.
        if (first != item.word)
            continue;
        size_t at = skip_blanks(t, pos + first.size());
        // Steps over the star of a generator, so `function* walk` and `function *walk` both give
        // walk.
        if (at < t.size() && t[at] == '*')
            at = skip_blanks(t, at + 1);
        if (at == pos + first.size() && !(pos + first.size() < t.size() && t[pos + first.size()] == '*'))
            return std::nullopt; // the keyword must stand alone
        return rules_found(item.kind, name_at(t, at));
    }
    if (first == "const" || first == "let" || first == "var") {
        const size_t at = skip_blanks(t, pos + first.size());
        const std::optional<std::string_view> name = name_at(t, at);
        if (!name || at == pos + first.size())
            return std::nullopt;
        // A variable holding a function, such as `const add = (a, b) => a + b`, is listed as Fn at
        // any indentation. Other variables count only at column 0, where `let` and `var` are
        // reported as Const too; this keeps locals out.
        const size_t eq = assignment_at(t, at + name->size());
        if (eq != std::string_view::npos && function_expression_at(t, eq + 1))
            return FoundSymbol{SymbolKind::Fn, *name};
        if (column0)
            return FoundSymbol{SymbolKind::Const, *name};
        return std::nullopt;
    }
    if (column0)
        return std::nullopt;
    // Statement words that would otherwise pass for a member, as in `if (x) {` or `while (x) {`.
    // `constructor` is in the list as well, so constructors are not reported.
    static constexpr auto NOT_MEMBERS = text::pack_texts([] {
        return std::array<std::string_view, 18>{
            "if", "do", "for", "try", "new", "else", "with", "this", "while", "catch", "await", "yield", "super", "switch",
            "return", "typeof", "function", "constructor"};
    });
    const std::optional<std::string_view> candidate = name_at(t, pos);
    if (!candidate || rules_in(NOT_MEMBERS, *candidate))
        return std::nullopt;
    const size_t after = pos + candidate->size();
    // `get size() {` is listed as size. In `get() {` no blank follows the word, so the line falls
    // through and get itself becomes the method name.
    if ((*candidate == "get" || *candidate == "set") && !t.empty() && t.back() == '{') {
        const size_t at = skip_blanks(t, after);
        if (at > after) {
            const std::optional<std::string_view> accessor = name_at(t, at);
            if (accessor && t.substr(skip_blanks(t, at + accessor->size())).starts_with("("))
                return FoundSymbol{SymbolKind::Method, *accessor};
        }
    }
    const std::string_view code = trim_blanks(code_part(t));
    // code may be shorter than t, so `after` is checked against it before it is used as an index.
    // Generics are skipped to reach the `(` in `map<T>(x: T) {`.
    if (code.ends_with('{') && after <= code.size()) {
        const size_t open = skip_generics(code, after);
        if (open < code.size() && code[open] == '(' && ts_params_ok(code, open))
            return FoundSymbol{SymbolKind::Method, *candidate};
    }
    // A property that holds a function, like `onClick: (e) => {`, counts as a method.
    if (after < t.size() && t[after] == ':' && function_expression_at(t, after + 1))
        return FoundSymbol{SymbolKind::Method, *candidate};
    return std::nullopt;
}

std::optional<FoundSymbol> python_symbol(std::string_view t, bool column0)
{
    size_t pos = 0;
    // Only moves pos for the `def` or `class` test; the assignment rules further down read from
    // the start of the line again.
    if (word_at(t, 0, "async") && t.size() > 5 && is_blank(t[5]))
        pos = skip_blanks(t, 5);
    const std::string_view first = ident_at(t, pos);
    if ((first == "def" || first == "class") && pos + first.size() < t.size() && is_blank(t[pos + first.size()]))
        return rules_found(first == "def" ? SymbolKind::Fn : SymbolKind::Class, name_at(t, skip_blanks(t, pos + first.size())));
    const std::optional<std::string_view> name = name_at(t, 0);
    if (!name)
        return std::nullopt;
    const size_t eq = assignment_at(t, name->size());
    // `square = lambda x: x * x` is a function under the name square, whatever its indentation.
    if (eq != std::string_view::npos && word_at(t, skip_blanks(t, eq + 1), "lambda"))
        return FoundSymbol{SymbolKind::Fn, *name};
    // From here on only constants are left: at column 0, two or more characters, starting with A
    // to Z and without lowercase letters. MAX_SIZE passes, while `X` and `Max` do not.
    if (!column0 || name->size() < 2 || !(name->front() >= 'A' && name->front() <= 'Z'))
        return std::nullopt;
    for (char c : *name)
        if ((c >= 'a' && c <= 'z') || c == '$')
            return std::nullopt;
    const size_t at = skip_blanks(t, name->size());
    // Accepts `LIMIT = 5` and the annotated `LIMIT: int = 5`; the look at the next character keeps
    // the comparison `LIMIT == 5` out.
    if (at < t.size() && (t[at] == ':' || (t[at] == '=' && !(at + 1 < t.size() && t[at + 1] == '='))))
        return FoundSymbol{SymbolKind::Const, *name};
    return std::nullopt;
}

std::optional<FoundSymbol> go_symbol(std::string_view t, bool column0)
{
    const std::string_view first = ident_at(t, 0);
    if (first == "func") {
        const size_t at = skip_blanks(t, 4);
        // A parenthesis after `func` is read as the receiver: `func (s *Server) Run()` skips to
        // the `)` and gives the method Run.
        if (at < t.size() && t[at] == '(') {
            const size_t close = t.find(')', at);
            if (close == std::string_view::npos)
                return std::nullopt;
            return rules_found(SymbolKind::Method, name_at(t, skip_blanks(t, close + 1)));
        }
        if (at == 4)
            return std::nullopt;
        return rules_found(SymbolKind::Fn, name_at(t, at));
    }
    if (first == "type") {
        const size_t at = skip_blanks(t, 4);
        return at == 4 ? std::nullopt : rules_found(SymbolKind::Type, name_at(t, at));
    }
    // `const` and `var` share the kind Var and count only at column 0, so locals are left out;
    // `type` above has no such limit.
    if ((first == "const" || first == "var") && column0) {
        const size_t at = skip_blanks(t, first.size());
        return at == first.size() ? std::nullopt : rules_found(SymbolKind::Var, name_at(t, at));
    }
    return std::nullopt;
}

} // namespace

// Follows `type (`, `const (` and `var (` groups from line to line. The group value is 0 outside a
// group; inside one it is the number of the SymbolKind its members get. The opening line itself
// yields no symbol here.
std::optional<FoundSymbol> go_group_line(std::string_view line, GoGroupState& group)
{
    if (line.empty()) {
        group = 0;
        return std::nullopt;
    }
    if (!is_blank(line[0])) {
        group = 0;
        const std::string_view first = ident_at(line, 0);
        if (first == "type" || first == "const" || first == "var") {
            const size_t at = skip_blanks(line, first.size());
            // A group that also closes on its opening line must not be entered, or the following
            // lines would be read as its members.
            if (at < line.size() && line[at] == '(' && line.find(')', at) == std::string_view::npos)
                group = first == "type" ? 6 : 13;
        }
        return std::nullopt;
    }
    const std::string_view t = trim_blanks(line);
    if (t.empty() || group == 0)
        return std::nullopt;
    // Handles an indented `)`; one at column 0 has already reset the group in the branch above.
    if (t.starts_with(")")) {
        group = 0;
        return std::nullopt;
    }
    if (t.starts_with("//") || t.starts_with("/*"))
        return std::nullopt;
    const std::optional<std::string_view> name = name_at(t, 0);
    if (!name || *name == "_")
        return std::nullopt;
    // The stored number is cast back to a kind, so 6 and 13 have to stay in step with the
    // SymbolKind enumerators they stand for.
    return FoundSymbol{static_cast<SymbolKind>(group), *name};
}

std::optional<FoundSymbol> symbol_of_line(CodeLanguage language, std::string_view line)
{
    const std::string_view t = trim_blanks(line);
    // The C and Java rules read t[0] without a check and rely on this return. It also guarantees
    // that line[0] below exists.
    if (t.empty())
        return std::nullopt;
    // Must look at the untrimmed line, because t has already lost its indentation.
    const bool column0 = !is_blank(line[0]);
    switch (language) {
    case CodeLanguage::None:
        return std::nullopt;
    case CodeLanguage::Rust:
        return rust_symbol(t);
    case CodeLanguage::TypeScript:
        return ts_symbol(t, column0);
    case CodeLanguage::Python:
        return python_symbol(t, column0);
    case CodeLanguage::Go:
        return go_symbol(t, column0);
    case CodeLanguage::Other:
        return symscan::keyword_symbol(t);
    case CodeLanguage::C:
        return symscan::c_symbol(t, column0);
    case CodeLanguage::Java:
        return symscan::java_symbol(t, column0);
    case CodeLanguage::Ruby:
        return symscan::ruby_symbol(t);
    case CodeLanguage::Shell:
        return symscan::shell_symbol(t);
    case CodeLanguage::Markdown:
        return symscan::markdown_symbol(t);
    }
    return std::nullopt;
}

} // namespace quarnel::tools
