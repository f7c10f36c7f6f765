/*
 * Suggests existing paths for a missing one in two rounds. The first climbs to the nearest
 * directory that exists and takes names close to the part missing there; the second fills the
 * places left by searching the working directory for the file's own name. Both rounds format paths
 * the same way, so that duplicates can be found by comparing text.
 */
#include "tools/files/read_suggestions.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "text/unicode_lower.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/dispatch/tool_context.h"
#include "tools/fsutil/file_names.h"
#include "tools/search/search_walk.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_SUGGESTIONS = 5;
constexpr size_t LISTING_LIMIT = 100'000;

// The path as the model would write it: relative to the working directory when below it.
std::string shown_path(const fs::path& working_dir, const fs::path& path)
{
    // With /w as working directory, /w/a/b shows as a/b, while /x/c would become ../x/c and is
    // therefore shown in full.
    const fs::path relative = path.lexically_normal().lexically_relative(working_dir.lexically_normal());
    if (!relative.empty() && *relative.begin() != "..")
        return relative.generic_string();
    return path.generic_string();
}

// The real names of a directory's entries whose lower-cased names are the near misses, in the
// near misses' order.
std::vector<std::string> real_names(const fs::path& dir, const std::vector<std::string>& lowered)
{
    // Slot i belongs to lowered[i], which keeps the order whatever order the directory is listed
    // in. Where README and Readme both exist, the first one listed takes the slot. A name not met
    // stays empty, and the caller skips it.
    std::vector<std::string> names(lowered.size());
    (void)platform::list_directory(dir, LISTING_LIMIT, [&](const platform::DirEntry& entry) {
        const std::string lower = text::unicode_lowercase(entry.name);
        for (size_t i = 0; i < lowered.size(); ++i)
            if (names[i].empty() && lowered[i] == lower) {
                names[i] = entry.name;
                break;
            }
        return true;
    });
    return names;
}

} // namespace

std::vector<std::string> read_missing_suggestions(const ToolContext& context, const fs::path& missing)
{
    std::vector<std::string> out;
    fs::path dir = missing.lexically_normal();
    fs::path below;
    // For /a/b/c.txt where only /a exists, the first step leaves /a/b with c.txt below, the second
    // /a with b below, so names close to b are looked for in /a.
    while (dir.has_relative_path()) {
        below = dir.filename();
        dir = dir.parent_path();
        auto type = platform::followed_entry_type(dir);
        if (type && *type == platform::EntryType::Directory)
            break;
    }
    if (below.empty())
        return out;

    if (auto walk = NearMissWalk::open(dir, below.string())) {
        std::vector<NearMiss> near;
        while (auto next = next_near_miss_name(*walk))
            near.push_back(std::move(*next));
        // Sorting puts the nearest first and makes equal entries neighbours, which std::unique
        // needs to drop them.
        std::sort(near.begin(), near.end(),
                  [](const NearMiss& a, const NearMiss& b) { return std::tie(a.distance, a.name) < std::tie(b.distance, b.name); });
        near.erase(std::unique(near.begin(), near.end(), [](const NearMiss& a, const NearMiss& b) { return a.name == b.name; }),
                   near.end());
        if (near.size() > MAX_SUGGESTIONS)
            near.resize(MAX_SUGGESTIONS);
        std::vector<std::string> lowered;
        for (const auto& miss : near)
            lowered.push_back(miss.name);
        for (const std::string& name : real_names(dir, lowered))
            if (!name.empty())
                out.push_back(shown_path(context.working_dir, dir / name));
    }

    const std::string name = missing.filename().string();
    if (out.size() < MAX_SUGGESTIONS && !name.empty() && name.find_first_of("?*[\\]{}") == std::string::npos) {
        std::optional<FindSearch> found;
        if (context.code_index)
            found = find_via_code_index(context.code_index, context.working_dir, name, MAX_SUGGESTIONS);
        // The walk runs only when there is no index or it gives no answer; an answer with no paths
        // in it counts as one.
        if (!found)
            found = find_walk(context.working_dir, name, MAX_SUGGESTIONS);
        for (const std::string& relative : found->paths) {
            if (out.size() >= MAX_SUGGESTIONS)
                break;
            std::string shown = shown_path(context.working_dir, context.working_dir / relative);
            if (std::find(out.begin(), out.end(), shown) == out.end())
                out.push_back(std::move(shown));
        }
    }
    return out;
}

} // namespace quarnel::tools
