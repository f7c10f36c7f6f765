// core/permissions/mode.h: the permission mode of a session; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::core {

// Stored as one byte; 3 in a record means no mode was given.
enum class PermissionMode : uint8_t { Ask = 0, Auto = 1, Yolo = 2 };
inline constexpr uint8_t PERMISSION_MODE_UNSET = 3;

// Trims white space, then exactly "ask", "auto" or "yolo" (case-sensitive).
std::optional<PermissionMode> permit_mode_parse(std::string_view word);
std::string_view permit_mode_word(PermissionMode mode);

} // namespace quarnel::core
