/*
 * Turns a failed code index build into a choice of exclusions, and keeps the index figures in the
 * state current. A status event copies the service's progress and, on an unseen error with
 * candidates, stores a waiting card together with an offer tied to the advice record behind it.
 * The card goes up at once or on a later call, when nothing else holds the screen. The chosen
 * rules then start a rebuild. The record's address is the offer's identity: once the service holds
 * other advice, builds or is off, the old offer counts as stale.
 */
#include "keys/index_offer.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/palette_state.h"
#include "app/notices.h"
#include "keys/inquiry_state.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view INDEX_OFFER_STALE = "the index exclusion offer is no longer current";
constexpr size_t INDEX_OFFER_OPTIONS_MAX = 5;

// The numbers are compared directly in `code_index_status_event`: 1 is building, 2 loaded, 3
// failed and 0 nothing, so both places must change together.
uint8_t index_phase_of(tools::CodeIndexLoadState load)
{
    switch (load) {
    case tools::CodeIndexLoadState::Building: return 1;
    case tools::CodeIndexLoadState::Loaded: return 2;
    case tools::CodeIndexLoadState::Failed: return 3;
    case tools::CodeIndexLoadState::Nothing: break;
    }
    return 0;
}

// Whether the service still waits for an answer to this very offer.
bool index_offer_is_current(tools::CodeIndexService& service, const tools::Refusal* record)
{
    // Both locks are held so that mode, build flag and advice are read as one moment. Code that
    // takes both must keep this order, or two threads could block each other. The answer may be
    // outdated once they are released.
    const std::lock_guard view(service.view_lock);
    const std::lock_guard build(service.build_lock);
    // Comparing addresses is enough because the offer shares ownership of its record: while it
    // lives, no newer record can take the same address.
    return record && service.mode != tools::CODE_INDEX_MODE_OFF && !service.building && service.advice.get() == record;
}

// The first line of the offer's text, or the plain failure when it has none.
std::string index_offer_line(std::string_view text)
{
    if (text.empty())
        return std::string(state::translate_ui_text("code index was not built"));
    // Without a line break `find` gives `npos` and the whole text is taken. A "\r" left by a
    // Windows line ending is dropped, so "a\r\nb" gives "a".
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

// Adding the remainder's share after the division cannot overflow, as adding 1048575 first could.
// 0 bytes give 0, 1 gives 1, 1048576 gives 1 and 1048577 gives 2.
uint64_t index_mib_rounded_up(uint64_t bytes) { return bytes / 1048576 + (bytes % 1048576 != 0 ? 1 : 0); }

// The card of an offer: its warning, then one option for each of its first five candidates.
app::Inquiry index_offer_card(const tools::CodeIndexService& service, const tools::Refusal& record, std::string_view text)
{
    const std::string ignore_file = (service.project_root / ".gitignore").string();
    const std::string warning = state::translate_filled(
        "Warning: paths may contain source. Code search will exclude them; Git ignores untracked matching paths, "
        "not existing tracked files. {} Append checked exclusions to {} and rebuild.",
        {index_offer_line(text), ignore_file});
    std::vector<agent::QuestionOption> options;
    for (const tools::Exclusion& candidate : record.exclusions) {
        // The same limit and order are used for the offer's rules in `code_index_status_event`, so
        // option and rule with the same position come from the same candidate.
        if (options.size() == INDEX_OFFER_OPTIONS_MAX)
            break;
        agent::QuestionOption option;
        // Only the label uses the display form of the pattern; the offer keeps the raw one, so the
        // two texts may differ.
        option.label = state::translate_filled("{} \xC2\xB7 estimated {} MiB, {} files",
                                               {text::display_safe_text(candidate.pattern).view(),
                                                std::to_string(index_mib_rounded_up(candidate.bytes)),
                                                std::to_string(candidate.files)});
        option.description = state::translate_ui_text(candidate.generated ? "possible build/cache directory; review"
                                                                          : "may contain source; review carefully");
        options.push_back(std::move(option));
    }
    const std::string header(state::translate_ui_text("Index exclusions"));
    app::Inquiry window;
    // `index_offer_withdraw` recognises the card on screen by this mode and origin; change them in
    // both places.
    window.mode = app::InquiryMode::ChoiceOffer;
    window.origin = "index-exclusions";
    window.questions.push_back(
        question_card_open(header, header + ": " + std::string(text::display_safe_text(warning).view()), options, true));
    return window;
}

// Something holds the screen or the person is at work: the offer keeps waiting.
bool index_offer_screen_taken(const app::AppState& state)
{
    return state.turn_running != 0 || state.pending_permission || state.inquiry ||
           state.bottom_view != app::BOTTOM_VIEW_NONE || state.sheet_view.open || state.palette->open ||
           state.accounts_window.open || state.setup_wizard || !state.rewind_picker.rows.empty() ||
           !state.input.text.empty();
}

} // namespace

