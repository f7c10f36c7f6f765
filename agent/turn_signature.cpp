/*
 * Builds the line shown under an answer and merges the counters of turns into running totals.
 * turn_signature_format starts with an empty string and passes it through the pieces, each of
 * which appends to it. A piece with nothing to say leaves the string untouched, and the others put
 * the separator in first, so no stray separators appear. The counter functions share no state with
 * the formatting and work only on the totals or rows handed in.
 */
#include "agent/turn_signature.h"

#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Keeps just the last two digits, so callers reduce the value below 60 first; 5 becomes "05".
void push_two_digits(uint64_t value, std::string& out)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Off yields an empty word, which model_chain_format takes as a sign to write no effort at all.
std::string_view effort_label(ai::EffortLevel level)
{
    switch (level) {
    case ai::EffortLevel::Off: return {};
    case ai::EffortLevel::Low: return "low";
    case ai::EffortLevel::Medium: return "medium";
    case ai::EffortLevel::High: return "high";
    case ai::EffortLevel::Xhigh: return "xhigh";
    case ai::EffortLevel::Max: return "max";
    }
    return {};
}

} // namespace

void signature_separator(std::string& out)
{
    if (!out.empty())
        out += " · ";
}

// Writes no leading separator, so it belongs at the start of the line. Two models, the first at
// high effort and the second a fallback, read "a · high → b (fallback)".
void model_chain_format(const std::vector<ModelChainEntry>& chain, std::string& out)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        const ModelChainEntry& entry = chain[i];
        if (i > 0)
            out += " → ";
        text::push_sanitized_text(entry.model, out);
        if (entry.effort) {
            std::string_view word = effort_label(*entry.effort);
            if (!word.empty()) {
                out += " · ";
                out += word;
            }
        }
        if (entry.fallback)
            out += " (fallback)";
        if (entry.limits)
            out += " (limits)";
    }
}

// Every unit is cut off, not rounded, so a value never spills into the next form: 59,999 ms reads
// "59.9s" and 3,599,999 ms reads "59m 59s".
void duration_short_format(uint64_t ms, std::string& out)
{
    if (ms < 60'000) {
        out += std::to_string(ms / 1000);
        out.push_back('.');
        // The tenths digit alone: 450 ms gives 450 / 100 = 4, hence "0.4s".
        out.push_back(static_cast<char>('0' + ms % 1000 / 100));
        out.push_back('s');
    } else if (ms < 3'600'000) {
        out += std::to_string(ms / 60'000);
        out += "m ";
        push_two_digits(ms / 1000 % 60, out);
        out.push_back('s');
    } else {
        out += std::to_string(ms / 3'600'000);
        out += "h ";
        push_two_digits(ms / 60'000 % 60, out);
        out.push_back('m');
    }
}

void signature_cache_part(const std::optional<ai::Usage>& request, std::string& out)
{
    // Zero input must leave here, as it is the divisor below.
    if (!request || request->input == 0 || request->cache_read == 0)
        return;
    signature_separator(out);
    out += state::translate_message(state::lang_translates_now(), "cache ");
    // Computed in 128 bits: the product of a huge count and 100 must not wrap.
    unsigned __int128 share = static_cast<unsigned __int128>(std::min(request->input, request->cache_read)) * 100 /
                              request->input;
    // The cast back to 64 bits loses nothing, because the cached count is capped at the input and
    // the share is at most 100. The division rounds down: 200 cached of 300 gives 66.
    out += std::to_string(static_cast<uint64_t>(share));
    out.push_back('%');
}

void signature_cost_part(const TurnSignature& report, std::string& out)
{
    // A cost of zero is treated like no cost, so the line never shows "~" with a zero amount.
    if (!report.cost || *report.cost == 0)
        return;
    signature_separator(out);
    out.push_back('~');
    text::push_cost_dollars(*report.cost, out);
}

std::string turn_signature_format(const TurnSignature& report)
{
    std::string out;
    model_chain_format(report.models, out);
    // Turns shorter than a second show no duration.
    if (report.duration_ms >= 1000) {
        signature_separator(out);
        duration_short_format(report.duration_ms, out);
    }
    // With no models and no duration the string is still empty here, and the line then begins with
    // the token count.
    signature_separator(out);
    text::push_count_compact(ai::saturating_add(report.input, report.output), out);
    out += " tok";
    if (report.thinking != 0) {
        out += " (thinking ";
        text::push_count_compact(report.thinking, out);
        out.push_back(')');
    }
    signature_cache_part(report.request, out);
    signature_cost_part(report, out);
    // Tested apart from the cost, so the note appears even when signature_cost_part wrote nothing.
    if (report.cost_partial) {
        signature_separator(out);
        out += "web cost unknown";
    }
    return out;
}

void usage_totals_add(TurnTotals& totals, const TurnTotals& addend)
{
    totals.requests = ai::saturating_add(totals.requests, addend.requests);
    totals.cache_read = ai::saturating_add(totals.cache_read, addend.cache_read);
    totals.cache_write = ai::saturating_add(totals.cache_write, addend.cache_write);
    totals.wait_ms = ai::saturating_add(totals.wait_ms, addend.wait_ms);
    totals.cleared_uses = ai::saturating_add(totals.cleared_uses, addend.cleared_uses);
    totals.cleared_tokens = ai::saturating_add(totals.cleared_tokens, addend.cleared_tokens);
    totals.cleared_calls = ai::saturating_add(totals.cleared_calls, addend.cleared_calls);
    totals.edits = ai::saturating_add(totals.edits, addend.edits);
    totals.refused = ai::saturating_add(totals.refused, addend.refused);
    // The search runs over the totals as they grow, so a name occurring twice in the addend also
    // ends up in one row.
    for (const auto& [name, count] : addend.calls) {
        auto row = std::find_if(totals.calls.begin(), totals.calls.end(), [&](const auto& r) { return r.first == name; });
        if (row != totals.calls.end())
            row->second = ai::saturating_add(row->second, count);
        else
            totals.calls.emplace_back(name, count);
    }
}

void tool_call_count_add(std::vector<std::pair<std::string, uint64_t>>& calls, std::string_view tool)
{
    for (auto& row : calls) {
        if (row.first == tool) {
            row.second = ai::saturating_add(row.second, 1);
            return;
        }
    }
    calls.emplace_back(std::string(tool), 1);
}

} // namespace quarnel::agent
