// OpenSSL loaded when first needed from the system's libraries.
#include "platform/digest.h"
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quarnel::ErrorKind;
namespace platform = quarnel::platform;

constexpr std::string_view ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string sha_hex(const platform::Sha256& digest)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

// The libraries that cannot be loaded are put in the way of the built program by the loader's
// search path (`UpdateProgram.AnOpenSslThatCannotBeLoadedIsOneLineNamingIt`); here the system's
// load, once, for TLS and the digests alike.
TEST(OpensslLoad, TheSystemsLibrariesServeTlsAndTheDigests)
{
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(platform::tls_available().has_value());
        EXPECT_TRUE(platform::digests_available().has_value());
        EXPECT_EQ(sha_hex(platform::sha256("abc")), ABC_SHA256);
        const auto config = platform::TlsClientConfig::create({});
        ASSERT_TRUE(config.has_value()) << config.error().message();
    }
}

} // namespace
