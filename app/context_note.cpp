// app/context_note.cpp: the /context note.

#include "app/context_note.h"
#include "app/app_state.h"

#include <algorithm>
#include <string>

#include "state/lang/lang.h"

namespace quarnel::app {
namespace {

// Builds the text of the context note from token counts in the application state. When a context
// record exists, the body comes from the gauge's summary callback; otherwise a headline is
// composed here and the parts callback supplies what follows. A missing callback is replaced by a
// fixed sentence. At most one warning is then put in front, depending on what is still running.
void context_push_decimal(std::string& out, uint64_t n) { out += std::to_string(n); }

// Below 1000 as it is; else thousands or millions, one truncated decimal below 100, "k" or "M".
void context_count_compact(std::string& out, uint64_t n)
{
    if (n < 1000) {
        context_push_decimal(out, n);
        return;
    }
    // For example, 1234 gives "1.2k", 128000 gives "128k" and 1500000 gives "1.5M". Digits are cut
    // off, not rounded, so 99999 stays "99.9k" and 999999 stays "999k".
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
    // The window must not be zero; the caller tests that before asking. The result may exceed 100
    // when the count is larger than the window.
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
    // The last request's input tokens and the answer that joins them, as the step ends keep them.
    if (state.history_tokens == 0)
        return 0;
    // An unsigned sum that wraps comes out smaller than its operand, which is how the overflow is
    // noticed and capped. A zero history returns earlier, even with pending tokens, because the
    // note reads 0 as "not counted yet".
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
                             : std::string(state::translate_ui_text("the context gauge is not available yet"));
    } else {
        std::string counted;
        context_count_compact(counted, whole);
        std::string of;
        context_count_compact(of, window);
        // Each headline is one template of the message tables.
        if (whole != 0 && known && window != 0)
            body = state::translate_filled("the context: {} of {} tokens \u2014 {}%",
                                           {counted, of, std::to_string(context_share(whole, window))});
        else if (whole == 0 && known)
            body = state::translate_filled("the context: not counted yet \u2014 the window is {} tokens", {of});
        else if (known)
            body = state::translate_filled("the context: {} \u2014 the window is {} tokens", {counted, of});
        else if (whole == 0)
            body = state::translate_ui_text("the context: not counted yet; the model's window is not known \u2014 "
                                            "`/context window 200k` names it");
        else
            body = state::translate_filled(
                "the context: {}; the model's window is not known \u2014 `/context window 200k` names it", {counted});
        body += "\n";
        body += state::translate_ui_text("the parts are counted where the history is: they come when the step lands");
        body += "\n";
        body += gauge.parts ? gauge.parts(state, whole, known, window, extra)
                            : std::string(state::translate_ui_text("the list of the context's parts is not available yet"));
    }
    // A running turn takes precedence: its warning returns at once, and the jobs are not looked
    // at.
    if (state.turn_running != 0)
        return std::string(state::translate_ui_text(CONTEXT_TURN_WARNING)) + "\n" + body;
    if (context_busy_entry(state))
        return std::string(state::translate_ui_text(CONTEXT_BUSY_WARNING)) + "\n" + body;
    return body;
}

} // namespace quarnel::app
