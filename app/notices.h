// app/notices.h: the one way to add a notice to the transcript (app_push_notice) and the notice
// builders beside it: the translated form, the failed recap, the books window's results and the
// update notices and banner. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/app_state.h"
#include "state/lang/ui_text.h"

namespace quarnel::session { // session/app_event.h
struct AppEventBooksUpdate;
struct AppEventSkillsListed;
struct AppEventSkillsUpdated;
}

namespace quarnel::app {

// Adds the notice: held back while an answer streams (unless the accounts window is open), dropped
// when it repeats the last notice with nothing added since, else cut into lines, cleaned for the
// terminal, styled and appended. The accounts window's status line mirrors its first line.
void app_push_notice(AppState& state, std::string_view text, const NoticeStyle& style, uint8_t status_kind);
// The answer closed: the notices held back while it streamed are added in the order they came.
void app_release_held_notices(AppState& state);
// The text in the UI language (a missing translation keeps the English).
using state::ui_text;

// Translated when the UI language is Russian and this thread translates; style 6, status kind 1.
void app_push_notice_translated(AppState& state, std::string_view text);
// Translated; style 6, no highlight, the given status kind.
void app_push_notice_plain(AppState& state, std::string_view text, uint8_t status_kind = 0);
// An error notice: translated, warning style (style 14), status kind 1.
void app_push_error_notice(AppState& state, std::string_view text);

// The text with its "{}" filled in order after translation.
std::string notice_text(std::string_view english_template, std::initializer_list<std::string_view> values);

// The answer to the recap request `request` failed.
void recap_failed_notice(AppState& state, uint64_t request, std::string_view error, Instant now);

// A result of the books window's worker.
UiAction books_result_apply(AppState& state, session::AppEventBooksUpdate result, Instant now);
// The session's skills as its worker read them, for `/skill:NAME`, the skill card and the slash
// menu; answers whether they changed (the menu is then rebuilt from them).
bool session_skills_apply(AppState& state, session::AppEventSkillsListed listed);
// An answer of the skills window's worker.
UiAction skills_result_apply(AppState& state, session::AppEventSkillsUpdated result, Instant now);

// Shows a text on the flash line for four seconds.
void flash_for(AppState& state, std::string text, Instant now);

// ---- the update banner and notices ----
// `host`: the release site's host name.
void update_version_label(UpdateBanner& banner, std::string_view version, std::string_view host);
void update_banner_set(UpdateBanner& banner, uint8_t kind, std::string_view a, std::string_view b,
                       std::string_view c);
// False when the detail leaves the banner as it was.
bool update_banner_available(UpdateBanner& banner, std::string_view version, std::string_view detail, bool anyway,
                             std::string_view host);
void update_banner_installed(UpdateBanner& banner, std::string_view version, bool mark);
// The banner just set goes up in the footer as the restart offer, with its kind: Enter (or y)
// restarts, updates or installs anyway, as the banner says.
void update_banner_offer(AppState& state);
// The two pieces after "installed {version}": " · " and "Enter restarts now".
std::pair<std::string, std::string> installed_restart_words();
std::string update_installed_notice(std::string_view version, bool can_restart_in_place);
// "not installed: " translated, followed by the rest of the detail.
std::string not_installed_detail(std::string_view detail);
std::string update_available_notice(std::string_view version, std::string_view detail, std::string_view host);

} // namespace quarnel::app
