// tools/index/ignore_append.h: appends the ignore rules a person approved to the `.gitignore` at
// the index root, before a build: plain rooted literal rules only; every directory from the top
// down to the root opened by handle and none of them a link; one appender per root directory at
// a time across processes; the file locked, read under limits, checked again for replacement
// before every step and only ever appended to. Runs on the build thread.
#pragma once

#include "platform/error.h"

#include <optional>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarnel::tools {

inline constexpr size_t IGNORE_RULES_MAX = 5;
inline constexpr size_t IGNORE_RULE_BYTES_MAX = 4096;
inline constexpr uint64_t GITIGNORE_READ_MAX = 1048576;

// The number of rules appended (0 when none is given, or all are already in effect), or the
// failure's one-line text. `cancel` (shared with the build) stops it at every wait and step;
// `approval` is asked once, just before writing, whether the person's approval of this very
// offer still holds, and consumes it. Nothing is written unless every check passed; a write
// that fails halfway says so.
Result<size_t> gitignore_append_rules(const std::filesystem::path& root, const std::vector<std::string>& rules,
                                      const std::atomic<bool>* cancel, const std::function<bool()>& approval);

// The first rule check a rule fails, in the order the append makes them; none for a good rule.
std::optional<std::string> ignore_rule_problem(std::string_view rule);

} // namespace quarnel::tools
