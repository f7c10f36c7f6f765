// The loop notes' signatures against Python's hash of bytes: SipHash-1-3 with a zero key when
// PYTHONHASHSEED=0 (Debian's Python 3.11).
#include "turn/call_signature.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

// Hex lets bytes such as 0xff, which are not valid UTF-8, pass through the text input of the
// Python program.
std::string signature_hex(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    // The byte must be unsigned, or the shift could give a negative index for values above 127.
    // For 0xff both halves are 15, which gives "ff".
    for (unsigned char c : bytes) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

TEST(CallSignature, TheFedPartsHashAsPythonHashesTheirBytes)
{
    struct Case {
        std::string name;
        std::optional<std::string> arguments;
        std::optional<std::string> result;
        std::string fed; // the bytes the signature covers
    };
    // A 0xff byte follows the name, and another follows the arguments if there are any, so a call
    // without a result still ends in 0xff. Digits are dropped from the result: "built in 12 s"
    // becomes "built in  s" with two spaces. The literals are split because `\xff` would otherwise
    // swallow a following `b` or `e` as further hex digits.
    const Case cases[] = {
        {"bash", std::string(R"({"command":"make"})"), std::string("built in 12 s"),
         "bash\xff" R"({"command":"make"})" "\xff" "built in  s"},
        {"read", std::nullopt, std::string("error at line 42: no such file"), "read\xff" "error at line : no such file"},
        {"grep", std::string(R"({"pattern":"x"})"), std::nullopt, "grep\xff" R"({"pattern":"x"})" "\xff"},
        {"edit", std::nullopt, std::string("0123456789"), "edit\xff"},
        {"write", std::string("{}"), std::string("héllo wörld 2026, naïve"), "write\xff{}\xffhéllo wörld , naïve"},
    };
    std::string input;
    std::string want;
    for (const Case& c : cases) {
        input += signature_hex(c.fed) + "\n";
        want += std::to_string(call_signature(c.name, c.arguments, c.result)) + "\n";
    }
    quarnel::test::ProgramRun run;
    // Python's hash is signed, so the remainder by 2**64 brings it to the unsigned form that is
    // printed on this side.
    run.args = {"-c", "import sys\nfor line in sys.stdin.read().split('\\n'):\n"
                      "    if line: print(hash(bytes.fromhex(line)) % 2**64)\n"};
    run.env = {{"PYTHONHASHSEED", "0"}};
    run.stdin_text = input;
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(quarnel::test::python3_path(), run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // All cases go through one process, one line each, so the order of the lines must match as
    // well.
    EXPECT_EQ(out.out, want);
}

TEST(CallSignature, OnlyDigitsAsideResultsSignAlike)
{
    EXPECT_EQ(call_signature("bash", std::string("{}"), std::string("took 1 s")),
              call_signature("bash", std::string("{}"), std::string("took 987 s")));
    // Without digits the texts still differ in one letter, "took  s" against "took  ms", so a
    // change of unit counts as a new result.
    EXPECT_NE(call_signature("bash", std::string("{}"), std::string("took 1 s")),
              call_signature("bash", std::string("{}"), std::string("took 1 ms")));
    // The separator keeps the parts apart: a name cannot pass for arguments.
    EXPECT_NE(call_signature("ab", std::string("c"), std::nullopt), call_signature("a", std::string("bc"), std::nullopt));
    // As a result, `x` is fed as "read", 0xff, "x"; as arguments, another 0xff follows it. That
    // last separator is all that tells the two calls apart.
    EXPECT_NE(call_signature("read", std::nullopt, std::string("x")), call_signature("read", std::string("x"), std::nullopt));
}

} // namespace
} // namespace quarnel::turn
