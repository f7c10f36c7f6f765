// tui/effects/pools_release.cpp: the pools reload and release check answers.
#include "tui/effects/pools_release.h"

#include <chrono>

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"
#include "app/models/model_label.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "tui/effects/errand_results.h"
#include "app/errand_state.h"

namespace quarnel::tui {

namespace {

// Applies two errand answers to the app state: the reloaded account lines with the pools text, and
// the outcome of a release check. A reload compares the new composites with the ones kept from the
// previous reload, to tell whether the session's composite has gone, and tries a default composite
// once per session. A release check answers a person who asked with a notice for every outcome,
// while a background check stays silent unless it brings a version with notes. The suffix below,
// tab included, marks such notes and is cut off before they are shown.
constexpr std::string_view ANYWAY_SUFFIX = "\tanyway";

// Cuts at each newline, strips one trailing carriage return and skips lines left empty, so
// "a\r\n\nb" gives "a" and "b". A last line without a newline is kept.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

const accounts::CompositeAccount* composite_named(const std::vector<accounts::CompositeAccount>& composites,
                                                  std::string_view label)
{
    return accounts::account_find_by_label(composites, label);
}

// The panel keeps the bare name while the active account gets the composite's label form, so both
// must be set together before the model label is refreshed.
void composite_select(app::AppState& state, const std::string& name)
{
    state.accounts_panel.selected_label = name;
    accounts::active_account_label_set(accounts::composite_label(name));
    app::app_model_label(state);
}

// The selected label is also where a plain account lands (a turn that failed names its account,
// an account chosen elsewhere): a label is a composite's when the last reload knew it as one, or
// when it is not the session's own account.
bool runs_on_composite(const app::AppState& state, std::string_view label,
                       const std::vector<accounts::CompositeAccount>& known_before)
{
    // The earlier list is asked first, so a composite that has just been removed still counts even
    // if it shares its name with the session's account. On the first reload that list is empty and
    // only the comparison below decides.
    if (composite_named(known_before, label))
        return true;
    const std::string_view name = accounts::label_strip_marker(label);
    return !text::ascii_equal_nocase(name, state.current_account);
}

// The session ran on a composite that pools.toml no longer has: on the plain model from now on.
void composite_gone(app::AppState& state, const std::string& label)
{
    state.accounts_panel.selected_label.reset();
    accounts::active_account_set(std::nullopt);
    (void)accounts::active_account_label_take();
    app::app_model_label(state);
    std::string plain = state.current_model;
    // The account is added only when the model does not carry one already: model "m" on account
    // "p/x" reads "m@p/x", while "m@p/x" stays as it is.
    if (!state.current_account.empty() && plain.find('@') == std::string::npos)
        plain += "@" + state.current_account;
    app::app_push_notice_plain(
        state,
        app::notice_text("composite: the session ran on \xE2\x9D\x96 {}, and pools.toml has no such composite now "
                         "\xE2\x80\x94 it goes on on {} alone, as a plain model; pick a composite in /model to run "
                         "on its pairs",
                         {label, plain}),
        1);
}

// The first reload of a session picks the default composite when the session runs on one of
// its pairs.
void default_composite(app::AppState& state, const accounts::PoolsFile& pools)
{
    const accounts::CompositeAccount* composite = nullptr;
    bool from_settings = false;
    for (const accounts::RoleBinding& role : pools.roles)
        if (role.role == "default") {
            // The search ends at the first role called "default", even when its composite is
            // unknown; the settings' default model is then tried instead.
            composite = composite_named(pools.composites, role.composite);
            break;
        }
    std::string settings_label;
    if (!composite && state.settings.default_model) {
        settings_label = std::string(accounts::label_strip_marker(*state.settings.default_model));
        composite = composite_named(pools.composites, settings_label);
        from_settings = composite != nullptr;
    }
    if (!composite)
        return;
    if (composite->sources.empty()) {
        // An empty composite is reported unless it came from the settings and their default model,
        // marker stripped, equals its name exactly. Either way nothing is selected.
        if (!(from_settings && settings_label == composite->name))
            app::app_push_notice_plain(
                state,
                app::notice_text("the composite \xC2\xAB{}\xC2\xBB has no sources: add one in /accounts \xE2\x86\x92 "
                                 "Composites",
                                 {composite->name}),
                1);
        return;
    }
    const std::string_view provider = accounts::account_provider_part(state.current_account);
    for (const accounts::CompositeSource& source : composite->sources) {
        // The model must match exactly before the account is looked at, so picking the default
        // does not move the session to another model.
        if (source.model != state.current_model)
            continue;
        const bool own_account = source.account == state.current_account;
        // A source account without a slash stands for a whole provider and is compared with the
        // provider part of the session's account; one with a slash has to match the full account.
        const bool provider_only = source.account.find('/') == std::string::npos && source.account == provider;
        if (own_account || provider_only) {
            composite_select(state, composite->name);
            return;
        }
    }
}

// The space belongs to the version, so an unknown version leaves no double space: "quarnel 1.2 is
// up to date" or "quarnel is up to date".
std::string running_words(std::string_view running_version)
{
    return running_version.empty() ? std::string() : " " + std::string(running_version);
}

} // namespace

void pools_reload_apply(app::AppState& state, const ErrandResult& result)
{
    // A failed reload keeps the previous record and leaves the default composite untried, so the
    // next good reload can still pick it.
    if (result.failed)
        return;
    const std::string_view text = result.text;
    // Account lines come before the separator and the pools text after it; without a separator the
    // whole answer is account lines.
    const size_t at = text.find(POOLS_TEXT_SEPARATOR);
    const std::string_view lines = at == std::string_view::npos ? text : text.substr(0, at);
    const std::string_view pools_text = at == std::string_view::npos ? std::string_view() : text.substr(at + POOLS_TEXT_SEPARATOR.size());

    app::PoolsRecord& record = state.errands->pools;
    accounts::PoolsFile parsed = accounts::pools_parse(pools_text);
    // Warnings are shown again only when the list differs from the last reload's, so repeated
    // reloads of an unchanged file do not repeat them. One changed entry shows the whole list
    // again.
    if (parsed.messages != record.warnings) {
        for (const std::string& warning : parsed.messages)
            app::app_push_notice_translated(state, warning);
        record.warnings = parsed.messages;
    }
    // The old composites are moved out before being overwritten, because the check for a vanished
    // composite needs them.
    std::vector<accounts::CompositeAccount> known_before = std::move(record.composites);
    record.composites = parsed.composites;
    record.roles = parsed.roles;
    std::vector<std::string> names;
    for (const accounts::CompositeAccount& composite : parsed.composites)
        names.push_back(composite.name);
    state.accounts_panel.composites = std::move(names);

    // The label is copied, not referenced: composite_gone resets the selected label first and
    // still puts the old one into its notice.
    if (const std::optional<std::string> running = state.accounts_panel.selected_label;
        running && runs_on_composite(state, *running, known_before) && !composite_named(parsed.composites, *running))
        composite_gone(state, *running);

    // The flag is set even when a composite is already selected, so a later reload does not impose
    // the default. A composite found gone just above has cleared the selection, so the default may
    // replace it in this same pass.
    if (!record.default_composite_done) {
        record.default_composite_done = true;
        if (!state.accounts_panel.selected_label)
            default_composite(state, parsed);
    }
    record.account_lines = lines_of(lines);
}

void release_check_apply(app::AppState& state, const ErrandResult& result, std::string_view running_version)
{
    app::ReleaseCheckState& release = state.errands->release;
    app::UpdateBanner& banner = state.update_banner;
    // The answer is the version, a tab, then the notes: "1.2\tfixes\tanyway" gives version "1.2",
    // notes "fixes" and the anyway flag. Without a tab both parts are empty, which means nothing
    // newer; a version with empty notes means it is installed.
    const size_t tab = result.text.find('\t');
    const std::string_view version =
        tab == std::string::npos ? std::string_view() : std::string_view(result.text).substr(0, tab);
    std::string_view notes = tab == std::string::npos ? std::string_view() : std::string_view(result.text).substr(tab + 1);
    const bool anyway = notes.ends_with(ANYWAY_SUFFIX);
    if (anyway)
        notes.remove_suffix(ANYWAY_SUFFIX.size());

    if (release.person_asked) {
        // The request is used up here whatever the outcome, so the next answer counts as a
        // background check unless the person asks again.
        release.person_asked = false;
        release.byte = 0;
        const bool follow_up = std::exchange(release.follow_up, false);
        (void)follow_up; // an install after the check has no mode to follow yet
        std::string notice;
        if (result.failed) {
            notice = app::notice_text("the update check failed: {}", {result.text});
        } else if (version.empty()) {
            notice = state::fill_placeholders(
                         state::translate_ui_text("quarnel{} is up to date: nothing newer on "),
                         {running_words(running_version)}) +
                     std::string(release.site_name);
        } else if (notes.empty()) {
            // The banner changes only when updates are set to a real source; the notice below is
            // given in any case.
            if (state.settings.updates != state::UpdateSource::Off && state.settings.updates != state::UpdateSource::Unset) {
                app::update_banner_installed(banner, version, true);
                app::update_banner_offer(state);
            }
            notice = app::update_installed_notice(version, true);
        } else {
            if (app::update_banner_available(banner, version, notes, anyway, release.site_name))
                app::update_banner_offer(state);
            // Remembered so that a later background check does not flash the same version again.
            release.notes_version = std::string(version);
            notice = app::update_available_notice(version, notes, release.site_name);
        }
        if (result.failed)
            app::app_push_error_notice(state, notice);
        else
            app::app_push_notice_plain(state, notice, 1);
        return;
    }
    if (result.failed || version.empty() || notes.empty())
        return;
    if (banner.version_label.find(version) != std::string::npos)
        return;
    // The label is renewed before the notes check, so it shows the version even when its notes
    // were already announced.
    app::update_version_label(banner, version, release.site_name);
    if (release.notes_version == version)
        return;
    release.notes_version = std::string(version);
    if (app::update_banner_available(banner, version, notes, anyway, release.site_name))
        app::update_banner_offer(state);
    app::flash_for(state, app::update_available_notice(version, notes, release.site_name),
                   std::chrono::steady_clock::now());
}

} // namespace quarnel::tui
