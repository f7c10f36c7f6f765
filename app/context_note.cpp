// app/context_note.cpp: the /context note.

#include "app/context_note.h"

#include <algorithm>

namespace quarnel::app {
namespace {

void context_push_decimal(std::string& out, uint64_t n) { out += std::to_string(n); }

// Below 1000 as it is; else thousands or millions, one truncated decimal below 100, "k" or "M".
void context_count_compact(std::string& out, uint64_t n)
{
    if (n < 1000) {
        context_push_decimal(out, n);
        return;
    }
    const uint64_t divisor = n < 1000000 ? 1000 : 1000000;
    const uint64_t whole = n / divisor;
    context_push_decimal(out, whole);
    if (whole < 100) {
        out += '.';
        context_push_decimal(out, uint64_t((static_cast<unsigned __int128>(n % divisor) * 10) / divisor));
    }
    out += divisor == 1000 ? 'k' : 'M';
}

// whole × 100 / window on 128 bits, saturated.
uint64_t context_share(uint64_t whole, uint64_t window)
{
    const unsigned __int128 share = static_cast<unsigned __int128>(whole) * 100 / window;
    return share > UINT64_MAX ? UINT64_MAX : uint64_t(share);
}

bool context_busy_entry(const AppState& state)
{
    for (const JobRecord& job : state.running_jobs)
        if (!job.finished && job.title == "\u2261")
            return true;
    for (const JobRecord& job : state.running_jobs)
        if (!job.finished && job.title.starts_with('!'))
            return true;
    return false;
}

} // namespace

uint64_t context_whole_tokens(const AppState& state)
{
    // The last request's input tokens and its cache tokens, as the usage updates keep them.
    if (state.history_tokens == 0)
        return 0;
    const uint64_t whole = state.history_tokens + state.pending_tokens;
    return whole < state.history_tokens ? UINT64_MAX : whole;
}

std::string context_parts_note(const AppState& state, const ContextGaugeTexts& gauge)
{
    const uint64_t whole = context_whole_tokens(state);
    const bool known = state.context_window_known;
    const uint64_t window = state.context_window;
    const uint64_t extra = state.context_record_extra;
    std::string body;
    if (state.context_record) {
        body = gauge.summary ? gauge.summary(state, whole, known, window, extra)
                             : std::string("the context gauge is not available yet");
    } else {
        body = "the context: ";
        if (whole == 0)
            body += "not counted yet";
        else
            context_count_compact(body, whole);
        if (whole != 0 && known && window != 0) {
            body += " of ";
            context_count_compact(body, window);
            body += " tokens \u2014 ";
            context_push_decimal(body, context_share(whole, window));
            body += '%';
        } else if (known) {
            body += " \u2014 the window is ";
            context_count_compact(body, window);
            body += " tokens";
        } else {
            body += "; the model's window is not known \u2014 `/context window 200k` names it";
        }
        body += "\nthe parts are counted where the history is: they come when the step lands\n";
        body += gauge.parts ? gauge.parts(state, whole, known, window, extra)
                            : std::string("the list of the context's parts is not available yet");
    }
    if (state.turn_running != 0)
        return std::string(CONTEXT_TURN_WARNING) + "\n" + body;
    if (context_busy_entry(state))
        return std::string(CONTEXT_BUSY_WARNING) + "\n" + body;
    return body;
}

} // namespace quarnel::app
