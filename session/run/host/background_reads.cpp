// session/run/host/background_reads.cpp: the Claude model reads and the Codex home watch.
#include "session/run/host/background_reads.h"

#include "platform/thread_start.h"

namespace quarnel::session {

Result<void> host_thread_start_standard(std::string_view name, std::move_only_function<void()> body) {
    return platform::thread_start_detached(name, platform::THREAD_STACK_USUAL, std::move(body));
}

void claude_models_read_start(const std::optional<AppEventSender>&, const state::EnvSource&, std::string_view,
                              const ClaudeModelsReadHooks&) {}

accounts::ClaudeModelsLookup claude_models_lookup(const std::filesystem::path&, std::string_view) { return {}; }

size_t claude_models_reads_running(const std::filesystem::path&, std::string_view) { return 0; }

void codex_watch_ensure(const std::optional<AppEventSender>&, const std::optional<state::AccountAddress>&,
                        const state::EnvSource&, std::vector<std::string>&, const CodexWatcherStart&) {}

} // namespace quarnel::session
