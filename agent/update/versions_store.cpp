/*
 * Installs a build as the command, backed by a directory of stored builds. update_report drives
 * the install: it checks the build, takes the versions lock, clears leftovers, sees that the
 * present command is in the store, stores the new build, swaps it in, writes the receipt and
 * prunes. Builds are written complete under a temporary name and then renamed, so no half-written
 * build appears under a final name. What is known between installs lies on disk: entry names,
 * build bytes and INSTALLED times tell which version is current and which are oldest.
 */
#include "agent/update/versions_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "agent/update/install_files.h"
#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/wall_clock.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "state/peers/peer_list.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr int TEXT_BUSY = 26; // ETXTBSY: the file is still open for writing
// With the pause below, a busy build gets 20 more tries over about half a second.
constexpr int BUSY_RETRIES = 20;
constexpr std::chrono::milliseconds BUSY_PAUSE{25};
constexpr uint64_t VERSIONS_LOCK_WAIT_SECS = 10;
constexpr size_t PROBE_MAX = 64 * 1024;

// The sessions running on this machine learn of the new build and offer a restart into it; the
// report says how many will.
std::string live_sessions_note(const fs::path& state_dir)
{
    const size_t live = state::peers_live_local(state_dir / "peers", platform::unix_time_millis()).size();
    if (live == 0)
        return "";
    if (live == 1)
        return " \u00b7 1 live session will offer a restart";
    return " \u00b7 " + std::to_string(live) + " live sessions will offer a restart";
}

uint64_t now_secs()
{
    // std::time gives -1 on failure; 0 is returned then, since the unsigned conversion would make
    // it an enormous time.
    const std::time_t now = std::time(nullptr);
    return now > 0 ? uint64_t(now) : 0;
}

// Looks at the path itself, not at what a link points to, so a symbolic link counts neither as a
// real directory nor as a regular file. None means that the facts could not be read, which callers
// treat like an absent path.
std::optional<platform::EntryType> own_type(const fs::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    return facts ? std::optional(facts->type) : std::nullopt;
}

bool real_dir(const fs::path& path) { return own_type(path) == platform::EntryType::Directory; }
bool regular_file(const fs::path& path) { return own_type(path) == platform::EntryType::File; }

// The fallback serves only when the facts cannot be read; a time at or before the epoch gives 0.
// Nanoseconds are cut to whole seconds: 1,999,999,999 gives 1.
uint64_t mtime_secs(const fs::path& path, uint64_t fallback)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts)
        return fallback;
    return facts->modified_ns > 0 ? uint64_t(facts->modified_ns / 1'000'000'000) : 0;
}

std::string installed_text(uint64_t secs) { return std::to_string(secs) + "\n"; }

// Without a hook no stage is refused. A returned text is the refusal and becomes the install's
// error.
std::optional<std::string> stage(const InstallHooks& hooks, uint8_t n)
{
    return hooks.on_stage ? hooks.on_stage(n) : std::nullopt;
}

// The names are gathered before a caller acts on them, so nothing is deleted from a directory
// while it is being listed. A listing error is dropped: the caller gets the names seen so far,
// perhaps none.
std::vector<std::string> entry_names(const fs::path& dir)
{
    std::vector<std::string> names;
    (void)platform::list_directory(dir, 100000, [&](const platform::DirEntry& entry) {
        names.push_back(entry.name);
        return true;
    });
    return names;
}

// What a crashed or busy install left: temporary entries, files beside the command, update/old.
void install_leftovers_sweep(const InstallPaths& paths)
{
    // Must run with the versions lock held: the prefixes match the temporary files of any process,
    // so without the lock this would delete what another install is just writing.
    const auto& [command, state_dir] = paths;
    for (const std::string& name : entry_names(versions_dir(state_dir)))
        if (name.starts_with(".tmp-"))
            platform::remove_tree(versions_dir(state_dir) / name);
    const fs::path command_dir = command.has_parent_path() ? command.parent_path() : fs::path(".");
    for (const std::string& name : entry_names(command_dir))
        if (name.starts_with(".quarnel.new-") || name.starts_with(".quarnel.old-"))
            (void)platform::remove_file(command_dir / name);
    for (const std::string& name : entry_names(state_dir / "update" / "old"))
        platform::remove_tree(state_dir / "update" / "old" / name);
}

