// keys/commands/more_commands.cpp: the second command set's router and its small commands.
#include "keys/commands/more_commands.h"
#include "keys/commands/next_recap_commands.h"

#include "app/books_window.h"
#include "app/skills_window.h"
#include "app/follow_ups_apply.h"
#include "app/git_window.h"
#include "app/notices.h"
#include "app/restart_blockers.h"
#include "app/worktree_move.h"
#include "app/git_jobs.h"
#include "state/lang/lang.h"
#include "keys/app_helpers.h"
#include "keys/background_window_keys.h"
#include "keys/commands/index_command.h"
#include "keys/commands/lean_command.h"
#include "keys/commands/linear_run.h"
#include "keys/commands/memory_command.h"
#include "keys/commands/note_command.h"
#include "keys/commands/pair_command.h"
#include "keys/commands/peers_command.h"
#include "keys/commands/rsi_command.h"
#include "keys/commands/ship_command.h"
#include "keys/slash_dispatch.h"
#include "state/fs/dirs.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window_state.h"
#include "app/slash_state.h"
#include "app/todo_window_state.h"
#include "app/worktree_move_state.h"

#include <chrono>

namespace quarnel::keys {

namespace {

// Routes a slash command word to its handler and carries out the small commands itself. The router
// compares the word and passes the remaining text on; the handler then checks the words and the
// session's state before it changes anything. A refusal comes back through slash_reply, while a
// command that goes ahead either changes the app state and asks for a redraw or returns an outcome
// whose texts and numbers carry the work elsewhere. Commands that open a window drop the pending
// command echo first, so that the window is the answer.
constexpr std::string_view FOLLOW_UPS_USAGE = "`/follow-ups` \xC2\xB7 `/follow-ups 3..8`";
// The literal is split between \x93 and 8 because a hex escape takes every hex digit after it:
// joined, they would be read as the single escape \x938, which does not fit a char.
constexpr std::string_view FOLLOW_UPS_ON =
    "follow-ups are always on (3\xE2\x80\x93" "8 next prompts under an answer, digits 1\xE2\x80\x93" "8 mark) \xC2\xB7 "
    "`/follow-ups [3..8]` \xE2\x80\x94 generate new ones now";
constexpr std::string_view FOLLOW_UPS_OFF =
    "follow-ups are always on and cannot be turned off \xC2\xB7 `/follow-ups [3..8]` generates new ones now";
// The bounds named here repeat the ones tested in follow_ups_words, so change them together.
constexpr std::string_view FOLLOW_UPS_RANGE = "`/follow-ups` takes a count from 3 to 8 (for example `/follow-ups 5`)";

constexpr std::string_view LINEAR_HELP =
    "/linear \xE2\x80\x94 board of issues (Tab views, / filter, Space queue, Enter/s start, \xE2\x86\x92 show, o open, "
    "t/p/c/n actions); team [KEY] | project [NAME] | projects | roadmap [NAME|preview|apply]; /linear ENG-123 "
    "\xE2\x80\x94 one whole; use ENG-123 \xE2\x80\x94 take it into the session; start ENG-123 \xE2\x80\x94 its branch, "
    "then In Progress; open ENG-123 \xE2\x80\x94 in the browser; new TITLE [--team KEY --desc TEXT --project NAME "
    "--milestone NAME --parent ID --priority P]; title|desc|state|assign|priority|comment|branch ENG-123 \xE2\x80\xA6; "
    "blocks A B; auto on|off \xE2\x80\x94 enable or revoke experimental updates for the attached issue";

// The first word (up to the first Unicode white space) and the rest, trimmed; none when the
// text holds no white space at all.
std::optional<std::pair<std::string_view, std::string_view>> first_word_split(std::string_view text)
{
    const text::FirstWord split = text::split_first_unicode_word(text);
    // A word as long as the whole text means there was nothing to split at: "auto" gives none,
    // while "auto on" has a 4-byte word in 7 bytes and gives "auto" and "on".
    if (split.word.size() == text.size())
        return std::nullopt;
    return std::pair{split.word, split.rest};
}

constexpr std::string_view GIT_USAGE = "`/git` \xE2\x80\x94 the repository: \xE2\x86\x91\xE2\x86\x93, Enter \xE2\x80\x94 "
                                       "a file's diff or a commit, Space \xE2\x80\x94 stage or unstage";

// `/git`: the repository window's status view, where the git thread watches the repository. The
// window takes no words: any are answered with its keys.
KeyOutcome git_command(app::AppState& state, std::string_view words)
{
    if (!text::trim_unicode_white_space(words).empty())
        return slash_reply(state, GIT_USAGE);
    // Asked before the window is opened, so where the repository is not watched the person gets
    // the reason and no window.
    if (const std::optional<std::string_view> reason = repository_unwatched_reason(state))
        return slash_reply(state, *reason);
    app::git_window_open(state);
    return outcome(OUTCOME_REDRAW);
}

constexpr std::string_view IMAGE_USAGE = "usage: /image [--out PATH] [--in PATH] [--provider google|openrouter|openai|xai] "
                                         "[--aspect 16:9] [--format png|svg] <prompt>";

// `/image`: the run blocks on the network, so it goes to an errand thread with the words; with
// none there is nothing to make and the usage says what to give.
KeyOutcome image_command(app::AppState& state, std::string_view words)
{
    const std::string_view prompt = text::trim_unicode_white_space(words);
    if (prompt.empty()) {
        app::app_push_notice_plain(state, IMAGE_USAGE);
        return outcome(OUTCOME_REDRAW);
    }
    KeyOutcome image = outcome(OUTCOME_GENERATE_IMAGE);
    // The whole trimmed text travels as one entry, options such as --out included: nothing is
    // parsed here.
    image.texts.emplace_back(prompt);
    return image;
}

// Refuses in turn an empty prompt, a move already under way and an unwatched repository. Only then
// is the prompt stored, and the job is either posted at once or left waiting for the restart
// blockers to end.
KeyOutcome slash_wt(app::AppState& state, std::string_view words)
{
    const std::string_view prompt = text::trim_unicode_white_space(words);
    if (prompt.empty())
        return slash_reply(state, "/wt PROMPT \xE2\x80\x94 a worktree for this prompt, and the session in it");
    const app::WorktreeMoveState& move = *state.worktree_move;
    // There is one slot for a waiting prompt, so a second `/wt` is turned away here instead of
    // overwriting the first.
    if (move.pending_worktree_prompt || move.pending_move)
        return slash_reply(state, "a worktree is being made: this one waits for it");
    if (const std::optional<std::string_view> reason = repository_unwatched_reason(state))
        return slash_reply(state, *reason);
    const app::RestartVerdict verdict =
        app::restart_blockers_message(app::restart_collect_blockers(state), app::RestartCheckMode::Now);
    // Stored before the verdict is acted on because both paths below need it: the posting call is
    // given only the state, and a delayed job finds its prompt in the same slot.
    state.worktree_move->pending_worktree_prompt = std::string(prompt);
    if (verdict.kind != app::RestartVerdictKind::None) {
        // The main loop posts the job once nothing a restart would lose is left.
        app::flash_for(state, app::notice_text("the worktree waits for {} to end", {app::ui_text(verdict.text)}),
                       std::chrono::steady_clock::now());
        return outcome(OUTCOME_REDRAW);
    }
    (void)app::worktree_prompt_post_pending(state);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_jobs(app::AppState& state, std::string_view words)
{
    // Extra words are answered before command_echo is reset below, so a usage reply leaves the
    // echo in place.
    if (!words.empty())
        return slash_reply(state, "`/jobs` \xE2\x80\x94 the background jobs: \xE2\x86\x91\xE2\x86\x93, Enter \xE2\x80\x94 "
                                  "the output, k \xE2\x80\x94 stop");
    // The window answers by itself: no line in the transcript.
    state.slash->command_echo.reset();
    jobs_window_open(state);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_follow_ups(app::AppState& state, std::string_view words)
{
    // Parsed before the turn is looked at, so the usage, status and range answers come even while
    // a turn runs; only generating has to wait.
    const FollowUpsAsk ask = follow_ups_words(words);
    if (ask.answer)
        return slash_reply(state, *ask.answer);
    if (state.turn_running != 0)
        return slash_reply(state, app::FOLLOW_UPS_WAIT_FOR_TURN);
    // The narrowing to eight bits loses nothing, since follow_ups_words lets through only counts
    // from 3 to 8. No count stays none, which stands for the configured one.
    const std::optional<uint8_t> count = ask.count ? std::optional<uint8_t>(uint8_t(*ask.count)) : std::nullopt;
    app::follow_ups_generate_now(state, count, std::chrono::steady_clock::now());
    return outcome(OUTCOME_REDRAW);
}

// Either returns the inject outcome at once or, when something is ahead of it, puts itself into
// the message queue as command text.
KeyOutcome slash_inject(app::AppState& state, std::string_view words)
{
    const std::string_view path = text::trim_unicode_white_space(words);
    // A queue that is not empty counts even with no turn running: without that test the command
    // would overtake messages sent before it.
    if (state.turn_running != 0 || !state.queued_messages.empty()) {
        std::vector<std::string> attachments = std::move(state.attachments);
        // A moved-from vector is valid but its contents are unspecified, so it is cleared to make
        // sure the attachments now belong to the queued message alone.
        state.attachments.clear();
        // The command is written out again from the trimmed path, so "  notes.md " is queued as
        // "/inject notes.md" and a blank path as plain "/inject".
        std::string text = path.empty() ? std::string("/inject") : "/inject " + std::string(path);
        state.queued_messages.push_back({std::move(text), std::move(attachments), std::nullopt});
        return outcome(OUTCOME_REDRAW);
    }
    KeyOutcome out = outcome(OUTCOME_INJECT_CONTEXT);
    // No entry in texts means that no path was named, so an empty string is not added; the budget
    // in numbers is there in both cases.
    if (!path.empty())
        out.texts.emplace_back(path);
    out.numbers.push_back(int64_t(state.settings.inject_tokens.value_or(INJECT_TOKENS_DEFAULT)));
    return out;
}

// Keeps `help` and `auto` for itself and gives the rest to linear_command.
KeyOutcome slash_linear(app::AppState& state, std::string_view words)
{
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    if (trimmed == "help")
        return slash_reply(state, LINEAR_HELP);
    const auto split = first_word_split(trimmed);
    // With a single word there is no split, and the whole text is the first word.
    const std::string_view first = split ? split->first : trimmed;
    if (first != "auto") {
        // The full trimmed text is passed, first word included, since that word may be a
        // subcommand or an issue key.
        return linear_command(state, trimmed);
    }
    const std::string_view rest = split ? split->second : std::string_view();
    // The rest must match exactly: "auto on" switches it on, while "auto" alone (empty rest) and
    // "auto on now" (rest "on now") fall through to the reply naming the two forms.
    if (rest == "on")
        return linear_auto_on(state);
    if (rest == "off")
        return linear_auto_off(state);
    return slash_reply(state, "Use /linear auto on or /linear auto off.");
}

KeyOutcome slash_books(app::AppState& state, std::string_view words)
{
    // The shelf's settings, books.toml and the books' index files live in those directories.
    const state::ProcessEnv env;
    if (!state::config_dir_from_env(env) || !state::data_dir_from_env(env))
        return slash_reply(state, "no books here: there is no configuration or data directory to keep them in");
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    // The 5 is the length of "shelf". For "shelf /srv/books" the text after it trims to
    // "/srv/books" and is a setting; "shelf" alone leaves nothing and gets the usage below.
    const bool shelf = trimmed.starts_with("shelf") && !text::trim_unicode_white_space(trimmed.substr(5)).empty();
    if (!trimmed.empty() && !shelf)
        return slash_reply(state, "`/books` \xE2\x80\x94 pendrax's books: Space turns one on or off, Enter applies \xC2\xB7 "
                                  "`/books shelf PATH` \xE2\x80\x94 where the shelf is (`off` \xE2\x80\x94 none)");
    app::BooksWindow& window = *state.books_window;
    // Without a job spawner the window has nothing to run its work with, so it gets the same
    // answer as missing directories.
    if (!window.job_spawner)
        return slash_reply(state, "no books here: there is no configuration or data directory to keep them in");
    if (shelf) {
        // The setter can refuse while another change is under way. The echo is dropped only after
        // it accepts, and setting the shelf does not open the window.
        if (!app::books_set_shelf(window, text::trim_unicode_white_space(trimmed.substr(5))))
            return slash_reply(state, "books: wait for the current change before setting the shelf");
        state.slash->command_echo.reset();
        return outcome(OUTCOME_REDRAW);
    }
    // The window answers by itself: no line in the transcript.
    state.slash->command_echo.reset();
    // These windows give way to the books window. The skills window is closed through its own
    // function, and only when open, where the others just have their flag cleared.
    state.todo_window->open = false;
    state.memory_window->open = false;
    state.jobs_window->open = false;
    if (state.skills_window->open)
        app::skills_window_close(*state.skills_window);
    app::books_window_open(window);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Looks only at the words, never at the state. Both fields empty means generate with the
// configured count; otherwise exactly one of them is set.
FollowUpsAsk follow_ups_words(std::string_view words)
{
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    if (trimmed.empty())
        return {};
    // The number parser below accepts a leading plus, so a sign with no digits is settled here
    // first.
    if (trimmed == "+" || trimmed == "-")
        return {std::nullopt, FOLLOW_UPS_USAGE};
    if (trimmed == "on" || trimmed == "status")
        return {std::nullopt, FOLLOW_UPS_ON};
    if (trimmed == "no" || trimmed == "off" || trimmed == "false")
        return {std::nullopt, FOLLOW_UPS_OFF};
    // "5" and "+5" both give 5, while a word such as "five" is no number and gets the usage.
    const std::optional<uint64_t> count = text::parse_u64(trimmed, text::LeadingPlus::allowed);
    if (!count)
        return {std::nullopt, FOLLOW_UPS_USAGE};
    // A number outside the bounds gets its own answer: "2" and "9" are told the range, not the
    // general usage. slash_follow_ups relies on this test when it narrows the count.
    if (*count < 3 || *count > 8)
        return {std::nullopt, FOLLOW_UPS_RANGE};
    return {count, std::nullopt};
}

KeyOutcome slash_more_commands(app::AppState& state, std::string_view word, std::string_view words)
{
    if (word == "wt")
        return slash_wt(state, words);
    if (word == "rsi")
        return slash_rsi(state, words);
    if (word == "send")
        return slash_send(state, words);
    if (word == "jobs")
        return slash_jobs(state, words);
    if (word == "ship")
        return slash_ship(state, words);
    if (word == "inject")
        return slash_inject(state, words);
    if (word == "linear")
        return slash_linear(state, words);
    if (word == "follow-ups")
        return slash_follow_ups(state, words);
    if (word == "index")
        return index_command(state, words);
    if (word == "next")
        return next_command(state, words);
    if (word == "recap")
        return recap_command(state, words);
    // The commands with handlers of their own that are not built.
    if (word == "pair")
        return pair_command(state, words);
    if (word == "image")
        return image_command(state, words);
    if (word == "git")
        return git_command(state, words);
    if (word == "peers")
        return slash_peers(state, words);
    if (word == "memory")
        return slash_memory(state, words);
    if (word == "notes")
        return slash_note(state, words);
    if (word == "lean")
        return lean_command(state, words);
    // Reached by `books` and by every word not tested above, so a new command needs its test
    // before this line or it will be handled as `/books`.
    return slash_books(state, words);
}

} // namespace quarnel::keys
