#include "app/notes_digest.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ai/secrets.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "state/lang/lang.h"
#include "app/session_texts.h"
#include "render/squash_whitespace.h"
#include "render/theme/theme.h"
#include "text/white_space.h"
#include "app/pair_record.h"

namespace quarnel::app {

namespace {

// Used when the last card had no goal to compare with: a card 900 s or more after it counts as
// significant even though no goal has appeared.
constexpr auto DIGEST_SIGNIFICANT_QUIET = std::chrono::seconds(900);

bool nd_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// The newest answer the state holds: the turn's own words, else the last answer kept for copying.
std::string nd_latest_answer(const AppState& state)
{
    // Blank is tested rather than empty, so a live answer holding just spaces or newlines falls
    // back to the kept one.
    if (!nd_blank(state.live_answer))
        return state.live_answer;
    return state.stream->last_answer;
}

std::optional<std::string> nd_goal_line(const AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal || nd_blank(goal->text))
        return std::nullopt;
    // `turn_note_digest` stores this squashed form in `last_digest_goal` and compares against it,
    // so two goals that squash to the same text count as one.
    return render::squash_whitespace(goal->text, 96);
}

bool nd_theme_light(const AppState& state) { return render::theme_palette_resolve(state.theme_config).light(); }

} // namespace

render::DigestInput digest_input_gather(AppState& state)
{
    render::DigestInput input;
    if (state.todo_list) {
        // The steps are counted under the list's own lock, which is released before the rest of
        // the state is read.
        std::lock_guard<std::mutex> held(state.todo_list->lock);
        input.todo_total = state.todo_list->steps.size();
        for (const agent::TodoStep& step : state.todo_list->steps)
            input.todo_done += step.state == agent::TodoState::Done ? 1 : 0;
        // A list without steps is reported like no list at all.
        input.todo_present = input.todo_total > 0;
    }
    // What goes to a model or the terminal holds no secret lines.
    input.answer = ai::text_redact_secret_lines(nd_latest_answer(state));
    // The latest turn's own work: its edited files with their lines and its checks.
    for (const TurnEdit& edit : state.stream->turn_edits) {
        input.edited_files.push_back(edit.path);
        input.diff_stats.emplace_back(edit.added, edit.removed);
    }
    input.checks = turn_check_lines(*state.stream);
    input.goal = nd_goal_line(state);
    // Clamped before narrowing: 4294967296 requests give 4294967295, where a bare cast would wrap
    // to 0.
    input.steps = uint32_t(std::min<uint64_t>(state.stream->requests, UINT32_MAX));
    input.light = nd_theme_light(state);
    return input;
}

NoteCard digest_note_card(const render::DigestCard& digest)
{
    return NoteCard{digest.title, digest.brief, {}, digest.text, false, digest.routine};
}

void note_card_queue(AppState& state, NoteCard card)
{
    if (!state.drovik_fullscreen)
        return;
    state.notes_outbox.push_back(NotesOutboxItem{true, {}});
    state.notes_outbox.push_back(NotesOutboxItem{false, std::move(card)});
}

bool note_distill_start(AppState& state, std::string_view brief, const NoteCard& card, bool fresh, std::string charts)
{
    // The id moves on before anything is checked, so even a start that returns false makes the
    // earlier request stale. Its waiting card is dropped with it: a newer card supersedes the
    // older one.
    const uint64_t id = ++state.distill_seq;
    state.note_distill_request.reset();
    state.pending_distill.reset();
    if (nd_blank(brief))
        return false;
    // A reference needs both halves: model `m` on account `a` gives `m@a`, and with either one
    // empty there is no session model.
    const std::string session_model = !state.current_model.empty() && !state.current_account.empty()
                                          ? state.current_model + "@" + state.current_account
                                          : std::string();
    NoteDistillRequest request{id, {}, {}, std::string(brief)};
    if (state.settings.compactor && !state.settings.compactor->empty()) {
        request.model_ref = *state.settings.compactor;
        // The session's model backs up the compactor, unless both are the same reference and a
        // second try would ask the same model again.
        if (!session_model.empty() && session_model != request.model_ref)
            request.fallback_model_ref = session_model;
    } else if (!session_model.empty()) {
        request.model_ref = session_model;
    } else {
        return false;
    }
    // The request and the waiting card carry the same id, which is how the answer finds its card.
    // After true the caller must not queue the card itself, or it would appear twice.
    state.note_distill_request = std::move(request);
    state.pending_distill = PendingDistill{id, card, fresh, std::move(charts)};
    return true;
}

void note_distill_arrived(AppState& state, uint64_t id, std::optional<render::DigestCard> answer)
{
    if (!state.drovik_fullscreen || id != state.distill_seq || !state.pending_distill)
        return;
    // Taken out and cleared before the build, so a second answer with the same id finds nothing
    // waiting and queues nothing.
    PendingDistill pending = std::move(*state.pending_distill);
    state.pending_distill.reset();
    std::optional<render::NoteCard> built;
    if (answer)
        built = render::notecard_build(answer->title, answer->brief, answer->text, std::nullopt, 0, nd_theme_light(state),
                                       pending.charts);
    const auto queue = [&](NoteCard card, bool reset) {
        if (reset)
            state.notes_outbox.push_back(NotesOutboxItem{true, {}});
        state.notes_outbox.push_back(NotesOutboxItem{false, std::move(card)});
    };
    if (!built) {
        if (pending.fallback)
            queue(std::move(*pending.fallback), pending.fresh);
        return;
    }
    const bool routine = pending.fallback && pending.fallback->routine;
    queue(NoteCard{built->title, built->brief, {}, built->markdown, false, routine}, pending.fresh && pending.fallback);
}

