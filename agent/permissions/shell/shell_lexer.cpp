/*
 * Turns one shell line into a flat list of simple commands in a single pass, without building a
 * tree. `shell_lex` starts a lexer at depth 0; `lex` walks the characters and collects pieces in
 * the open word of its Frame, `finish_word` gives the word its role, and `finish_command` moves
 * the command into the result. That order is fixed: here-document bodies are read last, because
 * they are attached to commands by index. Substitutions are read by further lexers that write into
 * the same result. A failure stops the loops, and commands found by then stay beside it.
 */
#include "agent/permissions/shell/shell_lexer.h"

#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/shell_lexer_state.h"
#include "text/char_class.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

bool LexWord::known() const
{
    // A word without pieces counts as known, and one expansion anywhere makes the whole word
    // unknown.
    return std::none_of(pieces.begin(), pieces.end(), [](const WordPiece& p) { return p.kind == PieceKind::Unknown; });
}

std::string LexWord::text(std::string_view unknown_as) const
{
    std::string out;
    // With `unknown_as` set to `*`, `a"$x"b` reads as `a*b`; the name kept in an Unknown piece
    // never enters the text.
    for (const WordPiece& piece : pieces)
        out += piece.kind == PieceKind::Unknown ? std::string(unknown_as) : piece.text;
    return out;
}

bool LexWord::is_plain(std::string_view word) const
{
    // Relies on `append_piece` merging neighbours of one kind: `if` is a single Plain piece, while
    // `i\f` is Plain `i` and Quoted `f`, so it is not the reserved word although its text is the
    // same.
    return pieces.size() == 1 && pieces[0].kind == PieceKind::Plain && pieces[0].text == word;
}

