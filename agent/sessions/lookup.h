// agent/sessions/lookup.h: finding a project's sessions (the catalog's listing, newest use first) and
// saying when one is missing; any thread.
#pragma once

#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One session the directory's catalog names: its id and the latest time it was used.
struct CatalogSession {
    std::string id;
    uint64_t used = 0; // Unix ms
    bool operator==(const CatalogSession&) const = default;
};

// The sessions of the directory's `catalog` whose journal (ID.jsonl, a regular file) lies beside
// it, newest use first (a later line first among equal times); empty when there is no catalog.
// Lines that do not read, and ids that are not plain file names, are passed over.
Result<std::vector<CatalogSession>> session_catalog_sessions(const std::filesystem::path& session_dir);

// The journal of the newest session the directory's catalog lists; none when it holds none.
Result<std::optional<std::filesystem::path>> session_catalog_list(const std::filesystem::path& session_dir);

// The journal (ID.jsonl) the name picks among the directory's journals: the one whose stem is the
// name, else the only one whose stem starts with it; none for no match or several.
std::optional<std::filesystem::path> session_select_journal(const std::filesystem::path& session_dir,
                                                            std::string_view name);

// "there is no session `NAME` for this directory", in the given language.
std::string session_resume_error(state::UiLanguage language, std::string_view name);

} // namespace quarnel::agent
