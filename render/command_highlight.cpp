// render/command_highlight.cpp: the POSIX and PowerShell command lexers and the recognition of
// here-document languages.

#include "render/command_highlight.h"

#include "text/char_class.h"

#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::render {
namespace {

// Colours a shell command line by line, in the POSIX or the PowerShell dialect.
// command_highlight_line builds a CommandLexer for the line; run first finishes what earlier lines
// left open in CommandHighlightState, then steps through the rest, where a step writes the piece
// it consumes and answers the next position. Strings, block comments, here-strings and
// here-documents span lines through that state alone, so the lines of a command must come in order
// with the same state object. A here-document found on a line is queued, and its body begins on
// the next.
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// These end a word in word(). Quotes and the backtick are listed so that a string glued to a word
// starts a token of its own; the backslash is in neither set, which keeps a Windows path in one
// piece.
constexpr std::string_view POSIX_OPERATORS = "'\"`;|&()<>";
constexpr std::string_view POWERSHELL_OPERATORS = "'\"`;|&()<>{},";

bool is_operator(char c, bool powershell)
{
    return (powershell ? POWERSHELL_OPERATORS : POSIX_OPERATORS).find(c) != std::string_view::npos;
}

// The answer is dereferenced at once, so highlight_language_for_word has to go on knowing sh here
// and powershell below.
const HighlightLanguage& shell_record() { return *highlight_language_for_word("sh"); }
const HighlightLanguage& powershell_record() { return *highlight_language_for_word("powershell"); }

// The first match wins, so --color=a/b is an option and not a path. When nothing matches, styled
// turns false and the Code role is a mere placeholder: the caller writes the word without colour.
TokenRole word_role(std::string_view word, bool powershell, bool& styled)
{
    styled = true;
    if (word.size() >= 2 && word[0] == '-' &&
        (text::is_ascii_letter(word[1]) || (!powershell && word[1] == '-')))
        return TokenRole::Code;
    if (highlight_keyword_listed(powershell ? powershell_record() : shell_record(), word))
        return TokenRole::Keyword;
    if (word.find_first_not_of("0123456789") == std::string_view::npos)
        return TokenRole::Literal;
    if (word == "~" || word.find('/') != std::string_view::npos)
        return TokenRole::Heading;
    if (powershell && (word.find('\\') != std::string_view::npos ||
                       (word.size() >= 3 && text::is_ascii_letter(word[0]) && word[1] == ':' &&
                        (word[2] == '/' || word[2] == '\\'))))
        return TokenRole::Heading;
    styled = false;
    return TokenRole::Code;
}

// Where a comment may start: the line's start, or after white space or one of "&(;|".
bool comment_may_start(std::string_view line, size_t pos)
{
    if (pos == 0)
        return true;
    const char before = line[pos - 1];
    return is_space(before) || before == '&' || before == '(' || before == ';' || before == '|';
}

// The end of a string from `pos` (just after its opening quote, or the line's start when it
// continues), or nothing when the line ends first.
std::optional<size_t> string_close(std::string_view line, size_t pos, char quote, bool powershell)
{
    // In PowerShell single quotes a doubled quote stands for one: for 'it''s' with pos 1, the
    // quote at 3 has another at 4, so the scan jumps to 5 and answers 7, just past the quote at 6.
    // Elsewhere the escape is a backtick in PowerShell double quotes and a backslash in POSIX,
    // except in single quotes, where it is plain text.
    while (pos < line.size()) {
        const char c = line[pos];
        if (powershell) {
            if (quote == '\'' && c == '\'') {
                if (pos + 1 < line.size() && line[pos + 1] == '\'') {
                    pos += 2;
                    continue;
                }
                return pos + 1;
            }
            if (quote == '"' && c == '`') {
                pos += 2;
                continue;
            }
        } else if (quote != '\'' && c == '\\') {
            // With the backslash last on the line, pos lands past the size; the loop ends and the
            // string stays open for the next line.
            pos += 2;
            continue;
        }
        if (c == quote)
            return pos + 1;
        ++pos;
    }
    return std::nullopt;
}

// Lives for one line and holds views and references, so the line, state, styles and output must
// outlast run. What has to survive the line goes into the state.
class CommandLexer {
public:
    CommandLexer(std::string_view line, CommandHighlightState& state, const StyleRoles& roles, std::string& out)
        : m_line(line), m_state(state), m_roles(roles), m_out(out)
    {
    }

