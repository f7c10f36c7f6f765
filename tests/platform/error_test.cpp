/*
 * Checks that QUARNEL_TRY returns a failed step's error from the enclosing function, and that
 * errno values become a kind and a one-line message.
 */
#include "platform/error.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace quarnel {
namespace {

Result<int> half(int n)
{
    if (n % 2)
        return std::unexpected(Error::invalid("odd"));
    return n / 2;
}

Result<int> quarter(int n)
{
    const int h = QUARNEL_TRY(half(n));
    return QUARNEL_TRY(half(h));
}

TEST(Error, TryPropagatesTheFirstFailure)
{
    EXPECT_EQ(quarter(8), 2);
    // 6 halves to 3, which is odd, so the second step fails; 8 goes through 4 to 2.
    EXPECT_EQ(quarter(6).error().message(), "odd");
}

TEST(Error, ErrnoBecomesKindAndOneLine)
{
    const Error e = Error::from_errno("open", ENOENT, "/x/y");
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    EXPECT_EQ(e.message(), "open: /x/y: No such file or directory");
    EXPECT_EQ(Error::not_available("sign-in").message(), "sign-in: not available yet");
}

} // namespace
} // namespace quarnel
