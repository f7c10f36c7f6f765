// agent/sessions/lookup.h: finding a project's sessions and saying when one is missing; any thread.
#pragma once

#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The journal of the first session the directory's catalog lists; none when it holds none.
// Not available until the session catalog is built.
Result<std::optional<std::filesystem::path>> session_catalog_list(const std::filesystem::path& session_dir);

// The journal's tree index (.idx, guarded by .lock), opened or rebuilt. Not available until
// the session index is built.
Result<std::vector<state::SessionTreeEntry>> session_tree_index_open(const std::filesystem::path& journal);

// "there is no session `NAME` for this directory", in the given language.
std::string session_resume_error(state::UiLanguage language, std::string_view name);

} // namespace quarnel::agent
