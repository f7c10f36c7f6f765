#include "cli/login/key_input.h"

#include <array>

#include "platform/console.h"
#include "platform/file.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

constexpr size_t KEY_LINE_LIMIT = 65536;

// Reads one byte at a time so that nothing after the line feed is taken from the stream:
// what follows belongs to whoever reads standard input next.
Result<std::string> read_line_bytes(size_t limit, bool& ended)
{
    std::string line;
    std::array<char, 1> byte{};
    ended = false;
    while (line.size() < limit) {
        const Result<size_t> got = platform::read_some(0, byte);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0) {
            ended = true;
            break;
        }
        line.push_back(byte[0]);
        if (byte[0] == '\n')
            break;
    }
    return line;
}

std::string_view without_line_end(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

std::mutex& stdin_lock()
{
    static std::mutex lock;
    return lock;
}

Result<std::string> key_from_option(std::string_view value)
{
    if (value != "-")
        return std::string(value);
    const std::lock_guard hold(stdin_lock());
    bool ended = false;
    const Result<std::string> line = read_line_bytes(KEY_LINE_LIMIT, ended);
    if (!line)
        return std::unexpected(Error::invalid("--key -: the key was not read from stdin: " + line.error().message()));
    if (!text::utf8_is_valid(*line))
        return std::unexpected(Error::invalid("--key -: the key was not read from stdin: the bytes are not UTF-8"));
    return std::string(text::trim_unicode_white_space(*line));
}

std::optional<std::string> console_line_read()
{
    const std::lock_guard hold(stdin_lock());
    bool ended = false;
    const Result<std::string> line = read_line_bytes(KEY_LINE_LIMIT, ended);
    if (!line || (ended && line->empty()) || !text::utf8_is_valid(*line))
        return std::nullopt;
    return std::string(without_line_end(*line));
}

std::string key_read_hidden()
{
    const platform::EchoOff echo_off;
    return console_line_read().value_or(std::string());
}

std::string secret_line_read(bool stdin_is_console)
{
    if (stdin_is_console)
        return key_read_hidden();
    return console_line_read().value_or(std::string());
}

} // namespace quarnel::cli
