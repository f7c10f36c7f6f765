#include "session/task/council_service.h"

#include "session/task/council.h"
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
        request.session_model = args.model.empty() ? context.session_model : args.model;
        if (context.crew) {
            request.lanes = context.crew->lanes.load();
            request.time_limit = std::chrono::seconds(context.crew->time_limit_secs.load());
        }
        const TaskRunSink sink = [&progress](const agent::TaskEvent& event) {
            const auto* line = std::get_if<agent::ProgressEvent>(&event);
            if (!line || !progress)
                return;
            if (const auto* harness = line->as<agent::ProgressHarness>())
                progress(harness->text);
        };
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

std::shared_ptr<SharedCouncil> task_council_shared(std::shared_ptr<TaskToolContext> context)
{
    if (!context)
        return nullptr;
    auto shared = std::make_shared<SharedCouncil>();
    shared->service = task_council_service_new(std::move(context));
    return shared;
}

} // namespace quarnel::session
