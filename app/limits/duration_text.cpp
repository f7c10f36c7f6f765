/*
 * Below 3600 seconds both figures are plain; from there on the seconds are dropped and the minutes
 * padded, so columns stay short.
 */
#include "app/limits/duration_text.h"

namespace quarnel::app {

namespace {

std::string two_digits(uint64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

std::string duration_text_short(uint64_t seconds)
{
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
    return std::to_string(seconds / 3600) + "h" + two_digits(seconds % 3600 / 60) + "m";
}

} // namespace quarnel::app
