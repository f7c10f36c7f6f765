// session/hosts.cpp: the background-work and advisor hosts of the terminal UI.
#include "session/hosts.h"

#include "session/app_event.h"
#include "session/task/builtin_types.h"
#include "session/task/task_command.h"
#include "session/task/task_context.h"
#include "session/task/task_plan.h"
#include "session/task/task_run.h"
#include "state/models/model_ref.h"
#include "state/lang/lang.h"
#include "platform/thread_name.h"

#include <algorithm>

namespace quarnel::session {

bool PassEventSink::post(AppEvent) { return false; }

namespace {

// The worker and its host each hold a reference to the same marker, so a count of 2 means the work
// goes on and 1 means that only the host's copy is left. A null marker counts as finished. Extra
// copies kept elsewhere would make a finished thread look busy.
bool still_running(const std::shared_ptr<void>& finished) { return finished && finished.use_count() > 1; }

void join_pass(PassThread& pass)
{
    if (pass.thread.joinable())
        pass.thread.join();
}

// Keeps at most one dream pass in `m_dream`, the one `stop_dream_pass` can reach, and collects the
// cleanup, shared and tracked passes in `m_further`, where they stay until `join_all`. The members
// have no lock, so calls must not overlap. Destruction blocks until the kept threads have ended.
class WorkingBackgroundHost final : public BackgroundWorkHost {
public:
    explicit WorkingBackgroundHost(PassStarters starters) : m_starters(std::move(starters)) {}
    ~WorkingBackgroundHost() override { join_all(); }

    Result<void> start_dream_pass(std::string prompt, std::string journal, PassSink sink) override
    {
        if (m_dream && still_running(m_dream->finished)) {
            // One dream pass at a time: the running one goes on, and the UI hears that none started.
            if (sink)
                sink->post(AppEventDreamPass{});
            return {};
        }
        // The earlier pass has finished, but its thread may still be joinable and has to be joined
        // before the handle is replaced. The reset comes before the starter runs, so a starter
        // that fails leaves no pass recorded and its error goes to the caller.
        if (m_dream) {
            join_pass(*m_dream);
            m_dream.reset();
        }
        m_dream = QUARNEL_TRY(m_starters.dream(std::move(prompt), std::move(journal), std::move(sink)));
        return {};
    }

    void start_cleanup_pass(PassSink sink) override
    {
        // A failed start adds nothing to the list, and its error ends here because the method
        // returns no result.
        if (Result<PassThread> pass = m_starters.cleanup(std::move(sink)))
            m_further.push_back(std::move(*pass));
    }

    // True means only that the stop flag was set on a pass that still ran; the pass may take a
    // while to notice it, and until it ends `start_dream_pass` starts no second one. Nothing is
    // joined here. False covers no pass, a finished one, and one without a stop flag.
    bool stop_dream_pass() override
    {
        if (!m_dream || !still_running(m_dream->finished) || !m_dream->stop)
            return false;
        m_dream->stop->store(true);
        return true;
    }

    Result<void> start_dream_pass_shared(uint8_t option, PassSink sink) override
    {
        m_further.push_back(QUARNEL_TRY(m_starters.dream_shared(option, std::move(sink))));
        return {};
    }

    Result<void> start_dream_pass_tracked(uint8_t option, PassSink sink) override
    {
        m_further.push_back(QUARNEL_TRY(m_starters.dream_tracked(option, std::move(sink))));
        return {};
    }

