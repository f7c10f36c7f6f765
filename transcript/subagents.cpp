// transcript/subagents.cpp: the entries live in `FrameState::subagents` (the rows under the
// prompt read them); numbers count from the first entry ever made, so dropping ended entries
// from the front never renumbers the others. The crew record's lock is held only to copy.
#include "transcript/subagents.h"

#include <algorithm>
#include <mutex>

#include "accounts/catalog/usage_cost.h"
#include "agent/permissions/checker_domain.h"
#include "agent/tool_call_summary.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "json/tool_args.h"
#include "render/text_fit.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/answer_finish.h"
#include "transcript/crew_lines.h"
#include "transcript/letter_lines.h"
#include "transcript/prompt_echo.h"
#include "transcript/stream_lines.h"
#include "transcript/tool_start.h"
#include "transcript/turn_notices.h"
#include "transcript/turn_signature_line.h"
#include "app/subagent_state.h"

namespace quarnel::transcript {

namespace {

// Opening words of the output a task call gives when its subagent carries on in the background;
// `subagent_call_done` matches them together with the closing text `TEXT_KEEPS_WORKING`.
constexpr std::string_view BACKGROUND_START = "subagent ";
constexpr std::string_view OUTCOME_PREFIX = "  \xE2\x86\xB3 "; // "  ↳ "
constexpr uint8_t STYLE_REFUSAL = 5;

std::vector<app::SubagentEntry>& entries(app::AppState& state)
{
    return state.frame->subagents;
}

// Longer than 64 KiB: cut at a character boundary and marked.
std::string text_cut(std::string_view text)
{
    // The mark is added after the cut, so a cut text can be up to 4 bytes longer than the limit:
    // one newline and the three bytes of "…".
    if (text.size() <= app::SUBAGENT_TEXT_BYTES_MAX)
        return std::string(text);
    std::string out(text.substr(0, text::utf8_floor_boundary(text, app::SUBAGENT_TEXT_BYTES_MAX)));
    out += "\n\xE2\x80\xA6";
    return out;
}

// The first line of a text, trimmed and then sanitized for a row: "  Fix tests \nmore" gives "Fix
// tests". Without a newline `find` gives npos and the whole text is taken.
std::string first_line_clean(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text::trim_unicode_white_space(text.substr(0, text.find('\n'))), out);
    return out;
}

// The parent's own pending call with this id, or null. The pointer leads into the stream state's
// list, so use it before that list changes.
app::PendingToolCall* pending_row(app::AppState& state, std::string_view id)
{
    for (app::PendingToolCall& call : state.stream->pending_tool_calls)
        if (call.id == id)
            return &call;
    return nullptr;
}

app::ToolCallRow* live_row(app::AppState& state, std::string_view id)
{
    for (app::ToolCallRow& row : state.live.tool_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Ids the crew registry reports as running, returned as a copy; empty when there is no registry,
// so nothing counts as backgrounded on its word then.
std::vector<std::string> background_ids(const app::AppState& state)
{
    if (!state.subagents->crew_registry)
        return {};
    return session::crew_running_ids(*state.subagents->crew_registry);
}

// The form the cost sums take a model in: model "m" with account "work" gives "m@work", and with
// no account plain "m".
std::string parent_model_ref(const app::AppState& state)
{
    return state.current_account.empty() ? state.current_model : state.current_model + "@" + state.current_account;
}

// The model its child was started on, once the task runner has kept it for the entry.
void model_take(const app::AppState& state, app::SubagentEntry& entry)
{
    // A model already noted is kept, so the registry is asked again only while the entry has none.
    if (!entry.model.empty() || !state.subagents->crew_registry)
        return;
    if (const std::optional<std::string> model = session::crew_take_model(*state.subagents->crew_registry, entry.name))
        text::push_sanitized_text(*model, entry.model);
}

// A refused automatic decision of a subagent, as role-5 notices no wider than the screen.
void refusal_show(app::AppState& state, std::string_view id, const agent::ProgressPermission& decision)
{
    std::string head = "task";
    // Names the task in the notice by its pending row, without the leading "task ": the summary
    // "task fix tests" gives "task «fix tests» › " followed by the refused tool. Once the row is
    // gone the head is just "task › ".
    if (const app::PendingToolCall* row = pending_row(state, id)) {
        std::string_view summary = row->summary;
        if (summary.starts_with("task "))
            summary.remove_prefix(5);
        summary = text::trim_unicode_white_space(summary);
        if (!summary.empty()) {
            head += " \xC2\xAB";
            render::push_text_ellipsized(head, summary, 32);
            head += "\xC2\xBB";
        }
    }
    head += " \xE2\x80\xBA ";
    text::push_sanitized_text(decision.name.value_or(""), head);
    const std::string raw_summary = decision.summary.value_or("");
    std::string summary;
    text::push_sanitized_text(text::trim_unicode_white_space(raw_summary), summary);
    if (!summary.empty()) {
        head += ' ';
        render::push_text_ellipsized(head, summary, 48);
    }
    // The live answer is closed before the first notice is pushed, so the refusal does not land in
    // the middle of an answer still being written.
    live_answer_close(state);
    std::string line = approval_label(false, decision.by.value_or(""), decision.took_ms);
    line += "[";
    text::push_sanitized_text(decision.checker.value_or("unknown model"), line);
    line += "] ";
    line += head;
    const std::string raw_reason = decision.reason.value_or("");
    // `reason` is a view into `raw_reason` and is read again for the domain word at the end, so
    // that string has to stay alive for the rest of the function.
    const std::string_view reason = text::trim_unicode_white_space(raw_reason);
    if (!reason.empty()) {
        line += ": ";
        text::push_sanitized_text(reason, line);
    }
    // At least two cells, so that a double-width character still fits on a line of a very narrow
    // or not yet measured screen.
    const uint64_t width = state.term_cols < 3 ? 2 : state.term_cols;
    app::NoticeStyle style;
    style.style = STYLE_REFUSAL;
    style.highlight = true;
    std::string_view rest = line;
    while (!rest.empty()) {
        std::string_view piece = render::text_fit_width(rest, width);
        // Nothing fits when the next character is wider than the line. One whole character is then
        // taken anyway, because an empty piece would leave `rest` as it is and the loop would not
        // end.
        if (piece.empty())
            piece = rest.substr(0, text::utf8_decode_at(rest, 0).length);
        app::app_push_notice(state, piece, style, 0);
        rest.remove_prefix(piece.size());
    }
    // The checker's domain word at the end of the reason, on a line of its own.
    const size_t space = reason.find_last_of(' ');
    // The last word of the reason, or the whole reason when it has no space. An ordinary last word
    // that names no domain adds no line.
    const std::string_view last = space == std::string_view::npos ? reason : reason.substr(space + 1);
    if (const std::optional<agent::CheckerDomain> domain = agent::checker_domain_from_text(last)) {
        std::string domain_line = "  ";
        // The two spaces of indent are taken off the width; at the smallest width of 2 one cell is
        // still left for the text. A domain without a label shows its key.
        render::push_text_ellipsized(domain_line, domain->label.empty() ? domain->key : domain->label,
                                     width > 2 ? width - 2 : 1);
        app::app_push_notice(state, domain_line, app::NoticeStyle{}, 0);
    }
}

// The chain of nested ids down to the innermost event.
const agent::ProgressEvent& innermost(const agent::ProgressEvent& event, std::vector<std::string>& chain)
{
    const agent::ProgressEvent* at = &event;
    // At most 16 levels are unwrapped. Something nested deeper comes back still wrapped, matches
    // none of the event kinds the callers look for, and so changes neither totals nor edits. The
    // result refers into `event` and lives no longer than it.
    for (size_t depth = 0; depth < 16; ++depth) {
        const auto* nested = at->as<agent::ProgressNested>();
        if (!nested || !nested->inner)
            break;
        // A missing id still adds an empty string, so the length of the chain keeps showing the
        // depth.
        chain.push_back(nested->id.value_or(""));
        at = nested->inner.get();
    }
    return *at;
}

// Adds a subagent's spending to the parent's turn: the usage of a finished step, or the cost a
// finished tool reports itself. It is given the innermost event, so the work of subagents started
// by subagents counts too. After each change of the total the session cost is set to it.
void totals_apply(app::AppState& state, const agent::ProgressEvent& inner)
{
    app::StreamState& stream = *state.stream;
    if (const auto* step = inner.as<agent::ProgressStepEnd>()) {
        // Or-ed in, so one step with a partly known cost marks the whole turn and a later complete
        // step does not clear the mark.
        stream.web_cost_unknown |= ai::usage_cost_partial(step->usage);
        ai::usage_add(stream.turn_usage, step->usage);
        const std::string model_ref = parent_model_ref(state);
        turn_cost_accumulate(stream.cost, ExchangeUsage{model_ref, &step->usage, std::nullopt, false});
        state.session_cost = stream.cost.total;
    } else if (const auto* done = inner.as<agent::ProgressToolDone>()) {
        if (done->cost) {
            stream.cost.has_cost = true;
            stream.cost.total = ai::saturating_add(stream.cost.total, *done->cost);
            state.session_cost = stream.cost.total;
        }
        const std::string name = done->name.value_or("");
        // A web tool that reports no cost makes the total incomplete. Other tools without a cost
        // are taken as free unless they say their cost is partial.
        if (done->cost_partial || (!done->cost && (name == "web_search" || name == "web_fetch"))) {
            stream.cost.partial = true;
            stream.cost.partial_seen = true;
            stream.web_cost_unknown = true;
        }
    }
}

// Pairs the start of an edit or write with its end, since the path is read from the start's
// arguments and success is known at the end. Calls are told apart by the chain of subagent ids
// plus the call id, so two subagents may use the same call id without mixing up their files.
void edits_track(app::AppState& state, std::vector<std::string> chain, const agent::ProgressEvent& inner)
{
    app::SubagentsState& kept = *state.subagents;
    if (const auto* start = inner.as<agent::ProgressToolStart>()) {
        const std::string name = start->name.value_or("");
        if (name != "edit" && name != "write")
            return;
        const std::optional<std::string> path = json::tool_args_get_string(start->args.value_or(""), "path");
        if (!path)
            return;
        const std::string call_id = start->id.value_or("");
        // A repeated start of the same call replaces the earlier one, leaving a single path for
        // the end to find. This has to run before `chain` is moved into the new record.
        std::erase_if(kept.edits, [&](const app::SubagentEdit& e) { return e.chain == chain && e.call_id == call_id; });
        kept.edits.push_back({std::move(chain), call_id, *path});
    } else if (const auto* done = inner.as<agent::ProgressToolDone>()) {
        const std::string name = done->name.value_or("");
        if (name != "edit" && name != "write")
            return;
        const std::string call_id = done->id.value_or("");
        for (auto it = kept.edits.begin(); it != kept.edits.end(); ++it) {
            if (it->chain != chain || it->call_id != call_id)
                continue;
            // A failed edit just drops its record. A file edited several times is listed once, in
            // the order of first success.
            if (!done->is_error &&
                std::find(kept.edited_files.begin(), kept.edited_files.end(), it->path) == kept.edited_files.end())
                kept.edited_files.push_back(it->path);
            // The erase makes `it` invalid, so the path is copied out before it and the loop is
            // left right after.
            kept.edits.erase(it);
            break;
        }
    }
}

// The status text of the parent's row from a subagent's event; none: unchanged.
std::optional<std::string> row_status_of(const agent::ProgressEvent& inner)
{
    if (const auto* start = inner.as<agent::ProgressToolStart>()) {
        const std::string name = start->name.value_or("");
        std::string status;
        text::push_sanitized_text(tool_display_name(name), status);
        std::string summary;
        (void)agent::tool_call_summary_line(name, start->args.value_or(""), summary);
        if (!summary.empty()) {
            status += ' ';
            text::push_sanitized_text(summary, status);
        }
        return status;
    }
    if (const auto* done = inner.as<agent::ProgressToolDone>()) {
        const std::string name = done->name.value_or("");
        if (name == "subagent_idle")
            return first_line_clean(done->reason.value_or(""));
        if (name != "todo")
            return std::string();
    }
    return std::nullopt;
}

} // namespace

// The number shown for a subagent, counted from 1, so that 0 can mean an unknown id. With 2
// entries removed, the entry at index 0 has number 3.
uint64_t subagent_number(const app::AppState& state, std::string_view id)
{
    const std::vector<app::SubagentEntry>& list = state.frame->subagents;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == id)
            return i + state.frame->subagents_removed + 1;
    return 0;
}

// Adds the entry for a new task call, reading its kind, description and prompt from the JSON
// arguments. The list may be erased from and reallocated here, so a `SubagentEntry` pointer taken
// earlier must not be used afterwards.
void subagent_register(app::AppState& state, std::string_view id, std::string_view args, app::Instant now)
{
    std::vector<app::SubagentEntry>& list = entries(state);
    // Makes room for one more by dropping an ended entry. When none has ended nothing is dropped
    // and the list grows past `SUBAGENTS_KEPT`, since running subagents must stay reachable.
    if (list.size() > SUBAGENTS_KEPT - 1) {
        const auto ended = std::find_if(list.begin(), list.end(), [](const app::SubagentEntry& e) { return e.state >= 2; });
        if (ended != list.end()) {
            list.erase(ended);
            state.frame->subagents_removed += 1;
        }
    }
    app::SubagentEntry entry;
    entry.name = std::string(id);
    entry.kind = json_string_field(args, "subagent_type").value_or("general");
    entry.description = first_line_clean(json_string_field(args, "description").value_or(""));
    entry.prompt = text_cut(json_string_field(args, "prompt").value_or(""));
    entry.started = now;
    list.push_back(std::move(entry));
    // Done after the push, because `subagent_number` looks the id up in the list and would give 0
    // before it.
    if (state.subagents->crew_registry)
        session::crew_set_number(*state.subagents->crew_registry, id, subagent_number(state, id));
}

// Records the end of a task call in its entry. Returns true only when the call merely moved to the
// background; false covers a finished subagent as well as a call that is no task or has no entry.
// States below 2 are running, 1 of them with a stop requested; 2 is finished, 3 failed and 4
// stopped.
bool subagent_call_done(app::AppState& state, std::string_view id, std::string_view name, bool is_error,
                        std::string_view output, app::Instant now)
{
    if (name != "task")
        return false;
    std::vector<app::SubagentEntry>& list = entries(state);
    app::SubagentEntry* entry = subagent_find(list, id);
    if (!entry)
        return false;
    model_take(state, *entry);
    const std::string_view keeps = session::TEXT_KEEPS_WORKING;
    // The wording alone does not decide, since an ordinary answer could look the same: the
    // registry must also list the id as running. An entry that has already ended counts too,
    // because the background end can be applied before this output arrives, and its result must
    // not be overwritten by the start message.
    if (!is_error && output.size() > keeps.size() - 1 && output.starts_with(BACKGROUND_START) && output.ends_with(keeps)) {
        const std::vector<std::string> ids = background_ids(state);
        const bool listed = std::find(ids.begin(), ids.end(), id) != ids.end();
        if (listed || entry->state >= 2) {
            if (entry->state < 2) {
                const app::PendingToolCall* row = pending_row(state, id);
                const app::ToolCallRow* live = live_row(state, id);
                // The entry takes over the row's texts, so that `nested_apply` can go on updating
                // the status there when the live row is gone.
                entry->row_status = live ? live->detail : std::string();
                entry->row_summary = row ? row->summary : std::string();
                entry->backgrounded = true;
            }
            return true;
        }
    }
    // The n-th running entry before this one ends, for the focus to move to.
    size_t running_index = 0;
    for (const app::SubagentEntry& other : list) {
        if (&other == entry)
            break;
        running_index += other.state < 2 ? 1 : 0;
    }
    entry->ran_for = entry->started ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *entry->started)
                                    : std::chrono::nanoseconds(0);
    // The run time is frozen as whole seconds and the remaining nanoseconds: 2.5 s gives 2 and
    // 500000000. A clock reading before the start is clamped to 0 in both parts, as a negative
    // value would wrap to a huge unsigned one.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*entry->ran_for);
    entry->frozen_seconds = uint64_t(std::max<int64_t>(secs.count(), 0));
    entry->frozen_nanos = uint32_t(std::max<int64_t>((*entry->ran_for - secs).count(), 0));
    // A requested stop wins over the outcome, so a subagent that still managed to answer is shown
    // as stopped. Without a request, an error that opens with the stop text also counts as
    // stopped.
    const bool stop_requested = entry->state == 1;
    if (stop_requested)
        entry->state = 4;
    else if (is_error)
        entry->state = output.starts_with(session::TEXT_TASK_STOPPED) ? 4 : 3;
    else
        entry->state = 2;
    entry->answer = text_cut(output);
    std::optional<std::string>& focus = state.frame->selected_subagent;
    // The focus moves to the entry that takes this one's place among the running ones. If the
    // second of three running entries ends, `running_index` is 1 and the former third is chosen;
    // if the last one ends, no entry matches and the focus stays empty. The new state must be set
    // by now, or the loop would pick the ended entry itself.
    if (focus && *focus == id) {
        focus.reset();
        size_t n = 0;
        for (const app::SubagentEntry& other : list) {
            if (other.state >= 2)
                continue;
            if (n++ == running_index) {
                focus = other.name;
                break;
            }
        }
    }
    return false;
}

