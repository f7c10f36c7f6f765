// agent/update/build_stamp.h: the build identity carried in the executable; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>
#include <string_view>

#include "platform/error.h"
#include <optional>
#include <span>
#include <string>

namespace quarnel::agent {

// Which build this is; field order as stored.
struct BuildStamp {
    std::string version;      // v
    std::string short_commit; // c
    std::string full_commit;  // h
    std::string channel;      // ch
    std::string target;       // t
    uint64_t build_time = 0;  // d, Unix seconds UTC
    uint32_t format = 0;      // f
    uint32_t abi = 0;         // abi
    std::optional<bool> developer; // x

    bool operator==(const BuildStamp&) const = default;
};

// The stamp of the running program, written when it was built.
const BuildStamp& own_build_stamp();

// The marker and stamp JSON as they stand in the image. Touching it from the
// program's entry keeps the linker from dropping it.
const char* own_stamp_image();
unsigned long own_stamp_image_size();

// The marker before the stamp JSON in an executable: NUL, "QUARNEL-STAMP", NUL.
inline constexpr std::string_view STAMP_MARKER{"\0QUARNEL-STAMP\0", 15};

// A stamp JSON object; none for anything malformed, without `v` or `c`, or with a text that
// could not name a folder ("..", blanks, slashes, control or white-space characters).
std::optional<BuildStamp> build_stamp_parse(std::string_view text);
// A developer build: `x` present whatever its value, or the channel "dev".
bool stamp_is_developer(const BuildStamp& stamp);

// The numeric parts of a version, cut at the first '-' or '+'; a piece that is not a number
// counts as 0. Lists compare element by element, a prefix being the lower.
std::vector<uint64_t> stamp_version_parts(std::string_view version);
// Build a is older than build b: lower version parts, or equal parts and an earlier build time.
bool build_stamp_older(const BuildStamp& a, const BuildStamp& b);
// Version a is higher than version b; build times play no part.
bool version_newer(std::string_view a, std::string_view b);

// "0.142.0·7f9d374": the version, a middle dot, the short commit.
std::string stamp_short_label(const BuildStamp& stamp);
// "0.142.0-7f9d374-20261203.1859": names the build's folder in the versions store.
std::string stamp_dir_name(const BuildStamp& stamp);

// The stamp in the bytes behind a marker: `{"v":` first, its `}` within 512 bytes, valid UTF-8.
std::optional<BuildStamp> stamp_json_after_marker(std::string_view bytes);
// The first valid stamp behind a marker in an executable file; none when it holds none.
Result<std::optional<BuildStamp>> build_stamp_of_file(const std::filesystem::path& path);
// The same for the command file: a missing file has no stamp; other errors read "PATH: error".
std::expected<std::optional<BuildStamp>, std::string> command_build_stamp(const std::filesystem::path& path);

// "quarnel 0.142.0 · 7f9d374 · 03.12 18:59 UTC\n".
std::string version_line(const BuildStamp& stamp);

// What the version line says of a stamp, as views.
struct StampLineTexts {
    std::string_view version;
    std::string_view short_commit;
    uint64_t build_time = 0;
};
// The program's own, as constants in the image: `quarnel --version` writes its line from them
// without touching the heap.
StampLineTexts own_stamp_line_texts();
// The same line written into `room`; empty when it does not fit.
std::string_view version_line_into(const StampLineTexts& stamp, std::span<char> room);

} // namespace quarnel::agent
