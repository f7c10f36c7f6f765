// turn/peers_note.h: the note that names other sessions working in the same repository, added
// once per peer to the result of a call that changes files there (`edit`, `write`, or a `bash` or
// `job_start` command that changes the repository through git). The peer registry is the terminal
// UI's peers (one-shot runs have none); until it is installed no note is made.
// The agent's thread.
#pragma once

#include "platform/error.h"
#include "platform/installed.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// Another live session as the registry lists it.
struct PeerPresence {
    std::string id;
    std::string name;
    std::filesystem::path directory;
    std::optional<std::string> branch;
    std::string status; // "idle", "busy" or "blocked"
    std::optional<std::string> role;
};

// A copy of the registry's records, taken under its lock.
using PeerRegistry = std::function<Result<std::vector<PeerPresence>>()>;
extern platform::Installed<PeerRegistry> PEER_REGISTRY;

// Where a walk over a command line's words stands.
struct ShellWordCursor {
    std::string_view rest;
};

// The next word of a command line: words are split at Unicode white space and at each of
// `;` `&` `|` `(` `)` and the backquote; quotes and escapes mean nothing. None at the end.
std::optional<std::string_view> shell_words_next(ShellWordCursor& cursor);

// Whether the command runs git (`git` or a path ending in `/git`, after its global options) with a
// subcommand that changes the work tree or the branch; a later git in the same line counts too.
bool shell_command_changes_git_tree(std::string_view command);
// Whether the command runs `git push` (as read above).
bool shell_command_pushes(std::string_view command);

// Appends a peer's text as the note shows it: control characters, `<` and `>` dropped, at most 64
// characters appended.
void note_text_append_clean(std::string_view text, std::string& out);

// Appends the note for the peers whose directory holds the call's place and that no earlier note
// named; records them in `warned`. `command` is the `bash`/`job_start` command, when there is one.
void peers_note(std::set<std::string>& warned, std::string_view tool, const std::filesystem::path& place,
                std::optional<std::string_view> command, std::string& text);

} // namespace quarnel::turn
