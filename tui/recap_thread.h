// tui/recap_thread.h: `/recap` while a turn holds the session worker: the recap runs on a thread
// of its own ("quarnel-recap") over a connection from the run's shared provider registry, and
// reports with one side-job result event. The UI thread starts it; the thread owns copies of
// everything it uses and is never joined.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/planning/recap.h"
#include "agent/session_provider.h"
#include "ai/http/deadline.h"
#include "app/fwd.h"
#include "platform/error.h"
#include "session/app_event_sender.h"
#include "session/run/connect/role_connection.h"

namespace quarnel::tui {

inline constexpr std::string_view RECAP_THREAD_NAME = "quarnel-recap";

// The run set-up's connections by model reference, shared by the UI's background threads and
// used only under its own lock. `closing` is raised when the UI ends, so that a request still in
// flight on a background thread stops instead of holding the process.
struct ProviderRegistry {
    std::mutex lock;
    session::TextConnect connect;
    ai::http::SharedFlag closing = std::make_shared<std::atomic<bool>>(false);
};

// What the recap thread asks, copied out of the `StartRecap` effect: the focus, the UI language's
// name, the UI's picture of the session, the person's requests and the recap's number.
struct RecapAsk {
    std::string focus;
    std::string language = "English";
    std::string context_text;
    std::vector<std::string> requests;
    uint64_t number = 0;
};

// The effect's texts in their order (focus, language, context, then the requests); numbers[0]
// the recap's number. None for any other effect.
std::optional<RecapAsk> recap_ask_of(const app::AppEffect& effect);

// Runs the recap request on the connection for model `model` of account `account`; the recap,
// or the one-line error. Blocks the calling thread (never the UI's).
std::expected<agent::Recap, std::string> recap_request_run(agent::SessionProvider& provider,
                                                           std::string_view model, std::string_view account,
                                                           const RecapAsk& ask, const ai::http::SharedFlag& stop);

// Starts a detached thread with the given name and body; the system's refusal is an error.
// Tests swap it.
using RecapThreadStart = std::function<Result<void>(std::string_view name, std::move_only_function<void()> body)>;

// What the recap thread needs of the UI services: the shared registry (none: the run has none),
// the UI's event sender (none: nothing to report to) and the thread starter.
struct RecapServices {
    std::shared_ptr<ProviderRegistry> providers;
    std::optional<session::AppEventSender> events;
    RecapThreadStart thread_start;
};

// For a `StartRecap` effect while a turn runs, with the session's model and account both known
// and a registry at hand: starts the thread and returns true; the effect is then used up. In
// every other case nothing starts and it returns false, and the session worker takes the recap
// (it is free when no turn runs). A thread the system refuses is not reported otherwise.
bool spawn_recap_thread(const RecapServices& services, const app::AppState& state, const app::AppEffect& effect);

} // namespace quarnel::tui
