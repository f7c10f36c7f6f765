// agent/memory/dream_notices.h: the two notices of the auto-dream pass, in the UI's language
// unless the calling thread is English-only; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The pass's thread could not be made: "auto-dream did not start: " and the system's error.
std::string auto_dream_failed_notice(std::string_view error);

// The person asked for a pass number that does not exist.
std::string auto_dream_no_pass_notice(uint8_t pass);

} // namespace quarnel::agent
