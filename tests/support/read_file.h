// tests/support/read_file.h: a whole file's bytes, for tests that look at what the code wrote;
// any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quarnel::test {

// The file's bytes; empty when it cannot be read (the test's comparison then fails and shows it).
// A read that fails after the open (a /proc file whose process just ended) throws out of the
// stream buffer: that too reads as empty.
inline std::string read_file(const std::filesystem::path& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quarnel::test
