// session/side_btw.h: the side-question (/btw) worker of the terminal UI: the thread
// "quarnel-btw" that runs one side question over the session's connection and leaves its result
// in a shared cell. Started from the UI thread; the cell and the listener are reached from the
// side-question thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ai/side/side_question.h"
#include "agent/session_provider.h"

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

// Where the finished side question lands; empty until the thread ends, and for good when the
// thread could not be started.
struct BtwResultCell {
    std::mutex mutex;
    std::optional<ai::SideQuestionResult> result;
};

// Takes the result once it is there.
std::optional<ai::SideQuestionResult> btw_result_take(BtwResultCell& cell);

// What the UI captured for one side question.
struct BtwJob {
    ai::SideQuestion question;
    std::shared_ptr<agent::SessionProvider> provider;
    // Present when the session lets side questions use tools: the working directory, and the
    // runner of the read-only tools (absent: they answer that they are not available yet).
    std::optional<std::filesystem::path> tools_dir;
    std::shared_ptr<ai::SideToolRunner> tool_runner;
    ai::http::SharedFlag cancel; // shared with the UI; set to stop the question
    // Called on the side-question thread with each record of the answer as it streams.
    std::function<void(ai::SideOutputKind kind, std::string_view text)> listener;
};

// The thread's body: runs the side question and fills the cell; an error is given in the
// person's language.
void btw_job_run(BtwJob job, BtwResultCell& cell);

inline constexpr std::string_view BTW_THREAD_NAME = "quarnel-btw";
inline constexpr size_t BTW_THREAD_STACK = 2 * 1024 * 1024;

// Starts "quarnel-btw" (a 2 MiB stack) for the job and returns its result cell at once; when the thread cannot
// be created the cell is returned all the same and stays empty.
std::shared_ptr<BtwResultCell> btw_thread_start(BtwJob job);

} // namespace quarnel::session