std::expected<void, std::string> probe_build(const fs::path& build, const BuildStamp& stamp)
{
    const std::vector<std::string> args{"--version"};
    Result<platform::CapturedRun> ran =
        platform::run_child_captured(build.string(), args, platform::process_environment(), PROBE_MAX);
    // Only the busy error is tried again; any other failure to start ends the loop at once.
    for (int tries = 0; !ran && ran.error().os_code() == TEXT_BUSY && tries < BUSY_RETRIES; ++tries) {
        std::this_thread::sleep_for(BUSY_PAUSE);
        ran = platform::run_child_captured(build.string(), args, platform::process_environment(), PROBE_MAX);
    }
    if (!ran)
        return std::unexpected(path_error_text(build, ran.error()));
    std::string out;
    text::utf8_append_lossy(out, ran->out);
    // The build has to exit with 0 and print its stamp's short commit somewhere in its output.
    // This shows that the file runs on this machine before anything is stored.
    if (ran->exit.code == 0 && out.find(stamp.short_commit) != std::string::npos)
        return {};
    return std::unexpected(build.string() + " --version did not answer as build " + stamp_short_label(stamp) + " does (" +
                           std::string(text::trim_ascii_white_space(out)) + "): nothing was installed");
}

// A command file the store does not know is adopted first, so that replacing it loses nothing.
std::expected<std::string, std::string> previous_command_keep(const InstallPaths& paths)
{
    const auto& [command, state_dir] = paths;
    // No regular file at the command path, as on a first install, is no error: the empty text adds
    // nothing to the report.
    if (!regular_file(command))
        return std::string();
    std::string name;
    // A command without a readable stamp is named after its modification time, for example
    // unknown-1700000000, or unknown-0 when that time cannot be read either.
    if (Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(command); stamp && *stamp)
        name = stamp_dir_name(**stamp);
    else
        name = "unknown-" + std::to_string(mtime_secs(command, 0));
    const fs::path entry = versions_dir(state_dir) / name;
    if (real_dir(entry))
        return std::string();
    // The leading dot keeps versions_list from showing the entry before it is complete, and the
    // prefix lets a later sweep find it if this install dies.
    const fs::path temporary = versions_dir(state_dir) / (".tmp-" + std::to_string(platform::process_id()) + "-" + name);
    if (std::expected<void, std::string> made = dir_create_all(temporary); !made)
        return std::unexpected(made.error());
    std::error_code linked;
    // A hard link keeps the old build without copying it. Linking can fail, for instance across
    // file systems, and then the bytes are copied. The link shares its file with the command, so
    // the command must be replaced by rename: writing into it in place would change the stored
    // build too.
    fs::create_hard_link(command, temporary / STORED_BUILD_NAME, linked);
    if (linked)
        if (std::expected<void, std::string> copied = file_copy_flushed(command, temporary / STORED_BUILD_NAME); !copied)
            return std::unexpected(copied.error());
    if (Result<void> renamed = rename_with_retry(temporary, entry); !renamed)
        return std::unexpected(path_error_text(entry, renamed.error()));
    return "the command of before is kept as " + name + "\n";
}

