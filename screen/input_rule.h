// screen/input_rule.h: the rule above the input: the session's name among peers, its role, the
// working directory, the git branch and the goal's words on the left, the todo and jobs counters on
// the right, parts dropped in a fixed order when the width is short. The layout is kept in the
// state for the click handler; line and layout are rebuilt only when an input changes. UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/app_state.h"
#include "app/frame_state.h"
#include "text/maybe_owned.h"

namespace quarnel::screen {

// The theme's sequences the rule writes; all empty with colours off.
struct RuleRoles {
    std::string_view dim;
    std::string_view peer;
    std::string_view prompt;
    std::string_view reset;
    uint64_t fingerprint = 0;
    bool colours_on() const { return !reset.empty(); }
};

// What the rule shows, read from the state. Peer, directory and git are made display-safe
// (borrowed when they were already); role and goal are used as stored.
struct RuleInputs {
    text::MaybeOwnedText peer{std::string_view()};
    std::string_view role;
    text::MaybeOwnedText directory{std::string_view()};
    text::MaybeOwnedText git{std::string_view()};
    std::string_view goal;
    std::string_view branch; // the raw texts behind the git part, for the key
    std::string_view commit;
    bool todo_shown = false;
    uint64_t todo_done = 0;
    uint64_t todo_total = 0;
    uint64_t jobs = 0;
};

// Reads the inputs; the compact role label is built into the rule cache's scratch.
RuleInputs rule_inputs_collect(app::AppState& state);

// Cells of each part; the peer text is needed for its cut when nothing else fits.
struct RuleWidths {
    uint64_t peer = 0;
    uint64_t role = 0;
    uint64_t directory_full = 0;
    uint64_t directory_short = 0;
    uint64_t git = 0;
    uint64_t goal = 0;
    uint64_t todo = 0; // 0 when the counter is not shown
    uint64_t jobs = 0;
};

app::RuleLayout rule_layout_compute(const RuleWidths& widths, std::string_view peer_text, uint64_t width);

// The last component of a path: trailing "/" dropped, then what follows the last "/".
std::string_view path_last_component(std::string_view path);

// White space trimmed from both ends; a text with a control character or one that is not
// terminal-safe is rewritten in its safe form and trimmed again.
text::MaybeOwnedText display_text_trimmed(std::string_view text);

// The git part: the branch, else the commit id's first 7 bytes (whole when shorter or when 7
// bytes would end inside a character).
std::string_view git_part_text(const app::GitFacts& git);

// The rule line for this frame at `width`, from the cache when no input changed; updates the
// state's rule layout. The view lives until the next call.
std::string_view input_rule_line(app::AppState& state, const RuleRoles& roles, uint16_t width);

// The branch (empty when detached) and commit id of the repository `dir` is in, read with git;
// none outside a repository or without git. The first reading after `git_facts_read_early`
// takes the early answer when it is of the same folder, and leaves it otherwise.
app::GitFacts git_facts_read(const std::filesystem::path& dir);

// Starts reading the facts of `dir` on a thread of its own, once a process: the program asks as
// soon as it knows it will draw the terminal UI, so the first frame need not wait for git.
void git_facts_read_early(const std::filesystem::path& dir);

} // namespace quarnel::screen
