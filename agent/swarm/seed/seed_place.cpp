/*
 * Places single files and whole trees for the seeding, charging copied bytes to the outcome and
 * checking them against the ceiling before each copy. Hard links are tried only where the caller
 * or the tree mode permits, and fall back to the same counted copy. A whole tree is built beside
 * its destination and renamed at the end, so the final name appears only once the tree is
 * complete.
 */
#include "agent/swarm/seed/seed_place.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_place.h"
#include "platform/file_read.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {


bool links_in_out(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".rlib", has no extension and is copied.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view ext = name.substr(dot + 1);
    return ext == "rlib" || ext == "rmeta";
}

} // namespace

fs::path seed_temp_sibling(const fs::path& to)
{
    return to.parent_path() / (".seed-" + text::utf8_lossy(to.filename().native()));
}

Result<void> copy_file_kept(const fs::path& from, const fs::path& to, uint64_t ceiling, SeedOutcome& outcome)
{
    const platform::PathFacts facts = QUARNEL_TRY(platform::path_facts(from, platform::FollowLinks::Yes));
    // The first test keeps the subtraction from wrapping below zero. With a ceiling of 100 and 70
    // already copied, a file of 30 passes and one of 31 is refused.
    if (outcome.bytes_copied > ceiling || facts.size > ceiling - outcome.bytes_copied)
        return std::unexpected(Error(ErrorKind::Invalid, std::string(SEED_CEILING_TEXT)));
    QUARNEL_TRY(platform::copy_file_replace(from, to));
    outcome.bytes_copied += facts.size;
    // Cargo judges freshness by last-write times, so a copy dated at the moment of copying could
    // change its verdict.
    return platform::set_modified_time(to, facts.modified_ns, platform::TimesOpen::WriteOrRead);
}

Result<void> link_or_copy(const fs::path& from, const fs::path& to, uint64_t ceiling, SeedOutcome& outcome)
{
    const platform::PathFacts facts = QUARNEL_TRY(platform::path_facts(from, platform::FollowLinks::Yes));
    // A hard link shares the source's data and its last-write time, so it needs no dating;
    // whatever makes the link fail leads to the copy.
    if (platform::hard_link(from, to)) {
        outcome.bytes_linked += facts.size;
        return {};
    }
    return copy_file_kept(from, to, ceiling, outcome);
}

Result<void> copy_tree(const fs::path& from, const fs::path& to, TreeMode mode, uint64_t ceiling,
                       SeedOutcome& outcome)
{
    QUARNEL_TRY(platform::create_directory(to, 0755));
    std::vector<platform::DirEntry> entries;
    QUARNEL_TRY(platform::list_directory(from, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        entries.push_back(entry);
        return true;
    }));
    // The entries were gathered first, so no listing is in progress while the recursion goes down.
    for (const platform::DirEntry& entry : entries) {
        const fs::path source = from / entry.name;
        const fs::path dest = to / entry.name;
        switch (entry.type) {
        case platform::EntryType::Symlink: {
            const platform::PathFacts target = QUARNEL_TRY(platform::path_facts(source, platform::FollowLinks::Yes));
            // A link to a file is replaced by a copy of what it points to, but a link to a
            // directory fails the whole tree.
            if (target.type == platform::EntryType::Directory)
                return std::unexpected(Error(ErrorKind::Invalid, std::string(SEED_DIR_LINK_TEXT)));
            QUARNEL_TRY(copy_file_kept(source, dest, ceiling, outcome));
            break;
        }
        case platform::EntryType::Directory:
            // Only an `out` directly below a Library tree becomes Out, and its own subdirectories
            // turn Plain: `out/a.rlib` may be linked, `out/sub/a.rlib` is copied.
            QUARNEL_TRY(copy_tree(source, dest, mode == TreeMode::Library && entry.name == "out" ? TreeMode::Out : TreeMode::Plain,
                                  ceiling, outcome));
            break;
        case platform::EntryType::File:
        case platform::EntryType::Other:
            if (mode == TreeMode::Out && links_in_out(entry.name))
                QUARNEL_TRY(link_or_copy(source, dest, ceiling, outcome));
            else
                QUARNEL_TRY(copy_file_kept(source, dest, ceiling, outcome));
            break;
        }
    }
    return {};
}

Result<void> place_tree(const fs::path& from, const fs::path& to, TreeMode mode, uint64_t ceiling,
                        SeedOutcome& outcome)
{
    const fs::path temp = seed_temp_sibling(to);
    Result<void> done = copy_tree(from, temp, mode == TreeMode::Library ? TreeMode::Library : TreeMode::Plain, ceiling, outcome);
    if (done)
        done = platform::rename_replace(temp, to);
    if (!done)
        platform::remove_tree(temp);
    return done;
}

} // namespace quarnel::agent