std::expected<StoredVersion, std::string> version_store_add(const fs::path& state_dir, const fs::path& build,
                                                            const BuildStamp& stamp, const InstallHooks& hooks)
{
    const std::string base = stamp_dir_name(stamp);
    std::string name = base;
    // Looks for a free name or an entry that already has these bytes. If base is taken by a
    // different build, n goes from 1 to 2 and base.2 is tried, then base.3; base.1 is never made.
    for (uint64_t n = 1;; ) {
        const fs::path entry = versions_dir(state_dir) / name;
        if (!real_dir(entry))
            break;
        // The same build again reuses its entry. Its time is renewed so that it sorts as the
        // newest, and fresh is false so that a failed swap will not delete an entry that was there
        // before.
        if (files_same_bytes(entry / STORED_BUILD_NAME, build)) {
            (void)state::write_file_atomic(entry / "INSTALLED", installed_text(now_secs()));
            return StoredVersion{name, false};
        }
        name = base + "." + std::to_string(++n);
    }
    // An error or refusal after this point leaves the temporary directory behind; the sweep of the
    // next install removes it.
    const fs::path temporary = versions_dir(state_dir) / (".tmp-" + std::to_string(platform::process_id()) + "-" + name);
    if (std::expected<void, std::string> made = dir_create_all(temporary); !made)
        return std::unexpected(made.error());
    if (std::expected<void, std::string> copied = file_copy_flushed(build, temporary / STORED_BUILD_NAME); !copied)
        return std::unexpected(copied.error());
    // The companion is optional and is looked for beside the build being installed; a copy that
    // fails still ends the install.
    const fs::path companion = (build.has_parent_path() ? build.parent_path() : fs::path(".")) / COMPANION_NAME;
    if (regular_file(companion))
        if (std::expected<void, std::string> copied = file_copy_flushed(companion, temporary / COMPANION_NAME); !copied)
            return std::unexpected(copied.error());
    if (Result<void> written = state::write_file_atomic(temporary / "INSTALLED", installed_text(now_secs())); !written)
        return std::unexpected(path_error_text(temporary, written.error()));
    if (std::optional<std::string> refused = stage(hooks, 0))
        return std::unexpected(*refused);
    // This rename makes the entry visible under its final name, so everything the entry needs has
    // to be written before it.
    if (Result<void> renamed = rename_with_retry(temporary, versions_dir(state_dir) / name); !renamed)
        return std::unexpected(path_error_text(versions_dir(state_dir) / name, renamed.error()));
    return StoredVersion{name, true};
}

std::expected<void, std::string> command_swap_in(const InstallPaths& paths, const StoredVersion& stored,
                                                 const InstallHooks& hooks)
{
    const auto& [command, state_dir] = paths;
    const fs::path entry = versions_dir(state_dir) / stored.name;
    const fs::path command_dir = command.has_parent_path() ? command.parent_path() : fs::path(".");
    // The command comes first: the loop below relies on index 0 being the command when it asks for
    // stage 2.
    std::vector<std::pair<fs::path, fs::path>> pairs{{entry / STORED_BUILD_NAME, command}};
    if (regular_file(entry / COMPANION_NAME))
        pairs.emplace_back(entry / COMPANION_NAME, command_dir / COMPANION_NAME);
    const std::string pid = std::to_string(platform::process_id());
    bool stage_refused = false;
    std::optional<std::string> failure;
    for (size_t i = 0; i < pairs.size() && !failure; ++i) {
        const auto& [from, destination] = pairs[i];
        // The copy is made in the command's own directory because a rename cannot cross file
        // systems, and the store may be on another one.
        const fs::path fresh = unique_sibling_path(command_dir, ".quarnel.new-" + pid + "-" + std::to_string(i));
        if (std::expected<void, std::string> copied = file_copy_flushed(from, fresh); !copied) {
            failure = copied.error();
            break;
        }
        // Stage 2 is asked once, when the new command is fully copied and the old one still
        // untouched, so a refusal only has to remove the copy.
        if (i == 0)
            if (std::optional<std::string> refused = stage(hooks, 2)) {
                (void)platform::remove_file(fresh);
                stage_refused = true;
                failure = *refused;
                break;
            }
        const fs::path old = unique_sibling_path(command_dir, ".quarnel.old-" + pid + "-" + std::to_string(i));
        // One rename replaces the command whole, so that no moment (a kill, a power cut) finds it
        // missing; only a target the system will not replace while it runs is moved aside first.
        Result<void> placed = platform::rename_replace(fresh, destination);
        bool moved_aside = false;
        // Moving aside needs something at the destination. If nothing is there, or it could not be
        // moved, the branch below simply tries the first rename again, this time with retries.
        if (!placed && own_type(destination) && rename_with_retry(destination, old)) {
            moved_aside = true;
            placed = rename_with_retry(fresh, destination);
            if (!placed)
                (void)platform::rename_replace(old, destination); // the command as it was
        } else if (!placed) {
            placed = rename_with_retry(fresh, destination);
        }
        if (!placed) {
            (void)platform::remove_file(fresh);
            failure = path_error_text(destination, placed.error());
            break;
        }
        // A running command cannot always go at once; the next install's sweep takes it.
        if (moved_aside)
            (void)platform::remove_file(old);
    }
    if (!failure)
        return {};
    // The new entry is removed only if this install made it, no stage refused and the command does
    // not hold it. If the command was placed and the companion then failed, the command already is
    // this build, so its entry has to stay.
    if (stored.fresh && !stage_refused && current_version_of_command(paths) != stored.name)
        platform::remove_tree(entry);
    return std::unexpected(*failure);
}

} // namespace

