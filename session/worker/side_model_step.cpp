// session/worker/side_model_step.cpp: the side question asked of the session's model.
#include "session/worker/side_model_step.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "agent/planning/side_request.h"
#include "agent/prompt_sections.h"
#include "agent/request_assembly.h"
#include "agent/request_body.h"
#include "agent/request_parts.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/hard_bans.h"
#include "ai/side/side_question.h"
#include "ai/side/side_tools.h"
#include "session/side_btw.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "tools/dispatch/exec_tool_call.h"

namespace quarnel::session {

namespace {

// Answers one side question: it opens a connection for it, writes the conversation so far into a
// request body, runs the question step over that body and turns the result into an answer or a
// failure text. The step's output goes to the window through a listener while it runs, and its
// tool calls come back through a runner that checks their paths before running them. One cancel
// flag reaches both the step and the runner's context, so a single store stops the two together.
std::string translated(std::string_view english)
{
    return std::string(state::translate_message(state::lang_translates_now(), english));
}

// Each piece of the answer reaches the window as it comes.
struct StepListener {
    SideProgress& progress;
};

// `context` must point to a StepListener that lives as long as the step runs; nothing here checks
// it. The request's number goes into each event, which is how a piece of text is tied to its
// question.
void step_listen(void* context, ai::SideOutputKind kind, std::string_view text)
{
    SideProgress& progress = static_cast<StepListener*>(context)->progress;
    AppEventSideAnswer event;
    event.answer.request = progress.number;
    switch (kind) {
    case ai::SideOutputKind::ThinkingNotice: event.step = 2; break;
    case ai::SideOutputKind::ToolCall: event.step = 3; break;
    case ai::SideOutputKind::AnswerText: event.step = SIDE_STEP_TEXT; break;
    }
    // A thinking notice is news even without text, so it is posted as it is. An empty tool call or
    // answer piece is dropped.
    if (kind != ai::SideOutputKind::ThinkingNotice && text.empty())
        return;
    event.answer.text = std::string(text);
    (void)progress.post(std::move(event));
}

// Runs the side question's tool calls in a context of their own, stopped with the question: the
// step has already kept them to the read-only tools and the working directory; what the
// session's permissions keep from reading stays kept from them.
class SideCallRunner final : public ai::SideToolRunner {
public:
    // Needs a snapshot whose `tool_context` is set. The context is copied because the snapshot's
    // one is shared and const, while these calls need a cancel flag of their own.
    SideCallRunner(const SideSnapshot& snapshot, const ai::http::SharedFlag& cancel)
        : m_context(*snapshot.tool_context), m_config_dir(snapshot.config_dir)
    {
        m_context.cancel = cancel;
        // The copy would otherwise keep the stop of the session's own turn, which this question
        // runs beside and not inside.
        m_context.turn_stop = nullptr;
    }

    const std::filesystem::path& working_dir() const { return m_context.working_dir; }

