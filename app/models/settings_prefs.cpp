// app/models/settings_prefs.cpp: the preferences table, value texts and the values in force.
#include "app/models/settings_prefs.h"

#include <array>
#include <optional>

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/models/settings_window.h"
#include "app/theme/theme_picker.h"
#include "render/value_formats.h"
#include "state/lang/lang.h"
#include "state/settings/settings.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

using K = PreferenceKind;

// The stored number of a Choice preference is the position of its entry in such a list, so the
// order here is part of the format: auto is 0, compact 1, off 2, wide 3. The order array for the
// same id in preference_stored_value must list the enum values in this same order, or the window
// names one mode while another is in force.
constexpr PreferenceChoice SIDEBAR_CHOICES[] = {
    {"auto", "from 120 columns"}, {"compact", "one row a section"}, {"off", "hidden"}, {"wide", "52 columns from 138"}};
// Position 0 is the default of the github row, so a session with nothing stored shows "on". Case
// 20 of preference_stored_value maps GithubMode to these positions.
constexpr PreferenceChoice GITHUB_CHOICES[] = {
    {"on", "the branch's pull request, asked by itself"}, {"manual", "asked only by its window"}, {"off", "never asked"}};
// The default is position 0, session. An entry put in front would shift all three values and
// change what the table's default of 0 means.
constexpr PreferenceChoice COMMIT_SCOPE_CHOICES[] = {{"session", "this session's changes and what is staged"},
                                                     {"all", "every change"},
                                                     {"staged", "only what is staged"}};
// Case 24 of preference_stored_value returns these positions as the literals 0, 1 and 2, so no
// order array there follows a change made here.
constexpr PreferenceChoice FALLBACK_CHOICES[] = {{"off", "the turn ends with the provider's error"},
                                                 {"ring", "the next model of the rotation"},
                                                 {"list", "the list fallback = [\u2026] names"}};
// The updates row has 3 as its default, which is "off" at the end of this list. An entry inserted
// before it needs that default raised along with the order array of case 26.
constexpr PreferenceChoice UPDATES_CHOICES[] = {{"local", "only a build installed here"},
                                                {"site", "and the site's latest, told of"},
                                                {"auto", "and installed by itself"},
                                                {"off", "no watch, no asking"}};
// The default is 2, seamless. Positions follow the order array of case 27: ask 0, idle 1, seamless
// 2, off 3.
constexpr PreferenceChoice RESTART_CHOICES[] = {{"ask", "notify only, /restart by hand"},
                                                {"idle", "auto-restart after 3s idle"},
                                                {"seamless", "idle, between goal/ultra turns, or with Unix jobs"},
                                                {"off", "no notifications"}};
// Each language is described in its own script, so a reader finds it whatever language the
// interface is in now.
constexpr PreferenceChoice LANGUAGE_CHOICES[] = {{"en", "English"}, {"ru", "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"}};
// The three positions must agree with list_choice_value, which writes off as 1 and list as 2 and
// leaves auto to the default of 0. The engines of a list are not in the number;
// preference_own_text gives them.
constexpr PreferenceChoice SEARCH_CHOICES[] = {{"auto", "available keys"}, {"off", "disabled"}, {"list", "ordered engines"}};
// It shares list_choice_value with the search list, so auto, off and list have to keep the same
// places in both.
constexpr PreferenceChoice IMAGE_CHOICES[] = {{"auto", "google -> openrouter -> openai -> xai (API keys)"},
                                              {"off", "disabled"},
                                              {"list", "ordered list from settings.toml"}};
// The number tells only whether a model id is stored: 0 without one, 1 with one. The id itself is
// read through preference_own_text.
constexpr PreferenceChoice IMAGE_MODEL_CHOICES[] = {{"auto", "provider default (Enter edits model id)"},
                                                    {"custom", "model id set in settings.toml (Enter edits)"}};
// Position 0, onion, is both the default and what case 34 reports as nothing stored; the other
// four are found by their place in that case's order array.
constexpr PreferenceChoice FETCH_CHOICES[] = {{"onion", "requires a key"},
                                              {"firecrawl", "requires a key"},
                                              {"context.dev", "requires a key"},
                                              {"rucaptcha", "requires a key"},
                                              {"off", "direct fetch only"}};
// The default is the last entry, auto, at 2. The entries go from least to most freedom, but the
// code compares no two of them; only the position counts.
constexpr PreferenceChoice AUTONOMY_CHOICES[] = {{"off", "nothing starts by itself"},
                                                 {"observe", "nothing starts; what would have is noted"},
                                                 {"auto", "everything allowed starts"}};
// Daily is 0 and the default. The idle wait and the cleanup age belong to rows of their own, 37
// and 38, and are not part of this value.
constexpr PreferenceChoice DREAM_CHOICES[] = {{"daily", "once a day, at an idle deadline"}, {"off", "never by itself"}};
// The default is 1, milestones, and not the first entry, so a missing setting must go through
// preference_default and cannot be taken for 0.
constexpr PreferenceChoice NOTES_CHOICES[] = {{"auto", "compact digests for substantial work"},
                                              {"milestones", "only goal/ultra milestones and turn errors"},
                                              {"off", "no automatic summaries or model tool"}};
// Two named choices instead of a Toggle: the value 0 means nudge here, so zero is the active
// state, the reverse of a Toggle row.
constexpr PreferenceChoice VERIFY_CHOICES[] = {{"nudge", "nudge once before ending if code edits were not verified"},
                                               {"off", "no verification nudge after code edits"}};
// Case 43 maps RelayRoute to these places: drovik 0, custom 1, off 2, with drovik as the default.
constexpr PreferenceChoice ROUTE_CHOICES[] = {{"drovik", "use QUARNEL_PEERS_RELAY (drovik mux socket)"},
                                              {"custom", "use quarnel-relay (tls:// or wss://)"},
                                              {"off", "disable remote peer relay"}};
// Shared by the five relay rows 44 to 48, whose real values are free texts or a secret. The number
// says 0 for nothing stored and 1 for something stored.
constexpr PreferenceChoice RELAY_TEXT_CHOICES[] = {{"unset", "not configured (Enter edits)"},
                                                   {"set", "configured (Enter edits)"}};

// One row as a person writes it. The id of a preference is its position in PREFERENCES, and the
// help texts, the choice lists, the section lists and the id switches below all count on that
// position. A new row in the middle would renumber the later ones in all those places; a row at
// the end leaves the existing ids alone.
struct PreferenceEntry {
    // The setting's name, which stays the same in both interface languages.
    std::string_view key;
    // Both labels are kept in the row, and preference_label picks between them; labels do not go
    // through the translation lookup that the help texts use.
    std::string_view label;
    std::string_view label_ru;
    // The kind decides how the plain number in default_value and in the stored settings is read
    // and shown; preference_value_word does both steps.
    PreferenceKind kind;
    // The unit follows the kind: 0 or 1 for a Toggle, a position in choices for a Choice, a
    // position in LEVEL_NAMES for a Level, that position plus one for a LevelOrUsual, cents for
    // Money, and seconds, minutes, bytes or tokens as the kind says. So 1800 in the bash_timeout
    // row is 30 minutes.
    uint64_t default_value;
    // Empty for the rows whose kind is not Choice. The span does not own its entries; it points at
    // the constant lists above, which live as long as the program.
    std::span<const PreferenceChoice> choices;
};

