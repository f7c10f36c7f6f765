// `/memory audit`'s day counts.
#include <gtest/gtest.h>

#include "keys/commands/memory_command.h"

namespace quarnel::keys {
namespace {

TEST(MemoryDays, ACountWithAnOptionalDAndPlus)
{
    // Spaces around the count are trimmed but not allowed inside it; zero, a negative count and a
    // missing number give nothing. The twenty nines exceed the largest uint64_t and are refused
    // instead of wrapping round.
    const struct {
        const char* text;
        std::optional<uint64_t> days;
    } cases[] = {{"7", 7}, {"7d", 7}, {"+7d", 7}, {" 30d ", 30}, {"0d", std::nullopt}, {"-3", std::nullopt},
                 {"d", std::nullopt}, {"7 days", std::nullopt}, {"+", std::nullopt},
                 {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(memory_days_parse(c.text), c.days) << c.text;
}

} // namespace
} // namespace quarnel::keys
