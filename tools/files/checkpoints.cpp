#include "tools/files/checkpoints.h"

namespace quarnel::tools {

void checkpoint_take(CheckpointStore&, const std::filesystem::path&) {}
void checkpoint_mark_written(CheckpointStore&, const std::filesystem::path&, uint64_t) {}
uint64_t checkpoint_files_changed_since(CheckpointStore&, uint64_t) { return 0; }
CheckpointContent checkpoint_content_at(std::span<const CheckpointEntry>, const std::filesystem::path&)
{
    return CheckpointNotKept{};
}
std::optional<std::string> delta_apply(std::string_view, uint64_t, uint64_t, std::string_view) { return std::nullopt; }
std::string paths_joined(std::span<const std::filesystem::path>) { return {}; }

} // namespace quarnel::tools
