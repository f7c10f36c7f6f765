#include "agent/permissions/shell/shell_lexer.h"

#include "agent/permissions/shell/command_split.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

bool LexWord::known() const
{
    return std::none_of(pieces.begin(), pieces.end(), [](const WordPiece& p) { return p.kind == PieceKind::Unknown; });
}

std::string LexWord::text(std::string_view unknown_as) const
{
    std::string out;
    for (const WordPiece& piece : pieces)
        out += piece.kind == PieceKind::Unknown ? std::string(unknown_as) : piece.text;
    return out;
}

bool LexWord::is_plain(std::string_view word) const
{
    return pieces.size() == 1 && pieces[0].kind == PieceKind::Plain && pieces[0].text == word;
}

namespace {

bool lex_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool lex_blank(char c) { return c == ' ' || c == '\t'; }

void append_piece(LexWord& word, PieceKind kind, std::string_view text)
{
    if (!word.pieces.empty() && word.pieces.back().kind == kind && kind != PieceKind::Unknown) {
        word.pieces.back().text += text;
        return;
    }
    word.pieces.push_back(WordPiece{kind, std::string(text)});
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// `name=` or `name+=` before an array's parentheses.
bool array_assignment(std::string text)
{
    if (text.ends_with("+="))
        text.erase(text.size() - 2, 1);
    return is_env_assignment(text + "x");
}

enum class Context : uint8_t { Subshell, CasePattern, CaseBody };

struct PendingHeredoc {
    std::string delimiter;
    bool strip_tabs = false;
    bool quoted = false;
    std::optional<size_t> command; // index in the result, once the command is finished
    bool belongs_to_current = true;
};

class ShellLexer {
public:
    ShellLexer(std::string_view text, LexResult& out, int depth) : m_text(text), m_out(out), m_depth(depth) {}

    // Lexes from `pos`; with `until_paren`, stops after the ')' that closes a `$(` or `<(`.
    size_t lex(size_t pos, bool until_paren);

private:
    void fail(std::string_view why)
    {
        if (!m_out.failure)
            m_out.failure = std::string(why);
    }
    bool failed() const { return m_out.failure.has_value(); }
    char at(size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }

    // One frame of lex(): the command and word being built.
    struct Frame {
        LexCommand command;
        LexWord word;
        bool started = false;
        std::optional<std::string> redirect; // the operator waiting for its target
        bool at_start = true;
        bool pipe_pending = false;
        std::optional<size_t> last_command;
        std::vector<PendingHeredoc> heredocs;
        std::vector<Context> contexts;
        bool case_header = false;
        bool drop_next_word = false; // the name after `function`
        bool after_coproc = false;
        bool after_time = false;
        bool in_condition = false; // inside `[[ ... ]]`, where ( ) | & < > are the test's own
    };

    void finish_word(Frame& f, size_t next);
    void finish_command(Frame& f, bool pipe);
    size_t read_heredocs(Frame& f, size_t pos);
    size_t ansi_c(size_t pos, LexWord& word);
    size_t double_quoted(size_t pos, size_t limit, bool stop_at_quote, LexWord& word);
    size_t dollar(size_t pos, LexWord& word, bool in_double);
    size_t backtick(size_t pos, LexWord& word);
    size_t skip_arithmetic(size_t pos);
    size_t skip_braced(size_t pos);
    size_t nested(size_t pos);
    void lex_other_text(const std::string& text);
    size_t redirect(Frame& f, size_t pos);

    std::string_view m_text;
    LexResult& m_out;
    int m_depth;
};

// Commands of a substitution starting at `pos` (after its opening parenthesis); the position
// after its closing ')'.
size_t ShellLexer::nested(size_t pos)
{
    if (m_depth + 1 > SHELL_LEX_DEPTH_MAX) {
        fail("its substitutions nest too deeply to follow");
        return m_text.size();
    }
    ShellLexer inner(m_text, m_out, m_depth + 1);
    return inner.lex(pos, true);
}

void ShellLexer::lex_other_text(const std::string& text)
{
    if (m_depth + 1 > SHELL_LEX_DEPTH_MAX) {
        fail("its substitutions nest too deeply to follow");
        return;
    }
    ShellLexer inner(text, m_out, m_depth + 1);
    inner.lex(0, false);
}

size_t ShellLexer::ansi_c(size_t pos, LexWord& word)
{
    // pos is at the opening quote of $'...'.
    std::string out;
    size_t i = pos + 1;
    while (i < m_text.size() && m_text[i] != '\'') {
        const char c = m_text[i];
        if (c != '\\' || i + 1 >= m_text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char e = m_text[i + 1];
        i += 2;
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case '?': out += '?'; break;
        case 'c':
            if (i < m_text.size())
                out += char(m_text[i++] & 0x1F);
            break;
        case 'x':
        case 'u':
        case 'U': {
            const size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            uint32_t value = 0;
            size_t digits = 0;
            while (digits < most && hex_value(at(i)) >= 0) {
                value = value * 16 + uint32_t(hex_value(at(i)));
                ++i;
                ++digits;
            }
            if (digits == 0)
                out += std::string("\\") + e;
            else if (e == 'x')
                out += char(value);
            else
                append_utf8(out, value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                uint32_t value = uint32_t(e - '0');
                for (int k = 0; k < 2 && at(i) >= '0' && at(i) <= '7'; ++k)
                    value = value * 8 + uint32_t(at(i++) - '0');
                out += char(value & 0xFF);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    if (i >= m_text.size()) {
        fail("a quote is not closed");
        return m_text.size();
    }
    append_piece(word, PieceKind::Quoted, out);
    return i + 1;
}

size_t ShellLexer::double_quoted(size_t pos, size_t limit, bool stop_at_quote, LexWord& word)
{
    // Inside "..." (stop_at_quote) or a here-document body: `\` escapes only $ ` \ newline (and "
    // in quotes); $ and ` expand.
    size_t i = pos;
    std::string run;
    const auto flush = [&] {
        if (!run.empty())
            append_piece(word, PieceKind::Quoted, run);
        run.clear();
    };
    while (i < limit && !failed()) {
        const char c = m_text[i];
        if (stop_at_quote && c == '"') {
            flush();
            if (word.pieces.empty())
                append_piece(word, PieceKind::Quoted, "");
            return i + 1;
        }
        if (c == '\\' && i + 1 < limit) {
            const char n = m_text[i + 1];
            if (n == '\n') {
                i += 2;
                continue;
            }
            if (n == '$' || n == '`' || n == '\\' || (stop_at_quote && n == '"')) {
                run += n;
                i += 2;
                continue;
            }
            run += c;
            ++i;
            continue;
        }
        if (c == '$' || c == '`') {
            flush();
            i = c == '$' ? dollar(i, word, true) : backtick(i, word);
            continue;
        }
        run += c;
        ++i;
    }
    flush();
    if (stop_at_quote)
        fail("a quote is not closed");
    return limit;
}

size_t ShellLexer::skip_arithmetic(size_t pos)
{
    // pos is just after `((`; answers the position after the closing `))`.
    size_t depth = 0;
    size_t i = pos;
    while (i < m_text.size() && !failed()) {
        const char c = m_text[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '\'') {
            const size_t close = m_text.find('\'', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close + 1;
        } else if (c == '"') {
            LexWord ignored;
            i = double_quoted(i + 1, m_text.size(), true, ignored);
        } else if (c == '$' || c == '`') {
            LexWord ignored;
            i = c == '$' ? dollar(i, ignored, false) : backtick(i, ignored);
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 0) {
                if (at(i + 1) == ')')
                    return i + 2;
                fail("an arithmetic expression is not closed");
                return m_text.size();
            }
            --depth;
            ++i;
        } else {
            ++i;
        }
    }
    fail("an arithmetic expression is not closed");
    return m_text.size();
}

size_t ShellLexer::skip_braced(size_t pos)
{
    // pos is just after `${`; answers the position after the matching '}'.
    size_t i = pos;
    while (i < m_text.size() && !failed()) {
        const char c = m_text[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '\'') {
            const size_t close = m_text.find('\'', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close + 1;
        } else if (c == '"') {
            LexWord ignored;
            i = double_quoted(i + 1, m_text.size(), true, ignored);
        } else if (c == '$' || c == '`') {
            LexWord ignored;
            i = c == '$' ? dollar(i, ignored, true) : backtick(i, ignored);
        } else if (c == '}') {
            return i + 1;
        } else {
            ++i;
        }
    }
    fail("a `${` is not closed");
    return m_text.size();
}

size_t ShellLexer::dollar(size_t pos, LexWord& word, bool in_double)
{
    const char n = at(pos + 1);
    if (!in_double && n == '\'')
        return ansi_c(pos + 1, word);
    if (!in_double && n == '"') {
        const size_t end = double_quoted(pos + 2, m_text.size(), true, word);
        return end;
    }
    if (n == '(') {
        append_piece(word, PieceKind::Unknown, "");
        if (at(pos + 2) == '(')
            return skip_arithmetic(pos + 3);
        return nested(pos + 2);
    }
    if (n == '{') {
        // The piece keeps the variable's name when the expansion is that name alone.
        size_t k = pos + 2;
        while (k < m_text.size() && lex_name_char(m_text[k]))
            ++k;
        const bool bare = k > pos + 2 && at(k) == '}' && !(at(pos + 2) >= '0' && at(pos + 2) <= '9');
        append_piece(word, PieceKind::Unknown, bare ? m_text.substr(pos + 2, k - pos - 2) : std::string_view());
        return skip_braced(pos + 2);
    }
    if (n == '[') {
        append_piece(word, PieceKind::Unknown, "");
        const size_t close = m_text.find(']', pos + 2);
        return close == std::string_view::npos ? m_text.size() : close + 1;
    }
    if (lex_name_char(n) && !(n >= '0' && n <= '9')) {
        size_t i = pos + 1;
        while (i < m_text.size() && lex_name_char(m_text[i]))
            ++i;
        append_piece(word, PieceKind::Unknown, m_text.substr(pos + 1, i - pos - 1));
        return i;
    }
    if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '-' || n == '$' || n == '!') {
        append_piece(word, PieceKind::Unknown, "");
        return pos + 2;
    }
    append_piece(word, in_double ? PieceKind::Quoted : PieceKind::Plain, "$");
    return pos + 1;
}

size_t ShellLexer::backtick(size_t pos, LexWord& word)
{
    std::string inner;
    size_t i = pos + 1;
    while (i < m_text.size() && m_text[i] != '`') {
        if (m_text[i] == '\\' && i + 1 < m_text.size()) {
            const char n = m_text[i + 1];
            if (n == '\\' || n == '`' || n == '$') {
                inner += n;
            } else {
                inner += '\\';
                inner += n;
            }
            i += 2;
            continue;
        }
        inner += m_text[i++];
    }
    if (i >= m_text.size()) {
        fail("a backtick substitution is not closed");
        return m_text.size();
    }
    append_piece(word, PieceKind::Unknown, "");
    lex_other_text(inner);
    return i + 1;
}

void ShellLexer::finish_word(Frame& f, size_t next)
{
    if (!f.started)
        return;
    LexWord word = std::move(f.word);
    f.word = LexWord{};
    f.started = false;
    if (f.redirect) {
        const std::string op = std::move(*f.redirect);
        f.redirect.reset();
        if (op == "<<" || op == "<<-") {
            PendingHeredoc doc;
            doc.strip_tabs = op == "<<-";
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
    if (f.at_start && f.command.words.empty()) {
        static constexpr std::array<std::string_view, 13> SKIPPED = {
            "{", "}", "!", "if", "then", "else", "elif", "fi", "do", "done", "while", "until", "time"};
        for (std::string_view reserved : SKIPPED)
            if (word.is_plain(reserved)) {
                f.after_time = reserved == "time";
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
            f.after_coproc = false;
            size_t k = next;
            while (lex_blank(at(k)))
                ++k;
            if (at(k) == '(' || (at(k) == '{' && (lex_blank(at(k + 1)) || at(k + 1) == '\n')))
                return; // the coprocess's name
        }
    }
    f.after_time = false;
    if (f.command.words.empty() && word.is_plain("[["))
        f.in_condition = true;
    else if (f.in_condition && word.is_plain("]]"))
        f.in_condition = false;
    f.at_start = false;
    f.command.words.push_back(std::move(word));
}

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

size_t ShellLexer::redirect(Frame& f, size_t pos)
{
    // An fd number written right before the operator belongs to it.
    if (f.started && f.word.known() &&
        std::all_of(f.word.pieces.begin(), f.word.pieces.end(), [](const WordPiece& p) {
            return p.kind == PieceKind::Plain &&
                   (std::all_of(p.text.begin(), p.text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                    (p.text.size() > 2 && p.text.front() == '{' && p.text.back() == '}'));
        })) {
        f.word = LexWord{};
        f.started = false;
    } else {
        finish_word(f, pos);
    }
    static constexpr std::array<std::string_view, 13> OPS = {"<<<", "<<-", "&>>", "<<", "<>", "<&", ">>", ">|",
                                                             ">&", "&>", "<", ">", ""};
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
                m_out.failure.reset();
                m_out.commands.resize(commands);
            }
            f.contexts.push_back(Context::Subshell);
            f.at_start = true;
            ++i;
            continue;
        }
        if (c == ')') {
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
    if (!f.heredocs.empty())
        read_heredocs(f, m_text.size());
    if (until_paren && !failed())
        fail("a substitution is not closed");
    return m_text.size();
}

} // namespace

LexResult shell_lex(std::string_view text)
{
    LexResult out;
    ShellLexer lexer(text, out, 0);
    lexer.lex(0, false);
    return out;
}

} // namespace quarnel::agent
