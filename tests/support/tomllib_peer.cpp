/*
 * Has Python's tomllib parse a TOML text and returns what it read. The text goes through a scratch
 * file, and the script prints one key, a tab and a type-tagged value per line, which is split back
 * into a map.
 */
#include "tests/support/tomllib_peer.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::state::test {

namespace {

// bool is tested before int because Python counts True as an int. Line feeds inside values are
// escaped to keep one entry per line: b = true under [a] prints a.b, a tab and B:true.
constexpr const char* PEER_SCRIPT = R"PY(
import sys, tomllib
def show(v):
    if isinstance(v, bool): return "B:" + ("true" if v else "false")
    if isinstance(v, int): return "I:" + str(v)
    if isinstance(v, str): return "S:" + v
    if isinstance(v, list): return "L:" + "|".join(x if isinstance(x, str) else repr(x) for x in v)
    return "?:" + repr(v)
try:
    data = tomllib.load(open(sys.argv[1], "rb"))
except Exception as e:
    print("ERROR\t" + str(e)); sys.exit(0)
for k, v in data.items():
    if isinstance(v, dict):
        for k2, v2 in v.items(): print(k + "." + k2 + "\t" + show(v2).replace("\n", "\\n"))
    else:
        print(k + "\t" + show(v).replace("\n", "\\n"))
)PY";

} // namespace

std::optional<std::map<std::string, std::string>> tomllib_read(const std::string& text, std::string* error)
{
    quarnel::test::TempDir dir;
    std::string path = (dir / "settings.toml").string();
    std::ofstream(path, std::ios::binary) << text;
    auto result = quarnel::test::run_program("/usr/bin/python3", {.args = {"-c", PEER_SCRIPT, path}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        std::string line = result.out.substr(start, end - start);
        start = end == std::string::npos ? result.out.size() : end + 1;
        size_t tab = line.find('\t');
        // The script exits with 0 even when tomllib refuses the text, so a refusal is told by this
        // line and not by the exit code.
        if (line.starts_with("ERROR\t")) {
            if (error)
                *error = line.substr(6);
            return std::nullopt;
        }
        values[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return values;
}

} // namespace quarnel::state::test
