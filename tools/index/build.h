// tools/index/build.h: turns a project tree into a fresh `index.v4.bin` under the index lock:
// skips the build when another process finished one meanwhile, appends accepted exclusions to
// `.gitignore` first, walks the project, refuses trees that are too large with advice, reads
// every file once (on a few reading threads, each taking shards of neighbouring files: trigrams,
// words and symbols into the shard's own tables), writes the merged sections into a temporary
// file and renames it over the old index. The file is the same for any number of threads. The
// cancel flag is polled at every stage and a cancelled build never replaces the index.
#pragma once

#include "tools/index/advice.h"
#include "tools/index/reader.h"
#include "tools/index/worker.h"

#include "platform/error.h"
#include "platform/file.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// What the build reads and writes of the service record.
struct IndexBuildContext {
    std::filesystem::path project_root;
    std::filesystem::path index_dir;
    uint64_t budget_bytes = 4096ull << 20;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<uint32_t>* files_total = nullptr;
    std::atomic<uint32_t>* files_done = nullptr;
    // Told, once the walk is whole, the folder of each entry it passed over for a name that is
    // not valid UTF-8.
    std::function<void(std::vector<std::string> dirs)> names_not_utf8;
    // Reading threads (0: one per core, at most 8) and shards per thread (0: 4).
    uint32_t threads = 0;
    uint32_t shards_per_thread = 0;
    // Asked just before accepted rules are written into `.gitignore`.
    std::function<bool()> claim_exclusions;
    // Told how many rules were appended (called only when some were).
    std::function<void(size_t)> rules_appended;
};

// A failed build: its error, and the refusal when the tree was too large.
struct IndexBuildFailure {
    Error error;
    std::optional<Refusal> refusal;
};
template <class T>
using IndexBuildResult = std::expected<T, IndexBuildFailure>;

// Accepted exclusions of an earlier refusal, and the answer of their append.
struct IndexBuildRules {
    std::vector<std::string> rules;
};
struct IndexRulesReport {
    bool reported = false;
    size_t appended = 0;
};

// The whole build request: lock, freshness test, rules, build, prune, open.
IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>> code_index_build_locked(const IndexBuildContext& context,
                                                                                 const IndexBuildRules* rules,
                                                                                 IndexRulesReport& report);
// Builds the file at `index_path`: true when it replaced the old one, false when cancelled at the
// end (the old one stays).
IndexBuildResult<bool> code_index_build_file(const std::filesystem::path& index_path, const IndexBuildContext& context);

// Reads a file into `buffer` when it is text: a regular file, not a link, at most 8 MiB, no zero
// byte in its first 8192 bytes. Errors count as not text.
bool read_indexable_text(const std::filesystem::path& path, std::string& buffer);
// The same for the file `relative` below the directory handle `dir` (`platform::open_directory_lookup`):
// a search that reads many files of one tree looks each up from the tree's root.
bool read_indexable_text_at(const platform::Fd& dir, std::string_view relative, std::string& buffer);

// The byte-budget refusal for `offending` (path, size) and the files selected before it, or the
// Cancelled error "stopped".
IndexBuildResult<Refusal> index_refusal_over_budget(const std::vector<SelectedFile>& selected, std::string_view offending,
                                                    uint64_t offending_size, const std::atomic<bool>* cancel,
                                                    uint64_t budget_bytes);

// The text of a cancelled build.
inline constexpr std::string_view INDEX_BUILD_CANCELLED = "index build cancelled";

} // namespace quarnel::tools
