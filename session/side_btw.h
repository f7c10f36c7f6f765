// session/side_btw.h: the side-question (/btw) worker of the terminal UI: the session's
// connection as a side question uses it, and the thread "quarnel-btw" that answers the questions.
// Started from the UI thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ai/side/side_question.h"
#include "agent/session_provider.h"
#include "platform/error.h"
#include "session/worker/side_question_thread.h"

namespace quarnel::session {

// The session's connection as the side question uses it; the provider must outlive the adapter.
class SessionSideConnection final : public ai::SideConnection {
public:
    explicit SessionSideConnection(agent::SessionProvider& provider) : m_provider(provider) {}

    std::optional<std::string> preflight() override;
    std::optional<ai::WireDialect> wire_dialect() override;
    void apply_request_options(const ai::RequestControls& controls) override;
    void set_cancel_flag(const ai::http::SharedFlag& flag) override;
    std::optional<std::string> send_request(std::string_view body, std::chrono::nanoseconds time_limit,
                                            const ai::SideChunkSink& sink) override;

private:
    agent::SessionProvider& m_provider;
};

inline constexpr std::string_view BTW_THREAD_NAME = "quarnel-btw";
inline constexpr size_t BTW_THREAD_STACK = 2 * 1024 * 1024;

// Starts "quarnel-btw" (a 2 MiB stack), the thread that answers the session's side questions in
// the order they are asked until the UI closes their queue; each step of an answer reaches the
// UI as a side-answer event.
Result<void> btw_thread_start(SideThreadState state);

} // namespace quarnel::session
