// tests/tools/index_fixture.h: a code index view made in memory from a table of files, for the
// tools' tests that need a loaded index but no index file.
#pragma once

#include "tools/index/service.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::tools::index_fixture {

// An opened index holding only a table of files (put in path order).
inline std::shared_ptr<OpenedCodeIndex> index_of_paths(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return path_order_compare(a, b) < 0; });
    auto index = std::make_shared<OpenedCodeIndex>();
    for (const std::string& path : paths) {
        index->files.push_back({uint32_t(index->paths.size()), uint16_t(path.size()), 1, 0, 0, 0});
        index->paths += path;
    }
    index->indexed_files = uint32_t(paths.size());
    return index;
}

// Makes the service serve a view of `paths` with empty changes, as a load would.
inline void serve_paths(CodeIndexService& service, std::vector<std::string> paths)
{
    auto view = std::make_shared<CodeIndexView>();
    view->index = index_of_paths(std::move(paths));
    view->changes = std::make_shared<const IndexOverlay>();
    const std::lock_guard lock(service.view_lock);
    service.view = std::move(view);
    service.load_state.store(CodeIndexLoadState::Loaded);
}

} // namespace quarnel::tools::index_fixture