namespace lexer_detail {

namespace {

// `name=` or `name+=` before an array's parentheses.
bool array_assignment(std::string text)
{
    // `a+=` loses its `+`, so both forms reach the check as `a=x`, the `x` standing in for a
    // value.
    if (text.ends_with("+="))
        text.erase(text.size() - 2, 1);
    return is_env_assignment(text + "x");
}

} // namespace

// Ends the open word, if there is one, and gives it its role. The tests run in order and the first
// that fits takes the word: a redirection's target comes before everything else, so the file in `>
// if` is never read as grammar. `next` is where the word ended and serves only the look ahead
// after `coproc`.
void ShellLexer::finish_word(Frame& f, size_t next)
{
    if (!f.started)
        return;
    LexWord word = std::move(f.word);
    f.word = LexWord{};
    f.started = false;
    if (f.redirect) {
        const std::string op = std::move(*f.redirect);
        // A moved-from optional still holds a value, so without the reset the following word would
        // be taken as a target too.
        f.redirect.reset();
        if (op == "<<" || op == "<<-") {
            PendingHeredoc doc;
            doc.strip_tabs = op == "<<-";
            // One quoted or escaped character is enough: `<<'E'` and `<<\E` both make the body
            // literal, which `read_heredocs` acts on.
            doc.quoted = std::any_of(word.pieces.begin(), word.pieces.end(),
                                     [](const WordPiece& p) { return p.kind != PieceKind::Plain; });
            doc.delimiter = word.text();
            f.heredocs.push_back(std::move(doc));
        } else if (op == "<<<") {
            f.command.stdin_kind = word.known() ? StdinKind::Text : StdinKind::UnknownText;
            f.command.stdin_text = word.text() + "\n";
        } else if (op == "<" || op == "<>") {
            f.command.stdin_kind = StdinKind::File;
            f.command.stdin_file = word;
        }
        f.command.redirects.push_back(LexRedirect{op, std::move(word)});
        return;
    }
    if (f.drop_next_word) {
        f.drop_next_word = false;
        return;
    }
    if (f.case_header) {
        // In `case in in` the first `in` finds one word and is kept as the subject; the second
        // finds two and opens the patterns. The header is then dropped and does not reach the
        // result as a command.
        if (f.command.words.size() >= 2 && word.is_plain("in")) {
            f.case_header = false;
            f.command = LexCommand{};
            f.contexts.push_back(Context::CasePattern);
            f.at_start = true;
            return;
        }
        f.command.words.push_back(std::move(word));
        return;
    }
    if (!f.contexts.empty() && f.contexts.back() == Context::CasePattern) {
        if (word.is_plain("esac"))
            f.contexts.pop_back();
        return; // patterns are not commands; their substitutions were read already
    }
    // Reserved words count only where a command may begin, so `echo if` keeps `if` as an argument.
    // They are dropped with `at_start` still set, which lets `then ! time ls` shed three words and
    // leave `ls`.
    if (f.at_start && f.command.words.empty()) {
        static constexpr auto SKIPPED = text::pack_texts([] {
            return std::array<std::string_view, 13>{"{",  "}",  "!",    "if",    "then",  "else", "elif",
                                                    "fi", "do", "done", "while", "until", "time"};
        });
        for (std::string_view reserved : SKIPPED)
            if (word.is_plain(reserved)) {
                f.after_time = reserved == "time";
                // Each `do` pushes an entry, an empty one when no `for` is pending, so that `done`
                // pops the loop it closes. Clearing `pending_for` keeps an inner `while` from
                // inheriting the outer loop's name.
                if (reserved == "do") {
                    f.loops.push_back(std::move(f.pending_for));
                    f.pending_for.reset();
                } else if (reserved == "done" && !f.loops.empty()) {
                    f.loops.pop_back();
                }
                return;
            }
        if (f.after_time && (word.is_plain("-p") || word.is_plain("--"))) {
            return;
        }
        if (word.is_plain("esac")) {
            if (!f.contexts.empty() && f.contexts.back() == Context::CaseBody)
                f.contexts.pop_back();
            return;
        }
        if (word.is_plain("function")) {
            f.drop_next_word = true;
            return;
        }
        if (word.is_plain("coproc")) {
            f.after_coproc = true;
            return;
        }
        if (word.is_plain("case")) {
            f.case_header = true;
            f.command.words.push_back(std::move(word));
            return;
        }
        if (f.after_coproc) {
            // `coproc NAME {` carries a name and `coproc cat` does not, and only the text after
            // the word tells them apart. A `(` or a free-standing `{` there means the word is a
            // name; otherwise it falls through as the command's first word.
            f.after_coproc = false;
            size_t k = next;
            while (lex_blank(at(k)))
                ++k;
            if (at(k) == '(' || (at(k) == '{' && (lex_blank(at(k + 1)) || at(k + 1) == '\n')))
                return; // the coprocess's name
        }
    }
    f.after_time = false;
    // While this is set, `lex` takes operators as text, so `[[ a && b < c ]]` stays one command
    // with no redirection.
    if (f.command.words.empty() && word.is_plain("[["))
        f.in_condition = true;
    else if (f.in_condition && word.is_plain("]]"))
        f.in_condition = false;
    f.at_start = false;
    f.command.words.push_back(std::move(word));
}

// Records the current command and resets the state that belongs to it; `pipe` tells whether a `|`
// ended it. Redirections alone, as in `> out`, still make a command. An empty one is not recorded
// and leaves `last_command` alone: in `(a) | b` the `)` records `a`, the `|` closes nothing, and
// `b` is still linked to `a`.
void ShellLexer::finish_command(Frame& f, bool pipe)
{
    if (f.redirect) {
        fail("a redirection has no target");
        f.redirect.reset();
    }
    f.case_header = false;
    if (!f.command.words.empty() || !f.command.redirects.empty()) {
        if (f.pipe_pending && f.last_command)
            f.command.piped_from = f.last_command;
        const std::vector<LexWord>& words = f.command.words;
        // For `for f in a b; do rm $f; done` the header ends at `;` and leaves `f` with `a` and
        // `b` pending, `do` turns that into an open loop, and `rm $f` receives a copy of it. A
        // `for` without `in` clears the pending loop, since the line does not list its values.
        if (words.size() >= 3 && words[0].is_plain("for") && words[2].is_plain("in"))
            f.pending_for = LexLoop{words[1].text(), std::vector<LexWord>(words.begin() + 3, words.end())};
        else if (!words.empty() && words[0].is_plain("for"))
            f.pending_for.reset();
        for (const std::optional<LexLoop>& loop : f.loops)
            if (loop)
                f.command.loops.push_back(*loop);
        // Taken only now, because substitutions inside this command were recorded while its words
        // were read: `echo $(date)` puts `date` at 0 and `echo` at 1.
        const size_t index = m_out.commands.size();
        for (PendingHeredoc& doc : f.heredocs)
            if (doc.belongs_to_current) {
                doc.command = index;
                doc.belongs_to_current = false;
            }
        m_out.commands.push_back(std::move(f.command));
        f.last_command = index;
    } else {
        for (PendingHeredoc& doc : f.heredocs)
            doc.belongs_to_current = false;
    }
    f.command = LexCommand{};
    f.pipe_pending = pipe;
    f.at_start = true;
    f.after_coproc = false;
    f.after_time = false;
    f.in_condition = false;
}

// Reads the bodies of the pending documents in the order of their operators, each starting where
// the one before ended, and answers the position after the last. `finish_command` must have run
// first, as it fills in `doc.command`. A delimiter that never comes leaves the rest of the text as
// the body.
size_t ShellLexer::read_heredocs(Frame& f, size_t pos)
{
    size_t i = pos;
    for (PendingHeredoc& doc : f.heredocs) {
        const size_t body_start = i;
        size_t body_end = m_text.size();
        while (i < m_text.size()) {
            size_t nl = m_text.find('\n', i);
            const size_t line_end = nl == std::string_view::npos ? m_text.size() : nl;
            std::string_view line = m_text.substr(i, line_end - i);
            if (doc.strip_tabs)
                while (!line.empty() && line.front() == '\t')
                    line.remove_prefix(1);
            if (line == doc.delimiter) {
                body_end = i;
                i = nl == std::string_view::npos ? m_text.size() : nl + 1;
                break;
            }
            i = nl == std::string_view::npos ? m_text.size() : nl + 1;
        }
        LexWord body;
        // With an unquoted delimiter the body expands, so it is read like a double-quoted text
        // that no quote ends: a `$(cmd)` in it adds a command and turns the input into
        // UnknownText.
        if (doc.quoted)
            append_piece(body, PieceKind::Quoted, m_text.substr(body_start, body_end - body_start));
        else
            double_quoted(body_start, body_end, false, body);
        if (doc.command && *doc.command < m_out.commands.size()) {
            LexCommand& command = m_out.commands[*doc.command];
            command.stdin_kind = body.known() ? StdinKind::Text : StdinKind::UnknownText;
            command.stdin_text = body.text();
        }
    }
    f.heredocs.clear();
    return i;
}

// Only opens the redirection; the next finished word becomes its target. In `ls 2>&1` the `2` is
// discarded, `>&` is stored and `1` is the target.
size_t ShellLexer::redirect(Frame& f, size_t pos)
{
    // An fd number written right before the operator belongs to it.
    if (f.started && f.word.known() &&
        std::all_of(f.word.pieces.begin(), f.word.pieces.end(), [](const WordPiece& p) {
            return p.kind == PieceKind::Plain &&
                   (std::all_of(p.text.begin(), p.text.end(), text::is_ascii_digit) ||
                    (p.text.size() > 2 && p.text.front() == '{' && p.text.back() == '}'));
        })) {
        // Only a word touching the operator gets here: in `echo 2 >err` the blank has already made
        // `2` an argument.
        f.word = LexWord{};
        f.started = false;
    } else {
        finish_word(f, pos);
    }
    static constexpr auto OPS = text::pack_texts([] {
        return std::array<std::string_view, 13>{"<<<", "<<-", "&>>", "<<", "<>", "<&", ">>",
                                                ">|",  ">&",  "&>",  "<",  ">",  ""};
    });
    // Longer operators stand before their own beginnings, or `<` would match the start of `<<<`.
    // The empty entry would match at every position, so it ends the search.
    for (std::string_view op : OPS) {
        if (op.empty())
            break;
        if (m_text.substr(pos, op.size()) == op) {
            if (f.redirect)
                fail("a redirection has no target");
            f.redirect = std::string(op);
            return pos + op.size();
        }
    }
    return pos + 1;
}

// With `until_paren` it stops at the `)` closing a substitution and answers the position after it;
// otherwise it runs to the end. Each call has its own Frame, so a substitution cannot disturb the
// words, loops or pending documents around it. The tests are ordered: quoting and expansions come
// first, so a character acts as an operator only when nothing above has claimed it.
size_t ShellLexer::lex(size_t pos, bool until_paren)
{
    Frame f;
    size_t i = pos;
    while (i < m_text.size() && !failed()) {
        const char c = m_text[i];
        if (lex_blank(c) || c == '\r') {
            finish_word(f, i);
            ++i;
            continue;
        }
        if (c == '\n' && f.in_condition) {
            finish_word(f, i); // `[[ ... ]]` may span lines
            ++i;
            continue;
        }
        if (c == '\n') {
            finish_word(f, i);
            finish_command(f, false);
            i = read_heredocs(f, i + 1);
            continue;
        }
        // Only at the start of a word, so `a#b` stays one word. The newline is left for the next
        // turn, which ends the command.
        if (c == '#' && !f.started) {
            while (i < m_text.size() && m_text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\\') {
            if (at(i + 1) == '\n') {
                i += 2;
                continue;
            }
            // Taken as Quoted, the character loses its meaning as an operator: the `\;` of find
            // stays a word and ends nothing.
            f.started = true;
            if (i + 1 < m_text.size())
                append_piece(f.word, PieceKind::Quoted, m_text.substr(i + 1, 1));
            i += 2;
            continue;
        }
        if (c == '\'') {
            const size_t close = m_text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                fail("a quote is not closed");
                break;
            }
            // Set even when the quotes hold nothing, so that `''` still counts as a word.
            f.started = true;
            append_piece(f.word, PieceKind::Quoted, m_text.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        if (c == '"') {
            f.started = true;
            i = double_quoted(i + 1, m_text.size(), true, f.word);
            continue;
        }
        if (c == '$') {
            f.started = true;
            i = dollar(i, f.word, false);
            continue;
        }
        if (c == '`') {
            f.started = true;
            i = backtick(i, f.word);
            continue;
        }
        if ((c == '<' || c == '>') && at(i + 1) == '(') {
            f.started = true;
            // `<(cmd)` becomes a file name known only at run time. Its commands go into the same
            // result, and the word continues after the `)`.
            append_piece(f.word, PieceKind::Unknown, "");
            i = nested(i + 2);
            continue;
        }
        const auto in_pattern = [&f] { return !f.contexts.empty() && f.contexts.back() == Context::CasePattern; };
        // An extended glob `@(a|b)`, `!(x)`: its parentheses belong to the word.
        if (c == '(' && f.started && !f.word.pieces.empty() && f.word.pieces.back().kind == PieceKind::Plain &&
            !f.word.pieces.back().text.empty() && std::string_view("@!?*+").find(f.word.pieces.back().text.back()) != std::string_view::npos) {
            size_t depth = 0, k = i;
            for (; k < m_text.size(); ++k) {
                if (m_text[k] == '(')
                    ++depth;
                else if (m_text[k] == ')' && --depth == 0)
                    break;
            }
            append_piece(f.word, PieceKind::Plain, m_text.substr(i, k - i + 1));
            i = k + 1;
            continue;
        }
        if (f.in_condition && (c == '(' || c == ')' || c == '|' || c == '&' || c == '<' || c == '>')) {
            f.started = true;
            append_piece(f.word, PieceKind::Plain, m_text.substr(i, 1));
            ++i;
            continue;
        }
        if (c == ';') {
            finish_word(f, i);
            if (at(i + 1) == ';') {
                // `;;&` is three characters long, `;;` two. Both lead from a branch's body back to
                // the patterns, where words are dropped until the next `)`.
                i += at(i + 2) == '&' ? 3 : 2;
                if (!f.contexts.empty() && f.contexts.back() == Context::CaseBody)
                    f.contexts.back() = Context::CasePattern;
                finish_command(f, false);
                continue;
            }
            if (at(i + 1) == '&') {
                ++i;
                if (!f.contexts.empty() && f.contexts.back() == Context::CaseBody)
                    f.contexts.back() = Context::CasePattern;
            }
            finish_command(f, false);
            ++i;
            continue;
        }
        if (c == '&') {
            if (at(i + 1) == '>') {
                i = redirect(f, i);
                continue;
            }
            finish_word(f, i);
            finish_command(f, false);
            i += at(i + 1) == '&' ? 2 : 1;
            continue;
        }
        if (c == '|') {
            finish_word(f, i);
            // In `a|b)` the bar parts two patterns and is no pipe.
            if (in_pattern()) {
                ++i;
                continue;
            }
            if (at(i + 1) == '|') {
                finish_command(f, false);
                i += 2;
                continue;
            }
            finish_command(f, true);
            i += at(i + 1) == '&' ? 2 : 1;
            continue;
        }
        if (c == '<' || c == '>') {
            i = redirect(f, i);
            continue;
        }
        if (c == '(') {
            // An array assignment `a=(x y)`: its elements are words of the assignment.
            if (f.started && !f.word.pieces.empty() && f.word.pieces.back().kind == PieceKind::Plain &&
                f.word.pieces.back().text.ends_with('=') && array_assignment(f.word.text())) {
                size_t depth = 0, k = i;
                for (; k < m_text.size(); ++k) {
                    if (m_text[k] == '(')
                        ++depth;
                    else if (m_text[k] == ')' && --depth == 0)
                        break;
                }
                const std::string_view inside = m_text.substr(i, k - i + 1);
                // The parentheses stay in the value. With a `$` or backtick inside, the whole
                // value is unknown, and the inside is read again as a text of its own so that the
                // commands of its substitutions are recorded.
                append_piece(f.word, inside.find_first_of("$`") == std::string_view::npos ? PieceKind::Quoted : PieceKind::Unknown,
                             inside);
                if (inside.find_first_of("$`") != std::string_view::npos)
                    lex_other_text(std::string(inside.substr(1, inside.size() >= 2 ? inside.size() - 2 : 0)));
                i = k + 1;
                continue;
            }
            finish_word(f, i);
            if (in_pattern()) {
                ++i;
                continue;
            }
            if (f.command.words.size() == 1 && f.command.words[0].is_plain("for") && at(i + 1) == '(') {
                // The header of `for ((i=0; i<3; i++))` is skipped whole, as its `;` and `<` are
                // not shell operators. The lone `for` left behind makes `finish_command` clear any
                // pending loop.
                i = skip_arithmetic(i + 2);
                continue;
            }
            if (!f.command.words.empty()) {
                size_t k = i + 1;
                while (lex_blank(at(k)))
                    ++k;
                if (f.command.words.size() == 1 && at(k) == ')') {
                    f.command = LexCommand{}; // `name ()`: the body follows
                    f.at_start = true;
                    i = k + 1;
                    continue;
                }
                fail("a parenthesis stands where bash does not accept one");
                break;
            }
            if (at(i + 1) == '(') {
                // `((` is arithmetic when it reads as such, else two sub-shells, as bash decides.
                const size_t commands = m_out.commands.size();
                const size_t end = skip_arithmetic(i + 2);
                if (!failed()) {
                    i = end;
                    continue;
                }
                // Undoes the trial: in `((ls); cat)` the `)` after `ls` has no second one behind
                // it, so the arithmetic reading fails. The failure can only be the trial's own, as
                // the loop runs only without one. Cutting the list back keeps substitutions met by
                // the trial from being recorded twice.
                m_out.failure.reset();
                m_out.commands.resize(commands);
            }
            f.contexts.push_back(Context::Subshell);
            f.at_start = true;
            ++i;
            continue;
        }
        if (c == ')') {
            // The word must end first, since `esac` may close the pattern context tested next. In
            // `$(case x in x) ls;; esac)` the first `)` ends a pattern, and the last, with `esac`
            // gone, closes the substitution.
            finish_word(f, i);
            if (in_pattern()) {
                f.contexts.back() = Context::CaseBody;
                f.command = LexCommand{};
                f.at_start = true;
                ++i;
                continue;
            }
            if (!f.contexts.empty() && f.contexts.back() == Context::Subshell) {
                f.contexts.pop_back();
                finish_command(f, false);
                ++i;
                continue;
            }
            if (until_paren) {
                finish_command(f, false);
                return i + 1;
            }
            fail("a parenthesis is closed that was not opened");
            break;
        }
        f.started = true;
        append_piece(f.word, PieceKind::Plain, m_text.substr(i, 1));
        ++i;
    }
    finish_word(f, i);
    finish_command(f, false);
    // The text ended on the operator's own line, so these documents get an empty body.
    if (!f.heredocs.empty())
        read_heredocs(f, m_text.size());
    if (until_paren && !failed())
        fail("a substitution is not closed");
    return m_text.size();
}


} // namespace lexer_detail

// The result holds its own strings, so `text` need only live for the call.
LexResult shell_lex(std::string_view text)
{
    LexResult out;
    lexer_detail::ShellLexer lexer(text, out, 0);
    lexer.lex(0, false);
    return out;
}

} // namespace quarnel::agent
