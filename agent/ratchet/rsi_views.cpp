// agent/ratchet/rsi_views.cpp: the status, summary and JSON views of a run and the hypothesis line.
#include "agent/ratchet/rsi_views.h"

#include "json/members.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <cmath>
#include <cstdio>

namespace quarnel::agent {

namespace {

// A limit in bytes, unlike the character widths used for padding.
constexpr size_t HYPOTHESIS_BYTES = 140;

// Pads with blanks to `width` characters; a longer text stays whole.
std::string pad_right(std::string_view text, size_t width)
{
    std::string out(text);
    // Translated labels can be Cyrillic, where a letter takes two bytes in UTF-8; padding by byte
    // count would leave those columns too narrow.
    const size_t count = text::utf8_char_count(text);
    if (count < width)
        out.append(width - count, ' ');
    return out;
}

} // namespace

// The whole-number test runs first, so 3.0000000001 gives "3". Other values go through four
// decimals and lose their trailing zeros: 12.5 becomes "12.5000", then "12.5". This is for display
// only; the JSON view writes the number itself.
std::string format_metric_value(double value)
{
    if (!std::isfinite(value))
        return "nan";
    const double nearest = std::round(value); // halves away from zero
    // The size bound keeps the value well inside the range of int64_t, where the cast is defined.
    // The tolerance absorbs small rounding errors left by floating-point arithmetic.
    if (std::fabs(value) < 1e15 && std::fabs(value - nearest) <= 1e-9)
        return std::to_string(static_cast<int64_t>(nearest));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string out = buffer;
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    // A small negative value can round to zero and keep its sign: -0.00001 prints as "-0.0000", is
    // trimmed to "-0" and is shown as "0".
    if (out == "-0")
        out = "0";
    return out;
}

// Picks the English label, which is also the key ui_text translates from, so changing its wording
// here means changing the translation entry too. The starting value covers a verdict outside the
// named cases.
std::string rsi_verdict_label(RsiVerdict verdict)
{
    std::string_view english = "SKIP (no changes)";
    switch (verdict) {
    case RsiVerdict::Keep: english = "KEEP"; break;
    case RsiVerdict::RevertFrozenPath: english = "REVERT (frozen path)"; break;
    case RsiVerdict::RevertGuardFailed: english = "REVERT (guard failed)"; break;
    case RsiVerdict::RevertMetricFailed: english = "REVERT (metric failed)"; break;
    case RsiVerdict::RevertNoGain: english = "REVERT (no gain)"; break;
    case RsiVerdict::SkipNoChanges: english = "SKIP (no changes)"; break;
    case RsiVerdict::PausedCancelled: english = "PAUSED (cancelled)"; break;
    }
    return state::ui_text(english);
}

// Builds the text from the run alone, without reading the ledger or git. Whole sentences are
// translated with their placeholders, so a translation can word them freely, while the state and
// direction words stay English.
std::string rsi_status_text(const RsiRun& run)
{
    const RsiOptions& o = run.options;
    std::string out = state::translate_filled("RSI run {} [{}] \xE2\x80\x94 {}",
                                              {run.id, rsi_state_word(run.state), o.task});
    out += '\n';
    out += state::translate_filled("  metric ({}): `{}` \xC2\xB7 baseline {} -> best {}",
                                   {metric_direction_word(o.direction), o.metric_cmd,
                                    format_metric_value(run.baseline_metric), format_metric_value(run.best_metric)});
    out += '\n';
    if (!run.state_reason.empty())
        out += "  reason: " + run.state_reason + "\n";
    for (const RsiStep& step : run.steps) {
        // The columns are padded by characters. The longest English label, "REVERT (metric
        // failed)", has 22, so 24 leaves a gap after it; a longer translation is not cut but
        // shifts the rest of its row.
        out += "  #" + pad_right(std::to_string(step.iter), 2) + " " + pad_right(rsi_verdict_label(step.verdict), 24);
        // A step without a measured metric shows "-", which keeps it apart from a measured value
        // that is not finite, shown as "nan".
        out += " metric=" + pad_right(step.metric ? format_metric_value(*step.metric) : "-", 10);
        out += " best=" + pad_right(format_metric_value(step.best_metric), 10) + " " + step.hypothesis + "\n";
    }
    if (run.steps.empty()) {
        out += state::translate_ui_text("  (no iterations yet)");
        out += '\n';
    }
    return out;
}

std::string rsi_run_summary_line(const RsiRun& run)
{
    // The blank and the parentheses belong to the reason, so an empty one leaves no stray "()"
    // between the state and the separator.
    const std::string reason = run.state_reason.empty() ? std::string() : " (" + run.state_reason + ")";
    return state::translate_filled(
        "rsi {} [{}]{} \xC2\xB7 {}/{} iters \xC2\xB7 base {} -> best {} \xC2\xB7 {}",
        {run.id, rsi_state_word(run.state), reason, std::to_string(run.steps.size()),
         std::to_string(run.options.max_iters), format_metric_value(run.baseline_metric),
         format_metric_value(run.best_metric), run.options.task});
}

// Uses the stored words for state, direction and verdict instead of translated labels, so a reader
// gets the same values in every UI language. The members are written in the order of the calls,
// and each begin needs its matching end.
std::string rsi_run_to_json(const RsiRun& run)
{
    const RsiOptions& o = run.options;
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "id", run.id);
    json::jsonw_member_u64(w, "created_ms", run.created_ms);
    json::jsonw_member_string(w, "task", o.task);
    json::jsonw_member_string(w, "state", rsi_state_word(run.state));
    json::jsonw_member_string(w, "state_reason", run.state_reason);
    json::jsonw_member_string(w, "metric_cmd", o.metric_cmd);
    json::jsonw_member_string(w, "direction", metric_direction_word(o.direction));
    // An absent guard command leaves the member out instead of writing null, as does a missing
    // step metric below; readers must accept both being absent.
    if (o.guard_cmd)
        json::jsonw_member_string(w, "guard_cmd", *o.guard_cmd);
    json::jsonw_member_string(w, "base_snapshot", run.base_snapshot);
    json::jsonw_member_f64(w, "baseline_metric", run.baseline_metric);
    json::jsonw_member_string(w, "best_snapshot", run.best_snapshot);
    json::jsonw_member_f64(w, "best_metric", run.best_metric);
    json::jsonw_member_u64(w, "total_cost_cents", run.total_cost_cents);
    json::jsonw_member_u64(w, "active_elapsed_ms", run.active_elapsed_ms);
    json::jsonw_member_bool(w, "confirm_on_beat", o.confirm_on_beat);
    json::jsonw_key(w, "frozen");
    json::jsonw_begin_array(w);
    // These are the effective paths of the run, not the list the person typed.
    for (const std::string& path : run.frozen)
        json::jsonw_string_bytes(w, path);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "steps");
    json::jsonw_begin_array(w);
    for (const RsiStep& step : run.steps) {
        json::jsonw_begin_object(w);
        json::jsonw_member_u64(w, "iter", step.iter);
        json::jsonw_member_string(w, "hypothesis", step.hypothesis);
        json::jsonw_member_string(w, "verdict", rsi_verdict_word(step.verdict));
        if (step.metric)
            json::jsonw_member_f64(w, "metric", *step.metric);
        json::jsonw_member_f64(w, "best_metric", step.best_metric);
        json::jsonw_member_bool(w, "guard_ok", step.guard_ok);
        json::jsonw_member_u64(w, "elapsed_ms", step.elapsed_ms);
        json::jsonw_member_u64(w, "cost_cents", step.cost_cents);
        json::jsonw_member_string(w, "note", step.note);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The buffer is a member of a local object, so a plain return would copy it; the move hands
    // the text over.
    return std::move(w.buffer);
}

