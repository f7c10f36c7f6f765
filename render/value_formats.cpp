// render/value_formats.cpp: each text is made whole first and then cut to the cells left, so a
// narrow row loses the end of a figure behind "…", never its start.
#include "render/value_formats.h"

#include <algorithm>
#include <bit>

#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/packed_texts.h"

namespace quarnel::render {

namespace {

constexpr uint64_t GAUGE_CELLS = 8;
// 8 cells of 125 make 1000 per mille, a full gauge; change this together with GAUGE_CELLS.
constexpr uint16_t PER_MILLE_PER_CELL = 125;

// Writes the text cut to what is left and takes its cells off.
void push_within(std::string& line, std::string_view text, uint64_t& left)
{
    // `left` is unsigned, so the minimum keeps it from wrapping below zero.
    left -= std::min(left, push_text_ellipsized(line, text, left));
}

// Gives at most two units: days with hours, hours with minutes, or minutes alone. 5400 seconds
// give "1h 30m" before translation.
std::string span_text(uint64_t seconds)
{
    // Part of a minute counts as a whole one: 61 seconds give 2 minutes, and only 0 gives 0.
    const uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    const std::string_view day = state::translate_ui_text("d");
    const std::string_view hour = state::translate_ui_text("h");
    const std::string_view minute = state::translate_ui_text("m");
    std::string out;
    if (minutes >= 1440) {
        text::push_decimal(minutes / 1440, out);
        out += day;
        // Minutes are dropped once there are days: 1499 minutes are 24 whole hours and 59 minutes,
        // and show as "1d".
        if (const uint64_t hours = (minutes / 60) % 24; hours != 0) {
            out += ' ';
            text::push_decimal(hours, out);
            out += hour;
        }
    } else if (minutes >= 60) {
        text::push_decimal(minutes / 60, out);
        out += hour;
        if (minutes % 60 != 0) {
            out += ' ';
            text::push_decimal(minutes % 60, out);
            out += minute;
        }
    } else {
        text::push_decimal(minutes, out);
        out += minute;
    }
    return out;
}

} // namespace

// 125 gives "2 h 5 min", 120 gives "2 h" and 0 gives an empty text. The result is the number of
// cells used.
uint64_t duration_minutes_text(uint64_t minutes, uint64_t budget, std::string& line)
{
    std::string text;
    if (minutes >= 60) {
        text::push_decimal(minutes / 60, text);
        text += " h";
    }
    if (minutes % 60 != 0) {
        if (!text.empty())
            text += ' ';
        text::push_decimal(minutes % 60, text);
        text += " min";
    }
    return push_text_ellipsized(line, text, budget);
}

uint64_t dollars_from_cents_text(uint64_t cents, uint64_t budget, std::string& line)
{
    std::string text = "$";
    text::push_decimal(cents / 100, text);
    if (const uint64_t rest = cents % 100; rest != 0) {
        // Pads a single digit: 1205 cents give "$12.05", while 1200 give "$12" with no decimals.
        text += rest < 10 ? ".0" : ".";
        text::push_decimal(rest, text);
    }
    return push_text_ellipsized(line, text, budget);
}

// Returns the cells left, not the cells used as duration_minutes_text does.
uint64_t duration_short_text(std::string& line, uint64_t seconds, uint64_t budget)
{
    push_within(line, span_text(seconds), budget);
    return budget;
}

// `gauges` runs through both lists in turn, first `names`, then `second_names`: with two names,
// the second of the second names has index 3. A name in both lists takes its gauge from the first,
// unless that index is past the end. A name without a gauge gets a default one.
AccountUsageGauge account_usage_lookup(std::span<const std::string> names, std::span<const std::string> second_names,
                                       std::span<const AccountUsageGauge> gauges, std::string_view name)
{
    if (const auto it = std::find(names.begin(), names.end(), name); it != names.end()) {
        const size_t index = size_t(it - names.begin());
        if (index < gauges.size())
            return gauges[index];
    }
    if (const auto it = std::find(second_names.begin(), second_names.end(), name); it != second_names.end()) {
        const size_t index = names.size() + size_t(it - second_names.begin());
        if (index < gauges.size())
            return gauges[index];
    }
    return AccountUsageGauge{};
}

// Draws the gauge, then a sign-in notice if needed, then the share or the time until the limit
// lifts, then the age of the figures. Only visible cells are taken off the budget; the style
// escapes are written regardless. The line is left in the dim style without a reset, and the
// result is the cells left.
uint64_t account_usage_cell(uint64_t now, const StyleRoles& roles, const AccountUsageGauge& gauge, uint64_t budget,
                            std::string& line)
{
    // A running limit takes precedence over the share: the gauge is drawn full and red even when
    // usage was never asked for.
    const bool spent = gauge.limited_until > now;
    const bool not_asked = gauge.used == AccountUsageGauge::USED_NOT_ASKED;
    std::string_view colour = roles.dim;
    uint64_t filled = 0;
    if (spent) {
        colour = roles.error;
        filled = GAUGE_CELLS;
    } else if (!not_asked) {
        // The cap keeps `filled` within the 8 cells; the percentage further down uses the uncapped
        // figure.
        const uint16_t used = std::min<uint16_t>(gauge.used, 1000);
        // Rounded up, so any use at all shows: 1 per mille fills one cell, and 600 fills five.
        filled = used / PER_MILLE_PER_CELL + (used % PER_MILLE_PER_CELL != 0 ? 1 : 0);
        colour = gauge.used >= 800 ? roles.error : gauge.used < 600 ? roles.prompt : roles.warn;
    }
    line += colour;
    for (uint64_t cell = 0; cell < GAUGE_CELLS && budget > 0; ++cell, --budget) {
        // Switches to dim where the filled part ends. A full gauge never gets here, which is one
        // reason dim is written again after the loop.
        if (cell == filled)
            line += roles.dim;
        line += cell < filled ? "\u2501" : "\u2500";
    }
    if (gauge.needs_sign_in) {
        line += roles.error;
        push_within(line, state::translate_ui_text(" needs sign-in"), budget);
    }
    line += roles.dim;
    if (gauge.needs_sign_in)
        push_within(line, " \u00B7", budget);
    if (spent) {
        push_within(line, state::translate_ui_text(" spent \u00B7 "), budget);
        push_within(line, span_text(gauge.limited_until - now), budget);
    } else {
        push_within(line, " ", budget);
        if (not_asked) {
            push_within(line, state::translate_ui_text("not asked yet"), budget);
            // Leaves before the age, which would mean nothing without figures.
            return budget;
        }
        std::string share;
        // Rounded down, unlike the gauge: 456 per mille reads "45%" beside four filled cells.
        text::push_decimal(gauge.used / 10, share);
        share += '%';
        push_within(line, share, budget);
        // A reset time already past is left out; the test also keeps the unsigned subtraction from
        // wrapping.
        if (gauge.resets_at > now) {
            push_within(line, " \u00B7 \u21BA ", budget);
            push_within(line, span_text(gauge.resets_at - now), budget);
        }
    }
    // Zero stands for no fetch time, and a time in the future is skipped because the age would
    // wrap.
    if (gauge.fetched_at > 0 && gauge.fetched_at <= now) {
        push_within(line, " \u00B7 ", budget);
        push_within(line, span_text(now - gauge.fetched_at), budget);
        push_within(line, state::translate_ui_text(" ago"), budget);
    }
    return budget;
}

uint64_t settings_value_or_placeholder(std::string_view value, uint64_t budget, std::string& line)
{
    if (!value.empty())
        return push_text_ellipsized(line, value, budget);
    return push_text_ellipsized(
        line, "\u2014 omit | disable | native:\u0417\u041D\u0410\u0427\u0415\u041D\u0418\u0415 (\u043D\u0435\u043E\u0431\u044F\u0437\u0430\u0442\u0435\u043B\u044C\u043D\u043E)",
        budget);
}

// `roles` is a set of bits, and a label is given only when exactly one is set: 16 is bit 4,
// "checker". None or several give the general wording.
std::string_view model_role_label(uint16_t roles)
{
    // The position is the bit number, so the empty text at bit 3 must stay to keep the later
    // labels in place; that bit gets the general wording too.
    static constexpr auto LABELS = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "\u25C6 start",
            "\u21BA ring",
            "\u25C7 advisor",
            "",
            "\u221A checker",
            "\u00B6 suggester",
            "\u224B compactor",
            "\u2234 council",
            "\u2696 judge",
        });
    });
    if (std::popcount(roles) != 1)
        return "a role";
    const size_t bit = size_t(std::countr_zero(roles));
    if (bit >= std::size(LABELS) || LABELS[bit].empty())
        return "a role";
    return LABELS[bit];
}

} // namespace quarnel::render
