/*
 * Fills the gaps in one configuration directory from another: accounts, model catalogs and
 * settings that the destination lacks. config_import refuses unusable directories, checks the
 * destination's files, then runs the credentials, catalog and settings steps in that order, all
 * adding to one ImportReport. Each step reads both sides and, unless it is a dry run, writes its
 * own file; the rules for accounts and settings sit apart in auth_import_merge and
 * settings_import_merge, which change only what is in memory. A dry run puts throwaway copies
 * through the same merges, so its report is built by the same rules. import_report_render turns
 * the finished report into text.
 */
#include "accounts/credentials/config_import.h"

#include <algorithm>
#include <system_error>

#include "accounts/catalog/models_toml.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/settings/change_cycle.h"
#include "state/settings/check/syntax.h"
#include "state/settings/fresh_file.h"
#include "state/settings/load.h"
#include "state/settings/model_setting_ops.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"

namespace quarnel::accounts {

namespace {

// The three files an import reads, in the order it takes them.
constexpr auto IMPORT_FILES = text::pack_texts([] {
    return std::to_array<std::string_view>({"auth.json", "models.toml", "settings.toml"});
});

// auth.json's lock is waited for as long as a logout waits; models.toml's as its other writers do.
constexpr uint64_t IMPORT_AUTH_LOCK_WAIT_SECONDS = 40;
// destination_files_check and import_catalogs each take the lock with this wait, so a real import
// can wait for it twice.
constexpr uint64_t IMPORT_CATALOG_LOCK_WAIT_SECONDS = 10;

// canonical resolves links and dot parts, so two spellings of one directory compare equal, but it
// fails for a path that does not exist, such as a destination not created yet.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ea;
    std::error_code eb;
    const std::filesystem::path ca = std::filesystem::canonical(a, ea);
    const std::filesystem::path cb = std::filesystem::canonical(b, eb);
    if (!ea && !eb)
        return std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
    // Without both canonical forms the paths are compared as written, part by part: a//b equals
    // a/b, but a relative and an absolute spelling of one place differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// status follows links, so a link to a file counts, while a dangling link, a directory or a path
// that cannot be examined does not.
bool names_a_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Joins the text as it stands. The settings notes built from it pass through shown_joined when the
// report is rendered, so controls are dealt with there and not here.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The names as the report shows them: they come from the other side's files, so their
// controls are shown, not obeyed.
std::string shown_joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + std::string(text::display_safe_text(item));
    return text;
}

// An empty list prints no line. Labels are filled to ten characters, so items start after 2 + 10 +
// 1 = 13 characters; the oauth line in import_report_render is spaced by hand to the same column.
// The max keeps resize from cutting a longer label.
void import_report_line(std::string& text, std::string_view label, const std::vector<std::string>& items)
{
    if (items.empty())
        return;
    std::string padded(label);
    padded.resize(std::max<size_t>(padded.size(), 10), ' ');
    text += "  " + padded + " " + shown_joined(items) + "\n";
}

// Only keys are compared: where both sides have a key with different values, the destination's
// value stays. The search includes entries just added, so a key repeated in the source is added
// once, with its first value.
template <class V>
size_t keyed_add_missing(std::vector<state::KeyedValue<V>>& destination, const std::vector<state::KeyedValue<V>>& source)
{
    size_t added = 0;
    for (const state::KeyedValue<V>& entry : source) {
        const bool here = std::any_of(destination.begin(), destination.end(),
                                      [&](const state::KeyedValue<V>& mine) { return mine.key == entry.key; });
        if (!here) {
            destination.push_back(entry);
            ++added;
        }
    }
    return added;
}

// [efforts] keeps known levels and the words as written in two lists; a model is here when
// either list has it.
size_t efforts_add_missing(state::Settings& destination, const state::Settings& source)
{
    auto here = [&](std::string_view model) {
        return std::any_of(destination.model_efforts.begin(), destination.model_efforts.end(),
                           [&](const auto& e) { return e.key == model; }) ||
               std::any_of(destination.model_effort_words.begin(), destination.model_effort_words.end(),
                           [&](const auto& e) { return e.key == model; });
    };
    size_t added = 0;
    // Each model is counted once, even when both of its forms are copied.
    for (const state::ModelEffortPair& pair : state::settings_list_model_efforts(source)) {
        if (here(pair.first))
            continue;
        // The first entry of each list is copied as it stands, so a model found in both source
        // lists arrives in both. Copying just one would lose either the known level or the words
        // as written.
        for (const auto& entry : source.model_efforts)
            if (entry.key == pair.first) {
                destination.model_efforts.push_back(entry);
                break;
            }
        for (const auto& entry : source.model_effort_words)
            if (entry.key == pair.first) {
                destination.model_effort_words.push_back(entry);
                break;
            }
        ++added;
    }
    return added;
}

// The destination's models.toml and settings.toml are refused before anything is written, so a
// refusal never leaves an import half done.
Result<void> destination_files_check(const std::filesystem::path& destination)
{
    {
        // Called for its refusal alone: the lock goes at the closing brace, and import_catalogs
        // later takes it afresh and reads the file under it.
        const state::FileLock lock = QUARNEL_TRY(models_catalog_load(destination, IMPORT_CATALOG_LOCK_WAIT_SECONDS));
    }
    // A file that cannot be read, or is not UTF-8, is refused by the settings step too: refused here,
    // before auth.json is written.
    const std::optional<std::string> text = QUARNEL_TRY(state::settings_read_if_present(destination));
    // No settings.toml is no obstacle; there is nothing in it to refuse.
    if (!text)
        return {};
    if (const std::optional<state::SettingsWarning> problem = state::settings_scan_lines(*text))
        return std::unexpected(
            Error::invalid(state::settings_format_warning(*problem, 0) + " — fix the file and try again"));
    return {};
}

// The source is read without its lock, as nothing is written there. When it yields no entries the
// step ends before the destination's lock is taken or its directory created.
Result<void> import_credentials(const std::filesystem::path& source, const std::filesystem::path& destination,
                                bool dry_run, ImportReport& report)
{
    const AuthStore theirs = QUARNEL_TRY(auth_load(source.string()));
    if (theirs.entries.empty())
        return {};
    if (dry_run) {
        // The merge goes into a copy that is dropped on return; only the report outlives it.
        // Neither lock nor directory is made for it.
        AuthStore mine = QUARNEL_TRY(auth_load(destination.string()));
        auth_import_merge(mine, theirs, report);
        return {};
    }
    // The lock lives in this variable until the step returns, covering read, merge and save.
    // Letting it go sooner would allow another process to save in between and have its change
    // overwritten.
    LockedAuthStore locked = QUARNEL_TRY(auth_load_locked(destination.string(), IMPORT_AUTH_LOCK_WAIT_SECONDS));
    // When the merge changes nothing there is no save, so auth.json stays untouched and a damaged
    // one is not set aside. The note is asked for after the save because that save is what fills
    // set_aside.
    if (auth_import_merge(locked.store, theirs, report)) {
        QUARNEL_TRY(auth_save(locked.store));
        report.set_aside_note = auth_set_aside_note(locked.store);
    }
    return {};
}

Result<void> import_catalogs(const std::filesystem::path& source, const std::filesystem::path& destination,
                             bool dry_run, ImportReport& report)
{
    const std::vector<CatalogAccount> theirs = models_catalog_read_or_empty(source);
    // Declared outside the condition so that the lock outlasts it: the read of the destination
    // below and the write at the end both need it. A dry run leaves it empty.
    std::optional<state::FileLock> lock;
    if (!dry_run)
        lock.emplace(QUARNEL_TRY(models_catalog_load(destination, IMPORT_CATALOG_LOCK_WAIT_SECONDS)));
    std::vector<CatalogAccount> mine = models_catalog_read_or_empty(destination);
    for (const CatalogAccount& section : theirs) {
        // Sections are matched by address alone and are taken whole or not at all; models are not
        // merged into a section already here. Since mine grows in this loop, a repeated address in
        // the source is taken once.
        const bool here = std::any_of(mine.begin(), mine.end(),
                                      [&](const CatalogAccount& m) { return m.address == section.address; });
        // An address the catalog's writers refuse is left out.
        if (here || !catalog_name_valid(section.address))
            continue;
        mine.push_back(section);
        report.catalogs.push_back(section.address);
    }
    // The list of added addresses doubles as the sign of a change, so this step relies on
    // report.catalogs being empty when it starts.
    if (!dry_run && !report.catalogs.empty())
        QUARNEL_TRY(state::write_file_atomic(destination / "models.toml", models_catalog_write_text(mine)));
    return {};
}

// Both sides are parsed into Settings and settings_import_merge decides what is taken; the notes
// it returns become the report's settings line.
Result<void> import_settings(const std::filesystem::path& source, const std::filesystem::path& destination,
                             bool dry_run, ImportReport& report)
{
    const state::Settings theirs = state::settings_parse(state::settings_read_file(source));
    if (dry_run) {
        state::Settings mine = state::settings_parse(state::settings_read_file(destination));
        report.settings_notes = settings_import_merge(mine, theirs);
        return {};
    }
    // destination_files_check looked at this file before the other two steps ran. It is read and
    // scanned again here, so a malformed line that appeared meanwhile is refused too.
    const std::string text = state::settings_read_file(destination);
    if (const std::optional<state::SettingsWarning> problem = state::settings_scan_lines(text))
        return std::unexpected(
            Error::invalid(state::settings_format_warning(*problem, 0) + " — fix the file and try again"));
    std::vector<std::string> notes;
    // The merge works on the Settings that settings_change passes in, not on the text scanned
    // above. Notes are assigned whole rather than appended, and reach the report only once the
    // change has succeeded.
    QUARNEL_TRY(state::settings_change(destination, [&](state::Settings& mine) {
        notes = settings_import_merge(mine, theirs);
    }));
    report.settings_notes = std::move(notes);
    return {};
}

} // namespace

