/*
 * Merges the project's role history with the person's recent slugs into one list, and finds the
 * text each role shows now. History entries are taken first and slugs fill the room left, while
 * sets of keys and hashes keep a role from appearing twice. The job at the end loads the presets,
 * finds the project's directory from the journal's path, resolves the merged list against one copy
 * of the role files and posts everything as a single event.
 */
#include "session/worker/recent_roles.h"

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "state/hash/fnv.h"

#include <algorithm>
#include <set>

namespace quarnel::session {

namespace {

// Builtin by slug, custom by slug and origin, ad hoc by its hash.
std::string role_key(const RoleUse& role)
{
    // The leading letter keeps equal slugs apart: `tester` becomes `b tester` as a builtin, `p
    // tester` as a personal role and `c tester` as a project one.
    switch (role.kind) {
    case RoleKind::Builtin:
        return "b " + role.slug;
    case RoleKind::Custom:
        return std::string(role.scope == RoleScope::Personal ? "p " : "c ") + role.slug;
    case RoleKind::Adhoc:
        return "a " + std::to_string(role.hash);
    }
    return {};
}

// The sort is stable, so roles with equal times keep the order they came in.
void newest_first(std::vector<RoleUse>& roles)
{
    std::ranges::stable_sort(roles, [](const RoleUse& a, const RoleUse& b) { return a.time_ms > b.time_ms; });
}

// Slug and origin must both match, since a personal and a project file may share a slug. The
// pointer leads into `files` and is valid only as long as that storage.
const agent::RoleFile* role_file(std::span<const agent::RoleFile> files, std::string_view slug, agent::RoleOrigin origin)
{
    for (const agent::RoleFile& file : files)
        if (file.slug == slug && file.origin == origin)
            return &file;
    return nullptr;
}

} // namespace

ResolvedRoleText role_text_resolve(const RoleUse& role, agent::RoleLanguage language,
                                   std::span<const agent::RoleFile> files)
{
    switch (role.kind) {
    case RoleKind::Builtin:
        // The recorded text plays no part for a builtin. A slug without a preset gives the default
        // result, whose state is None.
        if (const agent::RolePreset* preset = agent::role_preset_by_slug(role.slug))
            return {agent::role_preset_text(*preset, language), RoleTextState::Current};
        return {};
    case RoleKind::Adhoc:
        if (role.text.empty())
            return {};
        return {role.text, RoleTextState::Current};
    case RoleKind::Custom: {
        const agent::RoleOrigin origin =
            role.scope == RoleScope::Personal ? agent::RoleOrigin::Personal : agent::RoleOrigin::Project;
        // The file's present text wins, so a role edited since its last use shows the new wording.
        if (const agent::RoleFile* file = role_file(files, role.slug, origin))
            return {file->text, RoleTextState::Current};
        if (role.text.empty())
            return {};
        return {role.text, RoleTextState::Recorded};
    }
    }
    return {};
}

std::vector<RoleUse> recent_roles_list(const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& project_session_dir,
                                       std::span<const agent::RoleFile> files)
{
    // A missing directory counts as an empty list, so either source still works without the other.
    std::vector<RoleUse> history =
        project_session_dir ? role_history_read(*project_session_dir / ROLE_HISTORY_FILE) : std::vector<RoleUse>{};
    std::vector<RecentSlug> slugs =
        data_dir ? role_recent_slugs_read(*data_dir / ROLE_RECENT_SLUGS_FILE) : std::vector<RecentSlug>{};
    std::set<std::string> keys;
    std::set<uint64_t> hashes;
    std::vector<RoleUse> out;
    // A role is added when both its key and its hash are new.
    auto take = [&](RoleUse role) {
        // The key stays claimed even if the hash then refuses the role, so a later use with that
        // key is dropped as well.
        if (!keys.insert(role_key(role)).second)
            return;
        // An ad hoc text and a custom role with the same normalized text differ in key but share a
        // hash. The one taken first stays.
        if (hashes.insert(role.hash).second)
            out.push_back(std::move(role));
    };
    // Sorting before taking lets the newest of several duplicates win.
    newest_first(history);
    for (RoleUse& role : history) {
        // Tested before the role is taken, so one that cannot be shown claims no key or hash.
        // English is enough here, because the state does not depend on the language.
        if (role_text_resolve(role, agent::RoleLanguage::English, files).state == RoleTextState::None)
            continue;
        take(std::move(role));
        if (out.size() == ROLE_HISTORY_MAX)
            return out;
    }
    std::ranges::stable_sort(slugs, [](const RecentSlug& a, const RecentSlug& b) { return a.time_ms > b.time_ms; });
    for (const RecentSlug& slug : slugs) {
        if (out.size() >= ROLE_HISTORY_MAX)
            break;
        RoleUse role;
        role.slug = slug.slug;
        role.time_ms = slug.time_ms;
        role.count = slug.count;
        if (slug.scope == RoleScope::Builtin) {
            if (!agent::role_preset_by_slug(slug.slug))
                continue;
            role.kind = RoleKind::Builtin;
            // The hash must be formed as role_identity_hash does it, by slug here and by
            // normalized text below, or a role also present in the history would not be seen as a
            // duplicate.
            role.hash = state::fnv1a_64(slug.slug);
        } else {
            // Any scope left here is Personal, because the slug parser drops Project entries.
            const agent::RoleFile* file = role_file(files, slug.slug, agent::RoleOrigin::Personal);
            if (!file)
                continue;
            role.kind = RoleKind::Custom;
            role.scope = RoleScope::Personal;
            role.text = file->text;
            role.hash = state::fnv1a_64(agent::role_text_normalize(file->text));
        }
        take(std::move(role));
    }
    // Slugs were appended behind the history although some may be newer: history times 50 and 10
    // with a slug at 30 must end as 50, 30, 10.
    newest_first(out);
    if (out.size() > ROLE_HISTORY_MAX)
        out.resize(ROLE_HISTORY_MAX);
    return out;
}

std::vector<agent::RoleFile> role_files_of(const RoleCatalog& catalog)
{
    std::vector<agent::RoleFile> files;
    for (const RoleFileRow& row : catalog.files)
        files.push_back({row.slug, row.text,
                         row.scope == RoleScope::Personal ? agent::RoleOrigin::Personal : agent::RoleOrigin::Project});
    return files;
}

bool role_list_job(const agent::LiveSession* journal, const AppEventSender& app, const RoleCatalog& catalog,
                   const std::optional<std::filesystem::path>& data_dir, uint64_t generation)
{
    // Comes first, because builtin slugs are looked up among the presets below.
    agent::role_presets_ensure_loaded();
    const std::vector<agent::RoleFile> files = role_files_of(catalog);
    std::optional<std::filesystem::path> project;
    // Without a journal, or with a path that has no parent directory, the project stays unset and
    // only the person's slugs feed the list.
    if (journal)
        if (std::filesystem::path dir = agent::session_journal_path(*journal).parent_path(); !dir.empty())
            project = std::move(dir);
    AppEventRolePresetsLoaded loaded;
    loaded.generation = generation;
    for (const RoleUse& role : recent_roles_list(data_dir, project, files)) {
        const ResolvedRoleText english = role_text_resolve(role, agent::RoleLanguage::English, files);
        if (english.state == RoleTextState::None)
            continue;
        RoleListText row;
        row.name = role.kind == RoleKind::Adhoc ? std::string() : role.slug;
        row.english = english.text;
        // Only presets have a text per language; the other kinds ignore the language, and their
        // one text travels in `english`.
        if (role.kind == RoleKind::Builtin)
            row.russian = role_text_resolve(role, agent::RoleLanguage::Russian, files).text;
        // "saved": only the history's copy is left, its role file is gone.
        row.tag = english.state == RoleTextState::Recorded ? "saved" : "recent";
        loaded.recent.push_back(std::move(row));
    }
    for (const agent::RoleFile& file : files)
        loaded.files.push_back(
            {file.slug, file.text, {}, file.origin == agent::RoleOrigin::Personal ? "personal" : "project"});
    return app_event_post(app, std::move(loaded));
}

} // namespace quarnel::session
