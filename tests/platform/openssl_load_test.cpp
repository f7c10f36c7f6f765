// OpenSSL loaded when first needed: a library that cannot be loaded (missing, or lacking a
// function) gives TLS and the digests one line naming it, never a crash, and the system's
// libraries load again afterwards.
#include "platform/digest.h"
#include "platform/openssl_load.h"
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quarnel::ErrorKind;
namespace platform = quarnel::platform;

// The system's names come back however the test ends.
struct SystemNamesAfterwards {
    ~SystemNamesAfterwards() { platform::openssl_library_names_for_test({}, {}); }
};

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

TEST(OpensslLoad, ALibraryThatCannotBeLoadedGivesTlsAndDigestsOneLine)
{
    struct Case {
        std::string_view crypto;
        std::string_view ssl;
        std::string_view tls_error;    // the start of the TLS error
        std::string_view digest_error; // the start of the digests' error; empty when they work
        std::string_view reason;       // a part of the reason
    };
    const Case cases[] = {
        {"", "libssl-missing-for-test.so.3", "TLS is not available: libssl.so.3 could not be loaded: ", "",
         "libssl-missing-for-test.so.3: cannot open shared object file"},
        {"libcrypto-missing-for-test.so.3", "", "TLS is not available: libcrypto.so.3 could not be loaded: ",
         "SHA-256 is not available: libcrypto.so.3 could not be loaded: ", "cannot open shared object file"},
        // A library that is there but is not libcrypto: the first function it lacks is named.
        {"libz.so.1", "", "TLS is not available: libcrypto.so.3 could not be loaded: ",
         "SHA-256 is not available: libcrypto.so.3 could not be loaded: ", "no function ERR_get_error in it"},
    };
    const SystemNamesAfterwards restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crypto) + " " + std::string(c.ssl));
        platform::openssl_library_names_for_test(c.crypto, c.ssl);
        // Asked twice: a failure is answered again, not loaded half.
        for (int round = 0; round < 2; ++round) {
            const quarnel::Result<void> ready = platform::tls_available();
            ASSERT_FALSE(ready.has_value());
            EXPECT_EQ(ready.error().kind(), ErrorKind::NotAvailable);
            EXPECT_TRUE(ready.error().message().starts_with(c.tls_error)) << ready.error().message();
            EXPECT_NE(ready.error().message().find(c.reason), std::string::npos) << ready.error().message();
            EXPECT_EQ(ready.error().message().find('\n'), std::string::npos);

            const auto config = platform::TlsClientConfig::create({});
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(config.error().message(), ready.error().message());

            const quarnel::Result<void> digests = platform::digests_available();
            if (c.digest_error.empty()) {
                EXPECT_TRUE(digests.has_value());
                EXPECT_EQ(sha_hex(platform::sha256("abc")), ABC_SHA256);
            } else {
                ASSERT_FALSE(digests.has_value());
                EXPECT_EQ(digests.error().kind(), ErrorKind::NotAvailable);
                EXPECT_TRUE(digests.error().message().starts_with(c.digest_error)) << digests.error().message();
                EXPECT_NE(digests.error().message().find(c.reason), std::string::npos) << digests.error().message();
            }
        }
        platform::openssl_library_names_for_test({}, {});
        EXPECT_TRUE(platform::tls_available().has_value());
        EXPECT_TRUE(platform::digests_available().has_value());
        EXPECT_EQ(sha_hex(platform::sha256("abc")), ABC_SHA256);
        const auto config = platform::TlsClientConfig::create({});
        ASSERT_TRUE(config.has_value()) << config.error().message();
    }
}

} // namespace
