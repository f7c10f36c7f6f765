#include "turn/peers_note.h"

#include "agent/repo_probe.h"
#include "text/utf8.h"
#include "turn/call_inspection.h"

#include <algorithm>
#include <array>

namespace quarnel::turn {

platform::Installed<PeerRegistry> PEER_REGISTRY;

namespace {

constexpr size_t PEER_TEXT_MAX = 64;
constexpr std::array<std::string_view, 14> CHANGING_SUBCOMMANDS = {
    "push", "pull", "merge", "reset", "stash", "clean", "apply", "commit", "rebase", "switch", "revert", "restore",
    "checkout", "cherry-pick"};

bool is_git_word(std::string_view word) { return word == "git" || word.ends_with("/git"); }

} // namespace

bool git_command_changes_repo(std::string_view command)
{
    std::vector<std::string_view> words;
    CommandWordCursor cursor(command);
    cursor.command_seen = true; // every word counts: git may follow `cd x &&`
    while (const std::optional<std::string_view> word = command_words_next(cursor))
        words.push_back(*word);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!is_git_word(words[i]))
            continue;
        size_t at = i + 1;
        while (at < words.size()) {
            const std::string_view option = words[at];
            if (option == "-C" || option == "-c" || option == "--git-dir" || option == "--work-tree")
                at += 2;
            else if (option.starts_with("--git-dir=") || option.starts_with("--work-tree=") || option.starts_with("-c"))
                at += 1;
            else
                break;
        }
        if (at < words.size()
            && std::find(CHANGING_SUBCOMMANDS.begin(), CHANGING_SUBCOMMANDS.end(), words[at]) != CHANGING_SUBCOMMANDS.end())
            return true;
    }
    return false;
}

void note_text_append_clean(std::string_view text, std::string& out)
{
    size_t kept = 0;
    for (size_t at = 0; at < text.size() && kept < PEER_TEXT_MAX;) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.code_point;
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
    Result<std::vector<PeerPresence>> peers = registry();
    if (!peers)
        return;
    std::vector<const PeerPresence*> named;
    for (const PeerPresence& peer : *peers)
        if (!warned.contains(peer.id) && agent::path_starts_with(place, peer.directory))
            named.push_back(&peer);
    if (named.empty())
        return;
    if (command_tool && !(command && git_command_changes_repo(*command)))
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
        warned.insert(peer.id);
    }
    text += " Move your work to a git worktree of your own if you can.</note>";
}

} // namespace quarnel::turn
