// agent/update/site_check.h: the check of the signed release feed from a release site, and the
// installation of a newer build it names once every proof holds; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/update/build_stamp.h"
#include "platform/error.h"

namespace quarnel::agent {

// The installed program and the data directory, both absolute.
using InstallPaths = std::pair<std::filesystem::path, std::filesystem::path>;

struct UpdateOutcome {
    std::string text;
    bool updated = false; // a build newer than the running one was installed just now
};

// The caller's flags: install a newer build, install anyway (over your own build, past the
// throttle), and explicit (the person asked: no throttle, no lock, no cached answer).
using ReleaseCheckFlags = std::array<uint8_t, 3>;

// One GET of a release file: its body within `limit` bytes, or the person's text of the failure.
using ReleaseFetch = std::function<std::expected<std::string, std::string>(const std::string& url, uint64_t limit)>;
// The GET of the feed or its signature: a plain download, or the person's text of the failure.
using FeedFetch = std::function<std::expected<std::string, std::string>(const std::string& url)>;

// The body limits of the release files.
inline constexpr uint64_t RELEASE_SUMS_LIMIT = 65'536;
inline constexpr uint64_t RELEASE_BUILD_LIMIT = 268'435'456;
inline constexpr uint64_t RELEASE_COMMITS_LIMIT = 8'388'608;

// Checks the release feed of the site against the built-in release key and, when asked, installs
// the newer build it names: nothing downloaded is written in place of the command or run before
// the feed's signature holds, SHA256SUMS is signed for its release and the build's SHA-256 is the
// listed one. The answer: empty, "LABEL\t", "LABEL\tHINT[ (not installed: WHY)]" or
// "LABEL\tnot installed: WHY[\tanyway]"; an error text when the check itself failed.
// `own` is the running program's stamp (none when it carries none).
Result<UpdateOutcome> site_update_check(const std::string& site, const std::optional<InstallPaths>& install,
                                        const ReleaseCheckFlags& flags, const FeedFetch& feed_fetch,
                                        const ReleaseFetch& fetch, const std::optional<BuildStamp>& own);
// The same with the trusted key and the clock given (the tests' entry).
Result<UpdateOutcome> site_update_check_with(const std::string& site, const std::optional<InstallPaths>& install,
                                             const ReleaseCheckFlags& flags, const FeedFetch& feed_fetch,
                                             const ReleaseFetch& fetch,
                                             const std::optional<BuildStamp>& own, std::string_view public_key,
                                             uint64_t now);

// The hash SHA256SUMS lists for the file (lower case), or none.
std::optional<std::string> sums_lookup(std::string_view sums, std::string_view file);
// "quarnel-TARGET" as listed, with the musl build when a glibc target has none; name and hash.
std::optional<std::pair<std::string, std::string>> release_asset_for_target(std::string_view sums,
                                                                            std::string_view target);
// The store entries an install may delete: all but the command's, the newest other one and one
// developer build (`keep` when it is one).
std::vector<std::string> prune_plan(const InstallPaths& paths, const std::optional<std::string>& keep);
// Writes the downloaded build as `<folder>/quarnel`, 0755 and flushed with its folder.
std::expected<std::filesystem::path, std::string> stage_build(const std::filesystem::path& folder,
                                                              std::string_view bytes);

} // namespace quarnel::agent
