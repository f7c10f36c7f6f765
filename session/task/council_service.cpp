/*
 * Adapts the council and the advisor host to the interfaces the session worker calls. A council
 * run copies its arguments and the crew's limits into a request, wraps the caller's callbacks, and
 * blocks in council_convene until the sitting ends. An advisor request instead returns once the
 * host has accepted it, and its answer arrives later as an app event. The council service and its
 * seat runner work on one shared task context.
 */
#include "session/task/council_service.h"

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/task/council.h"
#include "session/task/task_run.h"
#include "state/lang/lang.h"


namespace quarnel::session {

namespace {

class TaskCouncilService final : public CouncilService {
public:
    explicit TaskCouncilService(std::shared_ptr<TaskToolContext> context) : m_context(std::move(context)) {}

    std::expected<std::string, std::string> run(const CouncilArgs& args, const std::function<bool()>& cancelled,
                                                const std::function<void(std::string)>& progress) override
    {
        // What the seats read is for models: English, whatever the person's language.
        const state::LangEnglishOnlyScope english;
        TaskToolContext& context = *m_context;
        CouncilRequest request;
        request.companion = context.companion;
        request.question = args.question;
        request.seats = args.members;
        // An empty model argument means the model the session is on at this moment.
        request.session_model = args.model.empty() ? task_session_now(context).model : args.model;
        // The lane count is read once and holds for the sitting, while the time limit is a
        // callable that reads the crew's current value at each call. Without a crew the request
        // keeps one lane and an empty time limit.
        if (context.crew) {
            request.lanes = context.crew->lanes.load();
            request.time_limit = [crew = context.crew] { return crew->time_limit_secs.load(); };
        }
        // Only the text of harness progress passes to the caller; other seat events are dropped.
        // The callbacks here hold references to this call's arguments, so they must not be kept
        // after it returns.
        const TaskRunSink sink = [&progress](const agent::TaskEvent& event) {
            const auto* line = std::get_if<agent::ProgressEvent>(&event);
            if (!line || !progress)
                return;
            if (const auto* harness = line->as<agent::ProgressHarness>())
                progress(harness->text);
        };
        // An empty cancel callback counts as never cancelled.
        return council_convene(
            context, request, [&cancelled] { return cancelled && cancelled(); }, sink,
            [&context](const std::string& model, const std::string& prompt, const TaskStopProbe& stop,
                       const TaskRunSink& seat_sink) { return council_member_run(context, model, prompt, stop, seat_sink); });
    }

private:
    std::shared_ptr<TaskToolContext> m_context;
};

} // namespace

std::unique_ptr<CouncilService> task_council_service_new(std::shared_ptr<TaskToolContext> context)
{
    return std::make_unique<TaskCouncilService>(std::move(context));
}

AdvisorStarter advisor_host_starter(std::shared_ptr<AdvisorHost> host)
{
    if (!host)
        return {};
    return [host = std::move(host)](AdvisorStart start) -> std::expected<void, std::string> {
        AdvisorRequest request;
        // Label and question are copied, not moved, because the answer callback below captures
        // them again from the same start; the prompt has no later use and is moved.
        request.target = start.label;
        request.question = start.question;
        request.context = std::move(start.prompt);
        request.taken_off = [advice = start.advice, id = start.request] { return advice_taken_off(advice, id); };
        // The answer, or why there is none, comes back as the request's advisor answer.
        request.answered = [app = std::make_shared<AppEventSender>(std::move(start.app)), label = start.label,
                            question = start.question, id = start.request](Result<std::string> answer) {
            // The event carries the request's own id, model and question, so the receiver can
            // match an answer to its request; on failure the text is the error message.
            AppEventAdvisorAnswer event;
            event.failed = !answer;
            event.text = answer ? std::move(*answer) : answer.error().message();
            event.request.model = label;
            event.request.question = question;
            event.request.request = id;
            (void)app_event_post(*app, std::move(event));
        };
        // A refusal to start goes straight back to the caller as the error, without an event being
        // posted here.
        Result<void> started = host->start_advisor(std::move(request));
        if (!started)
            return std::unexpected(started.error().message());
        return {};
    };
}

std::shared_ptr<SharedCouncil> task_council_shared(std::shared_ptr<TaskToolContext> context)
{
    if (!context)
        return nullptr;
    auto shared = std::make_shared<SharedCouncil>();
    shared->service = task_council_service_new(std::move(context));
    return shared;
}

} // namespace quarnel::session