std::string rsi_first_line_clip(std::string_view text)
{
    const size_t end = text.find('\n');
    // Without a line feed, find gives npos and substr takes the whole text. Trimming comes before
    // the length test, so surrounding blanks do not use up the limit.
    std::string_view line = text::trim_unicode_white_space(text.substr(0, end));
    if (line.size() <= HYPOTHESIS_BYTES)
        return std::string(line);
    // Byte 140 can fall inside a multi-byte character, so the cut moves back to where that
    // character starts. The ellipsis is added after the cut, so the result can be slightly longer
    // than the limit.
    std::string out(line.substr(0, text::utf8_floor_boundary(line, HYPOTHESIS_BYTES)));
    out += text::ELLIPSIS;
    return out;
}

// Makes two passes so that a marker further down wins over prose above it: "Done.\nHYPOTHESIS:
// cache the table" gives "cache the table", not "Done.". Only when no marker has text does the
// second pass take the first line that is not blank.
std::string rsi_hypothesis_from_answer(std::string_view answer)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(answer);
    for (std::string_view raw : lines) {
        const std::string_view line = text::trim_unicode_white_space(raw);
        // Both accepted spellings are 11 bytes long with the colon, which is also the offset where
        // the text after the marker starts. Other spellings, such as all lower case, are not
        // matched.
        if (line.size() < 11 || !(line.starts_with("HYPOTHESIS:") || line.starts_with("Hypothesis:")))
            continue;
        const std::string_view rest = text::trim_unicode_white_space(line.substr(11));
        if (!rest.empty())
            return rsi_first_line_clip(rest);
    }
    for (std::string_view raw : lines) {
        const std::string_view line = text::trim_unicode_white_space(raw);
        if (!line.empty())
            return rsi_first_line_clip(line);
    }
    return "iteration";
}

} // namespace quarnel::agent
