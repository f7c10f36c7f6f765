// The line state of the symbol scanner: which block comment, raw, backtick or triple-quoted
// string, or Markdown fence a line ends inside of.
#include "tools/index/symbols.h"
#include "tools/index/symbols/line_parse.h"

#include "text/utf8.h"

namespace quarnel::tools {

namespace {

using text::CodeLanguage;

// Walks a text line by line and reports the symbols on lines that do not begin inside a comment, a
// multi-line string or a Markdown fence. symbol_lines_of_text keeps one ScanState for the whole
// text, moves it over each line through the scanner of the language, and asks the line rules only
// if the mode was Code before that line. The state carries the mode, the comment depth, the
// closing quote and the hash count, so lines have to be fed in order and without gaps.
void scan_markdown(ScanState& state, std::string_view line)
{
    const std::string_view t = line.substr(symscan::skip_blanks(line, 0));
    if (t.starts_with("```") || t.starts_with("~~~"))
        state.mode = state.mode == ScanMode::Fence ? ScanMode::Code : ScanMode::Fence;
}

// Skips a one-line string opened by `quote` at `i`; answers the position after it.
size_t scan_skip_string(std::string_view line, size_t i, char quote)
{
    // A string that does not close ends with the line, so a stray quote cannot affect the next
    // one. For `"a\"b"` the escaped quote at 3 is passed over, the one at 5 closes, and the answer
    // is 6.
    for (++i; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == quote || line[i] == '\n')
            return i + 1;
    }
    return line.size();
}

// Looks for the close of a triple-quoted string from `i`; the position after it, or npos.
size_t scan_triple_close(std::string_view line, size_t i, char quote)
{
    for (; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == quote && i + 2 < line.size() && line[i + 1] == quote && line[i + 2] == quote)
            return i + 3;
    }
    return std::string_view::npos;
}

// Keeps only triple-quoted strings open across lines; ordinary strings are passed over within the
// line so that a `#` or a quote inside them has no effect.
void scan_python(ScanState& state, std::string_view line)
{
    size_t i = 0;
    while (i < line.size()) {
        if (state.mode == ScanMode::TripleQuote) {
            // The stored quote decides what closes the string: `'''` inside a `"""` string is
            // plain text.
            const size_t after = scan_triple_close(line, i, state.quote);
            if (after == std::string_view::npos)
                return;
            state.mode = ScanMode::Code;
            i = after;
            continue;
        }
        const char c = line[i];
        if (c == '"' || c == '\'') {
            // Three quotes must be tested before one, or `"""` would read as an empty string
            // followed by the start of another.
            if (i + 2 < line.size() && line[i + 1] == c && line[i + 2] == c) {
                state.mode = ScanMode::TripleQuote;
                state.quote = c;
                i += 3;
            } else {
                i = scan_skip_string(line, i, c);
            }
            continue;
        }
        if (c == '#')
            return;
        ++i;
    }
}