// As written; read only while compiling, into PREFERENCE_ROWS below.
constexpr std::array<PreferenceEntry, PREFERENCE_COUNT> PREFERENCES = {{
    {"steps", "Turns per move", "\u0425\u043e\u0434\u043e\u0432 \u0437\u0430 \u0445\u043e\u0434", K::Count, 200, {}},
    {"effort", "Default effort", "\u0423\u0441\u0438\u043b\u0438\u0435 \u043f\u043e \u0443\u043c\u043e\u043b\u0447\u0430\u043d\u0438\u044e", K::Level, 3, {}},
    {"ultra_task_effort", "Subagent ultra level", "\u0423\u0441\u0438\u043b\u0438\u0435 \u0441\u0443\u0431\u0430\u0433\u0435\u043d\u0442\u043e\u0432 ultra", K::LevelOrUsual, 0, {}},
    {"questions", "Model asks questions", "\u041c\u043e\u0434\u0435\u043b\u044c \u043c\u043e\u0436\u0435\u0442 \u0441\u043f\u0440\u0430\u0448\u0438\u0432\u0430\u0442\u044c", K::Toggle, 1, {}},
    {"peers", "Peer messaging", "\u0410\u0433\u0435\u043d\u0442\u044b \u043c\u043e\u0433\u0443\u0442 \u043f\u0438\u0441\u0430\u0442\u044c", K::Toggle, 1, {}},
    {"peer_turns", "Peer-started turns", "\u0425\u043e\u0434\u044b, \u043d\u0430\u0447\u0430\u0442\u044b\u0435 \u0430\u0433\u0435\u043d\u0442\u0430\u043c\u0438", K::Count, 4294967295u, {}},
    {"compact_at", "Fold history at", "\u0421\u0432\u043e\u0440\u0430\u0447\u0438\u0432\u0430\u0442\u044c \u0438\u0441\u0442\u043e\u0440\u0438\u044e \u043f\u0440\u0438", K::Percent, 80, {}},
    {"context_max", "Fold history past", "\u0421\u0432\u043e\u0440\u0430\u0447\u0438\u0432\u0430\u0442\u044c \u0438\u0441\u0442\u043e\u0440\u0438\u044e \u043f\u043e\u0441\u043b\u0435", K::Tokens, 250000, {}},
    {"clear_tools", "Clear tool results", "\u041e\u0447\u0438\u0449\u0430\u0442\u044c \u0440\u0435\u0437\u0443\u043b\u044c\u0442\u0430\u0442\u044b \u0438\u043d\u0441\u0442\u0440\u0443\u043c\u0435\u043d\u0442\u043e\u0432", K::Tokens, 120000, {}},
    {"bash_timeout", "Command time limit", "\u041b\u0438\u043c\u0438\u0442 \u0432\u0440\u0435\u043c\u0435\u043d\u0438 \u043a\u043e\u043c\u0430\u043d\u0434\u044b", K::Seconds, 1800, {}},
    {"tool_output_bytes", "Tool output ceiling", "\u041f\u0440\u0435\u0434\u0435\u043b \u0432\u044b\u0432\u043e\u0434\u0430 \u0438\u043d\u0441\u0442\u0440\u0443\u043c\u0435\u043d\u0442\u0430", K::Bytes, 32768, {}},
    {"task_lanes", "Subagents at once", "\u0421\u0443\u0431\u0430\u0433\u0435\u043d\u0442\u043e\u0432 \u043e\u0434\u043d\u043e\u0432\u0440\u0435\u043c\u0435\u043d\u043d\u043e", K::Count, 4, {}},
    {"task_minutes", "Subagent time limit", "\u041b\u0438\u043c\u0438\u0442 \u0432\u0440\u0435\u043c\u0435\u043d\u0438 \u0441\u0443\u0431\u0430\u0433\u0435\u043d\u0442\u0430", K::Minutes, state::TASK_MINUTES_DEFAULT, {}},
    {"bell", "Bell when idle", "\u0417\u0432\u043e\u043d\u043e\u043a \u0432 \u043e\u0442\u0441\u0443\u0442\u0441\u0442\u0432\u0438\u0435", K::Toggle, 0, {}},
    {"goal_turns", "Turns", "\u0425\u043e\u0434\u044b", K::Count, 0, {}},
    {"goal_minutes", "Time", "\u0412\u0440\u0435\u043c\u044f", K::Minutes, 0, {}},
    {"goal_dollars", "Money", "\u0414\u0435\u043d\u044c\u0433\u0438", K::Money, 0, {}},
    {"goal_bell", "Bell at the end", "\u0417\u0432\u043e\u043d\u043e\u043a \u0432 \u043a\u043e\u043d\u0446\u0435", K::Toggle, 1, {}},
    {"sidebar", "Sidebar", "\u0411\u043e\u043a\u043e\u0432\u0430\u044f \u043f\u0430\u043d\u0435\u043b\u044c", K::Choice, 0, SIDEBAR_CHOICES},
    {"git", "Show the repository", "\u041f\u043e\u043a\u0430\u0437\u044b\u0432\u0430\u0442\u044c \u0440\u0435\u043f\u043e\u0437\u0438\u0442\u043e\u0440\u0438\u0439", K::Toggle, 1, {}},
    {"github", "Pull requests", "Pull request'\u044b", K::Choice, 0, GITHUB_CHOICES},
    {"checks_poll", "Poll CI checks every", "\u041f\u0440\u043e\u0432\u0435\u0440\u044f\u0442\u044c \u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0438 \u043a\u0430\u0436\u0434\u044b\u0435", K::Seconds, 20, {}},
    {"commit_scope", "Commit scope", "\u0427\u0442\u043e \u0431\u0435\u0440\u0451\u0442 commit", K::Choice, 0, COMMIT_SCOPE_CHOICES},
    {"todo_continue", "Auto-continue todo", "\u041f\u0440\u043e\u0434\u043e\u043b\u0436\u0430\u0442\u044c \u0441\u043f\u0438\u0441\u043e\u043a", K::Toggle, 1, {}},
    {"fallback", "Fallback on failure", "\u0420\u0435\u0437\u0435\u0440\u0432", K::Choice, 0, FALLBACK_CHOICES},
    {"jobs_keep", "Ended jobs go after", "\u0423\u0434\u0430\u043b\u044f\u0442\u044c \u0437\u0430\u0432\u0435\u0440\u0448\u0451\u043d\u043d\u044b\u0435 \u0437\u0430\u0434\u0430\u0447\u0438 \u0447\u0435\u0440\u0435\u0437", K::Seconds, 600, {}},
    {"updates", "Updates", "\u041e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u044f", K::Choice, 3, UPDATES_CHOICES},
    {"restart_on_update", "Restart on update", "\u041f\u0435\u0440\u0435\u0437\u0430\u043f\u0443\u0441\u043a \u043f\u0440\u0438 \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0438", K::Choice, 2, RESTART_CHOICES},
    {"hints", "Tips over the input", "\u041f\u043e\u0434\u0441\u043a\u0430\u0437\u043a\u0438 \u043d\u0430\u0434 \u0432\u0432\u043e\u0434\u043e\u043c", K::Toggle, 1, {}},
    {"prompt_buttons", "Prompt buttons", "\u041a\u043d\u043e\u043f\u043a\u0438 \u0443 \u043f\u043e\u043b\u044f \u0432\u0432\u043e\u0434\u0430", K::Toggle, 1, {}},
    {"language", "Language", "\u042f\u0437\u044b\u043a", K::Choice, 0, LANGUAGE_CHOICES},
    {"search", "Search chain", "\u0426\u0435\u043f\u043e\u0447\u043a\u0430 \u043f\u043e\u0438\u0441\u043a\u0430", K::Choice, 0, SEARCH_CHOICES},
    {"image", "Image generation", "\u0413\u0435\u043d\u0435\u0440\u0430\u0446\u0438\u044f \u043a\u0430\u0440\u0442\u0438\u043d\u043e\u043a", K::Choice, 0, IMAGE_CHOICES},
    {"image_model", "Image model", "\u041c\u043e\u0434\u0435\u043b\u044c \u043a\u0430\u0440\u0442\u0438\u043d\u043e\u043a", K::Choice, 0, IMAGE_MODEL_CHOICES},
    {"fetch_fallback", "Fetch fallback", "\u0420\u0435\u0437\u0435\u0440\u0432\u043d\u0430\u044f \u0437\u0430\u0433\u0440\u0443\u0437\u043a\u0430", K::Choice, 0, FETCH_CHOICES},
    {"autonomy", "Autonomy", "\u0421\u0430\u043c\u043e\u0441\u0442\u043e\u044f\u0442\u0435\u043b\u044c\u043d\u043e\u0441\u0442\u044c", K::Choice, 2, AUTONOMY_CHOICES},
    {"memory_dream", "Auto-dream", "\u0410\u0432\u0442\u043e\u0441\u043e\u043d \u043f\u0430\u043c\u044f\u0442\u0438", K::Choice, 0, DREAM_CHOICES},
    {"memory_dream_idle", "Auto-dream idle", "\u0410\u0432\u0442\u043e\u0441\u043e\u043d \u043f\u043e\u0441\u043b\u0435 \u043f\u0440\u043e\u0441\u0442\u043e\u044f", K::Minutes, 10, {}},
    {"memory_dream_cleanup", "Dream cleanup, days", "\u0427\u0438\u0441\u0442\u043a\u0430 \u043f\u0440\u0438 \u0430\u0432\u0442\u043e\u0441\u043d\u0435, \u0434\u043d\u0435\u0439", K::Count, 14, {}},
    {"inject_tokens", "Inject ceiling", "\u041f\u043e\u0442\u043e\u043b\u043e\u043a /inject", K::Tokens, 120000, {}},
    {"notes", "drovik notes", "\u0417\u0430\u043f\u0438\u0441\u043a\u0438 drovik", K::Choice, 1, NOTES_CHOICES},
    {"verify_edits", "Verify edits", "\u041f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 \u043f\u0440\u0430\u0432\u043e\u043a", K::Choice, 0, VERIFY_CHOICES},
    {"adaptive_effort", "Adaptive effort", "\u0410\u0434\u0430\u043f\u0442\u0438\u0432\u043d\u043e\u0435 \u0443\u0441\u0438\u043b\u0438\u0435", K::Toggle, 1, {}},
    {"peers_relay_route", "Peer relay route", "\u041c\u0430\u0440\u0448\u0440\u0443\u0442 \u0440\u0435\u043b\u0435\u044f \u043f\u0438\u0440\u043e\u0432", K::Choice, 0, ROUTE_CHOICES},
    {"peers_relay_url", "Peer relay URL", "\u0410\u0434\u0440\u0435\u0441 \u0440\u0435\u043b\u0435\u044f \u043f\u0438\u0440\u043e\u0432", K::Choice, 0, RELAY_TEXT_CHOICES},
    {"peers_relay_machine", "Peer relay machine", "\u0418\u043c\u044f \u043c\u0430\u0448\u0438\u043d\u044b \u0432 \u0440\u0435\u043b\u0435\u0435", K::Choice, 0, RELAY_TEXT_CHOICES},
    {"peers_relay_pin", "Peer relay TLS pin", "TLS-\u043f\u0438\u043d \u0440\u0435\u043b\u0435\u044f \u043f\u0438\u0440\u043e\u0432", K::Choice, 0, RELAY_TEXT_CHOICES},
    {"peers_relay_ca", "Peer relay CA file", "\u0424\u0430\u0439\u043b CA \u0440\u0435\u043b\u0435\u044f \u043f\u0438\u0440\u043e\u0432", K::Choice, 0, RELAY_TEXT_CHOICES},
    {"peers_relay_key", "Peer relay key", "\u041a\u043b\u044e\u0447 \u0440\u0435\u043b\u0435\u044f \u043f\u0438\u0440\u043e\u0432", K::Choice, 0, RELAY_TEXT_CHOICES},
}};

