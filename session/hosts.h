// session/hosts.h: the hosts through which the terminal UI starts work that outlives a key
// press: memory dream and cleanup passes, and advisor questions. The UI thread calls the hosts;
// passes and questions run on threads of their own.
#pragma once

#include <atomic>
#include <system_error>
#include <utility>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/effort.h"
#include "session/app_event_sender.h"
#include "platform/error.h"

namespace quarnel::session {

// Where a pass reports: the UI's event channel; released by the host when the pass cannot start.
// The base reports nowhere.
struct PassEventSink {
    virtual ~PassEventSink() = default;
    // False when the event went nowhere.
    virtual bool post(AppEvent event);
};
using PassSink = std::unique_ptr<PassEventSink>;

// A started pass thread. The pass keeps a copy of `finished` for as long as it runs, so the
// thread has ended its work once the host holds the only copy; the stop flag is read by the
// pass itself.
struct PassThread {
    std::thread thread;
    std::shared_ptr<void> finished;
    std::shared_ptr<std::atomic<bool>> stop;
};

class BackgroundWorkHost {
public:
    virtual ~BackgroundWorkHost() = default;
    virtual Result<void> start_dream_pass(std::string prompt, std::string journal, PassSink sink) = 0;
    virtual void start_cleanup_pass(PassSink sink) = 0;
    virtual bool stop_dream_pass() = 0;
    virtual Result<void> start_dream_pass_shared(uint8_t option, PassSink sink) = 0;
    virtual Result<void> start_dream_pass_tracked(uint8_t option, PassSink sink) = 0;
    virtual void join_all() = 0;
};

// How the working host starts its passes (the maintenance workers); swappable for tests.
struct PassStarters {
    // Without a thread in the result when no pass had to start.
    std::function<Result<PassThread>(std::string prompt, std::string journal, PassSink sink)> dream;
    std::function<Result<PassThread>(PassSink sink)> cleanup;
    std::function<Result<PassThread>(uint8_t option, PassSink sink)> dream_shared;
    std::function<Result<PassThread>(uint8_t option, PassSink sink)> dream_tracked;
};

// The starters of the maintenance workers.
PassStarters pass_starters_default();

// The working host: one running dream pass at a time (a start while one runs only tells the
// sink, with an empty dream-pass event), further passes kept in a list.
std::unique_ptr<BackgroundWorkHost> background_host_working(PassStarters starters);

// The host of a session that runs no background passes (no subagents, a typed agent, or no
// project memory): every dream start is refused, the cleanup start and stop do nothing.
std::unique_ptr<BackgroundWorkHost> background_host_none();

// One advisor question.
struct AdvisorRequest {
    std::string target; // MODEL, MODEL@ACCOUNT or @ACCOUNT
    std::optional<ai::EffortLevel> effort;
    std::string question;
    std::string context;
    // True once the person took the question off (none: it is never taken off).
    std::function<bool()> taken_off;
    // Called on the advisor's thread with its answer, or why there is none.
    std::function<void(Result<std::string>)> answered;
};

// The run an advisor question becomes.
struct AdvisorRun {
    std::string subagent_type; // "advisor"
    std::string target;
    std::optional<std::string> effort_word;
    std::optional<std::string> text; // the host's text handed to every run
    std::string question;
    std::string context;
    // True once the run should stop: the question was taken off, or the host is closing.
    std::function<bool()> stopped;
};

// A share of the host's count of questions under way, given back when dropped.
class AdvisorTicket {
public:
    explicit AdvisorTicket(std::shared_ptr<std::atomic<uint32_t>> counter) : m_counter(std::move(counter)) {}
    AdvisorTicket(AdvisorTicket&&) = default;
    AdvisorTicket& operator=(AdvisorTicket&&) = default;
    ~AdvisorTicket()
    {
        if (m_counter)
            m_counter->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<uint32_t>> m_counter;
};

// Runs one advisor question on its thread (the subagent runner); swappable for tests.
using AdvisorRunner = std::function<Result<std::string>(const AdvisorRun& run, AdvisorTicket ticket)>;

class AdvisorHost {
public:
    virtual ~AdvisorHost() = default;
    virtual Result<void> start_advisor(AdvisorRequest request) = 0;
    virtual void join_all() = 0;
};

// At most this many advisor questions run at once.
inline constexpr uint32_t ADVISOR_MAX_QUESTIONS = 4;

// The run's advisor record: what the subagent runner needs to start an advisor.
struct AdvisorRecord {
    AdvisorRunner runner;
};

struct TaskToolContext;

// The subagent runner's advisor run: an `advisor` child (the session's own type of that name, else
// the built-in one) on the run's target, reading the run's context on its input.
AdvisorRunner advisor_runner_default(std::shared_ptr<TaskToolContext> context);

// Without a record the do-nothing host; with one the working host with no threads and the text
// (none when empty). Each answer goes to its request's own `answered`.
std::unique_ptr<AdvisorHost> advisor_host_new(std::optional<AdvisorRecord> record, std::string text);

} // namespace quarnel::session
