// SipHash-1-3 against Python's hash of bytes, which is SipHash-1-3 with a zero key under
// PYTHONHASHSEED=0 (and 0 for b"").
#include "state/hash/siphash.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::state {
namespace {

TEST(SipHash13, MatchesPythonsHashOfBytesInAnySplit)
{
    const std::vector<std::string> inputs = {"a", "abcdefgh", "read\xffx{}\xff", std::string(40, 'z'), "1234567"};
    std::string script = "import sys\nfor line in sys.stdin.read().split('\\n'):\n"
                         "    if line: print(hash(bytes.fromhex(line)) % 2**64)\n";
    std::string input;
    std::string want;
    for (const std::string& bytes : inputs) {
        for (unsigned char c : bytes) {
            const char* hex = "0123456789abcdef";
            input += hex[c >> 4];
            input += hex[c & 15];
        }
        input += "\n";
        SipHash13 hash;
        hash.update(bytes);
        want += std::to_string(hash.digest()) + "\n";
        // Fed a byte at a time, or in two pieces, the digest is the same.
        SipHash13 bytewise;
        for (unsigned char c : bytes)
            bytewise.update_byte(c);
        EXPECT_EQ(bytewise.digest(), hash.digest());
        SipHash13 split;
        split.update(std::string_view(bytes).substr(0, bytes.size() / 2));
        split.update(std::string_view(bytes).substr(bytes.size() / 2));
        EXPECT_EQ(split.digest(), hash.digest());
    }
    quarnel::test::ProgramRun run;
    run.args = {"-c", script};
    run.env = {{"PYTHONHASHSEED", "0"}};
    run.stdin_text = input;
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(quarnel::test::python3_path(), run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, want);
}

} // namespace
} // namespace quarnel::state
