// turn/run/skill_block.h: the block a requested skill becomes before a turn: the skill's file read
// up to its limit, its front matter dropped, its body cut on a character boundary and unable to
// close the block, under a `<skill>` element naming it. Any thread.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::turn {

// What is read of a skill file, and what of its body goes into the block.
inline constexpr size_t SKILL_FILE_READ_MAX = 81920;
inline constexpr size_t SKILL_BODY_MAX = 65536;

inline constexpr std::string_view TEXT_SKILL_CUT = "[\u2026 the skill is cut at {} bytes: read the rest of {}]";

// The block of the bytes read; `file_larger`: the file went on past them.
std::string skill_block_from_bytes(std::string_view name, std::string_view path, std::string_view bytes,
                                   bool file_larger);

// Reads the skill's file and makes its block; a read error is "{path}: {error}".
Result<std::string> skill_block_build(std::string_view name, const std::filesystem::path& path);

} // namespace quarnel::turn
