// tests/tools/files/checkpoint_lookup.h: the content a file had before the entries, found by its
// path, for tests that hold the entries without their indexes.
#pragma once

#include "tools/files/checkpoints.h"

#include <filesystem>
#include <span>
#include <vector>

namespace quarnel::tools {

// The file's content before the first change within the entries (Absent, Full or NotKept).
inline CheckpointContent checkpoint_content_at(std::span<const CheckpointEntry> entries, const std::filesystem::path& path)
{
    const std::filesystem::path key = path.lexically_normal();
    std::vector<size_t> of_path;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path == key)
            of_path.push_back(i);
    return checkpoint_content_of(entries, of_path);
}

} // namespace quarnel::tools