// The help texts, English as stored; `updates` holds "{}" where the release site's host goes.
constexpr auto PREFERENCE_HELP = text::pack_texts([] {
    // Text i explains row i of PREFERENCES, and nothing but the order ties them together; the
    // trailing numbers are for checking that by eye. A std::array accepts fewer initialisers than
    // its size, so a text left out in the middle still compiles, moves the later texts up by one
    // and leaves the last one empty. One text too many does not compile.
    return std::array<std::string_view, PREFERENCE_COUNT>{
        "The ceiling on the turns of one move — model, tools, model — against a loop; a long task has as many turns as it has edits. Default 200; «no ceiling» leaves the stopping to you. From the next start; a subagent type's own ceiling is stronger.", // 0
        "The thinking level of a model that has no level of its own in the Models section. Default high, brought down to what the model takes. In force at once for the session's model when it has none of its own.", // 1
        "The level of a subagent whose definition names none. Unset: the subagent's own default. In force at once, for the next subagent started.", // 2
        "Whether the model may stop and ask you a question with options to pick from. Default on. From the next start: the list of tools stays one for a whole session, for the provider's cache.", // 3
        "Whether other agent sessions on this machine may write to this one, and the model may write to them: send_message and list_agents. Default on. Off in force at once — letters are held for you; the tools stay until the session ends, for the provider's cache, and the next session has none.", // 4
        "How many turns in a row another session's letters may start while you say nothing; then they wait for your next message, or /peers let. Default «no limit» — an idle session always takes a letter up; «no waking» — a letter always waits for you. In force at once.", // 5
        "How full the context may get, in percent of the model's window, before the history is folded into a summary ahead of your next message; «Fold history past» folds it sooner on a large window. Default 80%; off — only that ceiling and /compact fold it. In force at once.", // 6
        "Past this many tokens of input the history is folded into a summary ahead of your next message, whatever the model's window: the fold comes at whichever is reached first, this or «Fold history at». Default 250k, 50k at the least; off — only the share of the window decides. In force at once.", // 7
        "Past this many tokens of input old tool results are cleared: by Anthropic's server there, by quarnel itself elsewhere (in batches, a third of this at once; after five minutes of silence, whatever can go). The newest three (where quarnel clears: the newest eight steps) and the subagents' reports stay; where quarnel clears, the old calls go with their results and one note of them is left; the model runs a tool again should it need one. Default 120k, on a small window 60% of it; off — never. From the next message.", // 8
        "How long one bash command may run before it and its processes are killed; the model gets what it printed and a note. The model may ask for less, never for more. Default 30 min; «no limit» — a command runs until it ends or you stop the turn. From your next message.", // 9
        "How much of a tool's result the model gets: a read's window and each of a command's two streams, the middle cut out. Default 32 KiB, about 8k tokens; lower spares the context, higher shows more. MCP servers' results are cut at it too. From your next message.", // 10
        "How many subagents of one message run at the same time; the rest wait for a free lane. Each is a process with a model of its own, and many at once run into the provider's limits. Default 4, 1 to 8. In force at once: the next wave takes the new number. /agents lanes N says it too.", // 11
        "How long one subagent may run before it is stopped and the model gets a refusal. Default 1 h, 1 to 120. In force at once, for the subagents already running too. /agents minutes N says it too.", // 12
        "One terminal bell when the model comes to rest or stops to ask you, once you have left the keys alone for 10 seconds: a quick turn you are watching stays quiet. Default off. In force at once.", // 13
        "A new goal's ceiling on its turns (/goal). Default off — no ceiling on turns, and the goal goes on until it holds or a guardrail pauses it. A goal already set keeps its own.", // 14
        "A new goal's ceiling on its time (/goal). Default off — no ceiling on time, and the goal goes on until it holds or a guardrail pauses it. A goal already set keeps its own.", // 15
        "A new goal's ceiling on its money, by the price list of the status line (/goal). Default off — no ceiling on money. An unpriced session counts turns and time only.", // 16
        "One bell when a goal ends, met or stopped, so that you hear it from another window. Default on. In force at once.", // 17
        "The column beside the conversation on the full screen. auto, the default — shown from 120 columns, in full; compact — every section one row; off — hidden, /sidebar shows it again; wide — 52 columns instead of 34 where the conversation keeps 86, from 138 columns, the ordinary column below that. F4 goes round hidden, shown, wide. Enter chooses, «save» writes. In force at once.", // 18
        "Whether the session tells the repository it works in: the branch, how far it is from its upstream and the files changed, in the sidebar and the status; /git and F7. git status runs after the first frame and when the repository or a file the model wrote changes; nothing outside a repository. Default on. From the next start.", // 19
        "The branch's pull request, its checks and review threads, asked of GitHub with gh: on — by itself, when the branch is pushed and while checks run; manual — only when its window opens or r asks; off — never, and no pull request window. Needs gh on PATH and gh auth login. Default on. From the next start.", // 20
        "While a check of the pull request runs, it is looked at again after this wait, twice as long each time up to 5 minutes; with no check running nothing is asked. Default 20 s; off — only opening its window and r ask. From the next start.", // 21
        "What ultra's commit takes: session — the files this session changed and what is staged already, the default; all — every change of the tree; staged — only what is staged. In force at once.", // 22
        "When the model ends a turn well with steps of its todo list still open, the harness tells it to go on — once, until the list moves; a step marked blocked (b in /todo) does not count, and your own message or edit of the list pauses it the same way. Not after Esc, an error or a refusal, nor while jobs run or you type. /auto off stops it with every other turn you did not start. Default on. In force at once.", // 23
        "When the provider still fails after its retries — overloaded, the plan's limit reached, the key refused, the model gone, a stream silent — the turn goes on on the next model: ring — the rotation's, list — the fallback list in settings.toml. At most 3 models a turn; a failed one is skipped for 60 s; the session stays on the new one until you switch back. Never after Esc, an overflow, a refusal or a bill to pay. Default off. From your next message.", // 24
        "How long a background job that has ended stays in /jobs and the sidebar, counted from when the model heard of its end; then it goes with its log, as k removes it. A job the model has not heard of yet, or whose output window you have open, stays until it has and you close it. Default 10 min; never — they stay until the session ends. In force at once.", // 25
        "Where a session learns of a new build, and what it does about it. off (default) — no watch, no asking (/update still works on demand); local — only builds installed locally, no network; site — asks {} after the first frame and every 10 minutes without installing; auto — verifies signed SHA256SUMS and installs newer releases (keeping unshipped local xtask builds until their commit appears in signed COMMITS). Enter chooses, «save» writes. From the next start.", // 26
        "What a session does once a new build is installed. seamless (default) — restarts after a short idle pause with empty input, immediately at clean turn boundaries before the next /goal, ultra or queued turn, and on Unix even while background jobs run (handing them over); idle — restarts after 3s idle with no jobs, goal or ultra; ask — notifies only, /restart by hand; off — silent. In force at once.", // 27
        "One dim row over the input, at rest, that names a key or a command you may not know; it turns to the next with each message you send. Default on; off — no row. In force at once.", // 28
        "Interview and council buttons at the right edge of the prompt; → at the end of the text reaches them. Default on; off — no buttons. In force at once.", // 29
        "The language of the interface: en — English, the default; ru — Russian. The tips, the command list, /help and F1 follow it; what the model is told stays English. QUARNEL_LANG overrides it. In force at once.", // 30
        "Search engines in priority order: auto builds a chain from available keys, off disables search, or type a TOML array such as [\"brave\", \"grok-4@xai/work\"]. Enter edits the whole chain. Default auto. Save writes it; in force after a restart of this session.", // 31
        "Image generation providers in priority order: auto uses configured API keys (google, agent-platform, openrouter, openai, xai, alibaba, zai, orcarouter, together, recraft, bfl, fal, replicate), off disables image_generate, or set a TOML list in settings.toml such as [\"qwen-image-3.0-pro@alibaba\", \"custom/orcarouter\"]. Default auto. Save writes it; in force after a restart of this session.", // 32
        "Default model ID override for image generation (for example qwen-image-3.0-pro, gemini-nano-banana-2.1, or flux-2-pro). Press Enter to edit; empty or default uses each provider's built-in default. Save writes it; in force after a restart of this session.", // 33
        "The service used when a direct page fetch fails: onion (default, requires a key), firecrawl, context.dev, rucaptcha or off. Direct fetch stays available without a key. Save writes it; in force after a restart of this session.", // 34
        "How far the harness acts unasked: a job, a todo step or a schedule it starts by itself. auto — everything the switches allow starts: the default; observe — nothing starts, and what would have is written to the session's journal as a would record and shown as a note; off — nothing starts, nothing is written. A goal and a peer's letter are not under it. Enter chooses, «save» writes. In force at once.", // 35
        "Whether the project's memory is consolidated by itself: once a day at most, after the session has idled memory_dream_idle minutes with nothing running, queued or typed, a pass on memory_dream_model (the session's model by default) merges, refreshes and deletes the project's facts — never the global ones — and leaves a report under Ctrl+O. autonomy = observe only notes it would; off — none. /memory dream stop ends a pass, /memory dream undo [N] takes one back, /memory dream log [N] shows it. Default daily. In force at once.", // 36
        "How long the session idles — no key, no turn — before the auto-dream's pass: 1 to 1440 minutes. A key or a turn starts the wait over. Default 10 minutes. In force at once.", // 37
        "The repository's cleanup at the auto-dream's moment, once a day at most and unasked: build caches and target/scratch entries nobody touched for that many days, orphaned target/ directories, abandoned worktrees and merged branches. It leaves a worktree with uncommitted edits or touched within those days, the current worktree and its branch, unmerged branches and everything on the remote. One line of what went follows it. 1 to 365 days, off — no cleanup. Default 14 days. In force at once.", // 38
        "The most a snapshot of /inject and of the model's inject tool takes, in tokens: the repository's map first, then the project's memory, the README with the last commits, the definitions — what does not fit is left out and named. Never over two fifths of the model's window. Default 120k, 2k to 2m. In force at once: the next /inject takes it, the tool from the next message.", // 39
        "Controls summary notes pushed to drovik: milestones — goal/ultra/pair/deep/swarm milestones, turn failures, and /recap (plus the conditional drovik_note tool); auto — also compact digests for substantial work (>= 3 min, or >= 6 steps with edits or >= 1 min); off — disable automatic summaries, /recap mirroring, and the drovik_note tool (questions still go through). Default milestones. In force at once.", // 40
        "Whether the harness nudges once before ending a turn when code files (not pure docs) were modified and no verification command ran after the last edit: nudge — one gentle reminder; off — never nudge. Default nudge. In force at once.", // 41
        "When the mid-turn stall detector triggers, temporarily step effort up by one rung within the active model's supported ladder for the rest of the turn, then restore your base effort on the next turn. Default on. In force at once.", // 42
        "Which relay carries remote peer messages: drovik (default, QUARNEL_PEERS_RELAY socket), custom (standalone quarnel-relay over TLS/WSS, bypassing drovik completely), or off. In force at once after saving.", // 43
        "Standalone quarnel-relay endpoint: tls://host:7427 or wss://relay.example.com/peers. Press Enter to edit; empty clears. In force at once after saving.", // 44
        "Optional machine label announced to quarnel-relay (used in name@machine addresses). Leave empty to use the OS hostname (or wsl:<distro>). In force at once after saving.", // 45
        "Optional SHA-256 leaf certificate pin (sha256:<64 hex>) for self-signed TLS certs on tls:// or wss://. Leave empty for standard WebPKI roots. In force at once after saving.", // 46
        "Optional path to a custom PEM CA certificate file for verifying quarnel-relay. Leave empty for standard WebPKI roots. In force at once after saving.", // 47
        "Pre-shared secret key for authenticating to quarnel-relay (HMAC-SHA256). Input is masked and stored immediately in auth.json (0600, never in settings.toml). In force at once. Press Enter to set; empty clears.", // 48
    };
});

