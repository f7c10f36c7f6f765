// keys/commands/prompt_commands.cpp: `/pov`, `/design`, `/thorough`, `/boost`, and the routes of
// `/deep`, `/enhance` and `/interview` to their modules.
#include "keys/commands/prompt_commands.h"

#include <algorithm>
#include <filesystem>

#include "agent/boost_prompts.h"
#include "agent/planning/artifact_names.h"
#include "app/goal_cycle.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "app/running_keys_state.h"
#include "keys/commands/deep_command.h"
#include "keys/commands/interview_command.h"
#include "keys/commands/prompt_templates.h"
#include "keys/slash_dispatch.h"
#include "render/transcript_log.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// The body goes out as the turn's preface, inside the frame command_preface builds, while the
// turn's message stays the person's own prompt. Unlike the design and thorough texts, this one has
// no template lookup in front of it.
constexpr std::string_view POV_BODY =
    "The person wants to see how you understood their prompt below, before anything is done. Answer briefly and "
    "nothing else:\n- First, one to three sentences: how you understood the task and what you would do.\n- Then, "
    "only if something is unclear, a short question about it.\n- End with a single line asking whether to proceed "
    "(yes or no).\n- Do not use tools, do not change files and do not start the work until the person confirms.\n- "
    "Answer in the person's language.";
// Pins the wording to 461 bytes: an edit that changes the length stops the build until the number
// is changed with it.
static_assert(POV_BODY.size() == 461);

// Used when instruction_template finds no usable template named `design`. The SLUG in the path is
// a placeholder for the model; slash_design appends a line with the real file name. The escapes
// are UTF-8 bytes, and the literal is split before `3 source lines` because a hex escape takes as
// many hex digits as follow it, so the 3 would otherwise join `\x93`.
constexpr std::string_view DESIGN_BODY =
    "Design the task below as a principal architect before any code: research first, write "
    "`.quarnel/designs/SLUG.md`, settle its forks.\n"
    "- Research first: read the code, docs and history it touches; hand wide questions to `explore` or `research` "
    "subagents; use the web only for outside APIs.\n"
    "- Think abstractly: name the irreducible constraints, look for the higher abstraction that removes the whole "
    "class of issue, and name the day-1 test that would break the design.\n"
    "- Write the file with the `write` tool: context, decisions and their reasons, rejected alternatives, risks, "
    "assumptions, and a `## Plan` section.\n"
    "- Ask with the `question` tool, at most 3 questions a call, concrete options with your recommendation first "
    "(in plain numbered text when the tool is missing, ending the answer there); ask only what reading cannot "
    "settle.\n"
    "- After exploring and before each question call, write a RECAP line: `> [!RECAP] \xE2\x9C\x93 Found: \xE2\x80\xA6 "
    "\xE2\x86\x92 Next: \xE2\x80\xA6` (1\xE2\x80\x93" "3 source lines, at most 240 characters with the marker, never "
    "cut).\n"
    "- Update the file after each answer; edit no other file and start no work; stop when no fork is open or the "
    "person says enough.\n"
    "- Use the person's language.";

// The fallback for a template named `thorough`. It is framed by agent::thorough_prompt_wrap and
// not by command_preface.
constexpr std::string_view THOROUGH_BODY =
    "Thorough coding execution contract for the task below:\n"
    "1. Ground first: read the target definitions, the callers it impacts and the related tests (`symbol` and "
    "`read`, batched) before editing; never guess what code or logs can settle.\n"
    "2. Track the concrete acceptance items and edge cases in `todo` (`doing` before each step, `done` after) and "
    "leave no item open.\n"
    "3. Persist end to end: bias toward action; never stop at a suggested next step, a partial stub or a routine "
    "confirmation when an authorised action exists; hand two or more independent parts to `task` in parallel when "
    "it helps.\n"
    "4. Verify adversarially with real, passing build, test or reproduction commands that cover at least one edge "
    "case or failure path; read-only inspection and \"running 0 tests\" do not count.\n"
    "5. Close with a self-contained answer in the user's language: root cause and scope (`path:line`), the "
    "changes, the verification (exact commands and what they showed) and the residual risks.";

// Becomes the message when `/thorough` comes without words, since the turn needs some text to
// carry.
constexpr std::string_view THOROUGH_DEFAULT =
    "Carry on with the active task thoroughly: ground in code, fix root causes end-to-end, verify with real passing "
    "checks, and report complete results.";