// Draws the folded outcome line under a task call and keeps its figures in `outcomes`. Call it
// after `subagent_call_done`, which fixes the run time; without that, the time since the start is
// used.
void subagent_outcome_show(app::AppState& state, std::string_view id, bool /*is_error*/, app::Instant now)
{
    const app::SubagentEntry* entry = subagent_find(entries(state), id);
    agent::TurnSignature record;
    record.subject = agent::SignatureSubject::Task;
    record.task_id = std::string(id);
    if (entry) {
        const auto ran = entry->ran_for.value_or(entry->started ? now - *entry->started : app::Instant::duration(0));
        record.duration_ms = uint64_t(std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count(), 0));
        if (entry->usage.input + entry->usage.output != 0) {
            record.input = entry->usage.input;
            record.output = entry->usage.output;
            record.thinking = entry->usage.reasoning;
        }
        // The cost worked out by `subagent_cost_update` comes first, and the one in the usage
        // stands in while that is unknown.
        record.cost = entry->cost_known ? std::optional<uint64_t>(entry->cost) : entry->usage.cost;
        record.cost_partial = ai::usage_cost_partial(entry->usage);
        record.about = entry->description;
    }
    // A subagent that used no tokens gets neither line nor record, so each record kept here
    // belongs to a line that was drawn.
    if (record.input == 0 && record.output == 0 && record.models.empty())
        return;
    // The call's row keeps no mark that the parent waited on its answer: the answer stands in the
    // call's output preview, and the outcome is the folded line under it.
    fold_line_push(state, FoldStyle{STYLE_DIM, OUTCOME_PREFIX}, entry ? entry->description : std::string());
    state.subagents->outcomes.push_back(std::move(record));
}