// The four lists hold ids, and their order is the order callers receive, so it can be changed
// freely without touching a stored setting. That is why 25, the lifetime of ended jobs, can stand
// between 10 and 13. No id is in two lists, and 18, the sidebar, is in none, so it is reached by
// its id and not through a section.
constexpr uint8_t SESSION_PREFERENCES[] = {0, 1, 3, 6, 7, 8, 9, 10, 25, 13, 28, 29, 30, 39, 41, 42};
// The ids follow the subject and not the table: 2, the level of subagents, sits beside their lanes
// and time limit, and the relay key, 48, comes before the pin and the CA file, 46 and 47.
constexpr uint8_t AGENTS_PREFERENCES[] = {11, 12, 2, 35, 36, 37, 38, 4, 5, 23, 43, 44, 45, 48, 46, 47};
// The updates and restart rows, 26 and 27, come after the search, image and fetch rows although
// their ids are lower.
constexpr uint8_t INTEGRATIONS_PREFERENCES[] = {19, 20, 21, 22, 24, 31, 32, 33, 34, 26, 27, 40};
// The three ceilings come first, then the bell; these are the four rows whose keys begin with
// goal_.
constexpr uint8_t GOAL_PREFERENCES[] = {14, 15, 16, 17};

// The position is the stored level, so the effort row's default of 3 reads "high". Stored efforts
// are cast straight from their enum to a number, so this order has to follow the enum's. The last
// position, 5, is also written out as the clamp in preference_value_word; a seventh name needs
// that bound raised.
constexpr std::string_view LEVEL_NAMES[] = {"off", "low", "medium", "high", "xhigh", "max"};