fs::path versions_dir(const fs::path& state_dir)
{
    return state_dir / "versions";
}

// None when INSTALLED is missing or holds no number. The trim takes off the newline that
// installed_text adds.
std::optional<uint64_t> version_installed_at(const fs::path& state_dir, std::string_view name)
{
    Result<std::string> text = state::read_text_file((versions_dir(state_dir) / name / "INSTALLED").string(), 1024);
    if (!text)
        return std::nullopt;
    return text::parse_u64(text::trim_ascii_white_space(*text), text::LeadingPlus::allowed);
}

std::vector<VersionEntry> versions_list(const fs::path& state_dir)
{
    std::vector<VersionEntry> entries;
    const uint64_t now = now_secs();
    for (const std::string& name : entry_names(versions_dir(state_dir))) {
        // Dot names are entries still being built or left by a crash, so they are neither listed
        // nor pruned here.
        if (name.starts_with('.') || !text::utf8_is_valid(name))
            continue;
        const fs::path build = versions_dir(state_dir) / name / STORED_BUILD_NAME;
        if (!regular_file(build))
            continue;
        // The time comes from INSTALLED, else from the build file's modification time, else from
        // now, so an entry of unknown age sorts among the newest and is pruned late.
        const uint64_t time = version_installed_at(state_dir, name).value_or(mtime_secs(build, now));
        entries.push_back({name, time});
    }
    // Names are unique within the directory, so breaking ties by name gives one fixed order and
    // pruning does not depend on the listing order.
    std::sort(entries.begin(), entries.end(), [](const VersionEntry& a, const VersionEntry& b) {
        return a.installed_at != b.installed_at ? a.installed_at > b.installed_at : a.name > b.name;
    });
    return entries;
}

// Relies on the newest-first order of versions_list. With entries D, C, B, A, kept D and keep 2, C
// and B survive and A is removed, so up to keep + 1 entries remain. With keep 0 only the kept
// entry stays.
std::vector<std::string> versions_prune_keep(const fs::path& state_dir, std::string_view kept, uint64_t keep)
{
    std::vector<std::string> removed;
    uint64_t survivors = 0;
    for (const VersionEntry& entry : versions_list(state_dir)) {
        if (entry.name == kept)
            continue;
        if (survivors < keep) {
            ++survivors;
            continue;
        }
        const fs::path dir = versions_dir(state_dir) / entry.name;
        platform::remove_tree(dir);
        // An entry is reported only when it is gone afterwards; one that could not be removed
        // stays out of the report and is tried again at a later prune.
        if (!own_type(dir))
            removed.push_back(entry.name);
    }
    return removed;
}

// A read error and a build without a stamp both give none.
std::optional<BuildStamp> version_build_stamp(const fs::path& state_dir, std::string_view name)
{
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(versions_dir(state_dir) / name / STORED_BUILD_NAME);
    return stamp ? *stamp : std::nullopt;
}

// The stamp narrows the search to entries of the same label, so that only those few builds are
// compared byte by byte.
std::optional<std::string> current_version_of_command(const InstallPaths& paths)
{
    const auto& [command, state_dir] = paths;
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(command);
    if (!stamp || !*stamp)
        return std::nullopt;
    const std::string label = stamp_dir_name(**stamp);
    bool candidates = false;
    for (const VersionEntry& entry : versions_list(state_dir)) {
        const std::string_view name = entry.name;
        // Accepts the suffixes version_store_add makes, such as label.2. A suffix that is no
        // number falls back to 2^32, which is above UINT32_MAX, so label.x is passed over.
        const bool numbered = name.starts_with(label + ".") &&
                              text::parse_u64(name.substr(label.size() + 1)).value_or(uint64_t(1) << 32) <= UINT32_MAX;
        if (name != label && !numbered)
            continue;
        candidates = true;
        if (files_same_bytes(versions_dir(state_dir) / name / STORED_BUILD_NAME, command))
            return entry.name;
    }
    // Entries with this stamp exist but none has the command's bytes, for example because the file
    // was changed after its install. The plain label then stands for it. The directory is checked
    // because pruning may have left only label.2.
    if (candidates && real_dir(versions_dir(state_dir) / label))
        return label;
    return std::nullopt;
}