void turn_note_digest(AppState& state, bool succeeded, const std::optional<std::string>& failure, Instant now,
                      bool finished, const std::optional<std::string>& note_text)
{
    // The turn's own words: an answer still open, else what its answers gathered (an earlier
    // turn's answer is not this one's).
    std::string answer = std::exchange(state.stream->digest_answer, std::string());
    // These per-turn values are emptied before the early return below, so a turn that makes no
    // card cannot pass its words, flag or pair summary on to the next one.
    const bool with_last_answer = std::exchange(state.stream->digest_has_last_answer, false);
    const bool model_noted = std::exchange(state.stream->note_flag, false);
    std::optional<std::string> pair_summary = std::exchange(state.pair_state->last_summary, std::nullopt);
    if (!(succeeded || failure) || !state.drovik_fullscreen || model_noted)
        return;
    if (!nd_blank(state.live_answer)) {
        answer = state.live_answer;
    } else if (with_last_answer) {
        if (!answer.empty())
            answer.append("\n\n");
        answer.append(state.stream->last_answer);
    }
    // The failure text stands in for a missing answer; when the turn did say something, the
    // failure shows through `error` and the Incident kind instead.
    if (failure && nd_blank(answer))
        answer = std::string(text::trim_unicode_white_space(*failure));
    if (pair_summary && !nd_blank(*pair_summary))
        answer += (nd_blank(answer) ? "" : "\n\n") + *pair_summary;
    // Whole seconds, rounded down and never negative: 59.9 s counts as 59 and misses the 60 s
    // threshold below. A turn without a start time counts as 0.
    const uint64_t elapsed =
        state.stream->turn_started_at
            ? uint64_t(std::max<int64_t>(
                  0, std::chrono::duration_cast<std::chrono::seconds>(now - *state.stream->turn_started_at).count()))
            : 0;
    std::optional<std::string> goal = nd_goal_line(state);
    if (!goal && note_text && !nd_blank(*note_text))
        goal = render::squash_whitespace(*note_text, 96);
    const bool milestone = failure.has_value() || finished;
    // The first card is never significant. With a goal on the last card, a different or vanished
    // goal is significant, while the same goal is not, however long ago that card was.
    bool significant = false;
    if (state.notes_last_card_at) {
        if (!state.last_digest_goal)
            significant = goal.has_value() || now - *state.notes_last_card_at >= DIGEST_SIGNIFICANT_QUIET;
        else
            significant = goal != state.last_digest_goal;
    }
    render::DigestInput input = digest_input_gather(state);
    // The gathered answer may belong to an earlier turn, so this turn's words replace it; they
    // have not been redacted yet, hence the second pass.
    input.answer = ai::text_redact_secret_lines(answer);
    input.goal = goal;
    input.elapsed_s = elapsed;
    bool due = false;
    switch (state.settings.notes) {
    case state::NotesMode::Auto:
        // For example, 6 steps in 70 s without edits is due, and so is 6 steps in 20 s with one
        // edited file; 5 steps in 179 s is not.
        due = milestone || elapsed >= 180 || (input.steps >= 6 && (!input.edited_files.empty() || elapsed >= 60));
        break;
    case state::NotesMode::Milestones:
    case state::NotesMode::Unset: due = milestone; break;
    case state::NotesMode::Off: due = false; break;
    }
    if (!due)
        return;
    input.error = failure.has_value();
    input.milestone = milestone;
    input.routine = !milestone && !significant;
    input.kind = failure ? std::optional<render::NoteKind>(render::NoteKind::Incident) : std::nullopt;
    const std::optional<render::DigestCard> digest = render::note_digest_build(input);
    if (!digest)
        return;
    const std::string brief = render::note_card_brief(input);
    std::string charts = render::card_svg_render(input);
    // Recorded once a digest exists, before the model is asked, so a turn ending meanwhile is
    // compared with this card. The returns above leave both values alone, and skipped turns do not
    // shift the comparison.
    state.last_digest_goal = goal;
    state.notes_last_card_at = now;
    const NoteCard card = digest_note_card(*digest);
    if (note_distill_start(state, brief, card, !input.routine, std::move(charts)))
        return;
    if (!input.routine)
        state.notes_outbox.push_back(NotesOutboxItem{true, {}});
    state.notes_outbox.push_back(NotesOutboxItem{false, card});
}

void swarm_end_card(AppState& state, std::optional<std::string_view> title, std::optional<std::string_view> report)
{
    if (!state.drovik_fullscreen || state.settings.notes == state::NotesMode::Off)
        return;
    std::string body(report ? text::trim_unicode_white_space(*report) : std::string_view());
    const std::string answer = ai::text_redact_secret_lines(nd_latest_answer(state));
    if (!nd_blank(answer))
        body += (body.empty() ? "" : "\n\n") + std::string(text::trim_unicode_white_space(answer));
    const std::string heading = title ? render::squash_whitespace(*title, 96) : std::string();
    // With neither report nor answer the title serves as the body; with no title either, there is
    // no card and no notice.
    if (body.empty())
        body = heading;
    if (body.empty())
        return;
    const std::optional<render::NoteCard> built =
        render::notecard_build(heading, "", body, render::NoteKind::Summary, 0, nd_theme_light(state), "");
    if (!built)
        return;
    note_card_queue(state, NoteCard{built->title, built->brief, {}, built->markdown, false, false});
    app_push_notice(state, std::string(state::translate_ui_text("drovik note: ")) + built->title, NoticeStyle{}, 0);
}

} // namespace quarnel::app
