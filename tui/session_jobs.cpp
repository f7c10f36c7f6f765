// tui/session_jobs.cpp: the conversation jobs and the replaced conversation's drawing.
#include "tui/session_jobs.h"

#include <chrono>

#include "agent/run/harness_reads.h"
#include "session/worker/session_rewind_job.h"
#include "transcript/answer_finish.h"
#include "transcript/prompt_echo.h"
#include "transcript/stream_apply.h"

namespace quarnel::tui {

bool tui_session_new(UiContext& ui)
{
    return tui_worker_post_job(ui, session::SessionJob::of(session::SessionJobKind::NewSession));
}

bool tui_session_resume(UiContext& ui, std::optional<std::string> name)
{
    return tui_worker_post_job(ui, {session::SessionJobKind::Resume, std::move(name)});
}

bool tui_session_marks(UiContext& ui, session::MarksOp op, std::string text)
{
    return tui_worker_post_job(ui, session::SessionJob::value_text(session::SessionJobKind::Marks, uint64_t(op),
                                                                   std::move(text)));
}

bool tui_session_rewind(UiContext& ui, std::optional<uint64_t> n)
{
    return tui_worker_post_job(ui, session::SessionJob::values(session::SessionJobKind::Rewind,
                                                               n ? session::REWIND_GO_BACK : 0, n.value_or(0)));
}

bool tui_extension_command(UiContext& ui, std::string text)
{
    return tui_worker_post_job(ui, session::SessionJob::text(session::SessionJobKind::ExtensionCommand, std::move(text)));
}

bool tui_inject_context(UiContext& ui, std::optional<std::string> path, uint64_t budget)
{
    // The worker reads an empty text as "no path".
    return tui_worker_post_job(
        ui, session::SessionJob::value_text(session::SessionJobKind::Inject, budget, std::move(path).value_or("")));
}

bool tui_prompt_record(UiContext& ui, std::string prompt)
{
    return tui_worker_post_job(ui, session::SessionJob::text(session::SessionJobKind::PromptRecord, std::move(prompt)));
}

void tui_history_render(app::AppState& state, const session::SessionHistory& history)
{
    const app::Instant now = std::chrono::steady_clock::now();
    for (const std::vector<ai::ChatMessage>& group : history.groups)
        for (const ai::ChatMessage& message : group) {
            if (message.role == ai::Role::User) {
                if (const std::optional<std::string_view> words = agent::person_words_of(message))
                    transcript::prompt_echo(state, *words);
                continue;
            }
            bool answered = false;
            for (const ai::ContentBlock& block : message.blocks)
                if (const auto* text = std::get_if<ai::TextBlock>(&block); text && !text->text.empty()) {
                    session::TurnStreamUpdate update;
                    update.kind = session::TURN_STREAM_TEXT;
                    update.text = text->text;
                    transcript::stream_event_apply(state, std::move(update), now);
                    answered = true;
                }
            if (answered)
                transcript::live_answer_close(state);
        }
    for (const session::PeerFrame& frame : history.frames)
        transcript::signed_answer_render(state, frame.sender, frame.text, std::nullopt);
}

} // namespace quarnel::tui
