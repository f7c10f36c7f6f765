// agent/update/versions_store.h: installing a build: it is checked to answer as its stamp says,
// stored in the versions store (<data>/versions/<name>/), put in place of the command file (a
// running command is moved aside, never overwritten), the receipt written and old builds
// pruned; and the listing of the store. Installs of several processes are serialised by the
// versions lock. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/update/build_stamp.h"
#include "agent/update/install_receipt.h"
#include "agent/update/site_check.h"

namespace quarnel::agent {

inline constexpr std::string_view STORED_BUILD_NAME = "quarnel";
inline constexpr std::string_view COMPANION_NAME = "quarnel-plugc";

// The caller's say at each stage (0 staged, 1 stored, 2 new command beside the old, 3 receipt
// written): nothing, or a refusal that ends the install.
struct InstallHooks {
    std::function<std::optional<std::string>(uint8_t stage)> on_stage;
};
// The text written to NOTES for a build replacing another (previous, new), or none.
using NoteMaker = std::function<std::optional<std::string>(const BuildStamp&, const BuildStamp&)>;

struct StoredVersion {
    std::string name;
    bool fresh = false;
};
struct VersionEntry {
    std::string name;
    uint64_t installed_at = 0;
    bool operator==(const VersionEntry&) const = default;
};

std::filesystem::path versions_dir(const std::filesystem::path& state_dir);
// The entries with a regular build file, newest first (equal times: names descending).
std::vector<VersionEntry> versions_list(const std::filesystem::path& state_dir);
// Removes every entry after the first `keep` others, `kept` itself passed over; the names removed.
std::vector<std::string> versions_prune_keep(const std::filesystem::path& state_dir, std::string_view kept,
                                             uint64_t keep);
// The entry whose build has the command file's bytes.
std::optional<std::string> current_version_of_command(const InstallPaths& paths);
std::optional<BuildStamp> version_build_stamp(const std::filesystem::path& state_dir, std::string_view name);
std::optional<uint64_t> version_installed_at(const std::filesystem::path& state_dir, std::string_view name);

// Installs `build` as the command; the report for the person, or the error.
std::expected<std::string, std::string> update_report(const InstallPaths& paths, const std::filesystem::path& build,
                                                      uint64_t keep, const InstallOrigin& origin,
                                                      const NoteMaker& notes, const InstallHooks& hooks);

} // namespace quarnel::agent
