/*
 * Cuts POSIX shell text into simple commands and commands into words, without running or expanding
 * it. shell_split_command_line works on a whole line and keeps quotes and escapes in its results;
 * shell_words_with_redirections then takes a single command, removes the quoting and records where
 * unquoted redirection operators stand. split_output_redirection uses such a recorded position to
 * separate a word from its target. The remaining helpers answer small questions about a line's
 * white space and about words that assign variables.
 */
#include "agent/permissions/shell/command_split.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// The text split at runs of Unicode white space and joined with single spaces.
std::string normalise_white_space(std::string_view text)
{
    // A gap is written just before the next visible character and not at the start, so `  a   b `
    // becomes `a b`. Quotes get no special treatment: spaces inside them are folded too.
    std::string out;
    bool gap = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // A step of length zero still advances one byte, otherwise the loop would not end.
        const size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            gap = true;
        } else {
            if (gap && !out.empty())
                out.push_back(' ');
            gap = false;
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

// Index just after the closing '"' of a double-quoted string opening at `open`, skipping
// backslash escapes; none when it does not close before `end`.
std::optional<size_t> skip_double_quoted(std::string_view text, size_t open, size_t end)
{
    for (size_t i = open + 1; i < end; ++i) {
        // Jumps over the escaped character, so in `"a\"b"` the quote at index 3 is passed and the
        // one at 5 closes, giving 6.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::nullopt;
}

// The index of the ')' that closes the `$(` whose '(' is at `open`.
std::optional<size_t> matching_paren(std::string_view text, size_t open, size_t end)
{
    // Starts at 1 for the parenthesis at `open`. Quoted strings are jumped over whole, so the `)`
    // in `$(echo ')')` does not close the substitution.
    size_t depth = 1;
    for (size_t i = open + 1; i < end; ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos || close >= end)
                return std::nullopt;
            i = close;
        } else if (c == '"') {
            auto after = skip_double_quoted(text, i, end);
            if (!after)
                return std::nullopt;
            // The loop's own increment then lands just after the closing quote.
            i = *after - 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return i;
        }
    }
    return std::nullopt;
}

// One text being split: a range of the line, the scan position, the command being built and
// whether the scan stands inside double quotes. Substitutions push a frame of their own, so the
// nesting lives on the heap, not on the call stack.
struct SplitFrame {
    // Both positions index the whole line, not the frame's own text, and `end` is exclusive.
    size_t pos;
    size_t end;
    std::string current;
    bool in_double = false;
};

// Empty commands are dropped, which is how `a && b` works: the first `&` finishes `a`, the second
// finishes nothing, and `b` follows.
void finish_command(std::vector<std::string>& out, std::string& current)
{
    std::string normalised = normalise_white_space(current);
    if (!normalised.empty())
        out.push_back(std::move(normalised));
    current.clear();
}

} // namespace

// Inner commands come out before the command that holds them: `echo $(ls; pwd) x` gives `ls`,
// `pwd`, then `echo $(ls; pwd) x`. An unclosed quote or substitution, or a line over the size
// limit, gives none for the whole line; an empty line gives an empty list.
std::optional<std::vector<std::string>> shell_split_command_line(std::string_view line)
{
    if (line.size() > SHELL_SPLIT_MAX_BYTES)
        return std::nullopt;
    std::vector<std::string> out;
    std::vector<SplitFrame> stack;
    stack.push_back(SplitFrame{0, line.size(), {}, false});
    while (!stack.empty()) {
        SplitFrame& frame = stack.back();
        if (frame.pos >= frame.end) {
            if (frame.in_double)
                return std::nullopt;
            finish_command(out, frame.current);
            stack.pop_back();
            continue;
        }
        const size_t i = frame.pos;
        const char c = line[i];
        // A substitution: its whole text goes into this command, its inner text is split next.
        const bool dollar_paren = c == '$' && i + 1 < frame.end && line[i + 1] == '(';
        if (dollar_paren) {
            auto close = matching_paren(line, i + 1, frame.end);
            if (!close)
                return std::nullopt;
            frame.current.append(line.substr(i, *close + 1 - i));
            frame.pos = *close + 1;
            const size_t inner_start = i + 2;
            const size_t inner_end = *close;
            // push_back may move the stack's storage and leave `frame` dangling, so the outer text
            // and position are stored first and the loop restarts. The inner text begins outside
            // double quotes even when the substitution stands inside them.
            stack.push_back(SplitFrame{inner_start, inner_end, {}, false});
            continue;
        }
        if (c == '`') {
            const size_t close = line.find('`', i + 1);
            if (close == std::string_view::npos || close >= frame.end)
                return std::nullopt;
            frame.current.append(line.substr(i, close + 1 - i));
            frame.pos = close + 1;
            stack.push_back(SplitFrame{i + 1, close, {}, false});
            continue;
        }
        if (c == '\\') {
            // The pair is copied unread, so `\;` does not split and `\"` does not open or close a
            // quote. A backslash ending the range is copied alone.
            const size_t length = i + 1 < frame.end ? 2 : 1;
            frame.current.append(line.substr(i, length));
            frame.pos = i + length;
            continue;
        }
        // Comes after the substitution and backslash tests because those still act inside double
        // quotes, while separators and single quotes are plain text there.
        if (frame.in_double) {
            frame.current.push_back(c);
            frame.pos = i + 1;
            if (c == '"')
                frame.in_double = false;
            continue;
        }
        switch (c) {
        case '\n':
        case ';':
        case '|':
        case '(':
        case ')':
            finish_command(out, frame.current);
            break;
        case '&':
            // An `&` right after `<` or `>` belongs to a redirection: `make 2>&1 & ls` splits into
            // `make 2>&1` and `ls`.
            if (i > 0 && (line[i - 1] == '<' || line[i - 1] == '>'))
                frame.current.push_back(c);
            else
                finish_command(out, frame.current);
            break;
        case '\'': {
            const size_t close = line.find('\'', i + 1);
            // The search covers the whole line, so a quote found beyond this frame's end counts as
            // unclosed.
            if (close == std::string_view::npos || close >= frame.end)
                return std::nullopt;
            frame.current.append(line.substr(i, close + 1 - i));
            frame.pos = close + 1;
            continue;
        }
        case '"':
            frame.current.push_back(c);
            frame.in_double = true;
            break;
        default:
            frame.current.push_back(c);
            break;
        }
        frame.pos = i + 1;
    }
    return out;
}

