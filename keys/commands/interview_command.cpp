// keys/commands/interview_command.cpp: `/interview` and `/enhance`.
#include "keys/commands/interview_command.h"

#include <chrono>

#include "agent/planning/artifact_names.h"
#include "agent/ultra_notes.h"
#include "app/goal_cycle.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "keys/commands/prompt_commands.h"
#include "keys/commands/prompt_templates.h"
#include "keys/slash_dispatch.h"
#include "keys/ultra_cycle.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// Starts the turn behind `/interview` and `/enhance`, in which the model questions the person
// before any work is done. `slash_interview` picks the mode and a default topic, then
// `interview_turn_start` refuses if something else is running, chooses the instructions (built in,
// or from the person's template) and returns a start-turn outcome holding the job. The refusals
// come first, so a refused command leaves the attachments and the ultra cycle as they were.
constexpr std::string_view INTERVIEW_BODY =
    "The person asked you to interview them about the topic below until the two of you share one understanding of "
    "it: every branch of the design settled, nothing assumed.\n"
    "- First read code/docs/history (use `explore` subagents in large repos) and map decisions in `todo` (`after` for "
    "dependencies). If the topic is already clear with no open forks, say so and skip unnecessary questions.\n"
    "- RECAP after exploration and before each `question` call: compact one line `> [!RECAP] \xE2\x9C\x93 Found: \xE2\x80\xA6 \xE2\x86\x92 Next: \xE2\x80\xA6`; expanded `> [!RECAP]` + `> \xE2\x9C\x93 Found:` + `> \xE2\x86\x92 Next:` (RU: `\xE2\x9C\x93 \xD0\x9D\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE:` / `\xE2\x86\x92 \xD0\x94\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB5:`); 1\xE2\x80\x93" "3 source lines, \xE2\x89\xA4" "240 characters including marker, never truncate.\n"
    "- Ask with the `question` tool, at most 3 questions a call, concrete options, your recommendation first, why in "
    "its description. Without the tool, ask the same way in plain text, numbered, and end your answer there. Ask only "
    "what reading cannot settle.\n"
    "- After each answer settle its `todo` step, add decisions it opens, drop those it closes. If an answer "
    "contradicts an earlier one or the code, say so once, with evidence.\n"
    "- Do not change files and do not start the work: this is the interview only.\n"
    "- Stop when no decision is open or the person says enough. Summarize decisions with reasons, assumptions, and "
    "open risks; ask where to keep it (file, memory, nowhere) or how to proceed.\n"
    "- Ask and sum up in the person's language.";

// Some literals are broken in mid-sentence, as in `\x93" "6`: a hex escape takes in all hex digits
// after it, so without the break the 6 would become part of the escape.
constexpr std::string_view ENHANCE_BODY =
    "The person asked you to audit and suggest concrete improvements for the area below, help them prioritize, and "
    "settle open forks before any code changes.\n"
    "- Audit first: read code, tests, docs, and git history (use parallel `explore` subagents for broad areas) to "
    "ground every proposal in real evidence (`path:line`).\n"
    "- Propose 3\xE2\x80\x93" "6 concrete candidates: for each, state the problem (`path:line`), expected impact, and "
    "effort/risk (distinguishing quick wins from structural changes).\n"
    "- Prioritize with `question`: let the person select which improvements to pursue (`multiSelect: true`, your "
    "recommendation first with rationale). Then drill down only into open forks of the chosen items, tracking "
    "decisions in `todo` (`after` for dependencies).\n"
    "- RECAP after exploration and before each `question` call: compact one line `> [!RECAP] \xE2\x9C\x93 Found: \xE2\x80\xA6 \xE2\x86\x92 Next: \xE2\x80\xA6`; expanded `> [!RECAP]` + `> \xE2\x9C\x93 Found:` + `> \xE2\x86\x92 Next:` (RU: `\xE2\x9C\x93 \xD0\x9D\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE:` / `\xE2\x86\x92 \xD0\x94\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB5:`); 1\xE2\x80\x93" "3 source lines, \xE2\x89\xA4" "240 characters including marker, never truncate.\n"
    "- Ask with the `question` tool, at most 3 questions a call, concrete options, your recommendation first, why in "
    "its description. Without the tool, ask the same way in plain text, numbered, and end your answer there. Ask only "
    "what reading cannot settle.\n"
    "- After each answer settle its `todo` step, add decisions it opens, drop those it closes. If an answer "
    "contradicts an earlier one or the code, say so once, with evidence.\n"
    "- Do not change files and do not start the work: this is audit and prioritization only.\n"
    "- Stop when the chosen scope has no open forks or the person says enough. Summarize the chosen plan, "
    "trade-offs, and risks, and ask whether to save it or proceed to implementation.\n"
    "- Audit, ask, and sum up in the person's language.";