// Returns whether the destination changed, which decides if it is saved. Each source entry ends in
// exactly one report list: sign-ins in oauth_skipped, then same_here, kept_here or accounts, by
// the first test that holds.
bool auth_import_merge(AuthStore& destination, const AuthStore& source, ImportReport& report)
{
    bool changed = false;
    for (const AuthEntry& entry : source.entries) {
        if (entry.oauth()) {
            report.oauth_skipped.push_back(entry.key);
            continue;
        }
        const std::string_view provider = entry.provider();
        // Compares provider and secret, not the alias: a source entry openai/work whose key is
        // already stored here as openai counts as the same. Entries added earlier in this loop are
        // searched too, so two source aliases sharing one key bring in only the first.
        const bool same = std::any_of(destination.entries.begin(), destination.entries.end(), [&](const AuthEntry& mine) {
            return mine.provider() == provider && mine.api_key() && entry.api_key() &&
                   mine.api_key()->key == entry.api_key()->key;
        });
        if (same) {
            report.same_here.push_back(entry.key);
            continue;
        }
        // Reached only when the secret is new here, so an equal name means a different key or a
        // sign-in under that name. This side's entry stays.
        const bool named = std::any_of(destination.entries.begin(), destination.entries.end(),
                                       [&](const AuthEntry& mine) { return mine.key == entry.key; });
        if (named) {
            report.kept_here.push_back(entry.key);
            continue;
        }
        // auth_text writes entries and then kept_entries into the same object, so a raw account
        // left under this name would put the key in auth.json twice.
        std::erase_if(destination.kept_entries, [&](const auto& kept) { return kept.first == entry.key; });
        destination.entries.push_back(entry);
        report.accounts.push_back(entry.key);
        changed = true;
    }
    // Checked after the accounts are merged. A default naming no stored entry counts as none,
    // unless the loop above has just added that very account, in which case it holds again and
    // stays.
    if (auth_use_address(destination))
        return changed;
    const std::optional<state::AccountAddress> theirs = auth_use_address(source);
    if (!theirs)
        return changed;
    // The source's default may be a sign-in that was skipped above, so it is taken only if some
    // entry on this side matches it.
    const bool matches = std::any_of(destination.entries.begin(), destination.entries.end(),
                                     [&](const AuthEntry& mine) { return state::provider_ref_matches(*theirs, mine.key); });
    // A refusal by auth_set_use is not passed on as an error: the accounts already merged still
    // count and nothing is reported as the default.
    if (matches && auth_set_use(destination, *theirs)) {
        report.default_account = state::account_address_text(*theirs);
        changed = true;
    }
    return changed;
}

