#include "session/task/council_service.h"

#include "platform/thread_start.h"
#include "session/app_event.h"
#include "session/task/builtin_types.h"
#include "session/task/council.h"
#include "session/task/task_command.h"
#include "session/task/task_plan.h"
#include "session/task/task_run.h"
#include "state/lang/lang.h"

#include <algorithm>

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
        request.session_model = args.model.empty() ? task_session_now(context).model : args.model;
        if (context.crew) {
            request.lanes = context.crew->lanes.load();
            request.time_limit = [crew = context.crew] { return crew->time_limit_secs.load(); };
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

AppEventAdvisorAnswer advisor_answer_of(const AdvisorStart& start, bool failed, std::string text)
{
    AppEventAdvisorAnswer answer;
    answer.failed = failed;
    answer.text = std::move(text);
    answer.request.model = start.label;
    answer.request.question = start.question;
    answer.request.request = start.request;
    return answer;
}

// One advisor request to its end: the child reads the prompt (the conversation and the question)
// on stdin; a request the session took off stops it.
void advisor_request_run(TaskToolContext& context, const AdvisorStart& start)
{
    // The session's own `advisor` type when it has one, else the built-in one.
    std::vector<AgentType> types = context.agents;
    const std::vector<AgentType> builtin = builtin_agent_types();
    types.insert(types.end(), builtin.begin(), builtin.end());
    const auto found = std::find_if(types.begin(), types.end(), [](const AgentType& t) { return t.name == "advisor"; });
    if (found == types.end()) {
        (void)app_event_post(start.app, advisor_answer_of(start, true, Error::not_available("the advisor").message()));
        return;
    }
    AgentType type = *found;
    type.model = start.label;
    // An advisor named without an account sits on the session's account as it stands now.
    ChildModelChoice choice;
    choice.current_account = task_session_now(context).account;
    choice.effort = task_effort_choice(type.effort, std::nullopt);
    TaskCommand command = task_child_command(context.launch, type, choice, PromptDelivery{}, std::nullopt);
    const std::shared_ptr<AdviceState> advice = start.advice;
    const agent::TaskOutcome outcome = task_run_to_end(
        std::move(command), start.prompt, [advice] { return advice && advice->taken_off.load(); }, {});
    const bool failed = outcome.kind == agent::TaskOutcome::Kind::Error;
    (void)app_event_post(start.app, advisor_answer_of(start, failed, outcome.text));
}

} // namespace

std::unique_ptr<CouncilService> task_council_service_new(std::shared_ptr<TaskToolContext> context)
{
    return std::make_unique<TaskCouncilService>(std::move(context));
}

AdvisorStarter task_advisor_starter(std::shared_ptr<TaskToolContext> context)
{
    if (!context)
        return {};
    return [context](AdvisorStart start) -> std::expected<void, std::string> {
        Result<void> started = platform::thread_start_detached(
            "advisor", platform::BACKGROUND_THREAD_STACK, [context, start = std::move(start)] {
                // What the advisor reads is for a model: English, whatever the person's language.
                const state::LangEnglishOnlyScope english;
                advisor_request_run(*context, start);
            });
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
