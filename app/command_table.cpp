// app/command_table.cpp: the built-in command and argument-hint tables.
#include "app/command_table.h"

#include <array>

#include "console/width.h"
#include "platform/error.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

using G = CommandGroup;

// Command and hint texts are written as readable tables, then repacked during compilation into
// blocks of text with small index records, which the functions below read. Static assertions tie
// the tables to the counts in the header, so a mismatch stops the build. Access by index checks
// the bounds and ends in a fatal error, while the find functions scan and return the table's count
// for "not found". The last function is separate from the tables: it lays out one help row from a
// key and a help text. Nothing here changes after compilation, so no call depends on an earlier
// one.
struct BuiltinCommand {
    std::string_view name;
    G group;
    std::string_view help;
    std::array<std::string_view, 1> alias; // empty text: no alias
};

// A row's position is the command's index everywhere, and also its priority: command_suggest takes
// the first row that matches. Moving a row therefore changes both. A help containing "{}" needs a
// matching branch in builtin_command_help_shown.
constexpr BuiltinCommand BUILTIN_COMMANDS[] = {
    {"new", G::Conversation, "start the conversation afresh (also /clear)", {"clear"}},
    {"resume", G::Conversation, "pick a session of this directory to go back to", {}},
    {"compact", G::Context, "fold the history: now, keeping what you name, or by itself", {}},
    {"rewind", G::Conversation, "back to before a message of yours, files too (Esc Esc)", {}},
    {"context", G::Context, "what the context is made of, how full, when it folds", {}},
    {"stats", G::Context, "what the turns did: requests, cache, waits, calls", {}},
    {"usage", G::Models, "the account, what was spent, what is left", {}},
    {"attach", G::Conversation, "attach an image or a PDF; without a path \u2014 a list", {}},
    {"detach", G::Conversation, "drop attachments; `/detach N` \u2014 just one", {}},
    {"stash", G::Conversation, "put the prompt aside, or take it back; both full \u2014 swap (Alt+S)", {}},
    {"copy", G::Conversation, "copy the last reply or a fenced code block (last | code [N])", {}},
    {"find", G::Conversation, "search the conversation (Alt+/); inline opens the transcript search", {}},
    {"accounts", G::Models, "accounts and models in one window", {}},
    {"setup", G::Models, "the first steps: a sign-in, a model, the basic settings", {}},
    {"model", G::Models, "the model: `/model NAME` switches, bare \u2014 the window (also /models)", {"models"}},
    {"switch", G::Models, "switch the active composite to the next roomy pair, or to TARGET", {}},
    {"effort", G::Models,
     "choose the effort level, the output limit and the speed in a window; `/effort high` \u2014 at once (also "
     "/thinking)",
     {"thinking"}},
    {"ask", G::Advice,
     "ask the advisor model; its answer enters the conversation and goes to the model with your next message: "
     "`/ask QUESTION`",
     {}},
    {"btw", G::Advice,
     "a side question in a window of its own; the turn goes on, and nothing of it joins the conversation: "
     "`/btw QUESTION`",
     {}},
    {"council", G::Advice,
     "ask the council: two rounds among the council models and a synthesis, which enters the conversation like "
     "/ask: `/council QUESTION`",
     {}},
    {"pair", G::Agents, "equal-rights two-model Ping-Pong pair programming: `/pair [model@account] TASK`", {}},
    {"permissions", G::Permissions, "permissions: the mode and the checker; `/permissions auto`", {}},
    {"optimize", G::Permissions,
     "tidy the permissions files and merged worktrees; `/optimize apply` writes the change", {}},
    {"agents", G::Agents, "the subagent types of the task tool", {}},
    {"skills", G::Context,
     "{} catalog: install into this project; `/skill:NAME ARGS` runs without a restart", {}},
    {"tools", G::Context, "what the model may call (also /commands)", {"commands"}},
    {"mcp", G::Context, "the MCP servers from mcp.toml; `restart [NAME]` \u2014 restart one, or all", {}},
    {"linear", G::Context,
     "the Linear workspace's issues; `ENG-123` \u2014 one, `use ENG-123` \u2014 into the session", {}},
    {"books", G::Context, "pendrax's books: turn them on and off for the model", {}},
    {"role", G::Conversation,
     "show current duties; /role --presets browses built-in and custom role templates; /role --preset SLUG "
     "previews one; /role TEXT drafts duties for review; --review reopens a draft; -- TEXT assigns literally; "
     "--clear removes duties",
     {}},
    {"rename", G::Conversation, "give this session a name for the /resume list", {}},
    {"theme", G::Screen, "the colour theme; `/theme NAME` \u2014 choose and keep", {}},
    {"sidebar", G::Screen, "hide, show or widen the session's column; `off|on|wide|compact|full`", {}},
    {"todo", G::Tasks, "the steps of the task: bare \u2014 the window; add TEXT, done N, rm N, clear", {}},
    {"goal", G::Tasks, "a condition worked toward turn after turn; check CMD, limit X, pause, resume, log, off", {}},
    {"next", G::Tasks, "propose one concrete next step from follow-ups and session state: `/next [FOCUS]`", {}},
    {"interview", G::Advice,
     "the model interviews you about a plan until every decision is settled: `/interview [TOPIC]`", {}},
    {"enhance", G::Advice, "the model interviews you about what to improve: `/enhance [AREA]`", {}},
    {"boost", G::Advice,
     "the model grows a short request into a detailed brief, then strengthens the result pass by pass, each on "
     "your Enter: `/boost [TEXT]`",
     {}},
    {"deep", G::Advice,
     "deep research of a problem: parallel hypothesis subagents, falsification, `.quarnel/deep/SLUG.md` and forks "
     "settled with you: `/deep PROBLEM`",
     {}},
    {"thorough", G::Advice,
     "thorough coding execution: ground in code, track in `todo`, verify adversarially, and report complete "
     "results: `/thorough [TASK]`",
     {}},
    {"design", G::Advice,
     "the model researches the task, writes `.quarnel/designs/SLUG.md` and settles its forks with you: "
     "`/design TASK`",
     {}},
    {"prove", G::Tasks,
     "settle a claim by proof: a goal the model works until it shows the claim true \u2014 fixing the code where "
     "it is false \u2014 with commands the harness runs: `/prove CLAIM`",
     {}},
    {"swarm", G::Agents,
     "this conversation leads a swarm of members on the task: `/swarm TASK` \u00b7 `/swarm` the run now \u00b7 "
     "`/swarm board` \u00b7 `/swarm stop` \u00b7 `/swarm clean` \u00b7 `@name TEXT`",
     {}},
    {"pov", G::Advice,
     "how the model understood the prompt, as a checklist, then proceed or not; nothing is done: `/pov PROMPT`", {}},
    {"wt", G::Git, "a worktree for the prompt, and this session moves into it: `/wt PROMPT`", {}},
    {"ship", G::Git,
     "commit, push, open the PR, wait for its checks, merge, deploy: `/ship [--no-ci] [--no-deploy]`", {}},
    {"rsi", G::Tasks,
     "recursive self-improvement: audit recent sessions or run a metric ratchet "
     "(`/rsi [audit|TASK|status|log|pause|resume|stop|undo]`)",
     {}},
    {"lean", G::Tasks,
     "embedded Lean 4 proof checker & session auditor: `/lean [on|off|verify warn|retry|off|check FILE|audit]`", {}},
    {"image", G::Tasks, "generate or edit an image via provider API keys (`/image [OPTS] PROMPT`)", {}},
    {"note", G::Tasks,
     "send a manual note, distill a card (`/note save [FOCUS]`), or switch mode (`/note TEXT | save [FOCUS] | "
     "milestones|auto|off`)",
     {"notes"}},
    {"auto", G::Tasks, "the turns nobody typed: where they stand; off stops them all, on", {}},
    {"follow-ups", G::Screen, "generate new next prompts now (`/follow-ups [3..8]`; always on)", {}},
    {"peers", G::Agents, "the other agent sessions here and their letters; let, rm, name NAME, on, off", {}},
    {"send", G::Agents, "write to another agent session; `/send NAME TEXT`", {}},
    {"jobs", G::Tasks, "the background jobs: their output, and k to stop one", {}},
    {"index", G::Context, "the code index: where it stands; build, rm, on, off, auto", {}},
    {"inject", G::Context, "pin repository map, signatures, README and project memory: `/inject [PATH]`", {}},
    {"git", G::Git, "the repository: staged, changed, untracked, the log; diffs, stage", {}},
    {"memory", G::Context,
     "the remembered facts: filter, add, edit, delete; `/memory add KEY TEXT`, `/memory rm KEY`", {}},
    {"recap", G::Context, "summarize the session in chat without touching model context (`/recap [FOCUS]`)", {}},
    {"loop", G::Tasks, "run a prompt again and again: `/loop 10m PROMPT`, or self-paced; stop", {}},
    {"schedule", G::Tasks, "run a prompt at a time: `/schedule 18:00 PROMPT`; bare \u2014 the window", {}},
    {"remind", G::Tasks, "a line and a bell at a time: `/remind in 45m TEXT`", {}},
    {"help", G::Session, "help on the commands; `/help TOPIC` \u2014 how a mode works", {}},
    {"restart", G::Session,
     "start this session anew on the installed build: history, input, permissions kept", {}},
    {"update", G::Session, "ask {} for a newer build now and install it; says so when there is none", {}},
    {"stop", G::Agents, "stop all active work: `/stop`", {}},
    {"quit", G::Session, "quit (also /exit)", {"exit"}},
    {"settings", G::Session,
     "every setting on one screen: models, accounts, roles, permissions, session, appearance\u2026", {}},
};
// pack_commands indexes this array up to BUILTIN_COMMAND_COUNT, so adding or removing a row means
// changing that constant too.
static_assert(std::size(BUILTIN_COMMANDS) == BUILTIN_COMMAND_COUNT);

