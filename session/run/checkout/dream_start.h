// session/run/checkout/dream_start.h: the start of the memory dream pass for the terminal UI's
// background host: the project's dream folder, the "quarnel-dream" thread, and the dream-pass
// event when no pass starts. The host calls the starter from the UI thread; the pass runs on its
// own thread and reports through the UI's event channel.
#pragma once

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/hosts.h"
#include "session/run/setup/agent_types.h"
#include "session/run/setup/session_services.h"
#include "platform/error.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::session {

inline constexpr const char* DREAM_THREAD_NAME = "quarnel-dream";

// Everything one dream pass is handed.
struct DreamPassInput {
    std::string prompt;  // the UI's two texts, carried for the pass
    std::string journal;
    std::shared_ptr<MemoryState> memory;
    std::chrono::system_clock::time_point dated; // the host's clock when the pass starts
    std::optional<TaskRunnerConfig> runner;      // a copy of the session's task-runner configuration
    std::filesystem::path dream_dir;
    std::shared_ptr<std::atomic<bool>> stop;     // raised when the UI asks the pass to stop
    PassSink sink;                               // the UI's event channel
    // Set by the pass: its counts go with its result; a pass that was not due posts nothing.
    std::optional<DreamCounts> counts;
    bool not_run = false;
};

// The memory subsystem's side of the pass: the project's dream folder (none when the project
// keeps none) and the pass itself, whose result the dream-pass event carries. Until installed
// both answer "the memory dream pass: not available yet".
struct DreamPassBody {
    std::function<Result<std::optional<std::filesystem::path>>(const MemoryState& memory)> dream_dir;
    std::function<Result<std::string>(DreamPassInput& input)> run;
};
void dream_pass_body_install(DreamPassBody body);

// The sink of a dream pass: posts to the UI's event channel.
PassSink dream_pass_sink(AppEventSender sender);

// What the working host keeps for its dream passes.
struct DreamStarterContext {
    std::shared_ptr<MemoryState> memory;
    std::optional<TaskRunnerConfig> runner;
    std::function<std::chrono::system_clock::time_point()> clock; // dates each new pass
    // The model each new pass runs on, asked when it starts; none or empty: the runner's own.
    std::function<std::string()> model;
    DreamPassBody body; // empty members: the installed body
};

// The dream starter of the working host (PassStarters::dream). Without a dream folder it posts
// the empty dream-pass event and starts nothing; otherwise the pass runs on the thread
// "quarnel-dream", which holds the result packet until the pass has posted its result. A thread
// that cannot be created gives "auto-dream did not start: {}".
std::function<Result<PassThread>(std::string prompt, std::string journal, PassSink sink)>
dream_pass_starter(DreamStarterContext context);

} // namespace quarnel::session
