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

std::thread cleanup_pass_start(AppEventSender sender, std::filesystem::path working_dir, uint32_t days)
{
    const int64_t now_ns = platform::wall_clock_ns();
    const uint64_t now = now_ns < 0 ? 0 : uint64_t(now_ns / 1'000'000'000);
    try {
        return std::thread([sender = std::move(sender), dir = std::move(working_dir), now, days]() mutable {
            platform::set_current_thread_name("quarnel-cleanup");
            tools::git::cleanup_background_pass(dir, now, days, state::lang_translates_now(),
                                                [&](std::string line) {
                                                    (void)sender.post(AppEventNotice{std::move(line)});
                                                });
        });
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace quarnel::session