// The hint table as written: a command line (level 0), its first-level words (level 1), each
// followed by its own second-level words (level 2). The flat tables below are built from it.
struct HintLine {
    uint8_t level;
    std::string_view word;
    std::string_view help;
};

#include "app/command_table_hints.inc"

// The flat tables refer to their texts by place in one constant block rather than by pointer,
// so the loader need not write them at start (text/packed_texts.h).
using text::TextRef;

// Gives the pool its exact capacity, which has to be known as a constant before anything is
// copied. It also adds the help of level 0 lines, which flatten_hints does not store, so the check
// below that the pool is exactly full expects those helps to be empty.
constexpr size_t hint_text_size()
{
    size_t total = 0;
    for (const HintLine& line : HINT_LINES)
        total += line.word.size() + line.help.size();
    return total;
}

// Each level is a set of parallel arrays sharing one index, and a range in one level points into
// the arrays of the next. A TextRef has meaning only together with this object's pool. The three
// counters are the next free places while the tables are built, and the totals once they are done.
struct FlatHints {
    text::TextPool<hint_text_size()> pool;
    std::array<TextRef, ARG_HINT_COMMAND_COUNT> names{};
    std::array<ArgHintRange, ARG_HINT_COMMAND_COUNT> command_ranges{};
    std::array<TextRef, ARG_HINT_FIRST_COUNT> first_words{};
    std::array<TextRef, ARG_HINT_FIRST_COUNT> first_helps{};
    std::array<ArgHintRange, ARG_HINT_FIRST_COUNT> children{};
    std::array<TextRef, ARG_HINT_SECOND_COUNT> second_words{};
    std::array<TextRef, ARG_HINT_SECOND_COUNT> second_helps{};
    size_t commands = 0, firsts = 0, seconds = 0;

