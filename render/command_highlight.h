// render/command_highlight.h: the lines of a shell command coloured for the permission card, in
// the POSIX or the PowerShell dialect; scripts fed to an interpreter through a here-document are
// coloured in their own language. Pure functions over a per-command state, any thread.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/code_highlight.h"
#include "render/style_roles.h"

namespace quarnel::render {

// A here-document opened by `<<`.
struct Heredoc {
    // The word that ends the body, without its quotes.
    std::string delimiter;
    // The body's language, when one was recognised.
    const HighlightLanguage* language = nullptr;
    // `<<-`: leading tabs are ignored when the end line is recognised.
    bool strip_tabs = false;
    HighlightState body_state;
};

// One per command text, made fresh for each command and dropped with it.
struct CommandHighlightState {
    bool powershell = false;
    // A quoted string left open at the end of a line continues on the next.
    bool in_string = false;
    char string_quote = 0;
    // PowerShell: inside <# ... #>, and inside a here-string opened by @' or @".
    bool in_block_comment = false;
    bool in_here_string = false;
    char here_quote = 0;
    // POSIX: the here-document whose body is being read, and those opened on the current line.
    std::optional<Heredoc> active_heredoc;
    std::deque<Heredoc> pending_heredocs;
};

// Appends one coloured line of the command. Everything written passes through the
// terminal-safe functions; tabs are kept in the input so that `<<-` end lines are recognised.
void command_highlight_line(std::string_view line, CommandHighlightState& state, const StyleRoles& roles,
                            std::string& out);

// A token: the role's escape (the code role's too), the text made terminal-safe, the reset.
void script_push_token(std::string_view text, TokenRole role, const StyleRoles& roles, std::string& out);

// The words of `text[0, end)` from the last to the first, split at white space and at ";|&()".
class ShellWordsBackward {
public:
    ShellWordsBackward(std::string_view text, size_t end) : m_text(text.substr(0, end)) {}
    // The next word going back; nothing at the start of the text.
    std::optional<std::string_view> next();

private:
    std::string_view m_text;
};

} // namespace quarnel::render