    // Tests every path the call names before anything runs, so one refused path refuses the whole
    // call. A refusal is returned as an error outcome with its reason as the text, in the same
    // form as a tool's own failure.
    ai::SideToolOutcome run(std::string_view name, std::string_view arguments) override
    {
        for (const std::string& path : ai::side_tool_paths(name, arguments, m_context.working_dir)) {
            // An absolute path replaces the working directory in this join, and a relative one is
            // put after it. With `/w` and `a/../b` the target is `/w/b`, so the tests below see no
            // leftover `..` steps.
            const std::filesystem::path target = (m_context.working_dir / path).lexically_normal();
            if (const std::optional<std::string_view> reason = agent::key_read_reason(target, m_config_dir))
                return {agent::hard_ban_text(*reason), true};
            // The deny rules apply only when the context carries judged paths; the key test above
            // runs either way.
            if (m_context.judged_paths)
                if (const std::optional<std::string> rule = m_context.judged_paths->denied_read(target))
                    return {agent::permit_refusal_text(*rule, "that is what the human decided"), true};
        }
        tools::ToolOutcome outcome = tools::exec_tool_call(m_context, name, arguments);
        return {std::move(outcome.text), outcome.is_error};
    }

private:
    tools::ToolContext m_context;
    std::optional<std::filesystem::path> m_config_dir;
};

// The conversation so far as the session's next request would open it, without the follow-ups
// instruction (the side answer gives none), for the side conversation to be put after.
std::optional<agent::WrittenBody> conversation_body(const SideSnapshot& snapshot, ai::WireDialect dialect,
                                                    ai::RequestControls& controls)
{
    const std::string system_prompt = agent::follow_ups_instruction_cut(snapshot.system_prompt);
    // The last request's limit stays (its thinking budget must fit under it); the step caps the
    // answer it keeps.
    if (!controls.max_tokens || *controls.max_tokens == 0)
        controls.max_tokens = agent::SIDE_REQUEST_MAX_OUTPUT;
    const std::string model(state::model_ref_split(snapshot.model).name);
    agent::RequestParts parts;
    // This is the address of the caller's own controls. The limit filled in above therefore counts
    // both in the body written here and in the controls the caller later hands to the question.
    parts.controls = &controls;
    parts.model = model;
    parts.provider = agent::account_provider(snapshot.account);
    parts.system_prompt = system_prompt;
    parts.history = snapshot.messages;
    parts.tools = snapshot.tools;
    return agent::request_body_write(parts, dialect);
}

SideStepResult side_model_answer(const SideProviderOpen& open, const SideQuestionRequest& request,
                                 const SideSnapshot& snapshot, const std::shared_ptr<std::atomic<bool>>& cancel,
                                 SideProgress& progress)
{
    if (!snapshot.dialect || !ai::side_dialect_supported(*snapshot.dialect))
        return std::unexpected(translated(ai::TEXT_SIDE_NO_WIRE));
    if (!open)
        return std::unexpected(Error::not_available("the session's model").message());
    // Two cases end here without a connection: an opener that failed, whose own message is kept,
    // and one that succeeded with a null pointer, which is reported as the model not being
    // available. Past these tests `**provider` may be dereferenced.
    Result<std::unique_ptr<agent::SessionProvider>> provider = open(snapshot);
    if (!provider)
        return std::unexpected(provider.error().message());
    if (!*provider)
        return std::unexpected(Error::not_available("the session's model").message());

    ai::SideQuestion question;
    question.earlier = request.earlier;
    question.question = request.question;
    question.dialect = *snapshot.dialect;
    // A copy, since conversation_body may write a token limit into it and the snapshot's controls
    // are shared. Without a last request the defaults are used.
    ai::RequestControls controls = snapshot.options ? *snapshot.options : ai::RequestControls{};
    std::optional<agent::WrittenBody> written = conversation_body(snapshot, question.dialect, controls);
    if (!written)
        return std::unexpected(translated(ai::TEXT_SIDE_NO_WIRE));
    question.body = std::move(written->body);
    // The mark describes the body just moved, so both must come from the same write. Only `body`
    // was moved out, which leaves the marks readable.
    question.messages_end = written->marks.conversation_end;
    question.controls = controls;

    // Uses the object that `provider` owns. Being declared later, the connection is destroyed
    // first.
    SessionSideConnection connection(**provider);
    StepListener listening{progress};
    ai::SideQuestionResult result;
    // A request without a flag gets a fresh one that is false, so the code below can load it
    // without a null test.
    const ai::http::SharedFlag flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    // Tools run only where the session offers some and gave the context for their calls.
    std::optional<SideCallRunner> runner;
    ai::SideToolContext tools;
    if (!snapshot.tools.empty() && snapshot.tool_context) {
        // `tools.runner` points into this optional. It is declared outside the block so that the
        // pointer still holds while the step runs.
        runner.emplace(snapshot, flag);
        tools.working_dir = runner->working_dir();
        tools.runner = &*runner;
    }
    ai::side_question_step(result, connection, question, runner ? &tools : nullptr, flag,
                           ai::SideListener{&listening, step_listen});
    // Read once, so that the error test and the ending below agree even if the flag is raised
    // between them.
    const bool stopped = flag->load();
    // An error becomes a failure only when no answer text came and nobody stopped the question.
    // Text that did arrive is returned, and a stopped question returns an answer even when its
    // text is empty.
    if (result.error && result.answer.empty() && !stopped)
        return std::unexpected(translated(*result.error));
    SideStepAnswer answer;
    answer.text = std::move(result.answer);
    answer.usage = result.usage;
    if (stopped)
        answer.ending = SideAnswerEnding::Stopped;
    // Comes after the stop test on purpose of order: a question that was both stopped and wanted a
    // tool ends as WantedTool.
    if (result.tool_attempt) {
        answer.ending = SideAnswerEnding::WantedTool;
        answer.wanted_tool = *result.tool_attempt;
    }
    return answer;
}

} // namespace

// The opener moves into the returned closure and lives as long as the step does. The prepared
// conversation and the directory are left unnamed because the body is written from the snapshot
// alone.
SideStep side_model_step(SideProviderOpen open)
{
    return [open = std::move(open)](const SideQuestionRequest& request, const SidePrepared&,
                                    const SideSnapshot& snapshot, const std::optional<std::filesystem::path>&,
                                    const std::shared_ptr<std::atomic<bool>>& cancel, SideProgress& progress) {
        return side_model_answer(open, request, snapshot, cancel, progress);
    };
}

} // namespace quarnel::session