std::expected<std::string, std::string> update_report(const InstallPaths& paths, const fs::path& build, uint64_t keep,
                                                      const InstallOrigin& origin, const NoteMaker& notes,
                                                      const InstallHooks& hooks)
{
    const auto& [command, state_dir] = paths;
    // The stamp is read before the build is run, because the probe needs its commit to compare
    // with.
    Result<std::optional<BuildStamp>> read = build_stamp_of_file(build);
    if (!read)
        return std::unexpected(path_error_text(build, read.error()));
    if (!*read)
        return std::unexpected(build.string() + ": the binary carries no build stamp \u2014 build it from this tree");
    const BuildStamp stamp = **read;
    if (std::expected<void, std::string> probed = probe_build(build, stamp); !probed)
        return std::unexpected(probed.error());

    // Up to here nothing has been written, so a build that fails its check leaves the store and
    // the command as they were.
    const fs::path store = versions_dir(state_dir);
    if (std::expected<void, std::string> made = dir_create_all(store); !made)
        return std::unexpected(made.error());
    if (std::expected<void, std::string> made = dir_create_all(command.has_parent_path() ? command.parent_path() : "."); !made)
        return std::unexpected(made.error());
    // The store directory has to exist before it can be locked. The lock object lives until the
    // function returns, so it covers the sweep, the swap, the receipt and the pruning.
    Result<state::FileLock> lock = state::data_lock_acquire(store, "the versions", VERSIONS_LOCK_WAIT_SECS);
    if (!lock)
        return std::unexpected(path_error_text(store, lock.error()));
    install_leftovers_sweep(paths);

    std::string report;
    std::optional<BuildStamp> previous;
    // The present command is looked up before the new build is stored; afterwards a new entry with
    // the same stamp could be taken for it.
    if (std::optional<std::string> current = current_version_of_command(paths)) {
        previous = version_build_stamp(state_dir, *current);
    } else {
        std::expected<std::string, std::string> kept = previous_command_keep(paths);
        if (!kept)
            return std::unexpected(kept.error());
        report = *kept;
    }
    std::expected<StoredVersion, std::string> stored = version_store_add(state_dir, build, stamp, hooks);
    if (!stored)
        return std::unexpected(stored.error());
    const fs::path entry = store / stored->name;
    // Notes are asked for only when the commit changes, and failing to write them does not stop
    // the install.
    if (previous && previous->short_commit != stamp.short_commit && notes)
        if (std::optional<std::string> note = notes(*previous, stamp))
            (void)state::write_file_atomic(entry / "NOTES", *note);
    // A refusal here leaves the new entry in the store and the command untouched.
    if (std::optional<std::string> refused = stage(hooks, 1))
        return std::unexpected(*refused);
    if (std::expected<void, std::string> swapped = command_swap_in(paths, *stored, hooks); !swapped)
        return std::unexpected(swapped.error());
    // Written only after the swap, so a failed swap leaves the earlier receipt. If the receipt
    // itself fails, the new command stays in place and nothing is pruned.
    if (std::expected<void, std::string> receipt = install_receipt_write(command, state_dir, origin); !receipt)
        return std::unexpected(receipt.error());
    (void)stage(hooks, 3);
    // Pruning comes last so that an install that fails earlier costs no older version. The entry
    // just installed is passed as the kept one.
    const std::vector<std::string> removed = versions_prune_keep(state_dir, stored->name, keep);

    report += "installed " + stamp_short_label(stamp) + " \u2192 " + entry.string();
    if (previous) {
        // All three fields must agree: the same commit built again at another time is reported
        // with "was" and the old commit.
        const bool same = previous->version == stamp.version && previous->short_commit == stamp.short_commit &&
                          previous->build_time == stamp.build_time;
        report += same ? " (the same build again)" : " (was \u00b7" + previous->short_commit + ")";
    }
    if (!removed.empty()) {
        report += "\nremoved: ";
        for (size_t i = 0; i < removed.size(); ++i)
            report += (i ? ", " : "") + removed[i];
    }
    report += live_sessions_note(state_dir);
    return report;
}

} // namespace quarnel::agent
