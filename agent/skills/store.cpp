// agent/skills/store.cpp: staging, the store lock, and the install and removal of skills.
#include "agent/skills/store.h"

#include "agent/skills/checks.h"
#include "agent/skills/choices.h"
#include "agent/skills/provenance.h"
#include "platform/file_read.h"
#include "platform/flock.h"
#include "state/lang/lang.h"
#include "text/unicode_lower.h"

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

namespace quarnel::agent {

namespace fs = std::filesystem;

std::atomic<uint64_t> SKILLS_STAGE_COUNTER{0};

namespace {

constexpr unsigned DIR_MODE = 0755;
constexpr unsigned FILE_MODE = 0644;
constexpr int STAGING_ATTEMPTS = 64;
constexpr auto LOCK_WAIT = std::chrono::seconds(1);
constexpr auto LOCK_POLL = std::chrono::milliseconds(10);

using Fetched = std::vector<std::pair<SkillChoice, SkillBundle>>;

// The error_code overload reports instead of throwing, and a path that does not exist counts as
// deleted.
Result<void> tree_delete(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return std::unexpected(skill_system_failure(path, Error(ErrorKind::Io, ec.message(), ec.value())));
    return {};
}

// `named` is the path an error mentions, which lets a caller report the skills directory rather
// than a staging path.
Result<void> rename_dir(const fs::path& from, const fs::path& to, const fs::path& named)
{
    auto renamed = platform::rename_replace(from, to);
    if (!renamed)
        return std::unexpected(skill_system_failure(named, renamed.error()));
    return {};
}

// Every choice valid, and no skill named twice over both lists (letter case ignored).
bool choices_sound(const SkillChanges& changes)
{
    // One set serves both lists, so installing \"Lint\" while removing \"lint\" is refused, as is
    // the same name twice in one list.
    std::set<std::string> seen;
    for (const std::vector<SkillChoice>* list : {&changes.install, &changes.remove})
        for (const SkillChoice& choice : *list)
            if (!skill_choice_valid(choice) || !seen.insert(text::unicode_lowercase(choice.skill)).second)
                return false;
    return true;
}

// Only errors matter here; whether a skill is already present is asked again where it decides
// something.
Result<void> owners_check(const fs::path& skills_dir, const SkillChanges& changes)
{
    for (const std::vector<SkillChoice>* list : {&changes.install, &changes.remove})
        for (const SkillChoice& choice : *list)
            QUARNEL_TRY(skill_name_owner(skills_dir, choice));
    return {};
}

Result<Fetched> fetch_all(SkillsContext& state, const fs::path& skills_dir, const SkillChanges& changes)
{
    // The result holds only what needs installing: a choice already present is skipped without a
    // download, and store_work later confirms that it is still there. No lock is held during the
    // network calls.
    Fetched fetched;
    for (const SkillChoice& choice : changes.install) {
        if (QUARNEL_TRY(skill_name_owner(skills_dir, choice)))
            continue;
        const std::string base = QUARNEL_TRY(skills_catalog_base_url(state.base_override));
        std::vector<SkillBundleFile> files = QUARNEL_TRY(skills_catalog_fetch_bundle(base, choice.source, choice.skill));
        // Validation comes before the digest comparison, so the bundle compared is the same one
        // that is staged. Without a recorded digest for the choice, the comparison is skipped.
        SkillBundle bundle = QUARNEL_TRY(skill_bundle_validate(std::move(files)));
        // The catalogue answers again at install: what goes in must be what the card showed.
        if (const std::optional<std::string> shown = skill_bundle_shown_digest(state, choice);
            shown && *shown != skill_bundle_digest(choice.source, choice.skill, bundle))
            return std::unexpected(Error::invalid(state::translate_filled(
                skills_text("{}: the catalogue's files changed since they were shown; open the skill again to review them"),
                {choice.skill})));
        fetched.emplace_back(choice, std::move(bundle));
    }
    return fetched;
}

Result<void> stage_one(const SkillsStaging& guard, const SkillChoice& choice, const SkillBundle& bundle)
{
    // Each skill gets its own directory under the staging path, named as it will be once
    // installed, so one rename can move it whole.
    const fs::path staged = guard.path / choice.skill;
    if (auto made = platform::create_directory(staged, DIR_MODE); !made)
        return std::unexpected(skill_system_failure(staged, made.error()));
    for (const auto& [rel, content] : bundle) {
        const fs::path target = staged / rel;
        if (auto made = platform::create_directories(target.parent_path(), DIR_MODE); !made)
            return std::unexpected(skill_system_failure(target.parent_path(), made.error()));
        QUARNEL_TRY(skill_file_write_new(target, content));
    }
    // The provenance text is made from the bundle in memory, and the check after it reads the
    // staged files back, so a file that differs on disk stops the install before anything is
    // moved.
    QUARNEL_TRY(skill_file_write_new(staged / SKILL_PROVENANCE_FILE,
                                     skill_provenance_text(choice.source, choice.skill, bundle)));
    QUARNEL_TRY(skill_provenance_verify(staged));
    return {};
}

// The work between the checks and the end steps; `lock` and `guard` are released by the caller.
Result<void> store_work(SkillsContext& state, const SkillChanges& changes, const fs::path& skills_dir,
                        std::optional<platform::Fd>& lock, std::optional<SkillsStaging>& guard, bool& changed)
{
    // The order is check, download, stage, lock, check again, move. The slow steps come before the
    // lock, so other processes wait only for the final moves.
    QUARNEL_TRY(skill_path_check(skills_dir));
    if (!choices_sound(changes))
        return std::unexpected(
            Error::invalid(skills_text("Invalid or conflicting skill choices; choose one repository per name")));
    QUARNEL_TRY(owners_check(skills_dir, changes));
    // This may take long, which is why the path and the owners are checked again afterwards.
    Fetched fetched = QUARNEL_TRY(fetch_all(state, skills_dir, changes));
    // With nothing to install and nothing to remove, the call ends before it creates a directory
    // or a lock file.
    if (fetched.empty() && skills_none_present(skills_dir, changes.remove))
        return {};

    QUARNEL_TRY(skill_path_check(skills_dir));
    const fs::path store_parent = skills_dir.parent_path();
    if (auto made = platform::create_directories(store_parent, DIR_MODE); !made)
        return std::unexpected(skill_system_failure(store_parent, made.error()));
    QUARNEL_TRY(skill_path_check(store_parent));
    // The guard is assigned to the caller's variable at once, so the staging directory is released
    // even when a later step fails.
    guard = QUARNEL_TRY(skills_staging_create(store_parent));
    for (const auto& [choice, bundle] : fetched)
        QUARNEL_TRY(stage_one(*guard, choice, bundle));

    // From here no other process that takes this lock can change the store. The checks are
    // repeated because one may have done so during the download.
    lock = QUARNEL_TRY(skills_lock_take(store_parent));
    QUARNEL_TRY(skill_path_check(skills_dir));
    QUARNEL_TRY(owners_check(skills_dir, changes));
    // A choice skipped by fetch_all has no staged copy. If it has been removed since, there is
    // nothing to install from, so the whole change is refused before any skill moves.
    for (const SkillChoice& choice : changes.install) {
        const bool was_fetched = std::any_of(fetched.begin(), fetched.end(), [&](const auto& f) { return f.first == choice; });
        if (was_fetched)
            continue;
        auto owner = skill_name_owner(skills_dir, choice);
        if (!owner || !*owner)
            return std::unexpected(skill_change_refused(skills_dir / choice.skill, "changed during download; retry"));
    }
    if (!fetched.empty()) {
        if (auto made = platform::create_directories(skills_dir, DIR_MODE); !made)
            return std::unexpected(skill_system_failure(skills_dir, made.error()));
        for (const auto& [choice, bundle] : fetched) {
            QUARNEL_TRY(skill_path_check(skills_dir));
            // Another process may have installed the same skill meanwhile; the staged copy is then
            // left to be deleted with the staging directory.
            if (QUARNEL_TRY(skill_name_owner(skills_dir, choice)))
                continue;
            // The staged copy is verified again just before the move, since it has lain on disk
            // while the lock was awaited.
            QUARNEL_TRY(skill_provenance_verify(guard->path / choice.skill));
            QUARNEL_TRY(rename_dir(guard->path / choice.skill, skills_dir / choice.skill, skills_dir));
            // Set after each move, so a later failure still reports that the store changed. Skills
            // already moved in are not taken back.
            changed = true;
        }
    }
    // Removals run after the installs, so a failed install leaves every skill in this list in
    // place.
    for (const SkillChoice& choice : changes.remove)
        QUARNEL_TRY(skill_remove_one(skills_dir, *guard, choice, changed));
    return {};
}

} // namespace

std::string skills_kept_at_text(std::string_view message, const fs::path& path)
{
    return state::fill_placeholders(skills_text("{}; remaining files are kept at {}"), {message, path.string()});
}

Result<SkillsStaging> skills_staging_create(const fs::path& store_parent)
{
    // Only a name already taken is worth another try, for example a directory left by an earlier
    // process with the same id; other errors end the loop at once.
    for (int attempt = 0; attempt < STAGING_ATTEMPTS; ++attempt) {
        // The process id separates processes and the counter separates calls within one: process
        // 4321 starts with \".skills-stage-4321-0\", then \".skills-stage-4321-1\".
        const uint64_t n = SKILLS_STAGE_COUNTER.fetch_add(1);
        const fs::path path = store_parent / (std::string(SKILLS_STAGE_PREFIX) + std::to_string(platform::process_id()) +
                                              "-" + std::to_string(n));
        auto made = platform::create_directory(path, DIR_MODE);
        if (made)
            return SkillsStaging{path, true};
        if (made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(skill_system_failure(path, made.error()));
    }
    return std::unexpected(Error(ErrorKind::Io, skills_text("Cannot create skill staging directory")));
}

void skills_staging_release(SkillsStaging& guard)
{
    // A disarmed guard means the directory may still hold a skill taken out of the store, so it is
    // left alone, as it is when its path fails the check.
    if (guard.armed && skill_path_check(guard.path))
        (void)tree_delete(guard.path);
}

Result<platform::Fd> skills_lock_take(const fs::path& store_parent)
{
    const fs::path path = store_parent / SKILLS_LOCK_FILE;
    QUARNEL_TRY(skill_path_check(path));
    auto file = platform::open_read_write_create(path);
    if (!file)
        return std::unexpected(skill_system_failure(path, file.error()));
    // A steady clock keeps the wait at about one second even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
    // The lock is tried at least once. Only Busy leads to another round; a locking error ends the
    // wait at once and gives the same answer as a timeout.
    for (;;) {
        auto tried = platform::try_lock_exclusive(*file);
        if (tried && *tried == platform::LockTry::Locked)
            return std::move(*file);
        if (!tried || *tried != platform::LockTry::Busy || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(LOCK_POLL);
    }
    return std::unexpected(
        Error(ErrorKind::TimedOut, skills_text("Skills are being changed elsewhere, or locking is unavailable; retry")));
}

// The descriptor is taken by value, so the caller gives it up here.
void skills_lock_release(platform::Fd lock)
{
    platform::unlock(lock);
    (void)lock.close();
}

Result<void> skill_file_write_new(const fs::path& path, std::string_view content)
{
    auto file = platform::create_new_file(path, FILE_MODE);
    if (!file)
        return std::unexpected(skill_system_failure(path, file.error()));
    // The flush runs only after a complete write, but the file is closed either way. A write or
    // flush error takes precedence over a close error.
    auto written = platform::write_all(file->get(), content);
    if (written)
        written = platform::sync_file(*file);
    auto closed = file->close();
    if (!written)
        return std::unexpected(skill_system_failure(path, written.error()));
    if (!closed)
        return std::unexpected(skill_system_failure(path, closed.error()));
    return {};
}

Result<void> skill_remove_one(const fs::path& skills_dir, SkillsStaging& guard, const SkillChoice& choice, bool& changed)
{
    QUARNEL_TRY(skill_path_check(skills_dir));
    // A skill that is not there counts as removed; one that the choice does not own is an error.
    if (!QUARNEL_TRY(skill_name_owner(skills_dir, choice)))
        return {};
    const fs::path target = skills_dir / choice.skill;
    // The prefix keeps it apart from a staged skill of the same name in this directory.
    const fs::path aside = guard.path / (".removed-" + choice.skill);
    const bool changed_before = changed;
    // The skill is moved first and checked afterwards, so what is verified is what gets deleted,
    // not something put at the target path in between.
    QUARNEL_TRY(rename_dir(target, aside, target));
    changed = true;
    // The staging directory now holds the only copy. Until that is deleted or put back, releasing
    // the guard must not delete it.
    guard.armed = false;

    // This is the reason given when the provenance verifies but names another source or skill; a
    // failed check replaces it with its own error.
    Error failure = skill_change_refused(aside, "provenance changed during removal");
    auto verified = skill_provenance_verify(aside);
    if (verified && verified->source == choice.source && verified->skill == choice.skill) {
        // If deletion fails partway, the guard stays disarmed and `changed` stays true, and the
        // message says where the remaining files are.
        if (auto deleted = tree_delete(aside); !deleted)
            return std::unexpected(Error(ErrorKind::Io, skills_kept_at_text(deleted.error().message(), aside)));
        guard.armed = true;
        return {};
    }
    if (!verified)
        failure = verified.error();

    // Putting the skill back could replace something that has appeared at the target since, so the
    // place must be known to be free. Otherwise the skill stays aside and the message names its
    // path.
    auto present = skill_path_present(target);
    if (!present)
        return std::unexpected(Error(ErrorKind::Io, skills_kept_at_text(present.error().message(), aside)));
    if (*present)
        return std::unexpected(Error(ErrorKind::Io, skills_kept_at_text(failure.message(), aside)));
    if (auto back = rename_dir(aside, target, target); !back)
        return std::unexpected(Error(ErrorKind::Io, skills_kept_at_text(back.error().message(), aside)));
    // The skill is back in place, so this call changed nothing; the earlier value is restored
    // because other skills may have been moved before it.
    changed = changed_before;
    guard.armed = true;
    return std::unexpected(failure);
}

SkillStoreOutcome skills_store_apply(SkillsContext& state, const SkillChanges& changes)
{
    const fs::path skills_dir = skills_dir_of(state);
    // Both live outside store_work so that they are released here whether it succeeds or fails
    // partway.
    std::optional<platform::Fd> lock;
    std::optional<SkillsStaging> guard;
    SkillStoreOutcome outcome;
    Result<void> worked = store_work(state, changes, skills_dir, lock, guard, outcome.changed);
    // The lock goes first: the staging directory belongs to this call alone, so deleting it need
    // not keep others waiting.
    if (lock)
        skills_lock_release(std::move(*lock));
    if (guard)
        skills_staging_release(*guard);
    std::optional<std::string> failure;
    if (!worked)
        failure = worked.error().message();
    // The listing is read again even after a failure, since some skills may have moved before the
    // work stopped.
    auto listing = skills_list_project(state);
    if (listing) {
        outcome.installed = std::move(listing->installed);
        outcome.message = std::move(failure);
    } else {
        // Both reasons are kept, as \"first; second\", and `installed` stays empty.
        outcome.message = failure ? state::fill_placeholders("{}; {}", {*failure, listing.error().message()})
                                  : listing.error().message();
    }
    return outcome;
}

} // namespace quarnel::agent