// Applies one progress event of subagent `id`. Totals and edited files follow the innermost event,
// at whatever depth it was found; refusals, row status and activity look at `inner` itself, so the
// events of a deeper subagent leave the parent's row unchanged.
void nested_apply(app::AppState& state, std::string_view id, const agent::ProgressEvent& inner, app::Instant /*now*/)
{
    if (app::SubagentEntry* entry = subagent_find(entries(state), id))
        model_take(state, *entry);
    // The chain starts with the task call's own id, and `innermost` appends one id for each level
    // it unwraps.
    std::vector<std::string> chain{std::string(id)};
    const agent::ProgressEvent& deepest = innermost(inner, chain);
    // 1. Totals of the innermost event.
    totals_apply(state, deepest);
    // 3. A refused automatic decision shows in the parent's transcript.
    if (const auto* decision = inner.as<agent::ProgressPermission>(); decision && !decision->allowed && decision_is_automatic(*decision))
        refusal_show(state, id, *decision);
    // 4. Files the subagents edit, by the chain of ids.
    edits_track(state, chain, deepest);
    // 5. The parent's row of the call, or the backgrounded entry's copy of it.
    if (const std::optional<std::string> status = row_status_of(inner)) {
        // The live row is preferred. The entry's copy is written only for a backgrounded subagent
        // whose row is no longer there.
        if (app::ToolCallRow* row = live_row(state, id))
            row->detail = *status;
        else if (app::SubagentEntry* entry = subagent_find(entries(state), id); entry && entry->backgrounded)
            entry->row_status = *status;
    }
    if (app::SubagentEntry* entry = subagent_find(entries(state), id); entry && !inner.is<agent::ProgressText>() &&
                                                                       !inner.is<agent::ProgressThinking>())
        if (const std::optional<std::string> status = row_status_of(inner))
            entry->activity = *status;
    // 6. The crew lines, and the cost once it may have changed.
    (void)crew_apply(entries(state), id, inner);
    const auto* done = inner.as<agent::ProgressToolDone>();
    if (inner.is<agent::ProgressStepEnd>() || (done && done->cost))
        subagent_cost_update(state, id);
}

