// agent/context/project_inject.h: finding and reading the project context block that the history
// carries ("<project-inject-update ..."), and the builder of a fresh one that the session installs;
// the readers are pure (any thread), the builder runs on the session's thread.
#pragma once

#include "ai/content_block.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view PROJECT_INJECT_OPEN = "<project-inject-update";

// The text of the newest Text block that begins with the opening tag, or none.
std::optional<std::string_view> history_find_inject_update(std::span<const ai::ChatMessage> history);

// The scope="..." attribute of the block's first line with &lt; &gt; &quot; &apos; &amp; decoded;
// none without the attribute.
std::optional<std::string> inject_scope_read(std::string_view block);

// Builds a fresh project context block for a scope (none: the whole project) from the session's
// working directory and project data; none when nothing can be built. A session without a builder
// builds nothing.
using ProjectInjectBuilder = std::function<std::optional<std::string>(const std::optional<std::string>& scope)>;

} // namespace quarnel::agent
