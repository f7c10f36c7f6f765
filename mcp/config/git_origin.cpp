/*
 * Asks git for the address of the `origin` remote and makes it fit for a header value. The look-up
 * runs git with its output captured, accepts it on exit code 0 and valid UTF-8, and passes it
 * through the cleaning step. A failure at any point gives none rather than an error, since a
 * header without a known origin is simply left out.
 */
#include "mcp/config/git_origin.h"

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/path_search.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <system_error>

namespace quarnel::mcp {

namespace {

constexpr size_t ORIGIN_MAX_BYTES = 512;
constexpr std::string_view ORIGIN_PUNCTUATION = "-._~:/?#[]@!$&'()*+,;=%";

bool origin_byte_allowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           ORIGIN_PUNCTUATION.find(c) != std::string_view::npos;
}

} // namespace

std::optional<std::string> git_origin_clean(std::string_view remote)
{
    // Drops the line feed that git prints after the address.
    std::string address(text::trim_unicode_white_space(remote));
    const size_t sep = address.find("://");
    if (sep != std::string::npos) {
        const std::string_view rest = std::string_view(address).substr(sep + 3);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos)
            address = address.substr(0, sep) + "://" + std::string(rest.substr(at + 1));
    }
    if (address.empty() || address.size() > ORIGIN_MAX_BYTES)
        return std::nullopt;
    // Spaces, control characters and non-ASCII bytes are refused here, so the result cannot break
    // a header line.
    for (const char c : address)
        if (!origin_byte_allowed(c))
            return std::nullopt;
    return address;
}

std::optional<std::string> git_origin_lookup(const std::optional<std::filesystem::path>& dir)
{
    std::string where;
    if (dir) {
        where = dir->string();
    } else {
        std::error_code failed;
        const std::filesystem::path current = std::filesystem::current_path(failed);
        if (failed)
            return std::nullopt;
        where = current.string();
    }
    const std::optional<std::string> path_value = platform::env_var("PATH");
    const std::string program = platform::find_program_on_path("git", path_value.value_or("")).value_or("git");
    const std::array<std::string, 5> args = {"-C", where, "config", "--get", "remote.origin.url"};
    const std::vector<std::string> env = platform::process_environment();
    Result<platform::CapturedRun> run = platform::run_child_captured(program, args, env, 64 * 1024);
    if (!run || run->exit.code != 0 || !text::utf8_is_valid(run->out))
        return std::nullopt;
    return git_origin_clean(run->out);
}

} // namespace quarnel::mcp