    // A here-document body comes before the shell rules, because quotes, # and << inside it are
    // text and must not touch the state. The step functions have to move forward, or the loop
    // would not end.
    void run()
    {
        if (!m_state.powershell && m_state.active_heredoc) {
            heredoc_body_line();
            return;
        }
        size_t pos = m_state.powershell ? powershell_continuation() : posix_continuation();
        while (pos < m_line.size())
            pos = m_state.powershell ? powershell_step(pos) : posix_step(pos);
        // Bodies start after the whole line, so the first queued one becomes active here. For cat
        // <<A; cat <<B the rest of the line is still lexed as shell, then A's body is read, then
        // B's.
        if (!m_state.powershell && !m_state.active_heredoc && !m_state.pending_heredocs.empty()) {
            m_state.active_heredoc = std::move(m_state.pending_heredocs.front());
            m_state.pending_heredocs.pop_front();
        }
    }

private:
    void plain(size_t start, size_t end) { text::push_sanitized_text(m_line.substr(start, end - start), m_out); }
    void token(size_t start, size_t end, TokenRole role)
    {
        script_push_token(m_line.substr(start, end - start), role, m_roles, m_out);
    }

    void heredoc_body_line()
    {
        // Refers into the optional, so it must not be used after the reset below.
        Heredoc& heredoc = *m_state.active_heredoc;
        // Tabs are dropped from the compared view alone; the line is written with them. Apart from
        // that the match is exact, and trailing text makes it a body line.
        std::string_view compared = m_line;
        if (heredoc.strip_tabs)
            while (compared.starts_with('\t'))
                compared.remove_prefix(1);
        if (compared == heredoc.delimiter) {
            token(0, m_line.size(), TokenRole::Keyword);
            m_state.active_heredoc.reset();
            if (!m_state.pending_heredocs.empty()) {
                m_state.active_heredoc = std::move(m_state.pending_heredocs.front());
                m_state.pending_heredocs.pop_front();
            }
            return;
        }
        if (heredoc.language != nullptr)
            highlight_code_line(m_line, *heredoc.language, heredoc.body_state, m_roles, {}, m_out);
        else
            plain(0, m_line.size());
    }

    // A string left open by the previous line. Answers where lexing goes on.
    size_t string_continuation()
    {
        // There is no opening quote on this line, so the scan starts at 0 with the quote
        // open_string remembered. Without a close the state stays as it is and the string runs on.
        const std::optional<size_t> close = string_close(m_line, 0, m_state.string_quote, m_state.powershell);
        if (!close) {
            token(0, m_line.size(), TokenRole::Literal);
            return m_line.size();
        }
        token(0, *close, TokenRole::Literal);
        m_state.in_string = false;
        return *close;
    }

    size_t posix_continuation() { return m_state.in_string ? string_continuation() : 0; }

    size_t powershell_continuation()
    {
        // At most one of the three flags is set: each construct that stays open has used up its
        // line, so nothing else can open after it.
        if (m_state.in_here_string) {
            // The closing mark must be the first two characters, with the quote that opened it; an
            // indented one is still text. What follows it is lexed as usual.
            if (m_line.size() >= 2 && m_line[0] == m_state.here_quote && m_line[1] == '@') {
                token(0, 2, TokenRole::Keyword);
                m_state.in_here_string = false;
                return 2;
            }
            token(0, m_line.size(), TokenRole::Literal);
            return m_line.size();
        }
        if (m_state.in_block_comment) {
            const size_t close = m_line.find("#>");
            if (close == std::string_view::npos) {
                token(0, m_line.size(), TokenRole::Comment);
                return m_line.size();
            }
            token(0, close + 2, TokenRole::Comment);
            m_state.in_block_comment = false;
            return close + 2;
        }
        return m_state.in_string ? string_continuation() : 0;
    }

    size_t open_string(size_t pos)
    {
        const char quote = m_line[pos];
        const std::optional<size_t> close = string_close(m_line, pos + 1, quote, m_state.powershell);
        if (!close) {
            token(pos, m_line.size(), TokenRole::Literal);
            m_state.in_string = true;
            m_state.string_quote = quote;
            return m_line.size();
        }
        token(pos, *close, TokenRole::Literal);
        return *close;
    }

    size_t word(size_t pos)
    {
        size_t end = pos;
        while (end < m_line.size() && !is_space(m_line[end]) && !is_operator(m_line[end], m_state.powershell))
            ++end;
        if (end == pos)
            end = pos + text::utf8_decode_at(m_line, pos).length;
        bool styled = false;
        const TokenRole role = word_role(m_line.substr(pos, end - pos), m_state.powershell, styled);
        if (styled)
            token(pos, end, role);
        else
            plain(pos, end);
        return end;
    }

