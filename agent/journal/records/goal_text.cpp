#include "agent/journal/records/goal_text.h"

namespace quarnel::agent {

std::string text_clip_bytes(std::string_view text, size_t) { return std::string(text); }
std::string text_collapse_clip(std::string_view text, size_t) { return std::string(text); }
std::string text_first_line(std::string_view text) { return std::string(text); }
std::string text_norm_key(std::string_view text) { return std::string(text); }
bool text_same_norm_key(std::string_view a, std::string_view b) { return text_norm_key(a) == text_norm_key(b); }
bool text_is_real_value(std::string_view) { return false; }
std::string goal_idea_clean(std::string_view) { return {}; }
std::pair<std::string, std::string> goal_proven_clip_pair(std::string_view requirement, std::string_view evidence)
{
    return {text_clip_bytes(requirement, 160), text_clip_bytes(evidence, 160)};
}

} // namespace quarnel::agent
