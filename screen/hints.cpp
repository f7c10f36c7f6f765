// screen/hints.cpp: the tip table and its rotation.

#include "screen/hints.h"

#include <array>
#include <vector>

#include "state/lang/lang.h"
#include "text/packed_texts.h"

namespace quarnel::screen {

namespace {

// One tip as written in the table. The table's size is spelled out, so adding a tip means raising
// that number as well: too many entries do not compile, while too few leave empty tips at the end
// that would still take their turn in the rotation.
struct HintText {
    std::string_view text;
    // Set for tips about the sidebar, such as the keys that show or fold it. Left out of an entry,
    // it defaults to a tip for every width.
    bool wide_only = false; // shown only from HINT_WIDE_COLUMNS columns
};

// As written; read only while compiling, into the packed columns below.
constexpr std::array<HintText, 126> HINTS = {{
    {"Ctrl+P — every command and key in one list; type to find", false},
    {"F1 — every key as a table", false},
    {"Enter while the model works queues your words for after; Ctrl+Enter steers it", false},
    {"Esc stops the turn; Esc twice on an empty line opens /rewind", false},
    {"/stop stops all active work: the turn, the goal, the ultra cycle", false},
    {"Shift+Tab flips the permissions between ask and auto", false},
    {"Ctrl+O opens the transcript: thoughts and tool output, whole", false},
    {"Ctrl+←/→ on an empty line goes to the next model of your rotation", false},
    {"Ctrl+T: level, limit up to 1M, speed, context window; yellow ⁺ = past the card", false},
    {"Ctrl+F in the prompt goes round the speed tiers: off, fast, ultrafast", false},
    {"/ lists the commands; Tab completes the one under the cursor", false},
    {"/skills or F3 → Skills: catalog installs into this project; no restart", false},
    {"/skills: Enter opens a card or opens/folds a group; Tab/Shift+Tab: buttons", false},
    {"/skills: Space marks in the list; in / search, spaces are text", false},
    {"/skills: Apply selected applies the draft; Ctrl+Enter is optional", false},
    {"/skills cards: Install, Remove, Retry, Back; Remove asks with Cancel selected", false},
    {"/skills: Esc cancels confirmation; Back/Esc from a card restores the catalog", false},
    {"/skills catalog: Esc leaves buttons, clears search, then closes without applying", false},
    {"Installed skills run with /skill:NAME ARGS right away; no restart", false},
    {"Up brings back earlier requests; Ctrl+R searches them", false},
    {"Tab takes the grey tail the suggester offers", false},
    {"Shift+Enter, Alt+Enter or Ctrl+J starts a new line", false},
    {"Ctrl+G writes the message in $EDITOR and brings it back here", false},
    {"@path puts a file into the message", false},
    {"$peer completes a peer session name", false},
    {"!COMMAND runs a shell command here, with no question asked", false},
    {"Alt+V attaches the image on the clipboard", false},
    {"Alt+S puts the typed prompt aside, and takes it back", false},
    {"/btw asks a side question without touching the conversation", false},
    {"/ask QUESTION calls the advisor, a stronger model, for advice", false},
    {"/rewind goes back to before a message of yours, files too", false},
    {"/compact folds the history: keep what you name", false},
    {"/context shows what fills the context and when it folds", false},
    {"/usage shows what is left on the account", false},
    {"Ctrl+B sends a running command to the background", false},
    {"/jobs lists the background jobs; Enter opens one's output", false},
    {"/goal sets a condition the model works toward, turn after turn", false},
    {"/todo keeps the steps of a task where the model sees them", false},
    {"/interview — the model asks you about a plan before it starts", false},
    {"/design TASK — the model researches and writes a design before any code", false},
    {"/pov shows how the model understood your prompt; nothing is done", false},
    {"/wt PROMPT works in a worktree of its own", false},
    {"F7 opens the repository: /git", false},
    {"/resume goes back to an earlier session of this directory", false},
    {"/rename names the session for the /resume list", false},
    {"/model switches the model; F2 flips to the next of the rotation", false},
    {"/effort chooses how hard the model thinks", false},
    {"/theme changes the colours and keeps them", false},
    {"/permissions shows the mode, the checker and the rules in force", false},
    {"/agents lists the subagent types the model may start", false},
    {"/mcp shows the MCP servers from mcp.toml", false},
    {"/tools says what the model may call", false},
    {"Ctrl+F finds in any window of text; n and N walk the matches", false},
    {"PgUp and the wheel scroll the conversation; Ctrl+Home jumps to its start", false},
    {"A click on a path or a link in the answer opens it", false},
    {"A long paste becomes a chip; Backspace rubs it out whole", false},
    {"F4 goes round the sidebar: shown, wide, hidden", true},
    {"F6 walks the sidebar's rows with the keys; Enter does one", true},
    {"Shift+F4 folds the sidebar's sections to one row each", true},
    {"Ctrl+C wipes the line; twice on an empty one quits", false},
    {"Ctrl+S in /accounts writes the edits into settings.toml", false},
    {"Alt+←/→ flips the model even when the line is not empty", false},
    {"Ctrl+D quits; with jobs running the first press says how many", false},
    {"Ctrl+Home and Ctrl+End jump to the start and the end of the conversation", false},
    {"F3 opens the roles: who starts, who advises, who checks", false},
    {"F5 — usage: whose account, what was spent, what is left", false},
    {"Esc stops the turn mid-answer; what you typed stays in the line", false},
    {"Ctrl+C twice on an empty line quits", false},
    {"Ctrl+C gives back the words that waited in the queue", false},
    {"Up on an empty line with words waiting takes them back to edit", false},
    {"/clear is the same as /new", false},
    {"/thinking is the same as /effort", false},
    {"/help is the same as F1", false},
    {"/auto off stops every turn you did not start yourself", false},
    {"/goal check CMD makes a command's exit code the judge of a goal", false},
    {"/goal final CMD runs a hidden last check before a goal counts as met", false},
    {"/goal audit on weighs a met goal's report against what the turn shows", false},
    {"/goal pause and /goal resume hold a goal; a confirmed block pauses for you", false},
    {"/todo add TEXT puts a step on the list; /todo done N ticks it", false},
    {"/todo rm N removes a step; /todo clear empties the list", false},
    {"/agents shows the subagents running now; /agents N opens one", false},
    {"/memory opens what the model has remembered about this project", false},
    {"/accounts is where keys, subscriptions and catalogs live", false},
    {"/attach without a path offers a list of files to attach", false},
    {"/detach N drops a single attachment", false},
    {"A file dragged in or a pasted screenshot path becomes a chip", false},
    {"/sidebar compact folds every section of the column to one row", true},
    {"/permissions auto lets the checker judge what the model runs", false},
    {"/permissions checker MODEL@ACCOUNT names who judges the calls", false},
    {"/theme NAME picks a colour theme and keeps it", false},
    {"/send writes to another agent session on this machine", false},
    {"/resume lists the sessions of this directory", false},
    {"/context shows what the context is made of", false},
    {"/compact folds the history at once, keeping what you name", false},
    {"A click on a label in the sidebar folds its section", true},
    {"Ctrl+O then Ctrl+F searches the transcript; n and N walk the matches", false},
    {"The transcript keeps a thought whole, and a call's output too", false},
    {"Under an answer stands its price: input, output and tokens a second", false},
    {"Ctrl+B in a turn sends a running command to the background as a job", false},
    {"In /jobs, k or Delete stops a job; on an ended one it removes it", false},
    {"Enter in /jobs opens a job's output, following it as it prints", false},
    {"In /accounts, Ctrl+G asks the provider for its catalog of models", false},
    {"Ctrl+S in /accounts writes what you changed; * marks what is not written", false},
    {"The advisor's advice goes to the working model with your next message", false},
    {"Ctrl+C takes the advisor off while it is thinking", false},
    {"!COMMAND shows the first 20 lines of its output; Ctrl+O has them whole", false},
    {"The model sees what your !COMMAND printed at the head of the next message", false},
    {"`\\` then Enter is a line break where Shift+Enter is not sent", false},
    {"Backspace on a paste chip rubs the whole paste out", false},
    {"Drag selects and copies on the full screen; Shift+drag is the terminal's", false},
    {"A click on `src/app.rs:42` in an answer opens the file at that line", false},
    {"/settings opens the same window as /accounts, on the models", false},
    {"`quarnel doctor` looks at the setup without asking a model", false},
    {"`quarnel auth balance` asks a provider what the account has left", false},
    {"`quarnel -p \"…\"` answers once and exits; the prompt may come from stdin", false},
    {"theme.toml in the config directory repaints any role of the theme", false},
    {"settings.toml holds every key of the settings window: edit by hand if you like", false},
    {"`hints = \"off\"` in settings.toml (or the Session section) hides this row", false},
    {"An edit is refused if the file changed after the model read it", false},
    {"With the column hidden, the list's steps stand under the input", false},
    {"Ctrl+P finds a key too: type «rewind» and see which key does it", false},
    {"/tools lists what the model may call; /mcp the servers behind some of them", false},
    {"/interview settles every decision of a plan with you before any code", false},
    {"/wt PROMPT moves the session into a new worktree and starts the prompt there", false},
    {"/pov PROMPT checks how the model understood you before it does anything", false},
    {"/rename NAME helps you tell sessions apart in /resume", false},
}};

// The tips by place in one block, which the loader need not write at start (text/packed_texts.h).
constexpr auto HINT_TEXTS = text::pack_texts([] { return text::texts_of(HINTS, &HintText::text); });
// The width flags as an array of their own, computed while compiling, so that choosing a tip at
// run time never reads the written table. Place i here belongs to place i of the packed texts;
// both are made from the same table in the same order, and `hint_pick` relies on that match.
constexpr auto HINT_WIDE_ONLY = [] {
    std::array<bool, HINTS.size()> wide{};
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = HINTS[i].wide_only;
    return wide;
}();

} // namespace

// Picks the tip for a counter by counting the tips allowed at this width, reducing the counter to
// a rank among them, and walking the table to the tip of that rank. Counters that follow one
// another therefore show the tips in table order and start again after the last. The function
// keeps no state: the caller owns the counter, and the same counter, width and interface language
// lead to the same tip.
std::optional<std::string_view> hint_pick(uint64_t counter, uint16_t width)
{
    // The bound is inclusive: a screen of exactly HINT_WIDE_COLUMNS columns already gets the wide
    // tips.
    const bool wide = width >= HINT_WIDE_COLUMNS;
    // The length of the rotation depends on the width: 126 tips on a wide screen and 121 on a
    // narrow one, because five are marked wide-only. Counting them afresh keeps this right when
    // the table changes.
    uint64_t qualifying = 0;
    for (const bool wide_only : HINT_WIDE_ONLY)
        qualifying += (!wide_only || wide) ? 1 : 0;
    // Guards the remainder below against division by zero. With the present table it does not
    // happen, as most tips suit any width; it would matter if every tip were marked wide-only and
    // the screen were narrow.
    if (qualifying == 0)
        return std::nullopt;
    // The rank counts allowed tips only, so it is not an index into the table. Counter 126 gives
    // rank 0 on a wide screen, the Ctrl+P tip, but 126 % 121 = 5 on a narrow one, the Shift+Tab
    // tip.
    uint64_t rank = counter % qualifying;
    // Walks the table in order, using up one rank for each allowed tip. On a narrow screen,
    // counter 56 is used up by places 0 to 55, passes over the sidebar tips at 56, 57 and 58, and
    // lands on place 59, "Ctrl+C wipes the line"; on a wide screen it stops at place 56, the F4
    // tip. Resizing across the bound can therefore change the tip shown although the counter has
    // not moved.
    for (size_t i = 0; i < HINT_TEXTS.size(); ++i) {
        // This test must agree with the one that counted the tips above. If it skipped more than
        // the count left out, the highest ranks would run off the end of the table and give no
        // tip. Skipping happens before the rank is touched, so a hidden tip does not use up a
        // turn.
        if (HINT_WIDE_ONLY[i] && !wide)
            continue;
        // Compares first and decrements after, so rank 0 takes the first allowed tip. The unsigned
        // rank does wrap below zero on the match, but the function returns at once and the value
        // is not read again. Translation happens here, for the chosen tip alone.
        if (rank-- == 0)
            return state::translate_ui_text(HINT_TEXTS[i]);
    }
    // Not reached while the count and the walk apply the same rule, because the rank is always
    // below the number of allowed tips; it gives the function a defined result on every path.
    return std::nullopt;
}

} // namespace quarnel::screen