    size_t powershell_step(size_t pos)
    {
        const std::string_view rest = m_line.substr(pos);
        const char c = m_line[pos];
        // Tested before the operators, which would take the < alone. The search starts after both
        // opening characters, so <#> does not close itself.
        if (rest.starts_with("<#")) {
            const size_t close = m_line.find("#>", pos + 2);
            if (close == std::string_view::npos) {
                token(pos, m_line.size(), TokenRole::Comment);
                m_state.in_block_comment = true;
                return m_line.size();
            }
            token(pos, close + 2, TokenRole::Comment);
            return close + 2;
        }
        // Only white space may follow the quote. In @"x" the @ is a word of its own and the quote
        // opens an ordinary string.
        if (c == '@' && rest.size() >= 2 && (rest[1] == '\'' || rest[1] == '"') &&
            m_line.find_first_not_of(" \t\n\f\r", pos + 2) == std::string_view::npos) {
            token(pos, m_line.size(), TokenRole::Keyword);
            m_state.in_here_string = true;
            m_state.here_quote = rest[1];
            return m_line.size();
        }
        if (is_space(c)) {
            plain(pos, pos + 1);
            return pos + 1;
        }
        if (c == '"' || c == '\'')
            return open_string(pos);
        if (c == '#' && comment_may_start(m_line, pos)) {
            token(pos, m_line.size(), TokenRole::Comment);
            return m_line.size();
        }
        if (c == '$') {
            if (const std::optional<DollarToken> variable = highlight_scan_dollar(m_line, pos)) {
                token(pos, variable->end, variable->role);
                return variable->end;
            }
            plain(pos, pos + 1);
            return pos + 1;
        }
        if (is_operator(c, true)) {
            plain(pos, pos + 1);
            return pos + 1;
        }
        return word(pos);
    }

    size_t posix_step(size_t pos)
    {
        const char c = m_line[pos];
        if (c == '"' || c == '\'' || c == '`')
            return open_string(pos);
        if (c == '#' && comment_may_start(m_line, pos)) {
            token(pos, m_line.size(), TokenRole::Comment);
            return m_line.size();
        }
        if (is_space(c)) {
            plain(pos, pos + 1);
            return pos + 1;
        }
        // Must come before the operator test, which also matches < and would miss the
        // here-document.
        if (c == '<')
            return heredoc_operator(pos);
        if (is_operator(c, false)) {
            plain(pos, pos + 1);
            return pos + 1;
        }
        return word(pos);
    }

    // `<<` with its delimiter, or a plain run of '<'.
    size_t heredoc_operator(size_t pos)
    {
        size_t run = pos;
        while (run < m_line.size() && m_line[run] == '<')
            ++run;
        // Exactly two open a here-document; < reads a file and <<< a string. The run is consumed
        // whole, or the last two of <<< would be taken for the operator.
        if (run - pos != 2) {
            plain(pos, run);
            return run;
        }
        size_t at = run;
        bool strip_tabs = false;
        if (at < m_line.size() && m_line[at] == '-') {
            strip_tabs = true;
            ++at;
        }
        while (at < m_line.size() && (m_line[at] == ' ' || m_line[at] == '\t'))
            ++at;
        std::string_view delimiter;
        size_t end = at;
        if (at < m_line.size() && (m_line[at] == '\'' || m_line[at] == '"')) {
            // The delimiter is kept without its quotes: <<'END' waits for a line END. If the quote
            // does not close on this line, the delimiter stays empty.
            const size_t close = m_line.find(m_line[at], at + 1);
            if (close != std::string_view::npos) {
                delimiter = m_line.substr(at + 1, close - at - 1);
                end = close + 1;
            }
        } else {
            size_t start = at;
            if (start < m_line.size() && m_line[start] == '\\')
                ++start;
            end = start;
            while (end < m_line.size() && !is_space(m_line[end]) && !is_operator(m_line[end], false))
                ++end;
            delimiter = m_line.substr(start, end - start);
        }
        // Nothing is queued without a delimiter, or later lines would be swallowed as a body.
        // Lexing resumes right after the <<, so a dash or an open quote there gets the usual
        // treatment.
        if (delimiter.empty()) {
            plain(pos, run);
            return run;
        }
        token(pos, end, TokenRole::Keyword);
        Heredoc heredoc;
        // Copied, because the state is kept for later lines while the view is bound to this one.
        heredoc.delimiter = std::string(delimiter);
        heredoc.strip_tabs = strip_tabs;
        heredoc.language = heredoc_language(pos, delimiter);
        m_state.pending_heredocs.push_back(std::move(heredoc));
        return end;
    }