    constexpr TextRef add(std::string_view piece) { return pool.add(piece); }
    constexpr std::string_view view(TextRef ref) const { return pool.view(ref); }
};

// Walks the lines once and attaches each to the most recent line of the level above, so the order
// of the lines alone decides which parent a word gets.
constexpr FlatHints flatten_hints()
{
    FlatHints f;
    for (const HintLine& line : HINT_LINES) {
        if (line.level == 0) {
            f.names[f.commands] = f.add(line.word);
            // The range starts out empty at the next free first-level place and grows as words
            // follow. With 10 words stored so far it is {10, 10}; two words later it is {10, 12}.
            // A command without words keeps begin equal to end.
            f.command_ranges[f.commands] = {uint16_t(f.firsts), uint16_t(f.firsts)};
            ++f.commands;
        } else if (line.level == 1) {
            // Needs an earlier level 0 line. Without one, the index would wrap below zero, which
            // constant evaluation rejects, so a misplaced line fails to compile.
            f.command_ranges[f.commands - 1].end = uint16_t(f.firsts + 1);
            f.first_words[f.firsts] = f.add(line.word);
            f.first_helps[f.firsts] = f.add(line.help);
            f.children[f.firsts] = {uint16_t(f.seconds), uint16_t(f.seconds)};
            ++f.firsts;
        } else {
            // The same growth one level down: the latest first-level word takes in this child. The
            // children of one word are therefore always contiguous, which a begin and end pair
            // requires.
            f.children[f.firsts - 1].end = uint16_t(f.seconds + 1);
            f.second_words[f.seconds] = f.add(line.word);
            f.second_helps[f.seconds] = f.add(line.help);
            ++f.seconds;
        }
    }
    return f;
}

