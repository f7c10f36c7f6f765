// session/run/checkout/cleanup_pass.h: the terminal UI's unattended repository cleanup, at most
// once a day per repository (the stamp under the git common directory decides), on its own
// thread "quarnel-cleanup"; its only word back is one notice of what went.
#pragma once

#include "platform/error.h"
#include "session/hosts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace quarnel::session {

// The days of `memory_dream_cleanup`: none when the setting is off (0), 14 when unset.
std::optional<uint32_t> cleanup_pass_days(std::optional<uint32_t> setting);

// The background host's cleanup starter: the pass on the working directory, with the days asked
// when it starts (none: the setting is off, and nothing starts); its notice goes to the sink.
// The host joins the thread when the UI ends.
std::function<Result<PassThread>(PassSink sink)> cleanup_pass_starter(std::filesystem::path working_dir,
                                                                     std::function<std::optional<uint32_t>()> days);

} // namespace quarnel::session