    const HighlightLanguage* heredoc_language(size_t operator_pos, std::string_view delimiter) const
    {
        // The clues run from strong to weak: python3 - <<EOF is settled by the program, cat > a.py
        // <<EOF by the file name, and cat <<PY falls back on the delimiter.
        if (const HighlightLanguage* fed = feeding_program_language(operator_pos))
            return fed;
        if (const HighlightLanguage* target = target_file_language())
            return target;
        return highlight_language_for_word(delimiter);
    }

    // The language of the interpreter the here-document feeds: the first word before the
    // operator that is no option; null when there is none or it is no known interpreter.
    const HighlightLanguage* feeding_program_language(size_t operator_pos) const
    {
        ShellWordsBackward words(m_line, operator_pos);
        // For /usr/bin/python3 - the lone dash is skipped, the directory cut off and python3
        // looked up. The first word that is no option settles it, known or not: in python3 x.txt
        // << that is x.txt, and the answer is null.
        while (const std::optional<std::string_view> found = words.next()) {
            std::string_view word = *found;
            if (word.starts_with('-'))
                continue;
            if (const size_t slash = word.rfind('/'); slash != std::string_view::npos)
                word.remove_prefix(slash + 1);
            return interpreter_language(word);
        }
        return nullptr;
    }

    static const HighlightLanguage* interpreter_language(std::string_view program)
    {
        // A version may follow, made of digits and dots: python3.11 matches, pythonw does not.
        for (std::string_view stem : {std::string_view("python"), std::string_view("pypy")}) {
            if (program.starts_with(stem) &&
                program.find_first_not_of("0123456789.", stem.size()) == std::string_view::npos)
                return highlight_language_for_word("python");
        }
        for (std::string_view name : {"node", "nodejs", "deno", "bun", "tsx", "ts-node"})
            if (program == name)
                return highlight_language_for_word("javascript");
        for (std::string_view name : {"sh", "bash", "dash", "zsh", "ksh"})
            if (program == name)
                return highlight_language_for_word("shell");
        for (std::string_view name : {"pwsh", "pwsh.exe", "powershell", "powershell.exe"})
            if (program == name)
                return highlight_language_for_word("powershell");
        return nullptr;
    }

    // The file the body is written to (after >, >> or tee, or glued to a '>'), by extension.
    const HighlightLanguage* target_file_language() const
    {
        bool next_is_target = false;
        // Walks the whole line, since the redirection may stand on either side of the <<. A target
        // without a dot or with an unknown extension does not end the search.
        size_t pos = 0;
        while (pos < m_line.size()) {
            while (pos < m_line.size() && is_space(m_line[pos]))
                ++pos;
            size_t end = pos;
            while (end < m_line.size() && !is_space(m_line[end]))
                ++end;
            std::string_view word = m_line.substr(pos, end - pos);
            pos = end;
            if (word.empty())
                continue;
            std::optional<std::string_view> target;
            if (next_is_target) {
                target = word;
                next_is_target = false;
            } else if (word == ">" || word == ">>" || word == "tee") {
                next_is_target = true;
                continue;
            } else if (word.starts_with('>')) {
                while (word.starts_with('>'))
                    word.remove_prefix(1);
                if (!word.empty())
                    target = word;
            }
            if (!target)
                continue;
            const size_t dot = target->rfind('.');
            if (dot == std::string_view::npos)
                continue;
            if (const HighlightLanguage* language = highlight_language_for_word(target->substr(dot + 1)))
                return language;
        }
        return nullptr;
    }

    std::string_view m_line;
    CommandHighlightState& m_state;
    const StyleRoles& m_roles;
    std::string& m_out;
};

} // namespace

void script_push_token(std::string_view text, TokenRole role, const StyleRoles& roles, std::string& out)
{
    out += token_role_style(roles, role);
    text::push_sanitized_text(text, out);
    out += roles.reset;
}

std::optional<std::string_view> ShellWordsBackward::next()
{
    // m_text shrinks to what stands before the word found. Over python3 -u | the calls give -u,
    // python3, then nothing. < and > are no separators, so >out stays one word.
    auto separator = [](char c) { return is_space(c) || c == ';' || c == '|' || c == '&' || c == '(' || c == ')'; };
    size_t end = m_text.size();
    while (end > 0 && separator(m_text[end - 1]))
        --end;
    if (end == 0) {
        m_text = {};
        return std::nullopt;
    }
    size_t start = end;
    while (start > 0 && !separator(m_text[start - 1]))
        --start;
    const std::string_view word = m_text.substr(start, end - start);
    m_text = m_text.substr(0, start);
    return word;
}

void command_highlight_line(std::string_view line, CommandHighlightState& state, const StyleRoles& roles,
                            std::string& out)
{
    CommandLexer(line, state, roles, out).run();
}

} // namespace quarnel::render