constexpr FlatHints ARG_HINTS = flatten_hints();
// These catch header counts that are too large, which would leave blank entries at the end of the
// arrays. Counts that are too small already fail inside flatten_hints, where a write past an array
// is not a constant expression.
static_assert(ARG_HINTS.commands == ARG_HINT_COMMAND_COUNT);
static_assert(ARG_HINTS.firsts == ARG_HINT_FIRST_COUNT);
static_assert(ARG_HINTS.seconds == ARG_HINT_SECOND_COUNT);
static_assert(ARG_HINTS.pool.used == ARG_HINTS.pool.text.size());

// The comparison is strict, so a repeated command name fails as well as a misplaced one. A repeat
// would be unreachable by name, because arg_hint_command_find stops at the first match.
constexpr bool names_sorted()
{
    for (size_t c = 1; c < ARG_HINT_COMMAND_COUNT; ++c)
        if (!(ARG_HINTS.view(ARG_HINTS.names[c - 1]) < ARG_HINTS.view(ARG_HINTS.names[c])))
            return false;
    return true;
}
static_assert(names_sorted(), "the hint table's commands are kept in byte order");

// The command table as read: texts by place in one block (text/packed_texts.h); the few aliases
// stay views of their own, since builtin_command_aliases hands out a span of them.
constexpr uint8_t NO_ALIAS = 0xff;

struct PackedCommand {
    text::TextRef name;
    G group;
    text::TextRef help;
    uint8_t alias = NO_ALIAS; // place in COMMAND_ALIASES
};

constexpr size_t command_text_size()
{
    size_t total = 0;
    for (const BuiltinCommand& command : BUILTIN_COMMANDS)
        total += command.name.size() + command.help.size();
    return total;
}

// A function of its own because the result is the size of COMMAND_ALIASES, and an array size must
// be known before the array can be filled.
constexpr size_t command_alias_count()
{
    size_t count = 0;
    for (const BuiltinCommand& command : BUILTIN_COMMANDS)
        count += command.alias[0].empty() ? 0 : 1;
    return count;
}

// Collects the aliases in table order without gaps. pack_commands numbers them by the same walk
// and the same emptiness test, so the two must change together: "clear" is 0 for "new", "models"
// is 1 for "model", "thinking" is 2 for "effort".
constexpr auto COMMAND_ALIASES = [] {
    std::array<std::string_view, command_alias_count()> aliases{};
    size_t k = 0;
    for (const BuiltinCommand& command : BUILTIN_COMMANDS)
        if (!command.alias[0].empty())
            aliases[k++] = command.alias[0];
    return aliases;
}();

struct PackedCommands {
    text::TextPool<command_text_size()> pool;
    std::array<PackedCommand, BUILTIN_COMMAND_COUNT> rows{};
};

// Copies each name and help into the pool and leaves a row of references at the same index as the
// source row. The pool's capacity comes from command_text_size, so any further text stored here
// has to be counted there too.
constexpr PackedCommands pack_commands()
{
    PackedCommands packed;
    uint8_t aliases = 0;
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i) {
        const std::string_view name = BUILTIN_COMMANDS[i].name;
        const std::string_view help = BUILTIN_COMMANDS[i].help;
        const bool aliased = !BUILTIN_COMMANDS[i].alias[0].empty();
        PackedCommand& row = packed.rows[i];
        row.name = packed.pool.add(name);
        row.group = BUILTIN_COMMANDS[i].group;
        row.help = packed.pool.add(help);
        // The counter advances only for rows that have an alias, which keeps it in step with the
        // places in COMMAND_ALIASES.
        row.alias = aliased ? aliases++ : NO_ALIAS;
    }
    return packed;
}

