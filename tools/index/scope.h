// tools/index/scope.h: the slice of the code index below a directory, and the `find` listing
// answered from the index and its changes without touching the disk. Pure readers of an
// immutable view; any thread.
#pragma once

#include "tools/index/location.h"
#include "tools/index/reader.h"
#include "tools/search/search_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The files below a directory: its path from the project root ("" or ending in '/') and the
// half-open range of index file numbers whose paths begin with it.
struct IndexScope {
    std::string prefix;
    uint32_t first = 0;
    uint32_t end = 0;
    bool operator==(const IndexScope&) const = default;
};

// The scope of `relative` (as `relative_dir_prefix` writes a path: "" for the root, else every
// component followed by '/'); none when neither the index nor the added files hold a path
// below it. A path not ending in '/' spans the whole index.
std::optional<IndexScope> index_scope_for_path(const OpenedCodeIndex& index, const IndexOverlay& changes,
                                               std::string_view relative);

// The files of the scope whose paths below the prefix pass the glob (none: all), the added files
// merged in at their places in path order, removed ones left out; every listed file counts as
// looked through, and `stopped` says a further file passed beyond `limit`.
FindSearch index_list_files(const OpenedCodeIndex& index, const IndexOverlay& changes, const IndexScope& scope,
                            std::optional<std::string_view> glob, uint64_t limit);

} // namespace quarnel::tools
