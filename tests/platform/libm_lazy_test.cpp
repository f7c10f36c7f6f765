// libm reached on first use: each redirected call answers exactly what the library itself answers,
// bit for bit, including the halves, signed zeros, infinities and NaN; the rounding mode set through
// it is the one the library then reports.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

extern "C" {
// Declared by hand with C linkage so the names link unmangled. The __wrap_ prefix is the one the
// linker's --wrap option gives to replacements.
double __wrap_exp(double);
double __wrap_log(double);
float __wrap_logf(float);
double __wrap_pow(double, double);
double __wrap_round(double);
float __wrap_roundf(float);
float __wrap_ceilf(float);
long __wrap_lround(double);
long long __wrap_llround(double);
int __wrap_fegetround();
int __wrap_fesetround(int);
}

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();

// Chosen for edges: 0.49999999999999994 is the largest double below 0.5 and must round to 0,
// though adding 0.5 and flooring gives 1. 1e-310 is subnormal, and exp is finite at 709 but
// overflows to infinity at 710.
constexpr double VALUES[] = {0.0,    -0.0,   0.5,   -0.5,  1.5,    2.5,     -2.5,   0.49999999999999994, 1e-310,
                             0.1,    3.7,    -3.7,  42.0,  1e15,   4.5e15,  1e300,  -1e300,              709.0,
                             -745.0, 710.0,  1e-5,  2.0,   123456.789, INF, -INF, NAN_D};

// Comparing bits tells 0.0 from -0.0, which == would call equal. Two NaNs match whatever their
// payload.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b)); }
bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b)); }

TEST(LibmLazy, EveryCallAnswersAsTheLibrary)
{
    for (const double v : VALUES) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(same(__wrap_exp(v), std::exp(v)));
        EXPECT_TRUE(same(__wrap_log(v), std::log(v)));
        EXPECT_TRUE(same(__wrap_round(v), std::round(v)));
        EXPECT_TRUE(same(__wrap_pow(v, 1.5), std::pow(v, 1.5)));
        EXPECT_TRUE(same(__wrap_pow(2.0, v), std::pow(2.0, v)));
        const auto f = static_cast<float>(v);
        EXPECT_TRUE(same(__wrap_logf(f), std::log(f)));
        EXPECT_TRUE(same(__wrap_roundf(f), std::round(f)));
        EXPECT_TRUE(same(__wrap_ceilf(f), std::ceil(f)));
        // Results that do not fit the integer type are unspecified, so there would be nothing to
        // compare. 1e18 is below the 64-bit limit of about 9.22e18.
        if (std::isfinite(v) && std::fabs(v) < 1e18) {
            EXPECT_EQ(__wrap_lround(v), std::lround(v));
            EXPECT_EQ(__wrap_llround(v), std::llround(v));
        }
    }
}

TEST(LibmLazy, RoundingModeSetThroughItIsTheLibrarys)
{
    // The rounding mode outlives the test on this thread, so it is saved here and put back below.
    const int before = std::fegetround();
    ASSERT_EQ(__wrap_fesetround(FE_DOWNWARD), 0);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    EXPECT_EQ(__wrap_fegetround(), FE_DOWNWARD);
    ASSERT_EQ(__wrap_fesetround(before), 0);
    EXPECT_EQ(__wrap_fegetround(), before);
}

} // namespace
