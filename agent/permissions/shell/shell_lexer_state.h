// agent/permissions/shell/shell_lexer_state.h: the bash lexer's own state, shared by its two
// files (quotes and expansions; grammar and commands). Internal to agent/permissions/shell; pure,
// any thread.
#pragma once

#include "agent/permissions/shell/shell_lexer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent::lexer_detail {

inline bool lex_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
inline bool lex_blank(char c) { return c == ' ' || c == '\t'; }

// Appends text to the word, joining it to a last piece of the same kind (never an unknown one).
void append_piece(LexWord& word, PieceKind kind, std::string_view text);

// What an open grammar construct makes of `)`, `|` and words: a sub-shell's close, or a case
// statement reading its patterns or an arm's commands.
enum class Context : uint8_t { Subshell, CasePattern, CaseBody };

// A here-document whose body starts after the current line.
struct PendingHeredoc {
    std::string delimiter;
    bool strip_tabs = false;
    bool quoted = false;
    std::optional<size_t> command; // index in the result, once the command is finished
    bool belongs_to_current = true;
};

// One pass over a text: the commands go into the result, substitutions are lexed by lexers of
// their own one level deeper.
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
        // Loops opened by `do` (a `for` binding, or none for while and until), and the binding
        // of a `for` header waiting for its `do`.
        std::vector<std::optional<LexLoop>> loops;
        std::optional<LexLoop> pending_for;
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
    // Steps over what a skipped span may hold at `i`: a backslash pair, a quoted text or an
    // expansion. The position after it, npos for a single quote left open, or none when the
    // character at `i` starts none of them.
    std::optional<size_t> skip_quoting(size_t i, bool in_braces);
    size_t nested(size_t pos);
    void lex_other_text(const std::string& text);
    size_t redirect(Frame& f, size_t pos);

    // `${...}` and `$((...))` nest within one lexer; past the limit the text is unreadable.
    class NestGuard {
    public:
        explicit NestGuard(ShellLexer& lexer) : m_lexer(lexer)
        {
            if (++m_lexer.m_nest > SHELL_LEX_DEPTH_MAX)
                m_lexer.fail("its expansions nest too deeply to follow");
        }
        ~NestGuard() { --m_lexer.m_nest; }
        NestGuard(const NestGuard&) = delete;
        NestGuard& operator=(const NestGuard&) = delete;
        bool too_deep() const { return m_lexer.m_nest > SHELL_LEX_DEPTH_MAX; }

    private:
        ShellLexer& m_lexer;
    };

    std::string_view m_text;
    LexResult& m_out;
    int m_depth;
    int m_nest = 0;
};

} // namespace quarnel::agent::lexer_detail
