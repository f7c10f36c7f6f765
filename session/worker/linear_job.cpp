// session/worker/linear_job.cpp: the session's `/linear` request: its client, refusals and reply.
#include "session/worker/linear_job.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "tools/linear/auto_worker.h"
#include "tools/dispatch/tool_context.h"
#include "tools/linear/request.h"
#include "tools/linear/tool_service.h"
#include "turn/tool_batch.h"

namespace quarnel::session {

bool linear_request_job(agent::AgentState& agent, const AppEventSender& app, std::string_view words,
                        std::optional<std::string> attached)
{
    const std::shared_ptr<tools::ToolContext> context = turn::agent_tool_context(agent);
    // A missing context and a service of another type both end as a null pointer here, so one
    // check covers the two cases and `context` can be dereferenced after it.
    const auto service =
        context ? std::dynamic_pointer_cast<tools::linear::LinearToolService>(context->linear) : nullptr;
    if (!service)
        return app_event_post(app, AppEventNotice{state::translate_filled(
                                       "Linear is not wired in this build; the key is LINEAR_API_KEY or `quarnel login linear`", {})});
    const tools::linear::LinearRequestHook hook{context->working_dir.string(), false, service->client()};
    // The callback holds its own copy of `app` because the reply can arrive after this function
    // has returned. A reply that is not for the autopilot and has no text posts nothing.
    auto started = tools::linear::linear_request_start(
        hook, words, std::move(attached), [app](tools::linear::LinearReply reply) {
            // The autopilot's answers and failures go to its queue in the UI, the other answers
            // (lists, sheets, one line) to the board and the notices.
            if (reply.autopilot_request)
                app_event_post(app, AppEventLinearAutopilot{0, std::move(reply.text), std::move(reply.autopilot)});
            else if (!reply.text.empty())
                app_event_post(app, AppEventLinearAutopilot{
                                        0, {}, std::make_shared<const tools::linear::AutopilotAnswer>(
                                                   tools::linear::AutopilotAnswer{tools::linear::LinearMessage{std::move(reply.text)}})});
        });
    // A request that could not start never reaches the callback, so its error is posted from here
    // and the result is that of the post.
    if (!started)
        return app_event_post(app, AppEventNotice{started.error().message()});
    // The request is under way, and its outcome is posted by the callback alone.
    return false;
}

bool linear_auto_job(agent::AgentState& agent, const AppEventSender& app, uint64_t serial, std::string_view text)
{
    const std::shared_ptr<tools::ToolContext> context = turn::agent_tool_context(agent);
    const auto service =
        context ? std::dynamic_pointer_cast<tools::linear::LinearToolService>(context->linear) : nullptr;
    // The intent is read before the service is checked so that an unreadable text and a missing
    // service share one answer below.
    std::optional<tools::linear::LinearAutoIntent> intent = tools::linear::linear_auto_intent_read(text, serial);
    // A failed queueing releases the consent it was sent under (the UI compares the generation).
    const auto not_queued = [&app, serial](std::string_view why) {
        // The reason is put inside the general line: a missing service reads "Linear auto could
        // not queue the update: Linear auto worker is unavailable." The serial goes with it so the
        // UI can match the failure to its consent.
        return app_event_post(app, AppEventLinearAutoUpdate{
                                       0, state::translate_filled("Linear auto could not queue the update: {}", {why}),
                                       serial, {}});
    };
    if (!service || !intent)
        return not_queued(state::translate_filled("Linear auto worker is unavailable.", {}));
    // One sink for the session's life: its worker starts with the first update.
    static std::mutex lock;
    // The call that creates the sink fixes its data directory, client and event sender; later
    // calls reuse it and only add their intents.
    static std::shared_ptr<tools::linear::LinearAutoSink> sink;
    std::shared_ptr<tools::linear::LinearAutoSink> held;
    {
        // The lock covers creating the sink and copying the pointer, so two first calls cannot
        // create two. The submit happens after it is released, on the copy in `held`.
        std::lock_guard guard(lock);
        if (!sink) {
            const std::optional<std::filesystem::path> data = state::data_dir_from_env(state::ProcessEnv{});
            sink = tools::linear::linear_auto_sink_new(
                data ? std::optional<std::string>(data->string()) : std::nullopt, service->client(),
                [app](tools::linear::LinearAutoReport report) {
                    // Unknown is not counted as a failure: it sets its own flag further down and
                    // leaves the failed generation empty, so the UI can tell an unsettled result
                    // from a refused one.
                    const bool failed = report.result == tools::linear::LinearAutoResult::Refused
                        || report.result == tools::linear::LinearAutoResult::Failed;
                    AppEventLinearAutoUpdate update{0, tools::linear::linear_auto_report_text(report), std::nullopt, {}};
                    // The generation comes from the report, not from the call that created the
                    // sink, because this one callback serves the updates of later calls too.
                    update.generation = report.serial;
                    update.issue = report.consented_issue;
                    update.unknown = report.result == tools::linear::LinearAutoResult::Unknown;
                    if (failed) {
                        update.failed_generation = report.serial;
                        // A failure without a message of its own takes the report's full text as
                        // its reason. This has to be read before the update is moved into the
                        // post.
                        update.reason = report.message.empty() ? update.text : report.message;
                    }
                    app_event_post(app, std::move(update));
                });
        }
        held = sink;
    }
    // The check above guarantees that the intent holds a value. An error here means that the
    // update was not queued; what Linear made of a queued one comes through the sink's callback.
    if (auto queued = tools::linear::linear_auto_submit(*held, std::move(*intent)); !queued)
        return not_queued(queued.error().message());
    // False says only that the update was queued and nothing was posted yet.
    return false;
}

} // namespace quarnel::session
