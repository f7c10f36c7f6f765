// session/run/checkout/dream_start.cpp: the dream folder look-up and the dream pass thread.
#include "session/run/checkout/dream_start.h"

#include "session/app_event.h"
#include "agent/memory/dream_notices.h"
#include "state/lang/lang.h"
#include "platform/thread_name.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// Guards body_slot(). A function-local static is built on first use, so an install during static
// initialization finds it ready.
std::mutex& body_lock()
{
    static std::mutex lock;
    return lock;
}

DreamPassBody& body_slot()
{
    static DreamPassBody body;
    return body;
}

Error body_unavailable() { return Error::not_available("the memory dream pass"); }

// The context's own members first, then the installed ones.
DreamPassBody body_of(const DreamPassBody& own)
{
    // Each member falls back on its own: a context that sets only `run` still gets the installed
    // `dream_dir`. Working on a copy lets the pass run after the lock is released, and a later
    // install does not change a pass already started.
    DreamPassBody body = own;
    const std::lock_guard guard(body_lock());
    if (!body.dream_dir)
        body.dream_dir = body_slot().dream_dir;
    if (!body.run)
        body.run = body_slot().run;
    return body;
}

class AppEventPassSink final : public PassEventSink {
public:
    explicit AppEventPassSink(AppEventSender sender) : m_sender(std::move(sender)) {}
    bool post(AppEvent event) override { return m_sender.post(std::move(event)); }

private:
    AppEventSender m_sender;
};

bool post_to(const PassSink& sink, AppEvent event) { return sink && sink->post(std::move(event)); }

// The session's runner, on the model the pass is to run on now.
std::optional<TaskRunnerConfig> runner_of(const DreamStarterContext& context)
{
    std::optional<TaskRunnerConfig> runner = context.runner;
    // Without a runner the model is not asked for, and an empty answer keeps the runner's own.
    // Only the copy changes, so the next pass starts from the context's runner again.
    if (runner && context.model)
        if (std::string model = context.model(); !model.empty())
            runner->model = std::move(model);
    return runner;
}

} // namespace

void dream_pass_body_install(DreamPassBody body)
{
    const std::lock_guard guard(body_lock());
    body_slot() = std::move(body);
}

PassSink dream_pass_sink(AppEventSender sender) { return std::make_unique<AppEventPassSink>(std::move(sender)); }

std::function<Result<PassThread>(std::string prompt, std::string journal, PassSink sink)>
dream_pass_starter(DreamStarterContext context)
{
    return [context = std::move(context)](std::string prompt, std::string journal, PassSink sink) -> Result<PassThread> {
        const DreamPassBody body = body_of(context.body);
        // Both members are needed before anything starts; here the caller gets only the error, and
        // the sink is dropped without an event.
        if (!body.dream_dir || !body.run)
            return std::unexpected(body_unavailable());
        // A session without memory keeps no dream folder either.
        std::optional<fs::path> dir;
        if (context.memory)
            dir = QUARNEL_TRY(body.dream_dir(*context.memory));
        if (!dir) {
            post_to(sink, AppEventDreamPass{});
            return PassThread{};
        }

        PassThread pass;
        pass.finished = std::make_shared<int>(0);
        // The input shares this flag, so a stop raised through the returned PassThread reaches the
        // one the body is handed.
        pass.stop = std::make_shared<std::atomic<bool>>(false);
        // The values are positional and must follow the member order of DreamPassInput; `counts`
        // and `not_run` keep their defaults for the body to set.
        DreamPassInput input{std::move(prompt),
                             std::move(journal),
                             context.memory,
                             context.clock ? context.clock() : std::chrono::system_clock::now(),
                             runner_of(context),
                             *dir,
                             pass.stop,
                             std::move(sink)};
        try {
            pass.thread = std::thread([run = body.run, input = std::move(input), finished = pass.finished]() mutable {
                platform::set_current_thread_name(DREAM_THREAD_NAME);
                // The body takes `input` by reference, which needs the mutable lambda: it leaves
                // `not_run` and `counts` there for the lines below.
                Result<std::string> result = run(input);
                if (input.not_run)
                    post_to(input.sink, AppEventDreamPass{});
                else
                    post_to(input.sink, AppEventDreamPass{std::move(result), std::move(input.counts), std::nullopt});
                // The packet goes last: the host sees the pass finished only once it has reported.
                finished.reset();
            });
        } catch (const std::system_error& error) {
            // The sink went into the thread's closure and is gone by now, so the returned error is
            // the only report.
            return std::unexpected(Error::invalid(agent::auto_dream_failed_notice(error.what())));
        }
        return pass;
    };
}

} // namespace quarnel::session
