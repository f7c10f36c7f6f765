// platform/digest.cpp: SHA-256 over OpenSSL's EVP digest.
#include "platform/digest.h"

#include "platform/error.h"

#include <openssl/evp.h>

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

} // namespace quarnel::platform