// Handles both kinds of crew notice: one with an event is progress, one without is the end of a
// background subagent. Ends for an unknown id are ignored. No path returns an effect.
std::optional<app::AppEffect> background_task_apply(app::AppState& state, const session::CrewNotice& notice,
                                                    app::Instant now)
{
    if (notice.event) {
        if (const auto* progress = std::get_if<agent::ProgressEvent>(&*notice.event))
            nested_apply(state, notice.id, *progress, now);
        return std::nullopt;
    }
    app::SubagentEntry* entry = subagent_find(entries(state), notice.id);
    if (!entry)
        return std::nullopt;
    const uint64_t number = subagent_number(state, notice.id);
    const std::string description = entry->description;
    (void)subagent_call_done(state, notice.id, "task", notice.failed, notice.text, now);
    // The order matters: `subagent_call_done` sets the state and run time that the outcome line
    // and the wording of the notice below are built from.
    subagent_outcome_show(state, notice.id, notice.failed, now);
    const app::SubagentEntry* ended = subagent_find(entries(state), notice.id);
    const uint8_t final_state = ended ? ended->state : 3;
    const std::string_view word = final_state == 2 ? "finished" : final_state == 4 ? "was stopped" : "failed";
    // Gives, for example, "subagent 2 (fix tests) was stopped in the background"; the brackets are
    // left out when there is no description.
    std::string text = "subagent " + std::to_string(number);
    if (!description.empty())
        text += " (" + description + ")";
    text += " ";
    text += word;
    text += " in the background";
    // English only: the background notices are not translated.
    app::app_push_notice(state, text, app::NoticeStyle{}, 0);
    // The end waits for the model's next request; the idle session's automatic-turn decision
    // may start one for it.
    state.subagent_reports.push_back({notice.id, text});
    return std::nullopt;
}

void subagent_cost_update(app::AppState& state, std::string_view id)
{
    app::SubagentEntry* entry = subagent_find(entries(state), id);
    if (!entry)
        return;
    std::optional<uint64_t> cost;
    // An amount billed by the provider beats an estimate. Otherwise the price row of the current
    // model and account is used, the last one if several match, and without such a row the cost
    // stated in the usage.
    if (entry->usage.billed) {
        cost = entry->usage.billed;
    } else {
        std::optional<accounts::CatalogPrices> price;
        for (const app::PriceRow& row : state.stream->cost.price_rows)
            if (row.model == state.current_model && row.account == state.current_account)
                price = row.price;
        cost = price ? accounts::compute_usage_cost(price, state.current_account, entry->usage) : entry->usage.cost;
    }
    // An unknown cost is stored as 0 with `cost_known` false, so readers must check the flag to
    // tell it from a run that cost nothing.
    entry->cost_known = cost.has_value();
    entry->cost = cost.value_or(0);
    entry->tokens = ai::saturating_add(entry->usage.input, entry->usage.output);
}

} // namespace quarnel::transcript
