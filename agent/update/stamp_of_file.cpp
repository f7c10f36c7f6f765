// agent/update/stamp_of_file.cpp: finding the stamp inside an executable file.
#include "agent/update/build_stamp.h"

#include <cerrno>
#include <vector>

#include "platform/file.h"
#include "platform/file_read.h"

namespace quarnel::agent {

namespace {

// A window carries its last bytes into the next, so a marker and its 512 stamp bytes are never
// judged cut off at a window's end.
constexpr size_t CARRY = 15 + 512;
constexpr size_t WINDOW = 256 * 1024 + CARRY;

} // namespace

Result<std::optional<BuildStamp>> build_stamp_of_file(const std::filesystem::path& path)
{
    Result<platform::Fd> file = platform::open_read_only(path);
    if (!file)
        return std::unexpected(file.error());
    std::vector<char> window(WINDOW);
    size_t filled = 0;
    for (;;) {
        bool ended = false;
        while (filled < WINDOW) {
            Result<size_t> got = platform::read_some(file->get(), std::span(window.data() + filled, WINDOW - filled));
            if (!got) {
                if (got.error().os_code() == EPIPE) {
                    ended = true;
                    break;
                }
                return std::unexpected(got.error());
            }
            if (*got == 0) {
                ended = true;
                break;
            }
            filled += *got;
        }
        const std::string_view bytes(window.data(), filled);
        const bool full = filled == WINDOW;
        for (size_t at = bytes.find(STAMP_MARKER); at != std::string_view::npos;
             at = bytes.find(STAMP_MARKER, at + 1)) {
            if (full && at >= WINDOW - CARRY)
                break; // judged in the next window, whole
            if (std::optional<BuildStamp> stamp = stamp_json_after_marker(bytes.substr(at + STAMP_MARKER.size())))
                return stamp;
        }
        if (ended || !full)
            return std::optional<BuildStamp>{};
        std::copy(window.end() - CARRY, window.end(), window.begin());
        filled = CARRY;
    }
}

std::expected<std::optional<BuildStamp>, std::string> command_build_stamp(const std::filesystem::path& path)
{
    Result<std::optional<BuildStamp>> stamp = build_stamp_of_file(path);
    if (stamp)
        return *stamp;
    if (stamp.error().kind() == ErrorKind::NotFound)
        return std::optional<BuildStamp>{};
    return std::unexpected(path.string() + ": " + stamp.error().message());
}

} // namespace quarnel::agent