constexpr PackedCommands COMMANDS = pack_commands();
// The last alias number is one below the size, so this keeps real numbers from reaching 0xff,
// which marks a row without an alias.
static_assert(COMMAND_ALIASES.size() < NO_ALIAS);

// The single checked way to a row for the accessors below. The array read does no check of its
// own, so the test has to come first. builtin_command_find reads the rows directly because its
// loops are already bounded.
const PackedCommand& command_at(size_t i)
{
    if (i >= BUILTIN_COMMAND_COUNT)
        fatal("built-in command index out of range");
    return COMMANDS.rows[i];
}

} // namespace

// The view points into the constant block and stays valid for the whole run. The block is sized
// for the texts alone, with no room for terminators, so data() must not be used as a C string.
std::string_view builtin_command_name(size_t i) { return COMMANDS.pool.view(command_at(i).name); }
std::string_view builtin_command_help(size_t i) { return COMMANDS.pool.view(command_at(i).help); }
CommandGroup builtin_command_group(size_t i) { return command_at(i).group; }

// Yields zero or one element. The sentinel has to be tested before the lookup, since 0xff is not a
// place in COMMAND_ALIASES. The span refers to constant storage, so a caller may keep it.
std::span<const std::string_view> builtin_command_aliases(size_t i)
{
    const PackedCommand& command = command_at(i);
    return command.alias == NO_ALIAS ? std::span<const std::string_view>()
                                     : std::span<const std::string_view>(&COMMAND_ALIASES[command.alias], 1);
}

// The two helps with a gap are recognised by command name, so renaming "skills" or "update" in the
// table means changing the test here as well. The stored text goes in with its "{}" still in
// place, and the value travels separately.
std::string builtin_command_help_shown(size_t i)
{
    const std::string_view name = builtin_command_name(i);
    if (name == "skills")
        return state::translate_filled(builtin_command_help(i), {SKILLS_CATALOG_NAME});
    if (name == "update")
        return state::translate_filled(builtin_command_help(i), {RELEASE_SITE_HOST});
    return std::string(state::translate_ui_text(builtin_command_help(i)));
}

// All names are tried before any alias, so a name wins even over an alias in an earlier row. Case
// counts here, unlike in command_suggest: "New" is not found. The not-found result is one past the
// last index, and passing it on to an accessor is fatal, so callers compare it first.
size_t builtin_command_find(std::string_view word)
{
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i)
        if (COMMANDS.pool.view(COMMANDS.rows[i].name) == word)
            return i;
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i)
        if (COMMANDS.rows[i].alias != NO_ALIAS && COMMAND_ALIASES[COMMANDS.rows[i].alias] == word)
            return i;
    return BUILTIN_COMMAND_COUNT;
}

// Here k counts through the whole table, not within one command. To list a command's words, go
// from begin up to, but not including, end of arg_hint_command_range.
ArgHint arg_hint_first(size_t k)
{
    if (k >= ARG_HINT_FIRST_COUNT)
        fatal("first-level argument hint index out of range");
    return {ARG_HINTS.view(ARG_HINTS.first_words[k]), ARG_HINTS.view(ARG_HINTS.first_helps[k])};
}

ArgHint arg_hint_second(size_t k)
{
    if (k >= ARG_HINT_SECOND_COUNT)
        fatal("second-level argument hint index out of range");
    return {ARG_HINTS.view(ARG_HINTS.second_words[k]), ARG_HINTS.view(ARG_HINTS.second_helps[k])};
}

// Here c is a place in the hint table, as arg_hint_command_find returns it. It is not an index
// into the built-in commands, which are more numerous and in a different order.
ArgHintRange arg_hint_command_range(size_t c)
{
    if (c >= ARG_HINT_COMMAND_COUNT)
        fatal("argument hint command index out of range");
    return ARG_HINTS.command_ranges[c];
}