    // Waits for the passes without asking them to stop; a caller that wants the dream pass to end
    // early calls `stop_dream_pass` first. The members are emptied before the joins, so a second
    // call, such as the destructor's after an explicit one, finds nothing to do.
    void join_all() override
    {
        if (std::optional<PassThread> dream = std::exchange(m_dream, std::nullopt)) {
            join_pass(*dream);
            dream->stop.reset();
        }
        std::vector<PassThread> further = std::exchange(m_further, {});
        for (PassThread& pass : further)
            join_pass(pass);
    }

private:
    PassStarters m_starters;
    std::optional<PassThread> m_dream;
    std::vector<PassThread> m_further;
};

// Stands in where background work is not offered: the dream starts return an error and never touch
// the sink, while a cleanup request is dropped silently.
class NoBackgroundWork final : public BackgroundWorkHost {
public:
    Result<void> start_dream_pass(std::string, std::string, PassSink) override { return refused(); }
    void start_cleanup_pass(PassSink) override {}
    bool stop_dream_pass() override { return false; }
    Result<void> start_dream_pass_shared(uint8_t, PassSink) override { return refused(); }
    Result<void> start_dream_pass_tracked(uint8_t, PassSink) override { return refused(); }
    void join_all() override {}

private:
    static Result<void> refused()
    {
        return std::unexpected(
            Error(ErrorKind::NotAvailable, std::string(state::translate_ui_text("auto-dream is unavailable in this mode"))));
    }
};

class NoAdvisor final : public AdvisorHost {
public:
    Result<void> start_advisor(AdvisorRequest) override
    {
        return std::unexpected(
            Error::invalid(std::string(state::translate_ui_text("the advisor is unavailable in this mode"))));
    }
    void join_all() override {}
};

// True for empty text as well. Only the six ASCII whitespace characters count, so a non-breaking
// space makes the text non-blank.
bool blank(std::string_view text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    return true;
}

// One advisor's thread with the marker that `still_running` checks.
struct AdvisorThread {
    std::thread thread;
    std::shared_ptr<void> finished;
};

// Runs each question on its own thread. `m_counter` limits how many are under way, and `m_closing`
// tells the runs that the host is going away. `m_threads` has no lock, so `start_advisor` and
// `join_all` must not overlap; the two atomics are what the advisor threads share.
class WorkingAdvisorHost final : public AdvisorHost {
public:
    WorkingAdvisorHost(AdvisorRecord record, std::optional<std::string> text)
        : m_record(std::move(record)), m_text(std::move(text)), m_counter(std::make_shared<std::atomic<uint32_t>>(0)),
          m_closing(std::make_shared<std::atomic<bool>>(false))
    {
    }
    ~WorkingAdvisorHost() override
    {
        // A session that ends does not wait for its advisors' answers: their runs are stopped.
        m_closing->store(true);
        // The flag has to be set before this join, or the join would wait for complete answers.
        // `join_all` called on its own leaves the flag alone and does wait for them.
        join_all();
    }

    Result<void> start_advisor(AdvisorRequest request) override
    {
        // Finished threads are joined and erased at each new question, so the list does not grow
        // with the session. Their markers are already released, so these joins are short. `erase`
        // returns the next entry, which is why only the running branch advances the iterator.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (still_running(it->finished)) {
                ++it;
                continue;
            }
            if (it->thread.joinable())
                it->thread.join();
            it = m_threads.erase(it);
        }
        if (blank(request.target))
            return std::unexpected(
                Error::invalid(std::string(state::translate_ui_text("no advisor appointed: `/model`, Ctrl+H on a line"))));
        // The parse is only a check: its result is discarded and the run gets the target text as
        // it was given. Both target checks come before a place is counted, so a refusal here
        // leaves the counter untouched.
        if (Result<state::ModelRef> parsed = state::model_ref_parse(request.target); !parsed)
            return std::unexpected(
                Error::invalid(state::translate_filled("the advisor's target: {}", {parsed.error().message()})));
        // Checking the limit and taking a place must be one atomic step, since the counter is
        // shared with tickets on other threads. If the count drops from 2 to 1 after the load, the
        // exchange fails, `under_way` becomes 1, and the limit is tested again before 2 is
        // written.
        uint32_t under_way = m_counter->load();
        do {
            if (under_way >= ADVISOR_MAX_QUESTIONS)
                return std::unexpected(Error::invalid(state::translate_filled(
                    "the advisor is busy: {} questions are under way", {std::to_string(ADVISOR_MAX_QUESTIONS)})));
        } while (!m_counter->compare_exchange_weak(under_way, under_way + 1));
        // The ticket is made right after the count was raised and travels with the run; the host
        // itself never lowers the counter.
        AdvisorTicket ticket(m_counter);

        AdvisorRun run{"advisor", request.target, std::nullopt, m_text, std::move(request.question),
                       std::move(request.context), {}};
        // The closure holds its own reference to the closing flag rather than the host, and stops
        // the run when either the host closes or the request is taken off. `taken_off` may be
        // empty.
        run.stopped = [closing = m_closing, taken_off = std::move(request.taken_off)] {
            return closing->load() || (taken_off && taken_off());
        };
        if (request.effort)
            run.effort_word = std::string(ai::effort_word(*request.effort));

        // The number is never read; only the reference count matters. After this function returns,
        // the thread's closure and the list entry hold one reference each, 2 in all, and the count
        // falls to 1 when the closure is destroyed.
        auto finished = std::make_shared<int>(0);
        try {
            std::thread thread([runner = m_record.runner, run = std::move(run), ticket = std::move(ticket),
                                answered = std::move(request.answered), finished]() mutable {
                platform::set_current_thread_name("quarnel-advisor");
                // The ticket moves into the runner, so with `advisor_runner_default` it is gone
                // before `answered` is called. `answered` runs on this advisor thread, not on the
                // one that asked.
                Result<std::string> answer = runner(run, std::move(ticket));
                if (answered)
                    answered(std::move(answer));
            });
            m_threads.push_back({std::move(thread), finished});
        } catch (const std::system_error& error) {
            // When no thread could be created, the caller learns it from this result alone:
            // `answered` was moved into the closure and is never called.
            return std::unexpected(Error::invalid(state::translate_filled("the advisor did not start: {}", {error.what()})));
        }
        return {};
    }