// Advances the state over one line, character by character. A mode left open at the end of the
// line stays in state, and the next call goes on from there.
void scan_c_like(ScanState& state, CodeLanguage language, std::string_view line)
{
    const bool rust = language == CodeLanguage::Rust;
    size_t i = 0;
    while (i < line.size()) {
        // Each open mode handles its characters and continues the outer loop; only Code, and
        // Fence, which this scanner never sets, reach the rules below the switch.
        switch (state.mode) {
        case ScanMode::BlockComment: {
            if (rust && line.substr(i).starts_with("/*")) {
                ++state.depth;
                i += 2;
            } else if (line.substr(i).starts_with("*/")) {
                i += 2;
                if (!rust || state.depth <= 1) {
                    state.mode = ScanMode::Code;
                    state.depth = 0;
                } else {
                    --state.depth;
                }
            } else {
                ++i;
            }
            continue;
        }
        case ScanMode::RawString: {
            if (line[i] == '"') {
                // A raw string ends at a quote followed by as many hashes as opened it. After
                // `r##"` a `"#` counts only 1 of 2 and stays text, while `"##` closes. With no
                // hashes the first quote closes.
                size_t n = 0;
                while (n < state.hashes && i + 1 + n < line.size() && line[i + 1 + n] == '#')
                    ++n;
                if (n == state.hashes) {
                    state.mode = ScanMode::Code;
                    i += 1 + n;
                    continue;
                }
            }
            ++i;
            continue;
        }
        case ScanMode::Backtick: {
            // Go's backtick strings have no escapes, so there a backslash is plain text and cannot
            // hide the closing backtick.
            if (line[i] == '\\' && language != CodeLanguage::Go) {
                i += 2;
                continue;
            }
            if (line[i] == '`')
                state.mode = ScanMode::Code;
            ++i;
            continue;
        }
        case ScanMode::TripleQuote: {
            const size_t after = scan_triple_close(line, i, '"');
            if (after == std::string_view::npos)
                return;
            state.mode = ScanMode::Code;
            i = after;
            continue;
        }
        case ScanMode::Fence:
        case ScanMode::Code:
            break;
        }
        const char c = line[i];
        if (c == '"') {
            if ((language == CodeLanguage::Other || language == CodeLanguage::Java) && line.substr(i).starts_with("\"\"\"")) {
                state.mode = ScanMode::TripleQuote;
                state.quote = '"';
                i += 3;
            } else {
                i = scan_skip_string(line, i, '"');
            }
            continue;
        }
        if (c == '\'') {
            // In Rust a single quote may also start a lifetime, so it cannot simply be skipped to
            // the next quote as in the other languages.
            if (!rust) {
                i = scan_skip_string(line, i, '\'');
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == '\\') {
                const size_t close = line.find('\'', i + 2);
                i = close == std::string_view::npos ? line.size() : close + 1;
                continue;
            }
            if (i + 1 < line.size()) {
                // A quote right after one whole character makes a char literal: `'é'` has width 2,
                // its closing quote at i + 3, and i moves on by 4. This keeps the quote in `'"'`
                // from opening a string. Without a closing quote, as in `&'a str`, only the `'` is
                // passed.
                const size_t width = text::utf8_decode_at(line, i + 1).length;
                if (i + 1 + width < line.size() && line[i + 1 + width] == '\'') {
                    i += 2 + width;
                    continue;
                }
            }
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            state.mode = ScanMode::BlockComment;
            state.depth = 1;
            i += 2;
            continue;
        }
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/')
            return;
        if (c == '`' && (language == CodeLanguage::TypeScript || language == CodeLanguage::Go || language == CodeLanguage::Other)) {
            state.mode = ScanMode::Backtick;
            ++i;
            continue;
        }
        if (rust && (c == 'r' || ((c == 'b' || c == 'c') && i + 1 < line.size() && line[i + 1] == 'r'))) {
            // Looks ahead past `r`, `br` or `cr` and the hashes. The mode changes only if a quote
            // follows, so `r#type` or a plain name falls through to the single step below.
            size_t j = c == 'r' ? i + 1 : i + 2;
            uint64_t hashes = 0;
            while (j < line.size() && line[j] == '#') {
                ++hashes;
                ++j;
            }
            if (j < line.size() && line[j] == '"') {
                state.mode = ScanMode::RawString;
                state.hashes = hashes;
                i = j + 1;
                continue;
            }
        }
        ++i;
    }
}

} // namespace

// For Ruby, Shell and None the state is left alone, so a scan that starts in Code treats each of
// their lines as code.
void symbol_scan_line_state(ScanState& state, CodeLanguage language, std::string_view line)
{
    switch (language) {
    case CodeLanguage::None:
    case CodeLanguage::Ruby:
    case CodeLanguage::Shell:
        return;
    case CodeLanguage::Markdown:
        scan_markdown(state, line);
        return;
    case CodeLanguage::Python:
        scan_python(state, line);
        return;
    case CodeLanguage::Rust:
    case CodeLanguage::TypeScript:
    case CodeLanguage::Go:
    case CodeLanguage::Other:
    case CodeLanguage::C:
    case CodeLanguage::Java:
        scan_c_like(state, language, line);
        return;
    }
}

void symbol_lines_of_text(CodeLanguage language, std::string_view text, const SymbolLineFound& found)
{
    ScanState state;
    GoGroupState group = 0;
    uint32_t number = 0;
    size_t pos = 0;
    for (;;) {
        // The last line needs no newline. A text that ends in one gives a final empty line, which
        // is counted but holds no symbol.
        const size_t newline = text.find('\n', pos);
        const std::string_view line = text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
        ++number;
        // Taken before the scan: a declaration that opens a block comment at its end is still
        // searched, while the line on which that comment closes is not.
        const ScanMode before = state.mode;
        symbol_scan_line_state(state, language, line);
        // The length limit only skips the symbol search; the state has already moved over the long
        // line, so a string opened there is not lost.
        if (before == ScanMode::Code && line.size() <= SYMBOL_LINE_MAX) {
            std::optional<FoundSymbol> symbol;
            // Runs first, as it must see the line to update the group. Lines it does not claim,
            // such as `func main() {`, go on to the general rules.
            if (language == CodeLanguage::Go)
                symbol = go_group_line(line, group);
            if (!symbol)
                symbol = symbol_of_line(language, line);
            // Line numbers start at 1, and pos is the byte offset of the line's start within the
            // text.
            if (symbol)
                found(*symbol, SymbolLine{number, pos, line});
        }
        if (newline == std::string_view::npos)
            return;
        pos = newline + 1;
    }
}

// Same scan for callers that need just the line number; offset and line text are dropped.
void symbols_of_text(CodeLanguage language, std::string_view text,
                     const std::function<void(const FoundSymbol&, uint32_t line)>& found)
{
    symbol_lines_of_text(language, text, [&](const FoundSymbol& symbol, const SymbolLine& line) { found(symbol, line.number); });
}

} // namespace quarnel::tools
