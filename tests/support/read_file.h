// tests/support/read_file.h: a whole file's bytes, for tests that look at what the code wrote;
// any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {

// The file's bytes; empty when it cannot be read (the test's comparison then fails and shows it).
// A read that fails after the open (a /proc file whose process just ended) throws out of the
// stream buffer: that too reads as empty. Read in blocks, not a character at a time: tests poll
// logs of a megabyte many times a second, and the sanitized build makes each character costly.
inline std::string read_file(const std::filesystem::path& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        std::string block(size_t(1) << 16, '\0');
        while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0)
            text.append(block.data(), size_t(in.gcount()));
        return in.bad() ? std::string() : text;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quarnel::test
