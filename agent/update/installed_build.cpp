// agent/update/installed_build.cpp: the installed build check.
#include "agent/update/installed_build.h"

#include <system_error>

#include "state/fs/text_file.h"

namespace quarnel::agent {

namespace {

// Release notes are short; a larger file is not read for its first line.
constexpr uint64_t NOTES_MAX_BYTES = 1 << 20;

// The path is canonicalised first, so a command that is a link finds the NOTES in the folder of
// the build it leads to. A failure gives an empty headline and does not hold the notice back.
std::string headline_beside(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error || !real.has_parent_path())
        return {};
    Result<std::string> notes = state::read_text_file((real.parent_path() / "NOTES").string(), NOTES_MAX_BYTES);
    return notes ? release_notes_headline(*notes) : std::string();
}

} // namespace

std::string release_notes_headline(std::string_view notes)
{
    while (!notes.empty()) {
        const size_t end = notes.find('\n');
        std::string_view line = notes.substr(0, end);
        // The rest is cut off before the line is judged, so every `continue` below moves on; a
        // last line without a newline leaves nothing and ends the loop.
        notes = end == std::string_view::npos ? std::string_view() : notes.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with("since "))
            continue;
        // Repeated bullets go too: "- - Faster start" gives "Faster start".
        while (line.starts_with("- "))
            line.remove_prefix(2);
        return std::string(line);
    }
    return {};
}

std::optional<InstalledBuildWatch> installed_build_watch_new(std::span<const std::filesystem::path> candidates,
                                                             const FileIdentity& running_identity,
                                                             std::optional<BuildStamp> running, uint8_t flag)
{
    for (const std::filesystem::path& candidate : candidates) {
        // A candidate that cannot be read has no identity and so never equals the running one.
        if (candidate.empty() || file_identity(candidate) != running_identity)
            continue;
        // `seen` and `at_start` begin equal, so checks stay silent until the file changes.
        return InstalledBuildWatch{running_identity, candidate, flag, std::move(running), running_identity};
    }
    return std::nullopt;
}

std::optional<std::optional<InstalledBuildNotice>> installed_build_check(InstalledBuildWatch& watch)
{
    const std::optional<FileIdentity> now = file_identity(watch.path);
    if (!now || *now == watch.seen)
        return std::nullopt;
    // `seen` moves here as well, so the return is told once and the other build is noticed again
    // if it comes back.
    if (*now == watch.at_start) {
        watch.seen = *now;
        return std::optional<InstalledBuildNotice>();
    }
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(watch.path);
    if (!stamp || !*stamp)
        return std::nullopt; // half-written or not a build yet: looked at again next time
    // Set only once a stamp was read: the return above leaves `seen` as it was, which is what
    // makes the next check look again.
    watch.seen = *now;
    const BuildStamp& found = **stamp;
    InstalledBuildNotice notice;
    notice.label = stamp_short_label(found);
    notice.path = watch.path;
    notice.flag = watch.flag;
    if (watch.running) {
        notice.older = build_stamp_older(found, *watch.running);
        notice.running_label = "\xC2\xB7" + watch.running->short_commit;
    }
    notice.no_format = found.format == 0;
    notice.headline = headline_beside(watch.path);
    return std::optional<InstalledBuildNotice>(std::move(notice));
}

} // namespace quarnel::agent
