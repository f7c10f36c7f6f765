#include "agent/context/fold_notes.h"

namespace quarnel::agent {

std::string fold_entry_name(std::string_view tool) { return std::string(tool); }
bool fold_item_is_valid(std::string_view) { return false; }
void fold_entry_add_item(FoldEntry&, std::string_view) {}
void fold_entries_merge(std::vector<FoldEntry>&, std::span<const FoldEntry>) {}
std::string fold_entries_render(std::span<const FoldEntry>) { return {}; }
std::vector<std::string> fold_call_items(std::string_view, std::string_view) { return {}; }
bool fold_note_text(std::string_view) { return false; }
uint64_t fold_note_write(std::vector<FoldEntry>&, std::vector<ai::ChatMessage>&, std::optional<size_t>, size_t)
{
    return 0;
}
uint64_t fold_cleared_calls(std::vector<ai::ChatMessage>&, size_t, size_t) { return 0; }

} // namespace quarnel::agent
