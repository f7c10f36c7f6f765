#include "tools/files/output_caps.h"

namespace quarnel::tools {

std::string text_cut_with_note(std::string_view text, uint64_t, std::string_view note, bool)
{
    return std::string(text) + std::string(note);
}
std::string tool_output_cap(std::string_view text, uint64_t, std::string_view) { return std::string(text); }
std::string output_cap_spill(std::string_view text, uint64_t, std::string_view) { return std::string(text); }

} // namespace quarnel::tools
