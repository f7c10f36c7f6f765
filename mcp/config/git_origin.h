// mcp/config/git_origin.h: the address of the `origin` remote of the session's checkout, as a
// header of an HTTP MCP server may carry it: user and password dropped, bounded and checked;
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::mcp {

// The remote's address cleaned for a header: trimmed; in a "scheme://" address the user part
// (up to the authority's last "@") is dropped; 1 to 512 bytes, each an ASCII letter, digit or one
// of "-._~:/?#[]@!$&'()*+,;=%". Anything else is none.
std::optional<std::string> git_origin_clean(std::string_view remote);

// `git -C DIR config --get remote.origin.url` in the directory (none: the current one), cleaned;
// none when git is missing, fails, or the address does not pass.
std::optional<std::string> git_origin_lookup(const std::optional<std::filesystem::path>& dir);

} // namespace quarnel::mcp