    void join_all() override
    {
        std::vector<AdvisorThread> threads = std::exchange(m_threads, {});
        for (AdvisorThread& entry : threads)
            if (entry.thread.joinable())
                entry.thread.join();
    }

private:
    AdvisorRecord m_record;
    std::optional<std::string> m_text;
    std::shared_ptr<std::atomic<uint32_t>> m_counter;
    std::shared_ptr<std::atomic<bool>> m_closing;
    std::vector<AdvisorThread> m_threads;
};

} // namespace

// With these defaults a dream start returns the error, while a cleanup start ends quietly because
// `start_cleanup_pass` drops it.
PassStarters pass_starters_default()
{
    // The UI installs the dream and cleanup starters (its own memory, task runner and working
    // directory); the further dream passes have no caller in the UI and stay unavailable.
    auto unavailable = [] { return Error::not_available("memory dream and cleanup passes"); };
    return {
        [unavailable](std::string, std::string, PassSink) -> Result<PassThread> { return std::unexpected(unavailable()); },
        [unavailable](PassSink) -> Result<PassThread> { return std::unexpected(unavailable()); },
        [unavailable](uint8_t, PassSink) -> Result<PassThread> { return std::unexpected(unavailable()); },
        [unavailable](uint8_t, PassSink) -> Result<PassThread> { return std::unexpected(unavailable()); },
    };
}

std::unique_ptr<BackgroundWorkHost> background_host_working(PassStarters starters)
{
    return std::make_unique<WorkingBackgroundHost>(std::move(starters));
}

std::unique_ptr<BackgroundWorkHost> background_host_none()
{
    return std::make_unique<NoBackgroundWork>();
}

// The returned runner shares ownership of the context, so copies on advisor threads keep it alive.
// It blocks its thread until the task ends. The ticket parameter is unnamed because only its
// lifetime matters here.
AdvisorRunner advisor_runner_default(std::shared_ptr<TaskToolContext> context)
{
    return [context = std::move(context)](const AdvisorRun& run, AdvisorTicket) -> Result<std::string> {
        if (!context)
            return std::unexpected(Error::not_available("the advisor"));
        // What the advisor reads is for a model: English, whatever the person's language.
        const state::LangEnglishOnlyScope english;
        // The context's own agents come first and the search takes the first match, so one of them
        // named like a built-in type replaces it.
        std::vector<AgentType> types = context->agents;
        const std::vector<AgentType> builtin = builtin_agent_types();
        types.insert(types.end(), builtin.begin(), builtin.end());
        const auto found = std::find_if(types.begin(), types.end(),
                                        [&run](const AgentType& type) { return type.name == run.subagent_type; });
        if (found == types.end())
            return std::unexpected(Error::not_available("the advisor"));
        // The changes go to a copy. The target always replaces the type's model, but its effort
        // stays unless the run carries an effort word.
        AgentType type = *found;
        type.model = run.target;
        if (run.effort_word)
            type.effort = *run.effort_word;
        // An advisor named without an account sits on the session's account as it stands now.
        ChildModelChoice choice;
        choice.current_account = task_session_now(*context).account;
        choice.effort = task_effort_choice(type.effort, std::nullopt);
        TaskCommand command = task_child_command(context->launch, type, choice, PromptDelivery{}, std::nullopt);
        // With text "A" and context "B" the prompt is "A", an empty line, then "B"; without text
        // it is the context alone.
        std::string prompt = run.text ? *run.text + "\n\n" + run.context : run.context;
        const agent::TaskOutcome outcome = task_run_to_end(std::move(command), std::move(prompt), run.stopped, {});
        // Only the error kind becomes a failure; the text of any other outcome is returned as the
        // answer.
        if (outcome.kind == agent::TaskOutcome::Kind::Error)
            return std::unexpected(Error::invalid(outcome.text));
        return outcome.text;
    };
}

std::unique_ptr<AdvisorHost> advisor_host_new(std::optional<AdvisorRecord> record, std::string text)
{
    if (!record)
        return std::make_unique<NoAdvisor>();
    // Empty text is kept as no text at all, so that the prompt does not begin with an empty line.
    std::optional<std::string> kept;
    if (!text.empty())
        kept = std::move(text);
    return std::make_unique<WorkingAdvisorHost>(std::move(*record), std::move(kept));
}

} // namespace quarnel::session
