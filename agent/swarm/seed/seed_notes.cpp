/*
 * Words the result of a seeding in two ways: one short line pushed to a member's vitals log, and
 * one long sentence built clause by clause from a SeedOutcome. Both share the same number
 * formatting, and both treat zero units seeded as "not seeded", whatever the other figures say.
 */
#include "agent/swarm/seed/seed_notes.h"

#include <cstdio>

#include "agent/swarm/swarm_vitals.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/join.h"

namespace quarnel::agent {

namespace {

std::string one_decimal(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

} // namespace

double seed_seconds(const SeedOutcome& outcome) { return double(outcome.seconds) + double(outcome.nanos) / 1e9; }

std::string seed_size_text(uint64_t bytes)
{
    // Units are decimal, and the rounding differs by range: 1'500'000'000 gives "1.5 GB",
    // 1'999'999 gives "1 MB", and 1 gives "1 kB", so only zero bytes show as "0 kB". Rounding up
    // also means 999'001 gives "1000 kB".
    if (bytes >= 1'000'000'000)
        return one_decimal(double(bytes) / 1e9) + " GB";
    if (bytes >= 1'000'000)
        return std::to_string(bytes / 1'000'000) + " MB";
    return std::to_string(bytes / 1000 + (bytes % 1000 != 0 ? 1 : 0)) + " kB";
}

void vitals_note_seed(MemberVitals& vitals, uint64_t units_seeded, double seconds, uint64_t now_ms)
{
    const std::string line =
        units_seeded > 0
            ? state::translate_filled("\u00b7 target/ seeded from the session's: {} units, {} s",
                                      {std::to_string(units_seeded), one_decimal(seconds)})
            : state::ui_text("\u00b7 target/ not seeded: its first build is cold");
    vitals_log_push(vitals, now_ms, line);
}

std::string seed_summary_text(const SeedOutcome& outcome)
{
    std::string text;
    if (outcome.units_seeded > 0) {
        text = state::fill_placeholders(
            "target/ seeded from the session's: {} units ({} linked, {} copied) into {}, {} mtimes kept, {} s",
            {std::to_string(outcome.units_seeded), seed_size_text(outcome.bytes_linked),
             seed_size_text(outcome.bytes_copied), text::join_texts(outcome.profiles_seeded, ", "),
             std::to_string(outcome.mtimes_kept), one_decimal(seed_seconds(outcome))});
    } else {
        text = "target/ not seeded: " + outcome.reason.value_or("nothing fresh to take");
    }
    std::vector<std::string> left;
    if (!outcome.units_naming.empty()) {
        std::string naming = std::to_string(outcome.units_naming.size()) + " naming the session's path (" +
                             outcome.units_naming.front();
        // Only the first label is spelled out to keep the summary short: three units give "3
        // naming the session's path (NAME STEM, +2)", a single one has no "+" part.
        if (outcome.units_naming.size() > 1)
            naming += ", +" + std::to_string(outcome.units_naming.size() - 1);
        left.push_back(naming + ")");
    }
    const std::pair<uint64_t, std::string_view> counts[] = {{outcome.stale, "stale"},
                                                            {outcome.behind, "behind those"},
                                                            {outcome.unreadable, "unreadable"},
                                                            {outcome.past_ceiling, "past the ceiling"}};
    for (const auto& [count, words] : counts)
        if (count > 0)
            left.push_back(std::to_string(count) + " " + std::string(words));
    // The refusal clauses follow either opening, so a seeding that took nothing still tells what
    // was refused; zero counts leave no clause.
    if (!left.empty())
        text += "; left to cargo: " + text::join_texts(left, ", ");
    if (!outcome.passed_over.empty())
        text += "; passed over: " + text::join_texts(outcome.passed_over, ", ");
    return text;
}

} // namespace quarnel::agent
