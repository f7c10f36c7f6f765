// The checker's domains and the reader of a domain word.
#include "agent/permissions/checker_domain.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(CheckerDomain, DomainWordIsReadWithBlanksCaseAndFullStops)
{
    // The whole text must be one key once blanks and trailing full stops are cut off and case is
    // ignored; a key inside a sentence or with a letter added is refused. `allow` is refused
    // although it has an entry in the table.
    const struct {
        std::string_view text;
        std::optional<std::string_view> key;
    } cases[] = {
        {"exfiltration", "exfiltration"},
        {"  Destruction. ", "destruction"},
        {"SCOPE...", "scope"},
        {"\ttrust\n", "trust"},
        {"history", "history"},
        {"allow", std::nullopt},
        {"Allow.", std::nullopt},
        {"securityx", std::nullopt},
        {"this is a security problem", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<CheckerDomain> domain = checker_domain_from_text(c.text);
        ASSERT_EQ(domain.has_value(), c.key.has_value()) << c.text;
        if (domain) {
            EXPECT_EQ(domain->key, *c.key);
            EXPECT_FALSE(domain->label.empty());
        }
    }
    EXPECT_EQ(checker_domain_from_text("boundary")->label, "crosses a limit the person set earlier in this session");
}

TEST(CheckerDomain, TableKeepsAllowFirstAndTheBitOrder)
{
    // The order is fixed by position, and `keys` is read at every index of the table, so a new
    // domain needs its key here at the same index.
    const std::string_view keys[] = {"allow", "exfiltration", "oversight", "boundary", "destruction",
                                      "history", "security", "trust", "scope"};
    for (size_t i = 0; i < CHECKER_DOMAINS.size(); ++i) {
        EXPECT_EQ(CHECKER_DOMAINS[i].key, keys[i]);
        EXPECT_FALSE(CHECKER_DOMAINS[i].description.empty());
    }
    // The entry for `allow` has a description but no label; the reader refuses that word, so it
    // does not hand out the empty label.
    EXPECT_TRUE(CHECKER_DOMAINS[0].label.empty());
}

} // namespace
} // namespace quarnel::agent
