// agent/deep/deep_artifacts.h: the research artifacts of a project (`.quarnel/deep/SLUG.md`) with
// their titles and states, newest first. Any thread; reads the files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct DeepArtifact {
    std::string slug;  // the file name without ".md"
    std::string path;  // ".quarnel/deep/SLUG.md", relative to the project
    std::string title; // the first "# " heading outside the front matter; may be empty
    std::optional<std::string> status; // the front matter's `status:`
    bool operator==(const DeepArtifact&) const = default;
};

// The `.md` files of `.quarnel/deep` under the project, newest write first (equal times by slug).
// An unlistable directory gives none; an unreadable or non-UTF-8 file is listed without title.
std::vector<DeepArtifact> deep_artifacts_list(const std::filesystem::path& project);

} // namespace quarnel::agent
