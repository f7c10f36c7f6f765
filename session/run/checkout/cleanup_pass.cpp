/*
 * Turns the cleanup setting into a number of days and builds a starter that runs the git cleanup
 * on a thread of its own. The starter asks for the days at each call, and with none it returns an
 * empty PassThread, which is a success and not an error. Otherwise the thread takes over the sink
 * and posts the cleanup's lines to it as notices.
 */
#include "session/run/checkout/cleanup_pass.h"

#include "platform/file.h"
#include "platform/thread_name.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "tools/git/cleanup.h"

#include <system_error>
#include <utility>

namespace quarnel::session {

std::optional<uint32_t> cleanup_pass_days(std::optional<uint32_t> setting)
{
    if (!setting)
        return 14;
    if (*setting == 0)
        return std::nullopt;
    return *setting;
}

std::function<Result<PassThread>(PassSink sink)> cleanup_pass_starter(std::filesystem::path working_dir,
                                                                     std::function<std::optional<uint32_t>()> days)
{
    return [dir = std::move(working_dir), days = std::move(days)](PassSink sink) -> Result<PassThread> {
        // An empty `days` function counts as off, since calling it would throw.
        const std::optional<uint32_t> kept = days ? days() : std::nullopt;
        if (!kept)
            return PassThread{};
        const int64_t now_ns = platform::wall_clock_ns();
        // Whole seconds, rounded down: 1,999,999,999 ns gives 1. A negative clock gives 0, as the
        // cast would wrap it to a huge value.
        const uint64_t now = now_ns < 0 ? 0 : uint64_t(now_ns / 1'000'000'000);
        PassThread pass;
        pass.finished = std::make_shared<int>(0);
        try {
            pass.thread = std::thread([sink = std::move(sink), dir, now, days = *kept, finished = pass.finished]() mutable {
                platform::set_current_thread_name("quarnel-cleanup");
                tools::git::cleanup_background_pass(dir, now, days, state::lang_translates_now(), [&](std::string line) {
                    if (sink)
                        (void)sink->post(AppEventNotice{std::move(line)});
                });
                // The sender goes with the pass.
                sink.reset();
            });
        } catch (const std::system_error& error) {
            return std::unexpected(Error::invalid(error.what()));
        }
        return pass;
    };
}

} // namespace quarnel::session
