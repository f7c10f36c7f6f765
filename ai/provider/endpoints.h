// ai/provider/endpoints.h: the fixed service addresses and client identity texts of the provider
// back ends; constants, any thread.
#pragma once

#include <string_view>

namespace quarnel::ai::provider {

inline constexpr std::string_view CODE_ASSIST_HOST = "cloudcode-pa.googleapis.com";
inline constexpr std::string_view CODE_ASSIST_DEFAULT_ENDPOINT =
    "https://cloudcode-pa.googleapis.com/v1internal:streamGenerateContent?alt=sse";
inline constexpr std::string_view CODE_ASSIST_STREAM_PATH = "/v1internal:streamGenerateContent?alt=sse";

inline constexpr std::string_view GEMINI_INTERACTIONS_HOST = "generativelanguage.googleapis.com";
inline constexpr std::string_view GEMINI_INTERACTIONS_ENDPOINT =
    "https://generativelanguage.googleapis.com/v1/interactions";

inline constexpr std::string_view CURSOR_HOST = "api2.cursor.sh";
inline constexpr std::string_view CURSOR_RUN_ENDPOINT = "https://api2.cursor.sh/agent.v1.AgentService/Run";

inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// The Code Assist client identity; the user agent names the operating system we run on.
inline constexpr std::string_view CODE_ASSIST_USER_AGENT =
    "antigravity/cli/1.5.22 (aidev_client; os_type=linux; arch=amd64; cl=1034017464; auth_method=consumer)";
inline constexpr std::string_view CODE_ASSIST_API_CLIENT = "ide-name antigravity, ide-version 1.5.22";
inline constexpr std::string_view CODE_ASSIST_CLIENT_METADATA = "\"ideName\":\"antigravity\",\"ideVersion\":\"1.5.22\"";

inline constexpr std::string_view CODEX_TURN_STATE_HEADER = "x-codex-turn-state";
inline constexpr std::string_view CODEX_SESSION_HEADER = "session-id";

} // namespace quarnel::ai::provider
