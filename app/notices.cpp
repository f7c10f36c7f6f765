// app/notices.cpp: notices in the transcript, and the notice and banner builders beside them.
#include "app/notices.h"

#include <algorithm>

#include "app/app_hooks.h"
#include "app/books_window.h"
#include "app/skills_window.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "app/books_window_state.h"
#include "app/running_keys_state.h"
#include "app/skills_window_state.h"
#include "app/slash_state.h"

namespace quarnel::app {

namespace {

// The byte offset of character `chars` of the line (its end when the line is shorter).
size_t char_offset(std::string_view line, uint64_t chars)
{
    // Steps by whole encoded characters, so the offset does not split one: in a line starting with
    // a two-byte letter, character 1 is at byte 2.
    size_t pos = 0;
    for (uint64_t i = 0; i < chars && pos < line.size(); ++i)
        pos += text::utf8_decode_at(line, pos).length;
    return pos;
}

void push_styled(std::string& out, const Theme& theme, uint8_t style, std::string_view part)
{
    // A style number past the theme's table falls back to the notice style instead of reading out
    // of bounds. The part is written as it stands, so control sequences must be removed from it
    // beforehand.
    out += theme.styles[style < theme.styles.size() ? style : STYLE_NOTICE];
    out += part;
    out += theme.reset;
}

std::string style_line(const AppState& state, std::string_view line, size_t index, const NoticeStyle& style)
{
    const Theme& theme = state.theme;
    std::string out;
    // Highlighted notices leave the text between spans unstyled and do not use `style.style`.
    // Spans are taken in the order given and should run from left to right within a line.
    if (style.highlight) {
        size_t pos = 0;
        for (const NoticeSpan& span : style.spans) {
            if (span.line != index)
                continue;
            // Clamping to `pos` keeps overlapping spans from printing text twice: after a span of
            // 0 to 5, one of 3 to 8 starts at 5. A span that ends before it starts becomes empty.
            const size_t start = std::max(pos, char_offset(line, span.start));
            const size_t end = std::max(start, char_offset(line, span.end));
            out.append(line.substr(pos, start - pos));
            push_styled(out, theme, STYLE_HIGHLIGHT, line.substr(start, end - start));
            pos = end;
        }
        out.append(line.substr(pos));
        return out;
    }
    // A warning's first line is split at its first spaced em dash: the head before it gets the
    // warning style, and the dash with the explanation after it the notice style. Without a dash
    // the whole line is a warning, as are the later lines.
    if (style.style == STYLE_WARNING && index == 0) {
        const size_t dash = line.find(" \xE2\x80\x94 ");
        push_styled(out, theme, STYLE_WARNING, line.substr(0, dash));
        if (dash != std::string_view::npos)
            push_styled(out, theme, STYLE_NOTICE, line.substr(dash));
        return out;
    }
    push_styled(out, theme, style.style, line);
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

// Uses bold, faint and the basic ANSI colours cyan, green, yellow and red, so the terminal's own
// palette sets the shades. Style slots not assigned here keep what `Theme` gives them.
Theme theme_default()
{
    Theme theme;
    theme.styles[1] = "\x1b[1m";
    theme.styles[3] = "\x1b[36m";
    theme.styles[5] = "\x1b[1m";
    theme.styles[6] = "\x1b[2m";
    theme.styles[8] = "\x1b[32m";
    theme.styles[14] = "\x1b[33m";
    theme.styles[15] = "\x1b[31m";
    // Taken after the last style is set, since it is computed from the theme as it stands; a style
    // changed below this line would not be reflected in it.
    theme.fingerprint = render::theme_fingerprint(theme);
    return theme;
}

void app_push_notice(AppState& state, std::string_view text, const NoticeStyle& style, uint8_t status_kind)
{
    SettingsWindow& accounts = state.accounts_window;
    // A notice pushed now would land in the middle of the answer being written, so it is held with
    // its style and kind for `app_release_held_notices`. An open accounts window overrides this,
    // because its status line has to show the result at once.
    if (!state.live_answer.empty() && !accounts.open) {
        state.deferred_notices.push_back({std::string(text), style, status_kind});
        return;
    }
    // Counting the dropped lines makes this a position that trimming does not move: 100 dropped
    // and 50 held give 150, and so do 110 dropped and 40 held.
    const uint64_t end = state.transcript_dropped + state.transcript.size();
    // The same text again with no line added since is not repeated in the transcript. The accounts
    // window still gets its status line, which may have shown something else in between.
    if (state.last_notice && state.last_notice->end == end && state.last_notice->text == text) {
        if (accounts.open) {
            const std::string_view first = text.substr(0, text.find('\n'));
            accounts.status_line = std::string(text::display_safe_text(first).view());
            accounts.status_kind = status_kind;
        }
        return;
    }
    state.tail_is_turn_block = false;
    state.transcript_started = true;
    size_t begin = 0;
    // Runs once more than there are newlines: an empty text gives one empty line, and `a` newline
    // `b` newline gives three, the last one empty.
    for (size_t index = 0;; ++index) {
        const size_t newline = text.find('\n', begin);
        const std::string_view raw = text.substr(begin, newline == std::string_view::npos ? text.npos : newline - begin);
        // Cleaning comes before styling, so sequences carried by the text are dealt with while
        // those added by `style_line` stay intact. `clean` has to outlive `line`, which is a view
        // of it.
        const text::MaybeOwnedText clean = text::display_safe_text(raw);
        const std::string_view line = clean.view();
        // The window has room for one status line, so the first line goes there and the whole
        // notice still goes to the transcript. A prompt waiting in the window is dropped.
        if (index == 0 && accounts.open) {
            accounts.pending_prompt.reset();
            accounts.status_line = std::string(line);
            accounts.status_kind = status_kind;
        }
        state.transcript.push_back(style_line(state, line, index, style));
        if (newline == std::string_view::npos)
            break;
        begin = newline + 1;
    }
    if (!state.last_notice)
        state.last_notice.emplace();
    // The raw text is stored, not the cleaned lines, because the repeat check above compares with
    // the raw text. `end` is measured after the push, so the next line from elsewhere ends the
    // match.
    state.last_notice->text.assign(text);
    state.last_notice->end = state.transcript_dropped + state.transcript.size();
}

void app_release_held_notices(AppState& state)
{
    // The list is taken out first because `app_push_notice` may hold a notice again, appending to
    // the list this loop would otherwise be walking. Notices held again keep their order.
    std::vector<DeferredNotice> held = std::move(state.deferred_notices);
    state.deferred_notices.clear();
    for (const DeferredNotice& notice : held)
        app_push_notice(state, notice.text, notice.style, notice.status_kind);
}

void app_push_notice_translated(AppState& state, std::string_view text)
{
    // The status kind is fixed at 1 here; `app_push_notice_plain` does the same translation with
    // the caller's kind.
    app_push_notice(state, state::translate_ui_text(text), NoticeStyle{}, 1);
}

void app_push_notice_plain(AppState& state, std::string_view text, uint8_t status_kind)
{
    app_push_notice(state, state::translate_ui_text(text), NoticeStyle{}, status_kind);
}

void app_push_error_notice(AppState& state, std::string_view text)
{
    NoticeStyle style;
    style.style = STYLE_WARNING;
    // Translation happens before styling, so the split at the em dash follows the translated text.
    app_push_notice(state, state::translate_ui_text(text), style, 1);
}

std::string notice_text(std::string_view english_template, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english_template, values);
}

void flash_for(AppState& state, std::string text, Instant now)
{
    // There is a single flash: a new one replaces the text of the previous one and starts its four
    // seconds anew.
    state.flash_text = std::move(text);
    state.flash_deadline = now + std::chrono::seconds(4);
}

void recap_failed_notice(AppState& state, uint64_t request, std::string_view error, Instant /*now*/)
{
    // A failure of an earlier request, or one arriving when no recap runs, changes nothing.
    if (!state.recap_running || request != state.recap_request)
        return;
    state.recap_running = false;
    // The flash text is cleared when it has no deadline and no follow-ups are running; a flash
    // with a deadline is left to run out.
    if (!state.flash_deadline && !state.followups_running)
        state.flash_text.clear();
    std::string line = ui_text("recap failed: ");
    // The error comes from outside this function, so it is sanitized as it is added to the
    // translated prefix.
    text::push_sanitized_text(error, line);
    app_push_notice(state, line, NoticeStyle{}, 1);
}

UiAction books_result_apply(AppState& state, session::AppEventBooksUpdate result, Instant now)
{
    BooksReport report = books_window_apply_result(*state.books_window, std::move(result));
    switch (report.kind) {
    case BooksReportKind::NoReport: return UiAction::nothing();
    case BooksReportKind::FlashText: flash_for(state, "books: " + report.text, now); return UiAction::nothing();
    case BooksReportKind::NoticeText: app_push_notice_translated(state, report.text); return UiAction::nothing();
    // The one kind that goes on past the switch: it shows its notice and also returns an action
    // carrying the note for the caller to act on.
    case BooksReportKind::NoticeWithNote: break;
    }
    app_push_notice_translated(state, report.text);
    UiAction action = UiAction::of(UiActionKind::BooksFollowUp);
    action.texts.push_back(std::move(report.note));
    return action;
}

namespace {

// The slash command that runs the card's skill: the first of the session's skills named as the
// document or its folder.
void skill_card_command_refresh(AppState& state)
{
    SkillsWindow& window = *state.skills_window;
    std::optional<std::string> name;
    // A card in another document state, or no card, leaves `name` empty, which clears the command
    // below.
    if (window.card && (window.card->document == SkillDocumentState::Managed ||
                        window.card->document == SkillDocumentState::Local ||
                        window.card->document == SkillDocumentState::ReadOnly)) {
        const SkillCardDocument& document = window.card->loaded;
        const std::string& folder =
            window.card->document == SkillDocumentState::Managed ? document.id : document.source;
        // The document's own name is tried before its folder, and the first one the session knows
        // wins. If neither is known, no command is offered.
        for (const std::string* wanted : {&document.name, &folder})
            if (!name && slash_skill_known(*state.slash, *wanted))
                name = *wanted;
    }
    if (window.command_name != name)
        window.command_name = std::move(name);
}

} // namespace

bool slash_skill_known(const SlashState& slash, std::string_view name)
{
    return std::any_of(slash.skills.begin(), slash.skills.end(),
                       [&](const SkillSource& skill) { return skill.name == name; });
}

bool session_skills_apply(AppState& state, session::AppEventSkillsListed listed)
{
    std::vector<SkillSource> skills;
    skills.reserve(listed.skills.size());
    // An empty description becomes no description, so the two compare as equal in the change check
    // below.
    for (session::NamedText& skill : listed.skills)
        skills.push_back({std::move(skill.name), skill.text.empty() ? std::nullopt
                                                                    : std::optional<std::string>(std::move(skill.text))});
    // Compared before the move, which empties `skills`. The result tells the caller whether the
    // list differs from the one held.
    const bool changed = skills != state.slash->skills;
    if (changed)
        state.slash->skills = std::move(skills);
    // Comes after the list is stored, because the lookup reads it. It runs for an unchanged list
    // too, as the card may have changed since the last refresh.
    skill_card_command_refresh(state);
    return changed;
}

UiAction skills_result_apply(AppState& state, session::AppEventSkillsUpdated result, Instant now)
{
    SkillsWindow& window = *state.skills_window;
    const SkillsReport report = skills_window_apply_result(window, std::move(result));
    const std::string prefix = state::ui_language() == state::UiLanguage::Russian
                                   ? "\xD0\xBD\xD0\xB0\xD0\xB2\xD1\x8B\xD0\xBA\xD0\xB8: "
                                   : "skills: ";
    // `flash_for` keeps one text, so when a report has both an error and a message, the message is
    // the one that stays.
    auto flash = [&](const std::string& text) {
        std::string line = prefix;
        text::push_sanitized_text(text, line);
        flash_for(state, std::move(line), now);
    };
    if (report.error)
        flash(*report.error);
    if (report.changes) {
        if (report.changed) {
            app_push_notice_translated(state, "skills updated");
            // The session reads its skills again, so the model is offered the new ones.
            if (window.reload_skills)
                window.reload_skills();
        }
        if (report.message)
            flash(*report.message);
    }
    // The result may have changed the card, so its command is worked out again whatever the report
    // said.
    skill_card_command_refresh(state);
    return UiAction::nothing();
}

void update_version_label(UpdateBanner& banner, std::string_view version, std::string_view host)
{
    banner.version_label = "\xE2\x86\x91 " + std::string(version) + ui_text(" on ") + std::string(host);
}

void update_banner_set(UpdateBanner& banner, uint8_t kind, std::string_view a, std::string_view b,
                       std::string_view c)
{
    // The line is emptied before the parts are added, so none of them may be a view into
    // `banner.line` itself.
    banner.line.clear();
    banner.line.append(a).append(b).append(c);
    banner.kind = kind;
}

bool update_banner_available(UpdateBanner& banner, std::string_view version, std::string_view detail, bool anyway,
                             std::string_view host)
{
    constexpr std::string_view prefix = "not installed: ";
    // Three outcomes: a detail without the words offers the normal update as kind 1; one that has
    // them further in returns false and leaves the banner alone; one that starts with the prefix
    // can be offered as kind 2.
    if (!starts_with(detail, prefix)) {
        if (detail.find("not installed") != std::string_view::npos)
            return false;
        update_banner_set(banner, 1, "\xE2\x86\x91 quarnel " + std::string(version),
                          ui_text(" is out on ") + std::string(host), ui_text(" \xC2\xB7 Enter updates and restarts"));
        return true;
    }
    // A refused release is offered only when the caller allows it. The line then starts with the
    // reason: `not installed: disk full` shows `disk full` and the hint to install anyway.
    if (!anyway)
        return false;
    update_banner_set(banner, 2, detail.substr(prefix.size()), ui_text(" \xC2\xB7 Enter installs the release anyway"), "");
    return true;
}

void update_banner_offer(AppState& state)
{
    RestartOffer& offer = state.running_keys->restart_offer;
    // The offer gets a copy, so this has to be called again after the banner changes for the
    // footer to follow.
    offer.footer = state.update_banner.line;
    offer.kind = state.update_banner.kind;
}

std::pair<std::string, std::string> installed_restart_words()
{
    return {" \xC2\xB7 ", ui_text("Enter restarts now")};
}

void update_banner_installed(UpdateBanner& banner, std::string_view version, bool mark)
{
    const auto [separator, words] = installed_restart_words();
    update_banner_set(banner, 0, ui_text("installed ") + std::string(version), separator, words);
    if (mark) {
        // With `mark`, a version equal to the recorded one sets `installed_expected`; a different
        // one, or none recorded, sets `installed_other`. Neither flag is cleared here.
        if (banner.installed_version && *banner.installed_version == version)
            banner.installed_expected = true;
        else
            banner.installed_other = true;
    }
}

std::string update_installed_notice(std::string_view version, bool can_restart_in_place)
{
    const std::string how =
        ui_text(can_restart_in_place ? "/restart runs it" : "quit and start quarnel again to run it");
    return notice_text("\xE2\x86\x91 quarnel {} is installed \xE2\x80\x94 {}", {version, how});
}

std::string not_installed_detail(std::string_view detail)
{
    constexpr std::string_view prefix = "not installed: ";
    if (!starts_with(detail, prefix))
        return std::string(detail);
    // Just the fixed prefix is translated; the reason after it is kept word for word. A detail
    // without the prefix is returned unchanged.
    return ui_text(prefix) + std::string(detail.substr(prefix.size()));
}

std::string update_available_notice(std::string_view version, std::string_view detail, std::string_view host)
{
    const std::string shown = not_installed_detail(detail);
    // The host is joined on after the translation, so the text looked up stays the same for each
    // host. The placeholders are then filled in order: the version, then the detail.
    return state::fill_placeholders(ui_text("\xE2\x86\x91 quarnel {} is out on ") + std::string(host) + " \xE2\x80\x94 {}",
                                    {version, shown});
}

} // namespace quarnel::app

namespace quarnel::app {

void hook_missing(AppState& state, std::string_view what)
{
    // The sentence is complete before `app_push_error_notice` translates it, so the lookup sees it
    // with `what` already in place.
    app_push_error_notice(state, std::string(what) + " is not available yet");
}

} // namespace quarnel::app