// The preferences as read: texts by place in one block, which the loader need not write at start
// (text/packed_texts.h); the choice lists, a few views, beside them.
struct PackedPreference {
    // A TextRef means something only together with the pool that handed it out; entry_of turns it
    // back into a view through PREFERENCE_ROWS.pool.
    text::TextRef key;
    text::TextRef label;
    text::TextRef label_ru;
    // The initial values let the array of rows be created before pack_preferences fills it, which
    // a constant expression needs: no member may be left unset when the finished table is stored.
    PreferenceKind kind = PreferenceKind::Count;
    uint64_t default_value = 0;
};

// Gives the exact number of characters the pool needs, as the template argument of TextPool. It
// has to count the same three texts that pack_preferences adds; a fourth text in the row must be
// added in both functions, or the pool is too small for what goes into it.
constexpr size_t preference_text_size()
{
    size_t total = 0;
    // Sizes are in bytes and not in letters: a Cyrillic letter of label_ru takes two in UTF-8.
    for (const PreferenceEntry& entry : PREFERENCES)
        total += entry.key.size() + entry.label.size() + entry.label_ru.size();
    return total;
}

// The pool and the rows stay in one object because the references in the rows are places in this
// very pool.
struct PackedPreferences {
    text::TextPool<preference_text_size()> pool;
    std::array<PackedPreference, PREFERENCE_COUNT> rows{};
};

// Copies the table into its packed form, row by row and in the same order, so the id stays the
// index. The choice lists are left out and go to PREFERENCE_CHOICE_LISTS, as they are spans over
// other arrays and not text.
constexpr PackedPreferences pack_preferences()
{
    PackedPreferences packed;
    for (size_t i = 0; i < PREFERENCE_COUNT; ++i) {
        PackedPreference& row = packed.rows[i];
        // The call does two things: it appends the characters to the pool and returns their place,
        // so each text is added once and the result must be kept.
        row.key = packed.pool.add(PREFERENCES[i].key);
        row.label = packed.pool.add(PREFERENCES[i].label);
        row.label_ru = packed.pool.add(PREFERENCES[i].label_ru);
        row.kind = PREFERENCES[i].kind;
        row.default_value = PREFERENCES[i].default_value;
    }
    return packed;
}

// Being constexpr, the packing runs in the compiler, and a mistake that breaks constant evaluation
// stops the build instead of showing at start. Nothing changes the table afterwards, so views into
// it can be handed out freely.
constexpr PackedPreferences PREFERENCE_ROWS = pack_preferences();

// Runs parallel to PREFERENCE_ROWS.rows and is indexed by the same id. The lambda is called on the
// spot because filling an array needs a loop, and the result must still be a constant.
constexpr std::array<std::span<const PreferenceChoice>, PREFERENCE_COUNT> PREFERENCE_CHOICE_LISTS = [] {
    std::array<std::span<const PreferenceChoice>, PREFERENCE_COUNT> lists{};
    for (size_t i = 0; i < PREFERENCE_COUNT; ++i)
        lists[i] = PREFERENCES[i].choices;
    return lists;
}();

// The one place where an id is checked against the table and a packed row becomes readable again;
// the key, label, kind, default, choices and value functions all go through it. An id is a uint8_t
// and can reach 255, far past the last row, so an unknown one gives nullopt and the callers choose
// their own neutral answer.
std::optional<PreferenceEntry> entry_of(uint8_t id)
{
    if (id >= PREFERENCE_COUNT)
        return std::nullopt;
    const PackedPreference& row = PREFERENCE_ROWS.rows[id];
    // The entry is returned by value, but its views and span point at constants of the program and
    // not at the copy. Callers may therefore return entry->key or entry->choices after their local
    // entry is gone.
    return PreferenceEntry{PREFERENCE_ROWS.pool.view(row.key), PREFERENCE_ROWS.pool.view(row.label),
                           PREFERENCE_ROWS.pool.view(row.label_ru), row.kind, row.default_value,
                           PREFERENCE_CHOICE_LISTS[id]};
}

