// platform/digest.cpp: SHA-256 over OpenSSL's EVP digest, HMAC over its one-shot HMAC.
#include "platform/digest.h"

#include "platform/error.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quarnel::platform {

Sha256 sha256(std::string_view bytes)
{
    Sha256 out{};
    unsigned int length = 0;
    const int ok = EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    if (ok != 1 || length != out.size())
        fatal("SHA-256 digest failed");
    return out;
}

Sha256 hmac_sha256(std::string_view key, std::string_view message)
{
    Sha256 out{};
    unsigned int length = 0;
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr unsigned char EMPTY = 0;
    const void* key_bytes = key.empty() ? static_cast<const void*>(&EMPTY) : key.data();
    const unsigned char* done =
        HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
             message.size(), out.data(), &length);
    if (!done || length != out.size())
        fatal("HMAC-SHA-256 failed");
    return out;
}

} // namespace quarnel::platform
