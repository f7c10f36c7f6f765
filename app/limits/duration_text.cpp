#include "app/limits/duration_text.h"

namespace quarnel::app {

namespace {

std::string two_digits(uint64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

std::string duration_text_coarse(uint64_t seconds)
{
    if (seconds < 60)
        return "under a minute";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m";
    if (seconds < 86'400) {
        std::string text = std::to_string(seconds / 3600) + "h";
        if (const uint64_t minutes = seconds % 3600 / 60)
            text += two_digits(minutes) + "m";
        return text;
    }
    std::string text = std::to_string(seconds / 86'400) + "d";
    if (const uint64_t hours = seconds % 86'400 / 3600)
        text += " " + std::to_string(hours) + "h";
    return text;
}

std::string duration_text_short(uint64_t seconds)
{
    if (seconds < 3600)
        return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
    return std::to_string(seconds / 3600) + "h" + two_digits(seconds % 3600 / 60) + "m";
}

} // namespace quarnel::app
