// agent/update/installed_build.h: noticing that the program file a session was started from has
// been replaced by another build while the session runs. It only reads files; the caller owns the
// watch and tells the person. Any thread (one caller at a time per watch).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "agent/update/build_stamp.h"
#include "agent/update/install_receipt.h"

namespace quarnel::agent {

struct InstalledBuildWatch {
    FileIdentity seen;   // the installed file as last examined
    std::filesystem::path path;
    uint8_t flag = 0;    // handed through to the notice
    std::optional<BuildStamp> running;
    FileIdentity at_start; // the running program's own file
};

struct InstalledBuildNotice {
    std::string label;         // the new build's "version·commit"
    std::filesystem::path path;
    uint8_t flag = 0;
    std::string running_label; // "·" and the running commit; empty without a stamp
    std::string headline;      // the first line of the release notes beside the file
    bool older = false;
    bool no_format = false;    // the new stamp gives no format number
    bool operator==(const InstalledBuildNotice&) const = default;
};

// The installed file among `candidates` that is the running program's file (same modified time
// and size as `running_identity`), the first that is; none when none is.
std::optional<InstalledBuildWatch> installed_build_watch_new(std::span<const std::filesystem::path> candidates,
                                                             const FileIdentity& running_identity,
                                                             std::optional<BuildStamp> running, uint8_t flag);

// None: nothing changed. An empty inner value: the file is back to the build of the start. A
// notice: another build is installed. A file that cannot be read or holds no stamp is examined
// again next time.
std::optional<std::optional<InstalledBuildNotice>> installed_build_check(InstalledBuildWatch& watch);

// The first line of a release-notes text that is not empty and does not begin with "since ",
// without its leading "- " bullets; empty when there is none.
std::string release_notes_headline(std::string_view notes);

} // namespace quarnel::agent
