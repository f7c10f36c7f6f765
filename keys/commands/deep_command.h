// keys/commands/deep_command.h: `/deep`: the research artifacts listed, an artifact resumed or a
// problem researched at a depth, asked in the "Deep research" window when no depth was given (the
// request is held meanwhile). UI thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/deep/deep_artifacts.h"
#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome slash_deep(app::AppState& state, std::string_view argument);

// The artifact to resume: the one named by its slug, else the newest; a refusal text when there
// is none.
std::expected<agent::DeepArtifact, std::string> deep_resume_pick(const std::filesystem::path& project,
                                                                 std::optional<std::string_view> slug);

// The research turn of a held request at a depth 0 (quick) to 3 (max, with the council).
std::expected<KeyOutcome, std::string> deep_research_start(app::AppState& state, app::DeepResearchWait wait,
                                                           uint8_t depth);

// Holds the request and opens the "Deep research" window with its four depths.
void deep_depth_question(app::AppState& state, app::DeepResearchWait wait);

// The harness's instruction of a research turn (framed as "[quarnel deep]"), naming its file;
// `ultra`: the turn opens an ultra cycle, whose goal is to cite the file.
std::string deep_preface(std::string_view artifact_slug, uint8_t depth, uint8_t web, bool resuming = false,
                         std::string_view base = {}, bool ultra = false);

} // namespace quarnel::keys
