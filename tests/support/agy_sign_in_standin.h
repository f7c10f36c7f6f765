// tests/support/agy_sign_in_standin.h: agy_sign_in_standin.py installed as an executable `agy`
// in a folder of the test's own, and what it was asked.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace quarnel::test {

inline const std::string AGY_SIGN_IN_STANDIN = QUARNEL_SOURCE_DIR "/tests/support/agy_sign_in_standin.py";

class AgySignInStandin {
public:
    // Writes DIR/agy, the script run by this machine's python3; `path()` is what QUARNEL_AGY names.
    explicit AgySignInStandin(const std::filesystem::path& dir) : m_path(dir / "agy")
    {
        std::filesystem::create_directories(dir);
        std::ifstream script(AGY_SIGN_IN_STANDIN);
        std::ofstream(m_path) << "#!" << python3_path() << "\n"
                              << std::string(std::istreambuf_iterator<char>(script), {});
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return m_path; }
    // The e-mail address the next sign-in reports; the mode "fail" makes the sign-in fail.
    void set_email(const std::string& email) const { std::ofstream(m_path.parent_path() / "agy.email") << email; }
    void set_mode(const std::string& mode) const { std::ofstream(m_path.parent_path() / "agy.mode") << mode; }
    // "ARGS|HOME" one line per run.
    std::string log() const
    {
        return read_file(m_path.parent_path() / "agy.log");
    }

private:
    std::filesystem::path m_path;
};

} // namespace quarnel::test
