// tools/fsutil/file_names.h: the tool dispatcher's small file-name services: a directory's path
// below an index root, `find` answered from the code index, names near a missing one, a
// fragment made a sentence, and the head of a file for type sniffing; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

struct CodeIndexService;
struct FindSearch;

// The path below `root` as text with '/' after every component ("src/util/"; "" for the root
// itself); none when the path is not under the root or a component is not a plain UTF-8 name.
std::optional<std::string> relative_dir_prefix(const std::filesystem::path& root, const std::filesystem::path& path);

// The `find` answer from the code index's file list below `dir`, with the files changed, added
// and removed since the build brought up to date as a grep's are; none when the index cannot
// answer (no snapshot, the directory outside its root, no indexed file below it), and the
// caller walks the directory itself.
std::optional<FindSearch> find_via_code_index(const std::shared_ptr<CodeIndexService>& index,
                                              const std::filesystem::path& dir, std::string_view pattern,
                                              uint64_t limit);

// One walk of a directory for names close to a wanted one.
class NearMissWalk {
public:
    // `wanted` is lower-cased here; the listing is read at once (at most 100,000 entries).
    static Result<NearMissWalk> open(const std::filesystem::path& dir, std::string_view wanted);
    const std::string& wanted() const { return m_wanted; }

private:
    friend struct NearMissAccess;
    std::vector<std::string> m_names;
    size_t m_next = 0;
    std::string m_wanted;
};

struct NearMiss {
    uint64_t distance = 0; // edit distance in characters
    std::string name;      // the entry's name in lower case
    bool operator==(const NearMiss&) const = default;
};

// The next entry whose name is close to the wanted one; none when the listing is exhausted.
std::optional<NearMiss> next_near_miss_name(NearMissWalk& walk);

// The first character upper-cased, ".\n" appended; an empty text stays empty.
std::string sentence_from_fragment(std::string_view fragment);

inline constexpr size_t FILE_HEAD_LIMIT = 65536;
// The first bytes of a file (at most FILE_HEAD_LIMIT), `size_hint` sizing the buffer.
Result<std::string> read_file_head(const std::filesystem::path& path, uint64_t size_hint);

} // namespace quarnel::tools
