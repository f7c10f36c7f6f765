// agent/agy/child.h: one running agy child and the four threads that serve it ("agy-cli", its
// supervisor, and "agy-cli-stdout", "agy-cli-stderr", "agy-cli-stdin"). The turn driver meets
// them only through the bounded channels, the stderr status and the stop flag; any thread may
// fire the stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agy/errors.h"

namespace quarnel::agent::agy {

inline constexpr size_t AGY_LINE_CAP = 8388608;
inline constexpr size_t AGY_EVENT_CAPACITY = 4;

// A line of output (without its line feed), or the end with its code.
struct AgyChildEvent {
    std::optional<std::string> line;
    AgyErrorCode ended = AgyErrorCode::SessionEnded;
};

// What the child's threads and the turn driver share.
struct AgyChildShared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<AgyChildEvent> events; // at most AGY_EVENT_CAPACITY
    bool receiver_gone = false;
    std::optional<std::string> input; // the one-slot input channel
    bool sender_gone = false;
    std::atomic<bool> stop{false};
    bool finished = false; // the supervisor has ended
    // The stderr status.
    std::atomic<uint8_t> flags{0};
    std::atomic<uint64_t> reset{0};
    std::atomic<bool> stderr_done{false};
};

// How the child is started.
struct AgyLaunch {
    std::string program;
    std::string working_dir;
    std::vector<std::string> args;
    std::vector<std::string> env; // "NAME=VALUE", exactly the child's
};

// The 38 names copied from the program's environment, in their order.
std::vector<std::string> agy_child_env(const std::function<std::optional<std::string>(std::string_view)>& getenv,
                                       const std::vector<std::pair<std::string, std::optional<std::string>>>& overrides);

// The command line after the program: stream-json both ways, no slash commands, the model, the
// effort and the conversation to resume.
std::vector<std::string> agy_child_args(std::string_view model, const std::optional<std::string>& effort,
                                        const std::optional<std::string>& conversation);

// The shared state of the program's live agy children, each one's stop signal: the in-place
// restart fires them all and waits for each to finish. Dead entries go as new ones are added.
std::vector<std::shared_ptr<AgyChildShared>> cancel_signals_live();
// Asks every thread of the child to end (its whole process tree with it); firing twice is firing
// once.
void cancel_signal_fire(AgyChildShared& signal);
// Waits for the child's supervisor to end, at most `limit`; whether it did.
bool cancel_signal_wait_finished(AgyChildShared& signal, std::chrono::milliseconds limit);

class AgyChild {
public:
    // Starts the supervisor; every later failure arrives as an Ended event.
    static std::unique_ptr<AgyChild> start(AgyLaunch launch);
    ~AgyChild(); // stops the child

    // The next event within `wait`, or none.
    std::optional<AgyChildEvent> receive(std::chrono::milliseconds wait);
    // Puts one input line on the channel; false when the stdin thread has ended.
    bool send(std::string line);
    void stop();
    const std::shared_ptr<AgyChildShared>& shared() const { return m_shared; }

private:
    std::shared_ptr<AgyChildShared> m_shared;
};

} // namespace quarnel::agent::agy
