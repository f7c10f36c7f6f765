// agent/planning/artifact_names.h: the prompt wrappers of /thorough and /interview, and the
// free file names that /design and /deep give their documents under the project's `.quarnel`.
#pragma once

#include "agent/deep/deep_args.h" // slug_push_word

#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::agent {

// "[quarnel thorough]", the person's trimmed text and the harness's closing note.
std::string thorough_prompt_wrap(std::string_view text);
// "[quarnel interview]", the person's trimmed text and the harness's closing note.
std::string interview_prompt_wrap(std::string_view text);

// A name (without ".md") made of the topic's words for which no Markdown file exists yet in
// `project/.quarnel/folder`; `fallback` stands in when the topic has no usable word.
std::string artifact_slug_unique(const std::filesystem::path& project, std::string_view folder, std::string_view topic,
                                 std::string_view fallback);

} // namespace quarnel::agent
