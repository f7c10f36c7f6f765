/*
 * Turns the words of `/ask` and `/council` into a waiting advice item and an outcome that carries
 * the item's id and texts. Both commands check their input first, and a refusal shows a notice and
 * returns a plain redraw before any item exists. `turn_running` settles the timing: 2 refuses,
 * another nonzero value lets the request through with a flash saying it comes after the turn, and
 * 0 passes without one.
 */
#include "keys/commands/council_command.h"

#include "app/notices.h"
#include "session/task/council_seat.h"
#include "state/lang/lang.h"
#include "transcript/prompt_echo.h"
#include "text/white_space.h"
#include "app/advice_requests.h"

#include <algorithm>
#include <chrono>

namespace quarnel::keys {

KeyOutcome ask_command(app::AppState& state, std::string_view rest)
{
    const std::string_view question = text::trim_unicode_white_space(rest);
    if (question.empty()) {
        app::app_push_notice_translated(state, TEXT_ASK_WHAT);
        return outcome(OUTCOME_REDRAW);
    }
    const std::optional<std::string>& advisor = state.settings.advisor;
    if (!advisor || text::trim_unicode_white_space(*advisor).empty()) {
        app::app_push_notice_translated(state, TEXT_NO_ADVISOR);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.turn_running == 2) {
        app::app_push_notice_translated(state, TEXT_STILL_STOPPING);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.turn_running != 0)
        app::flash_for(state, app::ui_text(TEXT_ADVISOR_AFTER_TURN), std::chrono::steady_clock::now());
    // The title names the advisor's model without its account.
    const std::string_view reference = *advisor;
    // Cuts at the last '@': "m@work" gives "m". Without one, rfind gives npos and std::min keeps
    // the whole reference; "@work" would leave nothing, so the full reference is used instead.
    std::string_view model = reference.substr(0, std::min(reference.rfind('@'), reference.size()));
    if (model.empty())
        model = reference;
    std::string title = std::string(state::translate_ui_text("advisor ")) + std::string(model);
    transcript::quoted_question_suffix(question, title);
    // The item must exist before the outcome is built, since its id ties the two together. The
    // item gets the full advisor reference, unlike the shortened title.
    const uint32_t id = app::advice_item_push(*state.advice, std::move(title), std::string(question), *advisor);
    KeyOutcome out = outcome(OUTCOME_ASK_ADVISOR);
    out.numbers = {int64_t(id)};
    out.texts = {std::string(question), *advisor};
    return out;
}

KeyOutcome council_command(app::AppState& state, std::string_view rest)
{
    const std::string_view words = text::trim_unicode_white_space(rest);
    if (words.empty()) {
        app::app_push_notice_translated(state, TEXT_COUNCIL_WHAT);
        return outcome(OUTCOME_REDRAW);
    }
    // Seating comes before the check for a stopping turn, so a faulty request gets its own error
    // even then.
    std::expected<session::CouncilSeating, std::string> seating =
        session::council_convene_seat(state.settings.council, state.settings.rotation, words, true);
    if (!seating) {
        app::app_push_notice_translated(state, seating.error());
        return outcome(OUTCOME_REDRAW);
    }
    // A shortened council is no refusal: the notice is shown and the request goes on with the
    // seats that were kept.
    if (seating->truncated)
        app::app_push_notice_translated(state, session::TEXT_COUNCIL_SIX);
    if (state.turn_running == 2) {
        app::app_push_notice_translated(state, TEXT_STILL_STOPPING);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.turn_running != 0)
        app::flash_for(state, app::ui_text(TEXT_COUNCIL_AFTER_TURN), std::chrono::steady_clock::now());
    std::string title;
    transcript::council_label(seating->seats.size(), seating->question, title);
    // The question is passed here before it is moved into the outcome below; swapping the two
    // would leave the item with a moved-from string.
    const uint32_t id = app::advice_item_push(*state.advice, std::move(title), seating->question, "council");
    KeyOutcome out = outcome(OUTCOME_CONVENE_COUNCIL);
    out.numbers.push_back(int64_t(id));
    out.texts.push_back(std::move(seating->question));
    // Seats follow the question in their seating order, so three seats make four texts.
    for (std::string& seat : seating->seats)
        out.texts.push_back(std::move(seat));
    return out;
}

} // namespace quarnel::keys