// Stands in for the topic when the command comes bare; it is translated before it is sent.
constexpr std::string_view INTERVIEW_DEFAULT = "Interview me about the plan in this conversation.";
constexpr std::string_view ENHANCE_DEFAULT = "Suggest what to improve";

} // namespace

// `text` is what the model gets as the message, while `argument` is what the person typed and
// serves only the echo. They differ when a default topic was filled in.
KeyOutcome interview_turn_start(app::AppState& state, std::string_view word, std::string_view text,
                                std::string_view argument, InterviewMode mode)
{
    const std::string name(word);
    if (app::goal_running(state))
        return slash_reply(state, app::notice_text(
                                      "{}: a goal is running \xE2\x80\x94 `/goal pause` first; an interview needs you, not the loop",
                                      {name}));
    if (state.cycle_state.phase >= 2 || app::auto_cycle_active(state))
        return slash_reply(state, app::notice_text("{}: an ultra cycle is running \xE2\x80\x94 `/stop` first", {name}));
    // Waiting messages block the start as a running turn does, so the interview cannot overtake
    // something already sent.
    if (state.turn_running != 0 || !state.queued_messages.empty())
        return slash_reply(state,
                           app::notice_text("{}: it starts between turns \xE2\x80\x94 when this one ends, or after Esc", {name}));
    const bool interview = mode == InterviewMode::Interview;
    std::string body(interview ? INTERVIEW_BODY : ENHANCE_BODY);
    // `/enhance` takes the person's interview template when there is no enhance one.
    const app::PromptTemplate* found = prompt_template_find(state, interview ? "interview" : "enhance");
    // The fallback goes one way: `/interview` does not look for an enhance template.
    if (!found && !interview)
        found = prompt_template_find(state, "interview");
    if (found) {
        // The read is capped at 4 MiB (4194304 bytes). A failure ends the command with the path
        // and the reason; it does not quietly fall back to the built-in text.
        Result<std::string> read = state::read_text_file(found->path, 4 * 1024 * 1024);
        if (!read)
            return slash_reply(state, found->path + ": " + read.error().message());
        // A template holding only white space counts as absent, and the built-in body stays.
        if (!text::trim_unicode_white_space(*read).empty())
            body = std::string(text::trim_unicode_white_space(*read));
    }
    // In ultra mode the interview opens a cycle that ends on a goal or on done.
    const bool ultra = ultra_cycle_may_start(state);
    // Added after the template has been chosen, so a person's own template gets the note too.
    if (ultra)
        body += agent::ultra_research_note();
    // The attachments go with this job. The clear after the move makes the list surely empty, as a
    // moved-from vector has no promised content, so the next message does not send them again.
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::string(text);
    job.attachments = std::move(attachments);
    // For `/enhance` with `tests` the echo is `› /enhance tests`; without an argument it ends
    // after the name, even though a default topic is sent.
    job.echo = "\xE2\x80\xBA /" + name + (argument.empty() ? std::string() : " " + std::string(argument));
    job.preface = interview ? agent::interview_prompt_wrap(body) : command_preface(name, body, "the area to improve");
    out.job = std::move(job);
    // Armed last, when nothing can refuse any more, and on the answer read earlier, so the cycle
    // and the note in the body go together.
    if (ultra)
        ultra_cycle_arm(state, std::chrono::steady_clock::now(), false, std::nullopt);
    return out;
}

KeyOutcome slash_interview(app::AppState& state, std::string_view word, std::string_view argument)
{
    // Every word but `enhance` means an interview, and `word` still goes on as the name shown in
    // refusals and the echo.
    const InterviewMode mode = word == "enhance" ? InterviewMode::Enhance : InterviewMode::Interview;
    std::string text(argument);
    // Only `text` gets the default; `argument` is passed on empty, which keeps the default out of
    // the echo.
    if (text.empty())
        text = state::translate_ui_text(mode == InterviewMode::Enhance ? ENHANCE_DEFAULT : INTERVIEW_DEFAULT);
    return interview_turn_start(state, word, text, argument, mode);
}

} // namespace quarnel::keys