// Writes a number in the first unit that divides it without a remainder, so no precision is lost
// and no fraction appears. The units must come largest first. With 3600 and 60, 1800 gives "30
// min", 5400 gives "90 min" because it is no whole number of hours, and 90 falls through to "90
// s".
std::string scaled(uint64_t value, std::initializer_list<std::pair<uint64_t, std::string_view>> units,
                   std::string_view plain_unit)
{
    for (const auto& [size, unit] : units)
        if (value % size == 0)
            return std::to_string(value / size) + std::string(unit);
    // No unit fits evenly, so the exact number is shown: 1500 tokens stay "1500", while 250000
    // become "250k". The strings in the units carry their own leading blank where one is wanted.
    return std::to_string(value) + std::string(plain_unit);
}

// The help in the UI's language; the update watch's names the release site in either.
std::string_view help_with_host(uint8_t id)
{
    // Row 26 is the only one whose help has a placeholder. The id is written out here, so it must
    // move with the updates row if that row ever moves. The caller has checked the range already;
    // PREFERENCE_HELP is indexed without a test.
    if (id != 26)
        return state::translate_ui_text(PREFERENCE_HELP[id]);
    // The filled text is a new string, while the function returns a view, so it has to live in a
    // static. Both languages are built on the first call and kept, and a later change of the
    // interface language only picks the other one without invalidating a view already handed out.
    static const std::string english = state::fill_placeholders(PREFERENCE_HELP[id], {RELEASE_SITE_HOST});
    static const std::string russian =
        state::fill_placeholders(state::translate_message(true, PREFERENCE_HELP[id]), {RELEASE_SITE_HOST});
    // The language is asked on each call and not remembered, because it can change while the
    // program runs.
    return state::lang_translates_now() ? std::string_view(russian) : std::string_view(english);
}

// Turns an enum value into a choice number: the place of the value in the order array, which the
// caller writes in the order of its choice list. This keeps the numbers independent of how the
// enum is declared. With the order Local, Site, Auto, Off, the value Auto gives 2.
template <class E, size_t N>
std::optional<uint64_t> index_of(E value, const std::array<E, N>& order)
{
    for (size_t i = 0; i < N; ++i)
        if (order[i] == value)
            return i;
    // A value that the order does not list counts as nothing stored, so the caller ends up with
    // the table's default instead of a wrong choice.
    return std::nullopt;
}

// Keeps "not set" apart from "off". Many toggles are on by default, and reading Unset as 0 would
// switch them off for anyone who never touched them.
std::optional<uint64_t> toggle_value(state::SettingToggle toggle)
{
    if (toggle == state::SettingToggle::Unset)
        return std::nullopt;
    return toggle == state::SettingToggle::On ? 1 : 0;
}

// Widens an optional number of any width to the common uint64_t. A stored 0 stays a value and does
// not become nullopt, since 0 has a meaning of its own, such as "no ceiling" or "never".
template <class N>
std::optional<uint64_t> number_value(const std::optional<N>& value)
{
    return value ? std::optional<uint64_t>(uint64_t(*value)) : std::nullopt;
}

// Shared by search and image. Auto is reported as nothing stored, and since both rows default to
// 0, the value in force is still the auto entry; off and list are the positions 1 and 2 of their
// choice lists.
std::optional<uint64_t> list_choice_value(const state::ListChoice& choice)
{
    switch (choice.kind) {
    case state::ListChoiceKind::Auto: return std::nullopt;
    case state::ListChoiceKind::Off: return 1;
    case state::ListChoiceKind::List: return 2;
    }
    // Reached only by a kind outside the three cases. The switch has no default on purpose of the
    // compiler's check: a new enumerator left out can then be warned about, and until it is
    // handled it counts as nothing stored.
    return std::nullopt;
}

} // namespace

// Gives an empty view for an unknown id. The view points into the constant pool, so the caller may
// keep it.
std::string_view preference_key(uint8_t id)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    return entry ? entry->key : std::string_view();
}

// Follows the language at the moment of the call, so a label held across a change of language
// stays in the old one; ask again when drawing.
std::string_view preference_label(uint8_t id)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    if (!entry)
        return {};
    return state::lang_translates_now() ? entry->label_ru : entry->label;
}

std::string_view preference_help(uint8_t id)
{
    // This path does not go through entry_of, so it needs a range test of its own before
    // help_with_host indexes the help texts.
    if (id >= PREFERENCE_COUNT)
        return {};
    return help_with_host(id);
}

// An unknown id answers Count, which is also a real kind, so this function cannot be used to find
// out whether an id exists.
PreferenceKind preference_kind(uint8_t id)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    return entry ? entry->kind : PreferenceKind::Count;
}

// The value is a raw number in the unit of the row's kind, ready for preference_value_text: 80 for
// row 6 is shown as "80%". An unknown id gives 0, which several rows also have as their true
// default.
uint64_t preference_default(uint8_t id)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    return entry ? entry->default_value : 0;
}

// Empty both for an unknown id and for a row that is not a Choice, so a caller that steps through
// the choices has to expect a size of zero.
std::span<const PreferenceChoice> preference_choices(uint8_t id)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    return entry ? entry->choices : std::span<const PreferenceChoice>();
}

// False for an unknown id, because preference_kind answers Count there. The verify and auto-dream
// rows have two states as well but are Choices, so they are not toggles here.
bool preference_is_toggle(uint8_t id) { return preference_kind(id) == PreferenceKind::Toggle; }

namespace {

// Builds the English text of a value in three steps whose order matters: kinds for which zero is
// an ordinary value, then the special words for zero and for no limit, then numbers with units.
// preference_value_text translates the result, so the words and the blanks before units written
// here are also its lookup keys.
std::string preference_value_word(uint8_t id, uint64_t value)
{
    const std::optional<PreferenceEntry> entry = entry_of(id);
    if (!entry)
        return {};
    // These four kinds return at once, since their zero is a real state: off, the lowest level,
    // "usual" or the first choice. Left to the zero test below, a Choice at 0 would read "off"
    // instead of its name.
    switch (entry->kind) {
    case K::Toggle: return value != 0 ? "[\u221a] on" : "[ ] off";
    // The clamp keeps a number past the last level inside LEVEL_NAMES, so 9 reads "max" and does
    // not index beyond the array.
    case K::Level: return std::string(LEVEL_NAMES[std::min<uint64_t>(value, 5)]);
    // Zero is taken by "usual", so the levels are moved up by one: 1 is "off" and 4 is "high". The
    // zero test must come first, as value - 1 would wrap round to a huge number for 0. Case 2 of
    // preference_stored_value adds the same one.
    case K::LevelOrUsual: return value == 0 ? "usual" : std::string(LEVEL_NAMES[std::min<uint64_t>(value - 1, 5)]);
    // A position past the end of the list gives an empty text and not a read outside it.
    case K::Choice: return value < entry->choices.size() ? std::string(entry->choices[value].name) : std::string();
    default: break;
    }
    // For the remaining kinds zero means that a limit is absent or a feature is off, and the word
    // depends on the row. It has to be settled before the units, where scaled would turn 0 seconds
    // into "0 h".
    if (value == 0) {
        // The cases are ids: 0 is turns per move, 5 peer-started turns, 9 the command time limit,
        // 25 the life of ended jobs. A new limit whose zero should not read "off" needs a case
        // here.
        switch (id) {
        case 0: return "no ceiling";
        case 5: return "no waking";
        case 9: return "no limit";
        case 25: return "never";
        default: return "off";
        }
    }
    // Row 5 has two ends that are not plain numbers: 0 means no waking, and the largest 32-bit
    // value, also its default in the table, means no limit. The id is tested too, so in another
    // Count row the same number is printed as digits.
    if (id == 5 && value == 4294967295u)
        return "no limit";
    // From here on the value is not zero. Count rows have no unit and reach the default, so 200
    // turns read "200".
    switch (entry->kind) {
    case K::Percent: return std::to_string(value) + "%";
    // The units are decimal, 1000 and 1000000, unlike the binary ones for bytes below: 120000
    // tokens read "120k", and 2000000 read "2M". The plain unit is empty, so an uneven count is
    // bare digits.
    case K::Tokens: return scaled(value, {{1000000, "M"}, {1000, "k"}}, "");
    case K::Seconds: return scaled(value, {{3600, " h"}, {60, " min"}}, " s");
    // The units are binary, so 32768 reads "32 KiB", while 32000 is no multiple of 1024 and reads
    // "32000 B".
    case K::Bytes: return scaled(value, {{1048576, " MiB"}, {1024, " KiB"}}, " B");
    // Minutes do not use scaled, because a time such as 90 minutes is to be shown in two parts,
    // hours and minutes, which scaled cannot write.
    case K::Minutes: {
        std::string text;
        render::duration_minutes_text(value, UINT64_MAX, text);
        return text;
    }
    // The number is an amount in cents, so 250 stands for two and a half dollars.
    case K::Money: {
        std::string text;
        render::dollars_from_cents_text(value, UINT64_MAX, text);
        return text;
    }
    default: return std::to_string(value);
    }
}

} // namespace

