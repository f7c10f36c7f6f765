// app/limits/duration_text.h: the short duration texts of the terminal UI's turn lines (the
// coarse one of the limit banners is accounts::limit_duration_text); pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::app {

// "2m5s" below an hour, "1h07m" from an hour on.
std::string duration_text_short(uint64_t seconds);

} // namespace quarnel::app