// Removes quotes and escapes while marking the first unquoted `<` and `>` as offsets into the
// resulting text: `2>"a b"` becomes `2>a b` with output_mark 1, while `">"x` becomes `>x` with no
// mark. An unclosed quote is not reported; the word collected so far is returned.
std::vector<ShellWord> shell_words_with_redirections(std::string_view command)
{
    enum class Quote : uint8_t { None, Single, Double };
    std::vector<ShellWord> words;
    ShellWord word;
    // Kept apart from the text being empty, so that `''` still yields an empty word.
    bool started = false;
    Quote quote = Quote::None;
    const auto end_word = [&] {
        if (started)
            words.push_back(std::move(word));
        word = ShellWord{};
        started = false;
    };
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        switch (quote) {
        case Quote::Single:
            if (c == '\'')
                quote = Quote::None;
            else
                word.text.push_back(c);
            continue;
        case Quote::Double:
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '\\') {
                if (i + 1 < command.size()) {
                    const char next = command[i + 1];
                    // Inside double quotes a backslash escapes just these characters; before
                    // others it stays, so `"\d"` keeps both.
                    if (next == '"' || next == '$' || next == '`' || next == '\\' || next == '\n') {
                        word.text.push_back(next);
                        ++i;
                    } else {
                        word.text.push_back(c);
                    }
                } else {
                    word.text.push_back(c);
                }
            } else {
                word.text.push_back(c);
            }
            continue;
        case Quote::None:
            break;
        }
        // Blanks end a word as the shell ends it: space, tab and newline.
        if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
        } else if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
            started = true;
        } else if (c == '\\') {
            started = true;
            if (i + 1 < command.size()) {
                word.text.push_back(command[i + 1]);
                ++i;
            }
        } else {
            started = true;
            if (c == '<' && !word.input_mark)
                word.input_mark = word.text.size();
            if (c == '>' && !word.output_mark)
                word.output_mark = word.text.size();
            word.text.push_back(c);
        }
    }
    end_word();
    return words;
}

// Drops the marks, so a quoted `>` can no longer be told from an operator; use
// shell_words_with_redirections where that matters.
std::vector<std::string> shell_tokenize_words(std::string_view command)
{
    std::vector<std::string> texts;
    for (ShellWord& word : shell_words_with_redirections(command))
        texts.push_back(std::move(word.text));
    return texts;
}

std::optional<std::pair<std::string, std::string>> split_output_redirection(std::string_view word,
                                                                           std::optional<size_t> output_mark)
{
    if (!output_mark || *output_mark > word.size())
        return std::nullopt;
    // Skips the whole operator: `2>>log` with mark 1 gives `2` and `log`. A bare `>` gives two
    // empty strings, leaving the target to the following word.
    size_t after = *output_mark;
    while (after < word.size() && (word[after] == '<' || word[after] == '>'))
        ++after;
    return std::pair{std::string(word.substr(0, *output_mark)), std::string(word.substr(after))};
}

bool line_white_space_plain(std::string_view line)
{
    for (size_t pos = 0; pos < line.size();) {
        const text::Utf8Step step = text::utf8_decode_at(line, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        // The line splitter folds Unicode white space into plain spaces, but the shell breaks
        // words at space, tab and newline. With a no-break space, `ls` and `-l` would look like
        // two words here and be one to the shell.
        if (step.valid && text::is_unicode_white_space(step.code_point) && step.code_point != ' ' &&
            step.code_point != '\t' && step.code_point != '\n')
            return false;
        pos += length;
    }
    return true;
}

bool is_env_assignment(std::string_view word)
{
    // The first `=` ends the name, and the value is not examined: `A=` and `A=b=c` pass, while
    // `=x`, `1A=2` and `a-b=c` do not.
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    if (word[0] >= '0' && word[0] <= '9')
        return false;
    for (size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace quarnel::agent
