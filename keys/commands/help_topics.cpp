// keys/commands/help_topics.cpp: the texts of `/help TOPIC`.
#include "keys/commands/help_topics.h"
#include "text/packed_rows.h"

#include <array>

namespace quarnel::keys {

namespace {

// Holds the fourteen `/help TOPIC` texts as a constant table and hands them out by position. The
// rows are written as plain HelpTopic values, packed by `text::pack_rows` while compiling, and
// read back through the `HELP_TOPICS` view. This visitor ties the two ends together: it names the
// string fields of a row, and both the packing and the view are given it, so they agree on which
// fields there are and in what order. Everything but `help_topic_get` is local to this file, and
// nothing here changes at run time, so no call has to come before another.
constexpr auto each_help_topics_text = [](auto& row, auto&& text) {
    // The name is visited first, the body second. The order carries meaning, because the callback
    // gets only the field and no label saying which one it is. Packing and reading share this one
    // lambda, so swapping the two lines changes both ends together; a second, hand-written visitor
    // for one of the ends would have to repeat the same order exactly.
    text(row.name);
    // The last string field of HelpTopic. A further string_view added to the struct needs its own
    // `text(...)` call here, since this visitor is what tells the packer about a row's strings;
    // the compiler does not complain when a field is left out. The field is passed as it stands in
    // the row, not as a copy, and `auto& row` lets the same lambda accept a const or a changeable
    // row.
    text(row.text);
};
// Being constexpr, this is worked out wholly by the compiler: there is no start-up code, no
// initialisation order to respect and nothing for threads to lock. It also means that everything
// in the rows must be usable in a constant expression, so a text put together at run time cannot
// be a row. The value has to stay a constant for a second reason: the view below takes it as a
// template argument, which a run-time object could not be.
constexpr auto HELP_TOPICS_PACKED = text::pack_rows(
    [] {
        // The position of a row is its public index: `goal` is 0, `ultra` 1, and so on to `rsi` at
        // 13, so inserting a row in the middle shifts all that follow. Change HELP_TOPIC_COUNT
        // together with the rows: one row too many does not compile, but one too few does, and
        // leaves a last topic with empty name and text. Each text opens with its own name, a dash
        // and a summary, then a blank line, and ends without a newline. Characters outside ASCII
        // are spelled as UTF-8 bytes; a hex escape takes in every hex digit after it, so a literal
        // must be split before one.
        return std::array<HelpTopic, HELP_TOPIC_COUNT>{{
            {"goal", "goal \xE2\x80\x94 a condition the session works toward, turn after turn, until it holds\n"
                     "\n"
                     "  /goal TEXT          set the condition and start at once\n"
                     "  /goal check CMD     a command decides: exit code 0 means met\n"
                     "  /goal check off     the judge model decides from the work shown\n"
                     "  /goal limit turns N | minutes N | $ N   one ceiling; off lifts it\n"
                     "  /goal pause, /goal resume, /goal log, /goal off\n"
                     "\n"
                     "After each turn the goal is checked. When it does not hold yet, the next\n"
                     "turn starts by itself with what the check said; when it holds, the goal is\n"
                     "met and the loop ends. A ceiling reached, Esc, /stop or /auto off pauses it.\n"
                     "The goal stays with the session: /resume brings it back paused.\n"
                     "The sidebar shows its state, turns and spend; /goal log the trail."},
            {"ultra", "ultra \xE2\x80\x94 interview, agree on a goal, work, repair until the goal holds\n"
                      "\n"
                      "The ultra cycle chains the modes of the session into one run:\n"
                      "  1. interview  the model asks you until every decision is settled\n"
                      "  2. goal       it proposes a checkable goal; you accept or edit it\n"
                      "  3. work       the goal's turns run by themselves, with their check\n"
                      "  4. repair     a failed check or a refused audit sends it back to work\n"
                      "\n"
                      "Each phase shows in the status line. Your answers are asked for only in\n"
                      "the interview and at the goal's proposal; the rest needs no Enter.\n"
                      "Esc stops the turn under way, /stop ends the cycle, /new drops it.\n"
                      "The ceilings of the goal (turns, minutes, money) hold for the whole cycle."},
            {"todo", "todo \xE2\x80\x94 the list of steps the model and you share for the task in hand\n"
                     "\n"
                     "  /todo               the window: the steps, their state and what they wait for\n"
                     "  /todo add TEXT      a new last step\n"
                     "  /todo done N        mark step N done\n"
                     "  /todo rm N          remove step N (also drop)\n"
                     "  /todo after N M\xE2\x80\xA6    step N waits for the steps M\xE2\x80\xA6\n"
                     "  /todo clear         remove every step\n"
                     "\n"
                     "The model keeps the same list with its todo tool; your edits reach it\n"
                     "between its steps. A step is todo, doing, done or blocked; at most 50.\n"
                     "Open steps can start turns by themselves (`todo_continue` in\n"
                     "settings.toml); /auto shows whether the list waits for you."},
            {"books", "books \xE2\x80\x94 reference libraries the model searches on demand, off by default\n"
                      "\n"
                      "A book is an indexed library of documents (a manual, a standard, a code\n"
                      "base's notes). The books on the shelf are listed in books.toml; each one\n"
                      "is turned on or off per session.\n"
                      "\n"
                      "  /books              the shelf: Space turns a book on or off, Enter applies\n"
                      "  /books shelf PATH   where the shelf is; `off` \xE2\x80\x94 none\n"
                      "\n"
                      "While a book is on, the model gets a search tool over it and reads only the\n"
                      "passages it finds, never the whole book. Turning books on costs nothing\n"
                      "until the model searches."},
            {"skills",
             "skills \xE2\x80\x94 browse a catalog, install into this project, run by name\n"
             "\n"
             "A skill is a folder with a SKILL.md that tells the model how to do one\n"
             "kind of task, with the files it needs.\n"
             "\n"
             "  /skills [WORDS]     the catalog and this project's skills; search with words\n"
             "  /skill:NAME ARGS    run a skill now: its SKILL.md goes to the model with ARGS\n"
             "\n"
             "In the window: \xE2\x86\x91\xE2\x86\x93 choose, Enter shows the card, Space marks for install or\n"
             "removal, Enter applies the marks. Installed skills live in the project's\n"
             "skills folder and are offered to the model by name; a new one works at once,\n"
             "with no restart."},
            {"composites", "composites \xE2\x80\x94 a model of several accounts, and the models' window (pools.toml)\n"
                           "\n"
                           "A composite account joins several (model, account) pairs under one name,\n"
                           "shown as \xE2\x9D\x96 NAME. A turn runs on one pair; when that pair's limits are\n"
                           "close, the next turn moves to another pair with room.\n"
                           "\n"
                           "  limits_switch = \"auto\" | \"ask\" | \"off\"   in settings.toml\n"
                           "  limits_switch_at = 90                      the share used that moves on\n"
                           "  /switch [TARGET]    move the composite to the next roomy pair, or to TARGET\n"
                           "  /usage              each pair's share left\n"
                           "\n"
                           "Composites are written in pools.toml; /model picks one like any model, and\n"
                           "the roles (advisor, checker, judge\xE2\x80\xA6) may run on one too."},
            {"peers", "peers \xE2\x80\x94 other quarnel sessions on this machine, writing to each other\n"
                      "\n"
                      "Sessions that are on for peers see each other by name and can send letters.\n"
                      "A letter arrives in the other session and goes to its model with the next\n"
                      "turn; a session at rest takes it up by itself.\n"
                      "\n"
                      "  /peers              who runs here, and the letters waiting\n"
                      "  /peers name NAME    the name the others see\n"
                      "  /peers on | off     be seen, or stay hidden\n"
                      "  /peers let, rm      let a peer write to this session, or drop its letters\n"
                      "  /send NAME TEXT     write to a peer ($NAME completes in the input line)\n"
                      "\n"
                      "The model can write to peers too, with its own tool, while peers are on."},
            {"image", "image \xE2\x80\x94 generate or edit images via configured provider API keys\n"
                      "\n"
                      "  /image PROMPT              a new image from the prompt\n"
                      "  /image [OPTS] PROMPT       with options: the provider, a model, inputs, a mask\n"
                      "\n"
                      "With input images the provider edits them instead of making one afresh.\n"
                      "The image is made by a provider whose API key is configured (an API-key\n"
                      "account in /accounts, or the provider's key variable); nothing is asked of\n"
                      "the model, which has an image tool of its own for the same engine.\n"
                      "Each image is checked to be a PNG, JPEG, GIF, WebP or SVG and written as\n"
                      "image-YYYYMMDD-HHMMSS with its extension. Making it runs in the\n"
                      "background: the conversation goes on meanwhile."},
            {"memory", "memory \xE2\x80\x94 facts that outlive the session, laid into the message they fit\n"
                       "\n"
                       "Facts are short texts under a key, kept per project or for every project.\n"
                       "Before each message the facts whose words match it are added to what the\n"
                       "model reads; the others cost nothing.\n"
                       "\n"
                       "  /memory                   the window: filter, add, edit, delete\n"
                       "  /memory add [--global] KEY TEXT    remember a fact\n"
                       "  /memory rm KEY            forget it\n"
                       "  /memory audit [--prune]   find stale, old or doubled facts\n"
                       "  /memory dream, harvest    consolidate, or gather from recent sessions\n"
                       "\n"
                       "The model can remember and forget facts itself, with its memory tool."},
            {"permissions", "permissions \xE2\x80\x94 ask, auto or yolo: who answers before the model's call runs\n"
                            "\n"
                            "  ask    you answer each call that can change something (Enter, a, n, Esc)\n"
                            "  auto   a checker model answers; what it doubts comes to you\n"
                            "  yolo   every call runs unasked (Ctrl+Y turns it on and off)\n"
                            "\n"
                            "  /permissions ask | auto | yolo             the mode (Shift+Tab: ask \xE2\x86\x94 auto)\n"
                            "  /permissions checker MODEL@ACCOUNT | off   who checks in auto\n"
                            "  /optimize [apply]    tidy the permission rules that cover each other\n"
                            "\n"
                            "Rules you allow for good are written in permissions.toml, for the project or\n"
                            "for every project: `bash(git status)`, `bash(ls *)`, `edit(src/**)`.\n"
                            "Reading files never asks."},
            {"jobs", "jobs \xE2\x80\x94 commands that run in the background, read and stopped by number\n"
                     "\n"
                     "A long shell command the model starts (or one sent away with Ctrl+B while it\n"
                     "runs) becomes a background job with a number. The model reads its output\n"
                     "and waits for it with its own tools; the conversation goes on meanwhile.\n"
                     "\n"
                     "  /jobs      the window: \xE2\x86\x91\xE2\x86\x93 choose, Enter \xE2\x80\x94 the output, k "
                     "\xE2\x80\x94 stop\n"
                     "\n"
                     "A job that ends tells the model at its next step, and can start a turn by\n"
                     "itself when nothing else runs (/auto shows it). Jobs are kept across\n"
                     "/new and /restart; quitting stops them."},
            {"schedule", "schedule \xE2\x80\x94 prompts and reminders that fire at a time, in this session\n"
                         "\n"
                         "  /schedule WHEN PROMPT     a prompt at a time: `18:00`, `in 2h`, `every 2h`\n"
                         "  /schedule                 the window of the schedules\n"
                         "  /schedule pause | resume | run | rm ID\n"
                         "  /remind in 45m TEXT       a line and a bell, nothing sent to the model\n"
                         "  /loop 10m PROMPT          the same prompt again and again; /loop stop\n"
                         "\n"
                         "A prompt that comes due while a turn runs waits for it to end. Schedules\n"
                         "belong to the session: /new leaves them behind (it warns first) and /resume\n"
                         "brings them back. The model can schedule prompts too, with its own tool.\n"
                         "Times are the local time zone's."},
            {"context", "context \xE2\x80\x94 how full the model's window is, and when the history is folded\n"
                        "\n"
                        "  /context                  what the context is made of, and how full it is\n"
                        "  /context compact N|off    fold by itself at N% of the window (80 unless set)\n"
                        "  /context keep N|off       the share kept word for word when folding\n"
                        "  /context window N|auto    the window's size, when the catalog is wrong\n"
                        "  /context clear N|off      clear old tool results past N tokens\n"
                        "  /compact [now | TEXT]     fold now; TEXT names what the summary must keep\n"
                        "\n"
                        "Folding replaces the older messages with a summary and keeps the last ones\n"
                        "as they were; the whole history stays in the session's journal on disk.\n"
                        "The sidebar's gauge shows the share used."},
            {"rsi", "rsi \xE2\x80\x94 recursive self-improvement: session audits and metric-driven ratchets\n"
                    "\n"
                    "  /rsi audit [--since 7d] [FOCUS]   read recent sessions for what went wrong\n"
                    "  /rsi TASK                 a ratchet: a metric, and changes kept only when\n"
                    "                            they make it better\n"
                    "  /rsi status | log         where the run stands, and its ledger\n"
                    "  /rsi pause | resume | stop\n"
                    "  /rsi undo N | all         restore a kept snapshot, or the start\n"
                    "\n"
                    "A ratchet first writes its plan (the metric's command, the budget) for you\n"
                    "to accept. Each iteration changes the code, measures, and keeps the change\n"
                    "or throws it away; snapshots make every step undoable."},
        }};
    },
    each_help_topics_text);
// The view is built from `{}` alone: what it shows is settled by its type, which names the packed
// table and the visitor, not by a constructor argument. `decltype` passes the visitor's type, so
// the fields are walked here just as they were when packed. Giving it another table means changing
// the template arguments, and a table with different fields needs its own visitor in both places.
// Code in this file reads the topics through `size()` and the subscript of this object, and not
// from the packed value itself.
constexpr text::RowsView<text::packed_rows<HELP_TOPICS_PACKED, decltype(each_help_topics_text)>> HELP_TOPICS{};

} // namespace

// Gives the topic at a position, and an empty optional for a position past the end, so a caller
// can walk the table with 0, 1, 2 and onwards until nothing comes back, without knowing the count.
// Looking a topic up by its name is not done here; that takes a walk over the names. The result is
// a HelpTopic by value, which is two string_views: copying it is cheap, and it does not own the
// characters they point to.
std::optional<HelpTopic> help_topic_get(size_t index)
{
    // The bound is tested before the subscript because nothing after this line checks it again.
    // With fourteen rows, index 13 passes and gives `rsi`, while 14 returns nullopt. The index is
    // unsigned, so there is no lower bound to test: a caller's -1 turns into the largest size_t
    // and is turned away by the same comparison. The limit comes from the view and not from
    // HELP_TOPIC_COUNT, so it follows the table that is really being read.
    if (index >= HELP_TOPICS.size())
        return std::nullopt;
    // The row is wrapped into the optional on return. An engaged result says only that the index
    // was in range, not that the texts are filled in: a row left empty in the table would come
    // back as a topic with an empty name, not as nullopt, and a walk over the topics would go on
    // past it.
    return HELP_TOPICS[index];
}

} // namespace quarnel::keys
