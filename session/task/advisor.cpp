/*
 * Decides what the caller finally gets from a failed `advisor` call. A refused key moves the
 * session from Primary to SpareInUse and repeats the call, while a refusal on the spare, or with
 * no spare named, moves it to Unavailable and stores a note that answers later failures. The
 * caller passes in the state it took before its call, but other calls may have moved the shared
 * one since. Each change here is therefore made under `advisor_lock` after looking at the current
 * kind again.
 */
#include "session/task/advisor.h"

#include "agent/goals/failure_class.h"
#include "json/text.h"
#include "session/task/crew.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

constexpr std::string_view NOTE_NO_SPARE =
    "advisor: `{}` did not accept the key — `{}`; no spare is named (`advisor_fallback` in settings.toml). No advisor "
    "in this session until a sign-in: do not call it again, go on without it";
constexpr std::string_view NOTE_SPARE_FAILED =
    "advisor: `{}` did not accept the key — `{}`; the spare `{}` did not either — `{}`. No advisor in this session "
    "until a sign-in: do not call it again, go on without it";
constexpr std::string_view NOTE_SPARE_ANSWERS =
    "advisor: `{}` did not accept the key — `{}`; the answer below and the session's next ones come from the spare "
    "`{}` (`advisor_fallback`)";

bool holds_white_space(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (text::is_unicode_white_space(step.code_point))
            return true;
        // A step of at least one byte keeps the loop moving even if the decoder reports a length
        // of zero.
        at += std::max<size_t>(step.length, 1);
    }
    return false;
}

// The first note wins: when two calls fail together, the later one gets the stored text instead of
// replacing it, so both callers read the same words.
std::string note_get_or_set(TaskToolContext& context, std::string note)
{
    std::lock_guard hold(context.advisor_lock);
    if (context.advisor_state.kind == AdvisorState::Kind::Unavailable)
        return context.advisor_state.note;
    context.advisor_state = {AdvisorState::Kind::Unavailable, note};
    return note;
}

} // namespace

bool failure_needs_sign_in(std::string_view error)
{
    const agent::FailureClass kind = agent::classify_provider_failure(agent::turn_error_from_text(error)).kind;
    return kind == agent::FailureClass::AccessRefused || kind == agent::FailureClass::SignInNeeded;
}

// The first back-quoted login command in the error is preferred, if it closes and holds one word.
// Otherwise the part of the model after '@' is used: `m@work` gives `quarnel login work`, while
// `m` and `m@` give the bare command.
std::string sign_in_hint(std::string_view model, std::string_view error)
{
    constexpr std::string_view lead = "`quarnel login ";
    if (const size_t at = error.find(lead); at != std::string_view::npos) {
        const size_t from = at + lead.size();
        const size_t close = error.find('`', from);
        if (close != std::string_view::npos) {
            const std::string_view word = text::trim_unicode_white_space(error.substr(from, close - from));
            if (!word.empty() && !holds_white_space(word))
                return "quarnel login " + std::string(word);
        }
    }
    if (const size_t at = model.find('@'); at != std::string_view::npos && at + 1 < model.size())
        return "quarnel login " + std::string(model.substr(at + 1));
    return "quarnel login";
}

std::string answer_insert_note(std::string_view answer, std::string_view note)
{
    const size_t feed = answer.find('\n');
    const std::string_view first = answer.substr(0, feed);
    if (first.size() > 8 && first.starts_with("[outcome:")) {
        const std::string_view rest = feed == std::string_view::npos ? std::string_view() : answer.substr(feed + 1);
        return std::string(first) + "\n" + std::string(note) + "\n\n" + std::string(rest);
    }
    return std::string(note) + "\n\n" + std::string(answer);
}

agent::TaskToolResult advisor_failure_handle(TaskToolContext& context, const AdvisorState& snapshot,
                                             std::string_view arguments, agent::TaskToolResult answer,
                                             const AdvisorRetry& retry)
{
    if (answer || json::json_object_get_string(arguments, "subagent_type") != std::optional<std::string>("advisor"))
        return answer;
    const std::string error = answer.error();
    // Tested before the snapshot, so that a stopped call keeps its own text even when the advisor
    // is already unavailable.
    if (error == TEXT_TASK_STOPPED)
        return answer;
    if (snapshot.kind == AdvisorState::Kind::Unavailable)
        return std::unexpected(snapshot.note);
    if (!failure_needs_sign_in(error))
        return answer;
    const std::string& advisor = context.advisor_model;
    if (!context.advisor_spare) {
        // The error speaks for the advisor only if the call ran on it; otherwise an empty text
        // makes the hint come from the model's name.
        const std::string hint =
            sign_in_hint(advisor, snapshot.kind == AdvisorState::Kind::Primary ? std::string_view(error) : "");
        return std::unexpected(note_get_or_set(context, state::translate_filled(NOTE_NO_SPARE, {advisor, hint})));
    }
    const std::string& spare = *context.advisor_spare;
    // This call already ran on the spare, so its error yields the spare's hint and there is no
    // second retry.
    if (snapshot.kind == AdvisorState::Kind::SpareInUse) {
        const std::string hint = sign_in_hint(advisor, "");
        const std::string spare_hint = sign_in_hint(spare, error);
        return std::unexpected(
            note_get_or_set(context, state::translate_filled(NOTE_SPARE_FAILED, {advisor, hint, spare, spare_hint})));
    }
    {
        std::lock_guard hold(context.advisor_lock);
        // Only Primary moves on; another call may have stored Unavailable already, and that must
        // not be undone. The lock is released before the retry, which may be slow.
        if (context.advisor_state.kind == AdvisorState::Kind::Primary)
            context.advisor_state = {AdvisorState::Kind::SpareInUse, {}};
    }
    const std::string hint = sign_in_hint(advisor, error);
    const std::string spare_note = state::translate_filled(NOTE_SPARE_ANSWERS, {advisor, hint, spare});
    // Without a retry function the first error stands in for the spare's answer and goes through
    // the same checks below.
    agent::TaskToolResult again = retry ? retry() : agent::TaskToolResult(std::unexpected(error));
    if (again)
        return answer_insert_note(*again, spare_note);
    {
        // The repeated call may itself come back with the stored note; it is passed on as it is,
        // not wrapped in a second one.
        const AdvisorState now = advisor_state_get(context);
        if (now.kind == AdvisorState::Kind::Unavailable && now.note == again.error())
            return again;
    }
    if (failure_needs_sign_in(again.error())) {
        const std::string spare_hint = sign_in_hint(spare, again.error());
        return std::unexpected(
            note_get_or_set(context, state::translate_filled(NOTE_SPARE_FAILED, {advisor, hint, spare, spare_hint})));
    }
    // A failure of another sort leaves the state alone, and the caller still learns that the spare
    // was used.
    return std::unexpected(spare_note + "\n\n" + again.error());
}

} // namespace quarnel::session
