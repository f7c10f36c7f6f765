/*
 * Makes a uniquely named directory and removes its whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <system_error>

namespace quarnel::test {

TempDir::TempDir()
{
    // mkdtemp overwrites the X characters in place, so pattern becomes the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace quarnel::test
