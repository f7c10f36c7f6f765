#include "agent/todo_json.h"

#include "text/ascii.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>
#include <limits>

namespace quarnel::agent {

namespace {

using Clock = std::chrono::steady_clock;

// The comparison keeps a start later than `now` from giving a negative duration, which would turn
// into a huge unsigned number. The stored total and the running part are added without wrapping.
uint64_t spent_ms(const TodoStep& step, Clock::time_point now)
{
    uint64_t running = 0;
    if (step.started && now > *step.started)
        running = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *step.started).count());
    return ai::saturating_add(step.spent_ms, running);
}

// Only an absent text drops the key; one that is present but empty is still written as an empty
// string.
void optional_text(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& text)
{
    if (!text)
        return;
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, *text);
}

} // namespace

void todo_items_write_json(const std::vector<TodoStep>& steps, json::JsonWriter& w)
{
    // One reading serves all steps, so their times are comparable within the array. The clock is
    // read only if some step has a start; otherwise this initial value stays and `spent_ms` does
    // not use it.
    Clock::time_point now{};
    for (const TodoStep& step : steps)
        if (step.started) {
            now = Clock::now();
            break;
        }
    json::jsonw_begin_array(w);
    for (const TodoStep& step : steps) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id");
        json::jsonw_u64(w, step.id);
        json::jsonw_key(w, "text");
        json::jsonw_string_bytes(w, step.text);
        json::jsonw_key(w, "state");
        json::jsonw_string(w, todo_state_word(step.state));
        json::jsonw_key(w, "by");
        json::jsonw_string(w, step.by ? "person" : "model");
        if (!step.after.empty()) {
            json::jsonw_key(w, "after");
            json::jsonw_begin_array(w);
            for (const uint32_t id : step.after)
                json::jsonw_u64(w, id);
            json::jsonw_end_array(w);
        }
        if (step.under != 0) {
            json::jsonw_key(w, "under");
            json::jsonw_u64(w, step.under);
        }
        optional_text(w, "kind", step.kind);
        optional_text(w, "agent", step.agent);
        optional_text(w, "model", step.model);
        if (step.effort) {
            json::jsonw_key(w, "effort");
            json::jsonw_string(w, ai::effort_word(*step.effort));
        }
        // A step that has run for less than a millisecond comes to 0 and has no key yet.
        if (const uint64_t spent = spent_ms(step, now); spent != 0) {
            json::jsonw_key(w, "spent_ms");
            json::jsonw_u64(w, spent);
        }
        // Usage equal to a default one is left out. Otherwise all four token counts are written,
        // even those that are zero, but no cost.
        if (step.usage != ai::Usage{}) {
            json::jsonw_key(w, "usage");
            json::jsonw_begin_object(w);
            json::jsonw_key(w, "input");
            json::jsonw_u64(w, step.usage.input);
            json::jsonw_key(w, "output");
            json::jsonw_u64(w, step.usage.output);
            json::jsonw_key(w, "cache_read");
            json::jsonw_u64(w, step.usage.cache_read);
            json::jsonw_key(w, "cache_write");
            json::jsonw_u64(w, step.usage.cache_write);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

bool is_continue_word(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // The whole trimmed text has to match, so "Continue" passes and "continue please" does not.
    // The Russian word needs Unicode lowercasing, because ASCII case folding does not touch
    // Cyrillic letters.
    return text::ascii_equal_nocase(trimmed, "continue") || text::unicode_lowercase(trimmed) == "продолжай";
}

} // namespace quarnel::agent
