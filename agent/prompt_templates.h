// agent/prompt_templates.h: the Markdown files of a `prompts` directory, each a prompt template
// named by its file stem; reads only the directory listing, the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::agent {

struct PromptFile {
    std::string stem;
    std::filesystem::path path;
    bool operator==(const PromptFile&) const = default;
};

// Advances the listing to its next "*.md" entry (lower case, the dot not the name's first
// character, the stem valid UTF-8) and answers it; none once the listing is exhausted. Entries the
// listing reports as errors are passed over; nothing is read from the files.
std::optional<PromptFile> prompt_file_next(std::filesystem::directory_iterator& listing);

} // namespace quarnel::agent
