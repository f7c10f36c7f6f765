// session/run/checkout/cleanup_pass.h: the terminal UI's unattended repository cleanup, at most
// once a day per repository (the stamp under the git common directory decides), on its own
// thread "quarnel-cleanup"; its only word back is one notice of what went.
#pragma once

#include "session/app_event_sender.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

namespace quarnel::session {

// The days of `memory_dream_cleanup`: none when the setting is off (0), 14 when unset.
std::optional<uint32_t> cleanup_pass_days(std::optional<uint32_t> setting);

// Starts the pass; an empty thread when it could not start. The caller joins it when the UI ends.
std::thread cleanup_pass_start(AppEventSender sender, std::filesystem::path working_dir, uint32_t days);

} // namespace quarnel::session