// The value words ("no limit", "usual", "never") and the units are shown in the UI's language.
std::string preference_value_text(uint8_t id, uint64_t value)
{
    // The word is kept in a named string for the rest of the function: the view taken on the next
    // line may point into it, and the loop cuts its pieces from it.
    const std::string word = preference_value_word(id, value);
    const std::string_view shown = state::translate_ui_text(word);
    // The pointers are compared, not the texts: a view that still points at word's own characters
    // means that the lookup gave back its argument, and a different address means that a
    // translation was found. So word must be passed itself and not a copy of it.
    if (shown.data() != word.data())
        return std::string(shown);
    // "30 min", "1 h 30 min": the numbers stay, each unit (with its blank) is looked up.
    std::string out;
    // Cuts the text before each blank and leaves the blank at the head of the next piece: "1 h 30
    // min" becomes "1", " h", " 30" and " min". Joining the pieces restores the spacing by itself,
    // and a text with nothing to translate comes out unchanged.
    for (size_t at = 0; at < word.size();) {
        // The search starts one past at, because from the second piece on at stands on a blank;
        // starting at it would find that same blank, give an empty piece and never move forward.
        const size_t blank = word.find(' ', at + 1);
        const size_t end = blank == std::string::npos ? word.size() : blank;
        const std::string_view piece = std::string_view(word).substr(at, end - at);
        // The first piece is copied as it is, being the leading number. Later pieces are looked up
        // with their blank, so a translated unit has to be stored under " min" and not "min". A
        // text without a blank, such as "80%", is a single piece and is copied whole.
        out += at == 0 ? piece : state::translate_ui_text(piece);
        at = end;
    }
    return out;
}

// The spans point at the constant lists above, so nothing is copied and the caller may keep them.
// An unknown section, or one without preferences in these lists, gets an empty span.
std::span<const uint8_t> settings_section_preferences(uint8_t section)
{
    switch (section) {
    case SETTINGS_SESSION: return SESSION_PREFERENCES;
    case SETTINGS_AGENTS: return AGENTS_PREFERENCES;
    case SETTINGS_INTEGRATIONS: return INTEGRATIONS_PREFERENCES;
    case SETTINGS_GOAL: return GOAL_PREFERENCES;
    default: return {};
    }
}

// Each word of the search must occur somewhere in the name, in any order and also inside a word:
// "move turn" finds "Turns per move". A search that splits into no words matches every name, so an
// empty field filters nothing out.
bool search_words_match(std::string_view search, std::string_view name)
{
    // Only ASCII letters are folded, on both sides alike. A Russian label is therefore matched
    // with its case as typed, while Latin words match in either case.
    const std::string folded = text::ascii_lower(name);
    for (std::string_view word : text::split_unicode_words(search))
        if (folded.find(text::ascii_lower(word)) == std::string::npos)
            return false;
    return true;
}