bool code_index_status_event(app::AppState& state)
{
    if (!state.code_index)
        return false;
    tools::CodeIndexService& service = *state.code_index;
    const tools::CodeIndexStatus status = tools::code_index_status(service);
    const uint8_t phase = index_phase_of(status.load_state);
    state.index_phase = phase;
    state.index_files_changed = phase == 2 && status.changed > 0 ? 1 : 0;
    // The product is made in 64 bits so that large file counts do not overflow. 50 of 200 files
    // give 25; 200 of 200 give 99, since the build is still running, and a total of 0 gives 0.
    state.index_percent =
        phase == 1 && status.files_total > 0 ? std::min<uint32_t>(99, uint32_t(uint64_t(status.files_done) * 100 / status.files_total)) : 0;
    // Only the rebuild the person's exclusions started is announced when ready: the start-up's own
    // build would cover the answer of whatever command the person typed meanwhile. A new index is
    // known by its build time, however the events of its build were merged.
    const bool rebuilt = phase == 2 && status.built_at_ms != state.index_built_at_ms;
    // Must be worked out before the lines below store the new build time and clear the flag.
    const bool announce = state.index_rebuilding && rebuilt;
    state.index_built_at_ms = status.built_at_ms;
    // A failure ends the wait as well, so a later build is not announced in its place.
    if (rebuilt || phase == 3)
        state.index_rebuilding = false;
    // The exchange reads and clears the flag in one step, so one error is handled once. While the
    // index is off the flag is not touched.
    if (status.mode != tools::CODE_INDEX_MODE_OFF && service.error_unseen.exchange(false)) {
        std::shared_ptr<const tools::Refusal> record;
        {
            // The lock covers only the copy of the pointer. It must be free again before
            // `deferred_card_show`, which takes it through `index_offer_is_current`.
            const std::lock_guard build(service.build_lock);
            record = service.advice;
        }
        if (!record || record->exclusions.empty()) {
            app::app_push_notice_plain(state, state::translate_filled("code index was not built:\n{}",
                                                                      {status.last_error}));
            return true;
        }
        // The older offer goes first: withdrawing later would clear the new one, and an old card
        // left on screen would keep the new one waiting.
        index_offer_withdraw(state);
        state.offer_waiting = index_offer_card(service, *record, status.last_error);
        auto offer = std::make_shared<app::IndexExclusionOffer>();
        for (size_t i = 0; i < record->exclusions.size() && i < INDEX_OFFER_OPTIONS_MAX; ++i)
            offer->rules.push_back(record->exclusions[i].pattern);
        offer->service = state.code_index;
        // The record is moved last because the card and the rules above are read from it.
        offer->record = std::move(record);
        state.index_exclusion_offer = std::move(offer);
        if (!deferred_card_show(state))
            app::app_push_notice_translated(
                state, "code index was not built: exclusion choices will wait until the input is free");
        return true;
    }
    if (announce)
        app::flash_for(state,
                       std::string(state::translate_ui_text("code index ready: ")) + std::to_string(status.files) +
                           std::string(state::translate_ui_text(" files")),
                       std::chrono::steady_clock::now());
    return true;
}

// Returns true when the screen changed, either by showing the card or by taking one down. After
// the card is shown the offer remains, so later calls still run the checks that can withdraw it.
bool deferred_card_show(app::AppState& state)
{
    if (!state.offer_waiting && !state.index_exclusion_offer)
        return false;
    if (!state.code_index)
        return index_offer_withdraw(state);
    {
        const tools::CodeIndexStatus status = tools::code_index_status(*state.code_index);
        if (status.mode == tools::CODE_INDEX_MODE_OFF || status.load_state == tools::CodeIndexLoadState::Building ||
            status.load_state == tools::CodeIndexLoadState::Nothing)
            return index_offer_withdraw(state);
    }
    // Nothing is dropped here: a waiting card stays for the next call.
    if (index_offer_screen_taken(state) || !state.offer_waiting)
        return false;
    const std::shared_ptr<app::IndexExclusionOffer>& offer = state.index_exclusion_offer;
    if (!offer || !index_offer_is_current(*state.code_index, offer->record.get())) {
        state.offer_waiting.reset();
        return false;
    }
    app::Inquiry card = std::move(*state.offer_waiting);
    // A moved-from optional still holds a value, so without the reset the next call would install
    // an emptied card.
    state.offer_waiting.reset();
    inquiry_install(state, std::move(card));
    return true;
}

// Returns true only when a card was taken off the screen; dropping a card that was still waiting
// gives false.
bool index_offer_withdraw(app::AppState& state)
{
    state.offer_waiting.reset();
    if (!state.index_exclusion_offer)
        return false;
    state.index_exclusion_offer.reset();
    // Another question on the screen has a different mode or origin and is left alone.
    if (state.inquiry && state.inquiry->mode == app::InquiryMode::ChoiceOffer &&
        state.inquiry->origin == "index-exclusions") {
        inquiry_take(state);
        return true;
    }
    return false;
}

std::expected<void, std::string> index_exclusions_apply(const app::IndexExclusionOffer& offer,
                                                        std::vector<std::string> rules)
{
    // The offer does not keep the service alive; this pointer holds it until the function ends.
    const std::shared_ptr<tools::CodeIndexService> service = offer.service.lock();
    if (!service || !index_offer_is_current(*service, offer.record.get()))
        return std::unexpected(std::string(INDEX_OFFER_STALE));
    // The locks were released after the check above, so things may have changed since; a refusal
    // here is reported with the same text.
    if (!tools::code_index_build_with_exclusions(service, std::move(rules), offer.record))
        return std::unexpected(std::string(INDEX_OFFER_STALE));
    return {};
}

} // namespace quarnel::keys
