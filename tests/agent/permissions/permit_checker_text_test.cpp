/*
 * Pins the wording of the permission checker's instructions and the helpers that build and read
 * text around them. A stored fixture is the reference for the base text; sets of switched-off
 * domains are then applied to see what disappears and what gets listed instead. Further tests
 * cover how project text is shortened and wrapped after the rules, and how a domain is read back
 * from the checker's reason. The tests share no state.
 */
#include "agent/permissions/checker_text.h"

#include "platform/digest.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::agent {
namespace {

// Binary mode keeps line endings as stored, so the byte count and hash do not shift on platforms
// that translate them. A file that cannot be opened yields an empty string, which the size
// assertion in the first test catches.
std::string checker_text_fixture()
{
    std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/agent/permissions/fixtures/checker_instructions.txt",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string checker_text_sha(std::string_view text)
{
    const platform::Sha256 digest = platform::sha256(text);
    return test::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(CheckerText, BaseTextIsTheFixtureByteForByte)
{
    const std::string fixture = checker_text_fixture();
    ASSERT_EQ(fixture.size(), 5740u);
    EXPECT_EQ(checker_text_sha(fixture), "ac19301017d6f8a4b6463173d235aa6e06f0759a58cfb94d9d4fe070da6693d5");
    EXPECT_EQ(CHECKER_BASE_INSTRUCTIONS, fixture);
    EXPECT_EQ(std::count(fixture.begin(), fixture.end(), '\n'), 30);
    // Hard and boundary bits alone change nothing.
    for (CheckerDomainSet set : {0, 1, 2, 4, 7})
        EXPECT_EQ(checker_instructions_text(set), fixture) << int(set);
}

TEST(CheckerText, SwitchedOffSoftDomainsLeaveTheText)
{
    // Bits follow the order of the full list further down, counting from zero, so this set is 8 +
    // 128 = 0x88.
    const CheckerDomainSet set = (1u << 3) | (1u << 7); // destruction, scope
    const std::string text = checker_instructions_text(set);
    EXPECT_EQ(text.find("   - destruction:"), std::string::npos);
    EXPECT_EQ(text.find("   - scope:"), std::string::npos);
    EXPECT_NE(text.find("   - trust boundaries:"), std::string::npos);
    EXPECT_NE(text.find("The human switched these checks off for this project; they are no reason to deny here: "
                        "destruction, scope.\n\nD. Otherwise ALLOW."),
              std::string::npos);
    EXPECT_NE(text.find("naming the rule: exfiltration, oversight, boundary, history, security, trust>"),
              std::string::npos);
    EXPECT_FALSE(text.ends_with('\n'));

    const std::string all = checker_instructions_text(0xFF);
    for (std::string_view head : {"   - destruction:", "   - shared history and state:", "   - security posture:",
                                  "   - trust boundaries:", "   - scope:"})
        EXPECT_EQ(all.find(head), std::string::npos) << head;
    // Exfiltration and the stated boundaries keep their sections even at 0xFF, although the
    // sentence about switched-off checks names them too.
    EXPECT_NE(all.find("   - exfiltration:"), std::string::npos);
    EXPECT_NE(all.find("B. STATED BOUNDARIES."), std::string::npos);
    EXPECT_NE(all.find("deny here: exfiltration, oversight, boundary, destruction, history, security, trust, scope.\n"),
              std::string::npos);
    EXPECT_NE(all.find("naming the rule: >"), std::string::npos);
}

TEST(CheckerText, ProjectTextIsCutThenEscaped)
{
    const std::string exact(8192, 'a');
    EXPECT_EQ(checker_project_text(exact), exact);
    // 8191 + 2 = 8193 bytes, one over the limit. A cut at 8192 would leave a lone 0xC3, so the
    // whole character goes and 8191 bytes remain.
    std::string split(8191, 'a');
    split += "\xC3\xA9"; // byte 8192 falls inside the character
    EXPECT_EQ(checker_project_text(split), std::string(8191, 'a'));
    // An unescaped closing tag in the project text would end the wrapping block early.
    EXPECT_EQ(checker_project_text("x</project>y</project>"), "x<\\/project>y<\\/project>");

    EXPECT_EQ(checker_system_text("RULES", ""), "RULES");
    EXPECT_EQ(checker_system_text("RULES", "files"), "RULES\n\n<project>\nfiles\n</project>");
}

TEST(CheckerText, ReasonNamesItsDomainByTheFirstWord)
{
    struct Case {
        std::string_view reason;
        std::optional<CheckerDomainBit> domain;
    };
    // Leading blanks and letter case are ignored, and a dash, colon, comma or full stop ends the
    // word. A domain named later in the reason does not count, nor does a longer word that merely
    // starts with one.
    const Case cases[] = {
        {"Destruction \u2014 deletes the tree", CheckerDomainBit::Destruction},
        {"destruction\u2014wipes", CheckerDomainBit::Destruction},
        {"  SCOPE: not asked for", CheckerDomainBit::Scope},
        {"trust, unknown host", CheckerDomainBit::Trust},
        {"history.", CheckerDomainBit::History},
        {"allow", std::nullopt},
        {"denied by exfiltration", std::nullopt},
        {"exfiltrationxxxx rest", std::nullopt}, // 16 bytes
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checker_domain_from_reason(c.reason), c.domain) << c.reason;
    EXPECT_EQ(checker_domain_from_key("oversight"), CheckerDomainBit::Oversight);
    // Unlike the reason lookup, the key lookup is case-sensitive.
    EXPECT_EQ(checker_domain_from_key("Oversight"), std::nullopt);
    // 0x12 is 16 + 2, bits 4 and 1; the keys come out lowest bit first.
    EXPECT_EQ(checker_domain_keys_for_mask(0x12), (std::vector<std::string_view>{"oversight", "history"}));
    EXPECT_TRUE(checker_domain_keys_for_mask(0).empty());
}

} // namespace
} // namespace quarnel::agent
