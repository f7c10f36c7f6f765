// app/limits/duration_text.h: the short duration texts of the terminal UI's banners and turn
// lines; pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::app {

// "under a minute", "42m", "3h", "3h05m", "2d", "2d 4h".
std::string duration_text_coarse(uint64_t seconds);
// "2m5s" below an hour, "1h07m" from an hour on.
std::string duration_text_short(uint64_t seconds);

} // namespace quarnel::app