ArgHintRange arg_hint_first_children(size_t k)
{
    if (k >= ARG_HINT_FIRST_COUNT)
        fatal("first-level argument hint index out of range");
    return ARG_HINTS.children[k];
}

// The result for an unknown name is out of range for arg_hint_command_range, so it has to be
// tested before use.
size_t arg_hint_command_find(std::string_view name)
{
    for (size_t c = 0; c < ARG_HINT_COMMAND_COUNT; ++c)
        if (ARG_HINTS.view(ARG_HINTS.names[c]) == name)
            return c;
    return ARG_HINT_COMMAND_COUNT;
}

// Turns offsets relative to a command into a table index. Only the table's bounds are checked on
// the way, so the offsets must come from that command's own ranges; a larger one would land on a
// neighbour's hint.
ArgHint arg_hint_of_row(const ArgHintRow& row)
{
    const ArgHintRange range = arg_hint_command_range(row.command);
    if (row.first != ARG_ROW_SECOND_LEVEL)
        return arg_hint_first(size_t(range.begin) + row.first);
    // For a second-level row, second packs two offsets: the parent word above the low byte and the
    // child in the low byte. With 0x0203 and a command range beginning at 40, the parent is hint
    // 42; if its children begin at 10, the result is second-level hint 13. The low byte limits a
    // parent to 256 addressable children.
    const size_t first = size_t(range.begin) + (row.second >> 8);
    return arg_hint_second(size_t(arg_hint_first_children(first).begin) + (row.second & 0xFF));
}

bool arg_hint_is_placeholder(std::string_view word)
{
    // Calling front() on an empty view is undefined, so this test comes first.
    if (word.empty())
        return false;
    // Only the first byte is examined: "NAME" and "Name" both count as placeholders, while "name"
    // does not.
    if (word.front() >= 'A' && word.front() <= 'Z')
        return true;
    return word.size() >= 2 && word.front() == '[' && word.back() == ']';
}

// Writes the key, pads to the help column, then places the help word by word. The row begins with
// a line break and ends without one, so rows can be appended one after another. An empty help
// leaves just the padded key.
void help_row_append(std::string& out, std::string_view key, std::string_view help)
{
    constexpr uint64_t HELP_COLUMN = 15;
    constexpr uint64_t LINE_END = 80;
    out += "\n  ";
    out += key;
    uint64_t column = console::styled_text_width(key) + 2;
    // The two leading spaces are included, so a key of 12 cells ends at column 14 and gets one
    // space. A key of 13 ends at 15, with no room for a gap, and the help moves to the next line.
    if (column > HELP_COLUMN - 1) {
        out += '\n';
        column = 0;
    }
    do {
        out += ' ';
        ++column;
    } while (column < HELP_COLUMN);

    // Tracks the display column reached on the current line, while pos and end count bytes in the
    // help. The two differ for text outside ASCII and must not be mixed.
    uint64_t v = HELP_COLUMN;
    size_t pos = 0;
    while (pos < help.size()) {
        // The next word: a run of characters that are not Unicode white space.
        const text::Utf8Step first = text::utf8_decode_at(help, pos);
        // White space is dropped rather than copied, so runs of it, and line breaks inside the
        // help, become a single space or a wrap.
        if (text::is_unicode_white_space(first.code_point)) {
            pos += first.length;
            continue;
        }
        size_t end = pos;
        while (end < help.size()) {
            const text::Utf8Step step = text::utf8_decode_at(help, end);
            if (text::is_unicode_white_space(step.code_point))
                break;
            end += step.length;
        }
        const std::string_view word = help.substr(pos, end - pos);
        const uint64_t w = console::styled_text_width(word);
        // A column past the start means the line already holds a word, so a separator or a wrap is
        // due. The first word of a line gets neither, which also stops an overlong word from
        // producing an empty line before it.
        if (v > HELP_COLUMN) {
            // The added 1 is the separating space. At column 70 a word of 9 cells ends exactly at
            // 80 and stays; one of 10 would reach 81 and wraps.
            if (v + w + 1 <= LINE_END) {
                out += ' ';
                ++v;
            } else {
                out += '\n';
                out.append(HELP_COLUMN, ' ');
                v = HELP_COLUMN;
            }
        }
        out += word;
        v += w;
        pos = end;
    }
}

} // namespace quarnel::app