// An English key for translate_ui_text, so a change of wording here also needs the translation
// table looked at.
constexpr std::string_view BOOST_STRENGTHEN = "Strengthen the last result";
// Either sign is enough: a cycle phase of 2 or more, or an automatic cycle that is active. A phase
// of 1 alone does not count.
bool prompt_ultra_running(const app::AppState& state) { return state.cycle_state.phase >= 2 || app::auto_cycle_active(state); }
// A waiting message counts as busy even with no turn running; a command let through then would
// start ahead of text the person sent earlier.
bool prompt_session_busy(const app::AppState& state) { return state.turn_running != 0 || !state.queued_messages.empty(); }

// The text of a template that stands in for a built-in instruction: none when there is no such
// template or its file is blank; an error text when it cannot be read.
std::optional<std::string> instruction_template(const app::AppState& state, std::string_view name,
                                                std::optional<std::string>& error)
{
    // There are three results to tell apart: a text, none with `error` untouched (use the built-in
    // instruction), and none with `error` set. Callers take the built-in with value_or and must
    // test `error` before using the body.
    const app::PromptTemplate* found = prompt_template_find(state, name);
    if (!found)
        return std::nullopt;
    // Read again at each call, so an edit to the template counts from the next command on. The
    // limit is 4 MiB, the same as for templates run by their own name.
    Result<std::string> text = state::read_text_file(found->path, 4 * 1024 * 1024);
    if (!text) {
        error = found->path + ": " + text.error().message();
        return std::nullopt;
    }
    // A blank file sets no error, so emptying a template brings the built-in instruction back.
    if (text::trim_unicode_white_space(*text).empty())
        return std::nullopt;
    return std::move(*text);
}

// Builds the turn's job from four texts: `text` is the message for the model, `preface` the framed
// instruction, and `word` with `argument` the line shown in the transcript. Callers make their
// refusals first, because this takes the attachments out of the state.
KeyOutcome prompt_submit(app::AppState& state, std::string_view word, std::string_view argument, std::string text,
                         std::string preface)
{
    // The attachments go with this message; the cleared list keeps the next message from sending
    // them again.
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::move(text);
    job.attachments = std::move(attachments);
    // The echo is built from the argument and not from the message: word `pov` with `fix the
    // parser` shows `› /pov fix the parser`, and a bare `/thorough` shows just that although the
    // default text is sent.
    job.echo = "\xE2\x80\xBA /" + std::string(word) + (argument.empty() ? "" : " " + std::string(argument));
    job.preface = std::move(preface);
    out.job = std::move(job);
    return out;
}

KeyOutcome slash_pov(app::AppState& state, std::string_view argument)
{
    if (argument.empty())
        return slash_reply(state, "pov: `/pov PROMPT` \xE2\x80\x94 how the model understood the prompt, then proceed or not");
    if (app::goal_running(state) || prompt_session_busy(state))
        return slash_reply(state, "pov: it starts between turns, with no goal running");
    return prompt_submit(state, "pov", argument, std::string(argument),
                         command_preface("pov", POV_BODY, "the prompt to restate"));
}

KeyOutcome slash_design(app::AppState& state, std::string_view argument)
{
    if (argument.empty())
        return slash_reply(state, "design: `/design TASK` \xE2\x80\x94 the model researches the task, writes the design "
                                  "down and settles its forks with you");
    // The refusals run from the widest obstacle to the narrowest, so the reply names what the
    // person has to stop first: a goal, then an ultra cycle, then the current turn or queue.
    if (app::goal_running(state))
        return slash_reply(state, "design: a goal is running \xE2\x80\x94 `/goal pause` first; a design needs you, not the loop");
    if (prompt_ultra_running(state))
        return slash_reply(state, "design: an ultra cycle is running \xE2\x80\x94 `/stop` first");
    if (prompt_session_busy(state))
        return slash_reply(state, "design: it starts between turns \xE2\x80\x94 when this one ends, or after Esc");
    std::optional<std::string> error;
    // value_or also fills in the built-in text when the template could not be read, which is why
    // `error` is tested before the body goes further.
    std::string body = instruction_template(state, "design", error).value_or(std::string(DESIGN_BODY));
    if (error)
        return slash_reply(state, *error);
    std::error_code cwd_error;
    // The error_code overload does not throw; on failure it gives an empty path, and the slug is
    // then made against that.
    const std::filesystem::path project = std::filesystem::current_path(cwd_error);
    // Added after the choice between template and built-in, so a person's own design template is
    // told the concrete file too.
    body += "\n- The file for this task: `.quarnel/designs/" + agent::artifact_slug_unique(project, "designs", argument, "design") +
            ".md`.";
    return prompt_submit(state, "design", argument, std::string(argument),
                         command_preface("design", text::trim_unicode_white_space(body), "the task"));
}

