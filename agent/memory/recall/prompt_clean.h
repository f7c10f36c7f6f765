// agent/memory/recall/prompt_clean.h: the person's own words of a message, with every wrapper and
// note the harness lays around them removed, so that recall matches only what the person wrote.
// Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::agent {

// The cleaned message; empty for a bare acknowledgement ("ok", "да", "continue!").
std::string memory_prompt_strip_wrappers(std::string_view message);

} // namespace quarnel::agent
