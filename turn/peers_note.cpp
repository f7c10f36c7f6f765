/*
 * Builds a note that warns the model about other sessions in the same repository. `peers_note`
 * filters by tool, then by registered peers, then by what a shell command does, and appends text
 * only when a peer is left to name. The command is judged by a simple word walk that looks for git
 * and its subcommand. The caller's `warned` set carries the memory between calls, so a peer is
 * named once.
 */
#include "turn/peers_note.h"

#include "agent/repo_probe.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::turn {

platform::Installed<PeerRegistry> PEER_REGISTRY;

namespace {

constexpr size_t PEER_TEXT_MAX = 64;
constexpr auto CHANGING_SUBCOMMANDS = text::pack_texts([] {
    return std::array<std::string_view, 15>{"am",     "push",   "pull",    "merge",    "reset",
                                            "stash",  "clean",  "apply",   "commit",   "rebase",
                                            "switch", "revert", "restore", "checkout", "cherry-pick"};
});

// Accepts `git` and `/usr/bin/git`, but not `legit` or `git-lfs`.
bool is_git_word(std::string_view word) { return word == "git" || (word.size() > 3 && word.ends_with("/git")); }

bool is_word_boundary(char32_t c)
{
    return text::is_unicode_white_space(c) || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '`';
}

} // namespace

// For `cd a&&git push` the calls give `cd`, `a`, `git`, `push` and then none. The returned views
// point into the command line, which must outlive them.
std::optional<std::string_view> shell_words_next(ShellWordCursor& cursor)
{
    std::string_view& rest = cursor.rest;
    // Each step consumes at least one byte of the line.
    size_t at = 0;
    while (at < rest.size()) {
        const text::Utf8Step step = text::utf8_decode_at(rest, at);
        if (!is_word_boundary(step.code_point))
            break;
        at += step.length;
    }
    const size_t start = at;
    while (at < rest.size()) {
        const text::Utf8Step step = text::utf8_decode_at(rest, at);
        if (is_word_boundary(step.code_point))
            break;
        at += step.length;
    }
    const std::string_view word = rest.substr(start, at - start);
    // The cursor moves past the word, or past trailing separators when there is none, so further
    // calls at the end keep answering none.
    rest.remove_prefix(at);
    if (word.empty())
        return std::nullopt;
    return word;
}

namespace {

// Whether a git word of the line, after its global options, has one of `subcommands`.
template <class Words>
bool runs_git(std::string_view command, const Words& subcommands)
{
    ShellWordCursor cursor{command};
    // Looks for a git word, then its subcommand after the global options; bounded by the line.
    while (std::optional<std::string_view> word = shell_words_next(cursor)) {
        if (!is_git_word(*word))
            continue;
        std::optional<std::string_view> next = shell_words_next(cursor);
        while (next && next->starts_with("-")) {
            // These options take the next word as their value, which is skipped so it is not taken
            // for the subcommand: `git -C dir push` gives `push`. The form `--git-dir=x` is one
            // word and needs no skip.
            const bool takes_value = *next == "-C" || *next == "-c" || *next == "--git-dir" || *next == "--work-tree";
            if (takes_value)
                (void)shell_words_next(cursor);
            next = shell_words_next(cursor);
        }
        if (!next)
            return false;
        // Another subcommand does not end the search: in `git status; git push` the walk goes on
        // and finds the second git.
        if (std::find(subcommands.begin(), subcommands.end(), *next) != subcommands.end())
            return true;
    }
    return false;
}

} // namespace

bool shell_command_changes_git_tree(std::string_view command)
{
    return runs_git(command, CHANGING_SUBCOMMANDS);
}

bool shell_command_pushes(std::string_view command)
{
    static constexpr std::array<std::string_view, 1> PUSH = {"push"};
    return runs_git(command, PUSH);
}

void note_text_append_clean(std::string_view text, std::string& out)
{
    size_t kept = 0;
    // Only kept characters count toward the limit, not bytes or dropped characters.
    for (size_t at = 0; at < text.size() && kept < PEER_TEXT_MAX;) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.code_point;
        // Drops the control ranges, line feeds included, and the angle brackets, so a peer's text
        // cannot close the note's tag or start a line of its own.
        if (!(c < 32 || (c >= 127 && c <= 159) || c == '<' || c == '>')) {
            out.append(text.substr(at, step.length));
            ++kept;
        }
        at += step.length;
    }
}

void peers_note(std::set<std::string>& warned, std::string_view tool, const std::filesystem::path& place,
                std::optional<std::string_view> command, std::string& text)
{
    const bool file_tool = tool == "edit" || tool == "write";
    const bool command_tool = tool == "bash" || tool == "job_start";
    if (!file_tool && !command_tool)
        return;
    const PeerRegistry registry = PEER_REGISTRY.get();
    if (!registry)
        return;
    // A registry that fails means no note; the call's own result is not disturbed.
    Result<std::vector<PeerPresence>> peers = registry();
    if (!peers)
        return;
    // The pointers refer into `peers`, which lives to the end of the function.
    std::vector<const PeerPresence*> named;
    for (const PeerPresence& peer : *peers)
        if (!warned.contains(peer.id) && agent::path_starts_with(place, peer.directory))
            named.push_back(&peer);
    if (named.empty())
        return;
    // Leaving here does not mark the peers as warned, so a later call that does change files can
    // still name them.
    if (command_tool && !(command && shell_command_changes_git_tree(*command)))
        return;
    text += "\n\n<note from=\"quarnel\">";
    for (size_t i = 0; i < named.size(); ++i) {
        const PeerPresence& peer = *named[i];
        if (i)
            text += '\n';
        text += "peer ";
        note_text_append_clean(peer.name, text);
        text += " (";
        note_text_append_clean(peer.directory.string(), text);
        if (peer.branch) {
            text += ", branch ";
            note_text_append_clean(*peer.branch, text);
        }
        text += ", ";
        note_text_append_clean(peer.status, text);
        if (peer.role) {
            text += ", role: ";
            note_text_append_clean(*peer.role, text);
        }
        text += ") also works in this repository; coordinate with it via send_message before changing files it may be "
                "working on.";
        // Marked only once its text is in the note.
        warned.insert(peer.id);
    }
    text += " Move your work to a git worktree of your own if you can.</note>";
}

} // namespace quarnel::turn