KeyOutcome slash_thorough(app::AppState& state, std::string_view argument)
{
    if (app::goal_running(state) || prompt_session_busy(state))
        return slash_reply(state, "thorough: it starts between turns, with no goal running");
    std::optional<std::string> error;
    const std::string body = instruction_template(state, "thorough", error).value_or(std::string(THOROUGH_BODY));
    if (error)
        return slash_reply(state, *error);
    // The default replaces the message alone; prompt_submit still gets the empty argument for its
    // echo.
    const std::string text = argument.empty() ? std::string(THOROUGH_DEFAULT) : std::string(argument);
    return prompt_submit(state, "thorough", argument, text, agent::thorough_prompt_wrap(body));
}

// Both branches set the boost mode just before prompt_submit, after the last refusal. A refused
// command therefore leaves running_keys as it was, and no unrelated answer is taken for a draft.
KeyOutcome slash_boost(app::AppState& state, std::string_view argument)
{
    if (app::goal_running(state))
        return slash_reply(state, "boost: a goal is running \xE2\x80\x94 `/goal pause` first; the brief waits for you, not the loop");
    if (prompt_session_busy(state))
        return slash_reply(state, "boost: it starts between turns \xE2\x80\x94 when this one ends, or after Esc");
    if (argument.empty()) {
        // Only a reply can be strengthened: a prompt whose turn failed leaves nothing to work on.
        const auto& items = state.output_log.items;
        if (std::none_of(items.begin(), items.end(),
                         [](const render::TranscriptItem& item) { return item.kind == render::TranscriptItemKind::Answer; }))
            return slash_reply(state, "boost: nothing to strengthen yet \xE2\x80\x94 `/boost TEXT` writes the brief for a task");
        // The first strengthening pass, drafted like the later ones: its answer goes into the
        // input. The person's words follow the UI language.
        state.running_keys->boost = app::BOOST_DRAFTING;
        // Index 1 marks a strengthening pass and matches the number given to next_message_prompt;
        // the brief for a new task below uses 0.
        state.running_keys->boost_index = 1;
        return prompt_submit(state, "boost", argument, std::string(state::translate_ui_text(BOOST_STRENGTHEN)),
                             agent::next_message_prompt(1));
    }
    // The brief's drafting turn: its answer goes into the input at the turn's end.
    state.running_keys->boost = app::BOOST_DRAFTING;
    state.running_keys->boost_index = 0;
    return prompt_submit(state, "boost", argument, std::string(argument), agent::boost_brief_prompt());
}

} // namespace

// With `pov`, a body and `the prompt to restate`, the result starts with `[quarnel pov]` and ends
// with `Their own words follow: the prompt to restate.]`. The closing line tells the model which
// part the person did not type.
std::string command_preface(std::string_view word, std::string_view body, std::string_view words_are)
{
    return "[quarnel " + std::string(word) + "]\n" + std::string(body) + "\n[The harness wrote this for the person's /" +
           std::string(word) + "; the person did not type it. Their own words follow: " + std::string(words_are) + ".]";
}

// Routes by exact word. What matches none of the five tests goes to slash_interview together with
// its word, because `/enhance` and `/interview` share that function.
KeyOutcome slash_prompt_command(app::AppState& state, std::string_view word, std::string_view argument)
{
    if (word == "pov")
        return slash_pov(state, argument);
    if (word == "design")
        return slash_design(state, argument);
    if (word == "thorough")
        return slash_thorough(state, argument);
    if (word == "boost")
        return slash_boost(state, argument);
    if (word == "deep")
        return slash_deep(state, argument);
    return slash_interview(state, word, argument);
}

} // namespace quarnel::keys