// Fills only what the destination leaves unset and returns one note for each setting or section
// that gained something. An empty result means nothing was taken.
std::vector<std::string> settings_import_merge(state::Settings& destination, const state::Settings& source)
{
    std::vector<std::string> notes;
    // Each row pairs the name shown in the note with a pointer to the Settings member, so one loop
    // serves them all. A new setting of this type needs only a row here to be imported.
    const std::pair<std::string_view, std::optional<std::string> state::Settings::*> roles[] = {
        {"default", &state::Settings::default_model}, {"advisor", &state::Settings::advisor},
        {"advisor_fallback", &state::Settings::advisor_fallback}, {"checker", &state::Settings::checker},
        {"compactor", &state::Settings::compactor}, {"suggestions", &state::Settings::suggestions},
    };
    for (const auto& [key, field] : roles)
        if (!(destination.*field) && (source.*field)) {
            destination.*field = source.*field;
            notes.push_back(std::string(key) + " = " + *(source.*field));
        }
    const std::pair<std::string_view, std::vector<std::string> state::Settings::*> lists[] = {
        {"rotation", &state::Settings::rotation}, {"council", &state::Settings::council}};
    // A list is taken whole or not at all: if this side's rotation holds a single model, the
    // source's longer one adds nothing to it.
    for (const auto& [key, field] : lists)
        if ((destination.*field).empty() && !(source.*field).empty()) {
            destination.*field = source.*field;
            notes.push_back(std::string(key) + " = " + joined(source.*field));
        }
    const std::pair<std::string_view, std::optional<ai::EffortLevel> state::Settings::*> efforts[] = {
        {"effort", &state::Settings::effort}, {"advisor_effort", &state::Settings::advisor_effort},
        {"checker_effort", &state::Settings::checker_effort}, {"suggestions_effort", &state::Settings::suggestions_effort}};
    for (const auto& [key, field] : efforts)
        if (!(destination.*field) && (source.*field)) {
            destination.*field = source.*field;
            // The note gives the name alone, without the level, unlike the roles and lists above.
            notes.push_back(std::string(key));
        }
    // Building this array does the merging: each initializer calls a function that adds to
    // destination and returns its count. The loop below only reports, so two windows added read as
    // [windows] +2.
    const std::pair<std::string_view, size_t> sections[] = {
        {"[efforts]", efforts_add_missing(destination, source)},
        {"[windows]", keyed_add_missing(destination.model_windows, source.model_windows)},
        {"[output]", keyed_add_missing(destination.model_output_limits, source.model_output_limits)},
        {"[tiers]", keyed_add_missing(destination.model_tiers, source.model_tiers)},
        {"[names]", keyed_add_missing(destination.account_names, source.account_names)},
    };
    for (const auto& [section, added] : sections)
        if (added > 0)
            notes.push_back(std::string(section) + " +" + std::to_string(added));
    return notes;
}

