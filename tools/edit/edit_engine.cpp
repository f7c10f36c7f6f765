#include "tools/edit/edit_engine.h"

namespace quarnel::tools {

std::atomic<uint64_t> FS_TEMP_COUNTER{0};

std::expected<CheckedFile, FsError> file_open_checked(const std::filesystem::path&)
{
    return std::unexpected(FsError::io("the file edit engine: not available yet"));
}
std::expected<std::string, FsError> file_read_all(const std::filesystem::path&)
{
    return std::unexpected(FsError::io("the file edit engine: not available yet"));
}
std::vector<uint64_t> find_all_occurrences(std::string_view, std::string_view) { return {}; }
std::expected<EditOutcome, EditFailure> edit_apply(const std::filesystem::path&, std::span<const EditSpec>,
                                                   std::optional<uint64_t>)
{
    return std::unexpected(EditFailure{0, FsError::io("the file edit engine: not available yet")});
}
std::expected<WriteOutcome, FsError> fs_write_file(const std::filesystem::path&, std::string_view)
{
    return std::unexpected(FsError::io("the file edit engine: not available yet"));
}
std::string change_snippet(std::string_view, std::span<const std::pair<uint64_t, uint64_t>>) { return {}; }
std::optional<std::string> occurrence_windows(const std::filesystem::path&, std::span<const uint64_t>)
{
    return std::nullopt;
}

} // namespace quarnel::tools
