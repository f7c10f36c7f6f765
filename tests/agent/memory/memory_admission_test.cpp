// What a fact must pass before it is written: the key rule, the text and source limits, the
// credential screen, and the limit of pinned facts.
#include "agent/memory/admission.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

using MemoryAdmission = test::MemoryPlace;

TEST(MemoryAdmissionKeys, KeyRule)
{
    const std::string long_key = "a." + std::string(99, 'b');
    const struct {
        std::string key;
        std::optional<std::string> normal;
    } cases[] = {
        {" Build.Musl ", "build.musl"}, {"a.b", "a.b"},       {"area/sub-topic.x_y", "area/sub-topic.x_y"},
        {"nodot", std::nullopt},        {".lead", std::nullopt}, {"trail.", std::nullopt},
        {"a b.c", std::nullopt},        {"ключ.x", std::nullopt}, {long_key, std::nullopt},
        {long_key.substr(0, 100), long_key.substr(0, 100)},
    };
    for (const auto& c : cases) {
        const auto got = memory_key_normalize(c.key);
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.normal) << c.key;
    }
    EXPECT_EQ(memory_key_normalize(" NoDot ").error(),
              "key `nodot`: area.topic — ASCII letters, digits and . - _ /, at most 100 bytes, e.g. build.musl");
}

TEST(MemoryAdmissionTexts, LimitsAndTheirTexts)
{
    EXPECT_EQ(memory_fact_admission_check("a.b", "  ", "", std::nullopt), "text: one assertion is needed");
    EXPECT_EQ(memory_fact_admission_check("a.b", "t", " ", std::nullopt),
              "source: name where it comes from — path:line, a commit, a doc");
    EXPECT_EQ(memory_fact_admission_check("a.b", std::string(1536, 'x'), "s", std::nullopt), std::nullopt);
    EXPECT_EQ(memory_fact_admission_check("a.b", std::string(1537, 'x'), "s", std::nullopt),
              "text: 1537 characters (1 over the 1536-char limit): shorten by at least 1 chars, or split distinct "
              "assertions into keys of their own");
    std::string two_byte;
    for (int i = 0; i < 1000; ++i)
        two_byte += "ж";
    EXPECT_EQ(memory_fact_admission_check("a.b", two_byte, "s", std::nullopt), std::nullopt);
    EXPECT_EQ(memory_fact_admission_check("a.b", "t", std::string(513, 's'), std::nullopt),
              "source: 513 characters (1 over the 512-char limit)");
}

TEST(MemoryAdmissionTexts, CredentialScreen)
{
    const std::string refused = "not remembered: it contains what looks like a credential";
    const struct {
        const char* text;
        bool credential;
    } cases[] = {
        {"api_key=sk_live_0123456789abcdef", true},
        {"password: hunter2hunter2x", true},
        {"Authorization: Bearer abcdefghijklmnop", true},
        {"token = <your-token-here-please>", false},  // a placeholder
        {"token=OPENAI_API_KEY_VALUE", false},          // an environment variable's name
        {"token: refresh_access_token_path", false},    // words joined by underscores
        {"password=shortvalue1", false},                // 11 bytes
        {"mypassword=abcdefghijklmnop", false},         // the marker inside a longer word
        {"secret: abcdefghijk.;", false},               // measured without the trailing ; and .
        {"secret: config/settings.toml", false},
        {"the build uses a private key", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory_fact_admission_check("a.b", c.text, "README.md", std::nullopt),
                  c.credential ? std::optional(refused) : std::nullopt)
            << c.text;
    // A private key block is secret material whatever surrounds it.
    EXPECT_EQ(memory_fact_admission_check("a.b", "-----BEGIN OPENSSH PRIVATE KEY-----", "x", std::nullopt), refused);
}

TEST_F(MemoryAdmission, ASecretStoredInAuthJsonIsRefused)
{
    write(dir / "config" / "auth.json", R"({"providers":{"openai":{"type":"api","key":"zq9-a-stored-value-77"}}})");
    EXPECT_EQ(memory_fact_admission_check("a.b", "the key is zq9-a-stored-value-77 ok", "s", dir / "config"),
              "not remembered: it contains what looks like a credential");
    EXPECT_EQ(memory_fact_admission_check("a.b", "nothing stored here", "s", dir / "config"), std::nullopt);
}

TEST(MemoryAdmissionPins, EightPinnedAtMost)
{
    MemoryStores stores;
    const auto add = [&](MemoryScope scope, std::string key) {
        MemoryFact fact;
        fact.key = std::move(key);
        fact.pinned = true;
        fact.scope = scope;
        memory_store_insert(stores.at(scope), fact);
    };
    for (int i = 0; i < 7; ++i)
        add(i < 4 ? MemoryScope::Project : MemoryScope::Global, "p.k" + std::to_string(i));
    EXPECT_EQ(memory_pin_limit_check(stores, MemoryScope::Project, "new.one", std::nullopt), std::nullopt);
    add(MemoryScope::Global, "a.first");
    EXPECT_EQ(memory_pin_limit_check(stores, MemoryScope::Project, "new.one", std::nullopt),
              "cannot pin `new.one`: limit of 8 pinned facts reached (a.first, p.k0, p.k1, p.k2, p.k3, p.k4, p.k5, "
              "p.k6); unpin one first");
    EXPECT_EQ(memory_pin_limit_check(stores, MemoryScope::Project, "p.k1", std::nullopt), std::nullopt);
    EXPECT_EQ(memory_pin_limit_check(stores, MemoryScope::Project, "new.one", ReplacedFact{MemoryScope::Global, "p.k5"}),
              std::nullopt);
}

} // namespace
} // namespace quarnel::agent