// Tells what the settings hold for an id, as the number the table works with, and gives nullopt
// when nothing is stored, so that callers can tell a chosen value from a default. It takes plain
// settings and not the application state, and can therefore read any Settings object. The relay
// key is not a member of those settings, so its presence comes as an argument.
std::optional<uint64_t> preference_stored_value(const state::Settings& s, uint8_t id, bool relay_key_stored)
{
    using namespace state;
    switch (id) {
    case 0: return number_value(s.steps);
    // The enum is cast directly, so its numbers must be the positions in LEVEL_NAMES.
    case 1: return s.effort ? std::optional<uint64_t>(uint64_t(*s.effort)) : std::nullopt;
    // One is added because 0 is "usual" in a LevelOrUsual row: a stored level with the number 3
    // becomes 4, which preference_value_word reads as "high" again. An unset level stays nullopt
    // and falls to the default of 0.
    case 2: return s.ultra_task_effort ? std::optional<uint64_t>(uint64_t(*s.ultra_task_effort) + 1) : std::nullopt;
    case 3: return toggle_value(s.questions);
    case 4: return toggle_value(s.peers);
    case 5: return number_value(s.peer_turns);
    case 6: return number_value(s.compact_at);
    case 7: return number_value(s.context_max);
    case 8: return number_value(s.clear_tools);
    case 9: return number_value(s.bash_timeout);
    case 10: return number_value(s.tool_output_bytes);
    case 11: return number_value(s.task_lanes);
    case 12: return number_value(s.task_minutes);
    case 13: return toggle_value(s.bell);
    case 14: return number_value(s.goal_turns);
    case 15: return number_value(s.goal_minutes);
    // Money is passed on as the number in the settings, which preference_value_word takes as
    // cents.
    case 16: return number_value(s.goal_dollars);
    case 17: return toggle_value(s.goal_bell);
    case 18: {
        // Auto is the unset state of the sidebar word.
        constexpr std::array<SidebarMode, 4> order = {SidebarMode::Auto, SidebarMode::Compact, SidebarMode::Off,
                                                       SidebarMode::Wide};
        // Auto is taken out before the lookup, so it counts as not stored, and the default of 0
        // brings the same mode back. Compact gives 1, Off 2 and Wide 3; Auto stays in the array to
        // keep those places.
        return s.sidebar == SidebarMode::Auto ? std::nullopt : index_of(s.sidebar, order);
    }
    case 19: return toggle_value(s.git);
    case 20: {
        constexpr std::array<GithubMode, 3> order = {GithubMode::On, GithubMode::Manual, GithubMode::Off};
        // On gives 0 and is reported as stored, in contrast to the sidebar, where the first mode
        // stands for nothing stored.
        return index_of(s.github, order);
    }
    case 21: return number_value(s.checks_poll);
    case 22: {
        constexpr std::array<CommitScope, 3> order = {CommitScope::Session, CommitScope::All, CommitScope::Staged};
        // Session gives 0, All 1 and Staged 2, the places in COMMIT_SCOPE_CHOICES.
        return index_of(s.commit_scope, order);
    }
    case 23: return toggle_value(s.todo_continue);
    case 24:
        // Unset and Off both end as "off" on the screen, since the row's default is 0, but only
        // Off counts as stored. Ring and List give the positions 1 and 2 of FALLBACK_CHOICES; the
        // names in the list are not part of the number.
        switch (s.fallback.kind) {
        case FallbackKind::Unset: return std::nullopt;
        case FallbackKind::Off: return 0;
        case FallbackKind::Ring: return 1;
        case FallbackKind::List: return 2;
        }
        return std::nullopt;
    case 25: return number_value(s.jobs_keep);
    case 26: {
        constexpr std::array<UpdateSource, 4> order = {UpdateSource::Local, UpdateSource::Site, UpdateSource::Auto,
                                                        UpdateSource::Off};
        // The array repeats the order of UPDATES_CHOICES, so Off gives 3, which is also the row's
        // default.
        return index_of(s.updates, order);
    }
    case 27: {
        constexpr std::array<RestartMode, 4> order = {RestartMode::Ask, RestartMode::Idle, RestartMode::Seamless,
                                                       RestartMode::Off};
        // Seamless gives 2, equal to the default; a mode added to RESTART_CHOICES needs its enum
        // value at the same place here, or it would be found as nothing stored.
        return index_of(s.restart_on_update, order);
    }
    case 28: return toggle_value(s.hints);
    case 29: return toggle_value(s.prompt_buttons);
    case 30:
        // Russian gives 1 and any other stored language 0, so a third language needs both an entry
        // in LANGUAGE_CHOICES and a mapping here.
        return s.language ? std::optional<uint64_t>(*s.language == UiLanguage::Russian ? 1 : 0) : std::nullopt;
    case 31: return list_choice_value(s.search);
    case 32: return list_choice_value(s.image);
    // Reports only that a model id is present. Without one, nullopt leads to the default of 0,
    // "auto".
    case 33: return s.image_model ? std::optional<uint64_t>(1) : std::nullopt;
    case 34: {
        // Onion is the unset state of the word.
        constexpr std::array<FetchFallback, 5> order = {FetchFallback::Onion, FetchFallback::Firecrawl,
                                                         FetchFallback::ContextDev, FetchFallback::Rucaptcha,
                                                         FetchFallback::Off};
        // As with the sidebar, the first value is reported as nothing stored and returns through
        // the default of 0; Firecrawl gives 1 and Off 4.
        return s.fetch_fallback == FetchFallback::Onion ? std::nullopt : index_of(s.fetch_fallback, order);
    }
    case 35: {
        constexpr std::array<Autonomy, 3> order = {Autonomy::Off, Autonomy::Observe, Autonomy::Auto};
        // The default of this row is 2, so a stored Off, which gives 0, must not be mistaken for a
        // missing value.
        return index_of(s.autonomy, order);
    }
    case 36: {
        constexpr std::array<MemoryDream, 2> order = {MemoryDream::Daily, MemoryDream::Off};
        // Daily gives 0 and Off 1, in the order of DREAM_CHOICES.
        return index_of(s.memory_dream, order);
    }
    case 37: return number_value(s.memory_dream_idle);
    case 38: return number_value(s.memory_dream_cleanup);
    case 39: return number_value(s.inject_tokens);
    case 40: {
        constexpr std::array<NotesMode, 3> order = {NotesMode::Auto, NotesMode::Milestones, NotesMode::Off};
        // Auto gives 0, Milestones 1 and Off 2; with nothing stored the table's default of 1
        // applies and not the first entry.
        return index_of(s.notes, order);
    }
    case 41: {
        constexpr std::array<VerifyEdits, 2> order = {VerifyEdits::Nudge, VerifyEdits::Off};
        // Off gives 1 here, unlike in a Toggle row, where off is 0.
        return index_of(s.verify_edits, order);
    }
    case 42: return toggle_value(s.adaptive_effort);
    case 43: {
        constexpr std::array<RelayRoute, 3> order = {RelayRoute::Drovik, RelayRoute::Custom, RelayRoute::Off};
        // Drovik gives 0, Custom 1 and Off 2, in the order of ROUTE_CHOICES.
        return index_of(s.peers_relay_route, order);
    }
    // This row and the next three report presence alone, as positions in RELAY_TEXT_CHOICES; a
    // caller that wants the text itself asks preference_own_text.
    case 44: return s.peers_relay_url ? std::optional<uint64_t>(1) : std::nullopt;
    case 45: return s.peers_relay_machine ? std::optional<uint64_t>(1) : std::nullopt;
    case 46: return s.peers_relay_pin ? std::optional<uint64_t>(1) : std::nullopt;
    case 47: return s.peers_relay_ca ? std::optional<uint64_t>(1) : std::nullopt;
    // Only the fact that a key exists passes through here, so the number can be shown or compared
    // without touching the secret.
    case 48: return relay_key_stored ? std::optional<uint64_t>(1) : std::nullopt;
    // A new preference needs its case in this switch; without one it lands here, reads as not
    // stored and always shows its default.
    default: return std::nullopt;
    }
}

// Reads the running session's settings and takes the presence of the relay key from the models
// state, which must exist by then, since the pointer is followed without a test.
std::optional<uint64_t> preference_stored_value(const AppState& state, uint8_t id)
{
    return preference_stored_value(state.settings, id, state.models->peer_relay_key);
}

// The stored number if there is one, else the default of the table. With nothing stored, row 9
// gives 1800, while a stored 0 is kept and means no limit. An unknown id gives 0.
uint64_t preference_current_value(const AppState& state, uint8_t id)
{
    return preference_stored_value(state, id).value_or(preference_default(id));
}

// For rows whose number says too little, this gives the words to show or to edit in its place. For
// the other ids it returns nullopt, and the caller falls back on the value text; the image chain,
// row 32, is among those, so it shows as the name of its choice.
std::optional<std::string> preference_own_text(const AppState& state, uint8_t id)
{
    const state::Settings& s = state.settings;
    // An empty stored text is treated like a missing one, so a cleared field shows the word and
    // not a blank.
    const auto or_word = [](const std::optional<std::string>& text, std::string_view word) {
        return text && !text->empty() ? *text : std::string(word);
    };
    switch (id) {
    // The whole chain is written out as text, since the number could only say auto, off or list.
    // The string is filled by the call and returned by value.
    case 31: {
        std::string text;
        search_setting_text(s.search, text);
        return text;
    }
    case 33: return or_word(s.image_model, "auto");
    case 44: return or_word(s.peers_relay_url, "unset");
    // The word here is "auto" and not "unset", because a missing machine name is filled from the
    // host's name, as the help of this row says.
    case 45: return or_word(s.peers_relay_machine, "auto");
    case 46: return or_word(s.peers_relay_pin, "unset");
    case 47: return or_word(s.peers_relay_ca, "unset");
    case 48:
        // Only one of two fixed phrases is shown, never the key, so the result can go on the
        // screen. Both are translated here, because this text does not pass through
        // preference_value_text.
        return std::string(state.models->peer_relay_key
                               ? state::translate_ui_text("set (auth.json)")
                               : state::translate_ui_text("not set"));
    default: return std::nullopt;
    }
}

} // namespace quarnel::app
