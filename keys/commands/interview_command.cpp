// keys/commands/interview_command.cpp: `/interview` and `/enhance`.
#include "keys/commands/interview_command.h"

#include "agent/planning/artifact_names.h"
#include "app/goal_cycle.h"
#include "app/notices.h"
#include "keys/commands/prompt_commands.h"
#include "keys/commands/prompt_templates.h"
#include "keys/slash_dispatch.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view INTERVIEW_BODY =
    "Interview the person about the plan in this conversation before any work is done.\n"
    "- Read what the plan touches first; ask only what the code and the conversation cannot settle.\n"
    "- Ask with the `question` tool, at most 3 questions a call, each with concrete options and your "
    "recommendation first (in plain numbered text when the tool is missing, ending the answer there).\n"
    "- Go from the decisions that shape the rest to the details; stop when nothing open is left or the person "
    "says enough.\n"
    "- Then sum the settled plan up in a short list: what is decided, what is left open.\n"
    "- Change no file and start no work; use the person's language.";

constexpr std::string_view ENHANCE_BODY =
    "Suggest what to improve in the area named below (the project as a whole when it names none) before "
    "changing anything.\n"
    "- Read the code first: its structure, its tests, its known weak spots; never guess what reading can "
    "settle.\n"
    "- Give a short list of concrete improvements, best value first, each with where (`path:line`), why it "
    "matters and what it costs.\n"
    "- Ask with the `question` tool which of them to do, at most 3 questions a call, your recommendation "
    "first.\n"
    "- Change no file until the person has chosen; use the person's language.";

constexpr std::string_view INTERVIEW_DEFAULT = "Interview me about the plan in this conversation.";
constexpr std::string_view ENHANCE_DEFAULT = "Suggest what to improve";

bool interview_goal_running(const app::AppState& state)
{
    return state.goal_state.active && state.goal_state.active->status.kind == agent::GoalStatus::Kind::Running;
}

} // namespace

KeyOutcome interview_turn_start(app::AppState& state, std::string_view word, std::string_view text,
                                std::string_view argument, InterviewMode mode)
{
    const std::string name(word);
    if (interview_goal_running(state))
        return slash_reply(state, app::notice_text("{}: a goal is running \xE2\x80\x94 `/goal pause` first", {name}));
    if (state.cycle_state.phase >= 2 || app::auto_cycle_active(state))
        return slash_reply(state, app::notice_text("{}: an ultra cycle is running \xE2\x80\x94 `/stop` first", {name}));
    if (state.turn_running != 0 || !state.queued_messages.empty())
        return slash_reply(state,
                           app::notice_text("{}: it starts between turns \xE2\x80\x94 when this one ends, or after Esc", {name}));
    const bool interview = mode == InterviewMode::Interview;
    std::string body(interview ? INTERVIEW_BODY : ENHANCE_BODY);
    if (const app::PromptTemplate* found = prompt_template_find(state, interview ? "interview" : "enhance")) {
        Result<std::string> read = state::read_text_file(found->path, 4 * 1024 * 1024);
        if (!read)
            return slash_reply(state, found->path + ": " + read.error().message());
        if (!text::trim_unicode_white_space(*read).empty())
            body = std::string(text::trim_unicode_white_space(*read));
    }
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::string(text);
    job.attachments = std::move(attachments);
    job.echo = "\xE2\x80\xBA /" + name + (argument.empty() ? std::string() : " " + std::string(argument));
    job.preface = interview ? agent::interview_prompt_wrap(body) : command_preface(name, body, "the area");
    out.job = std::move(job);
    return out;
}

KeyOutcome slash_interview(app::AppState& state, std::string_view word, std::string_view argument)
{
    const InterviewMode mode = word == "enhance" ? InterviewMode::Enhance : InterviewMode::Interview;
    std::string text(argument);
    if (text.empty())
        text = state::translate_ui_text(mode == InterviewMode::Enhance ? ENHANCE_DEFAULT : INTERVIEW_DEFAULT);
    return interview_turn_start(state, word, text, argument, mode);
}

} // namespace quarnel::keys