Result<ImportReport> config_import(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   bool dry_run)
{
    if (same_directory(source, destination))
        return std::unexpected(Error::invalid(source.string() + " is this side's own directory"));
    // One of the three files is enough; the steps treat the others as having nothing to give.
    const bool any = std::any_of(std::begin(IMPORT_FILES), std::end(IMPORT_FILES),
                                 [&](std::string_view name) { return names_a_file(source / name); });
    if (!any)
        return std::unexpected(Error(ErrorKind::NotFound,
                                     std::string(text::display_safe_text(source.string())) +
                                         ": no auth.json, models.toml, settings.toml there"));
    // Has to come before import_credentials, the first step that writes. A dry run writes nothing
    // and goes without it.
    if (!dry_run)
        QUARNEL_TRY(destination_files_check(destination));
    ImportReport report;
    // Each step finishes its own file before the next begins, and an error ends the import without
    // a report. Running it again is harmless to what was already taken: those accounts are then
    // found as the same here, and the rest is filled in.
    QUARNEL_TRY(import_credentials(source, destination, dry_run, report));
    QUARNEL_TRY(import_catalogs(source, destination, dry_run, report));
    QUARNEL_TRY(import_settings(source, destination, dry_run, report));
    return report;
}

std::string import_report_render(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 const ImportReport& report, bool dry_run)
{
    std::string text = "from " + std::string(text::display_safe_text(source.string())) + "\ninto " +
                       std::string(text::display_safe_text(destination.string())) + "\n";
    import_report_line(text, "accounts", report.accounts);
    // Wrapped in a list so that import_report_line can print it; without a new default the list is
    // empty and no line appears.
    std::vector<std::string> default_account;
    if (report.default_account)
        default_account.push_back(*report.default_account);
    import_report_line(text, "default", default_account);
    import_report_line(text, "catalogs", report.catalogs);
    import_report_line(text, "settings", report.settings_notes);
    import_report_line(text, "same here", report.same_here);
    import_report_line(text, "kept here", report.kept_here);
    if (!report.kept_here.empty())
        text += "             (another key under the same address: this side's stays)\n";
    if (!report.oauth_skipped.empty()) {
        // Builds one login command for each skipped sign-in, separated by commas. The names come
        // from the other side's file, so each is passed through display_safe_text here as well as
        // in the list before it.
        std::string logins;
        for (const std::string& name : report.oauth_skipped)
            logins += (logins.empty() ? "`quarnel login " : ", `quarnel login ") +
                      std::string(text::display_safe_text(name)) + "`";
        text += "  oauth      " + shown_joined(report.oauth_skipped) +
                " — a token is not copied: its refresh would sign the other side out; sign in here: " + logins + "\n";
    }
    // dry_run is looked at only when something was taken, so an empty preview and an empty import
    // end with the same line.
    if (!report.took_anything())
        text += "nothing to take: this side has it all\n";
    else if (dry_run)
        text += "would take the above; --dry-run: nothing written\n";
    else
        text += "taken: only what this side lacked\n";
    return text;
}

} // namespace quarnel::accounts
