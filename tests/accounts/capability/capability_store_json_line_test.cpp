/*
 * Checks the exact text and the number 5 in the error that json_line_error_message builds from the
 * kind and byte position of a JSON failure.
 */
#include "accounts/capability/store_json_line.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

TEST(CapabilityStoreJsonLine, MessageNamesKindAndPosition)
{
    struct Case {
        json::JsonErrorKind kind;
        uint64_t position;
        std::string text;
    };
    const Case cases[] = {
        {json::JsonErrorKind::UnexpectedEnd, 17, "claude: a line that does not read as JSON (UnexpectedEnd at byte 17)"},
        {json::JsonErrorKind::DepthLimit, 0, "claude: a line that does not read as JSON (DepthLimit at byte 0)"},
        {json::JsonErrorKind::UnexpectedByte, 1234567,
         "claude: a line that does not read as JSON (UnexpectedByte at byte 1234567)"},
        {json::JsonErrorKind::InvalidNumber, 3, "claude: a line that does not read as JSON (InvalidNumber at byte 3)"},
        {json::JsonErrorKind::InvalidEscape, UINT64_MAX,
         "claude: a line that does not read as JSON (InvalidEscape at byte 18446744073709551615)"},
    };
    // Whole errors are compared, so a change in text or number fails. Position 0 is still printed,
    // and UINT64_MAX must come out as 18446744073709551615, which needs unsigned 64-bit
    // formatting.
    for (const auto& c : cases)
        EXPECT_EQ(json_line_error_message(c.position, c.kind), (ClaudeBridgeError{c.text, 5}));
}

} // namespace
} // namespace quarnel::accounts
