// agent/context/project_inject.h: the project snapshot ("inject"): the repository's map, remembered
// facts, recent commits, README and public signatures in one tagged block cut to a token ceiling,
// cached under the repository's common git directory; and finding and reading the snapshot blocks a
// history carries. The readers are pure (any thread); the build blocks on git and the disk and runs
// on the caller's thread.
#pragma once

#include "agent/memory/fact.h"
#include "ai/content_block.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct InjectSnapshot {
    std::string scope;                 // "." or the normalised path, e.g. "crates/core"
    std::string text;                  // from "<project-inject" to "</project-inject>"
    std::vector<std::string> left_out; // of "map", "memory", "history", "README", "signatures"
    uint64_t tokens = 0;               // bytes / 4, rounded up
    bool cached = false;               // read back from the cache file
};

// The memory the snapshot shows: the live facts of both stores in the service's order, and the
// project store's directory, whose stamp keys the cache.
struct InjectMemory {
    std::vector<MemoryFact> facts; // global facts are left out
    std::optional<std::filesystem::path> project_dir;
};

// The snapshot cache keeps at most this many files.
inline constexpr size_t INJECT_CACHE_FILES = 6;

// Builds the snapshot of `root` (restricted to `scope` when it names a directory or file of the
// repository, or one under `crates/`) within min(`inject_tokens` or 120000, 2/5 of `window` or
// 80000) tokens. Fails only on a scope that leaves the repository or names nothing in it.
Result<InjectSnapshot> project_inject_build(const std::filesystem::path& root, std::optional<std::string_view> scope,
                                            const InjectMemory* memory, uint64_t inject_tokens,
                                            std::optional<uint64_t> window);

// The scope with '&', '"' and '<' written as entities.
std::string xml_attr_escape(std::string_view text);
// The directory of the snapshot cache: `quarnel/inject` in the common git directory.
std::filesystem::path inject_cache_dir(const std::filesystem::path& root, std::string_view common_git_dir);

inline constexpr std::string_view PROJECT_INJECT_OPEN = "<project-inject-update";

// The text of the newest Text block that begins with the opening tag, or none.
std::optional<std::string_view> history_find_inject_update(std::span<const ai::ChatMessage> history);

// The scope="..." attribute of the block's first line with &lt; &gt; &quot; &apos; &amp; decoded;
// none without the attribute.
std::optional<std::string> inject_scope_read(std::string_view block);

// Builds a fresh project context block for a scope (none: the whole project) from the session's
// working directory and project data; none when nothing can be built. A session without a builder
// builds nothing.
using ProjectInjectBuilder = std::function<std::optional<std::string>(const std::optional<std::string>& scope)>;

// The builder history compaction uses: the snapshot of `root` for a scope within the settings'
// ceiling and the model's window; none when the build is refused.
ProjectInjectBuilder project_inject_builder(std::filesystem::path root, uint64_t inject_tokens,
                                            std::optional<uint64_t> window);

} // namespace quarnel::agent
