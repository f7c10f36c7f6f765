// platform/digest.cpp: SHA-256 over OpenSSL's EVP digest, HMAC over its one-shot HMAC; libcrypto
// is loaded on the first digest (openssl_load.h).
#include "platform/digest.h"

#include "platform/error.h"
#include "platform/openssl_load.h"

#include <memory>

namespace quarnel::platform {

namespace {

constexpr std::string_view DIGEST_SERVICE = "SHA-256";

// The table for a digest call: callers asked digests_available() first, so a failure here is a
// caller that did not (or the test hook unloading the library).
const CryptoCalls& digest_calls()
{
    Result<const CryptoCalls*> loaded = crypto_calls(DIGEST_SERVICE);
    if (!loaded)
        fatal(loaded.error().message());
    return **loaded;
}

} // namespace

Result<void> digests_available()
{
    QUARNEL_TRY(crypto_calls(DIGEST_SERVICE));
    return {};
}

Sha256 sha256(std::string_view bytes)
{
    const CryptoCalls& api = digest_calls();
    Sha256 out{};
    unsigned int length = 0;
    const int ok = api.EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, api.EVP_sha256(), nullptr);
    if (ok != 1 || length != out.size())
        fatal("SHA-256 digest failed");
    return out;
}

Sha256Stream::Sha256Stream() : m_context(digest_calls().EVP_MD_CTX_new())
{
    const CryptoCalls& api = digest_calls();
    if (!m_context || api.EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), api.EVP_sha256(), nullptr) != 1)
        fatal("SHA-256 digest failed");
}

Sha256Stream::~Sha256Stream()
{
    if (Result<const CryptoCalls*> api = crypto_calls(DIGEST_SERVICE))
        (*api)->EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

void Sha256Stream::update(std::string_view bytes)
{
    if (digest_calls().EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size()) != 1)
        fatal("SHA-256 digest failed");
}

Sha256 Sha256Stream::finish()
{
    Sha256 out{};
    unsigned int length = 0;
    if (digest_calls().EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), out.data(), &length) != 1 || length != out.size())
        fatal("SHA-256 digest failed");
    return out;
}

Sha256 hmac_sha256(std::string_view key, std::string_view message)
{
    const CryptoCalls& api = digest_calls();
    Sha256 out{};
    unsigned int length = 0;
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr unsigned char EMPTY = 0;
    const void* key_bytes = key.empty() ? static_cast<const void*>(&EMPTY) : key.data();
    const unsigned char* done =
        api.HMAC(api.EVP_sha256(), key_bytes, static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
    if (!done || length != out.size())
        fatal("HMAC-SHA-256 failed");
    return out;
}

bool ed25519_public_key_valid(std::string_view key)
{
    if (key.size() != 32)
        return false;
    const CryptoCalls& api = digest_calls();
    // RFC 8032 5.1.3: y is the little-endian number without the top bit, which is x's sign; the
    // point exists when y < p and (y^2 - 1) / (d y^2 + 1) has a square root mod p.
    unsigned char big_endian[32];
    for (size_t i = 0; i < 32; ++i)
        big_endian[i] = static_cast<unsigned char>(key[31 - i]);
    const bool x_sign = (big_endian[0] & 0x80) != 0;
    big_endian[0] &= 0x7F;
    const auto ctx_free = [&api](BN_CTX* ctx) { api.BN_CTX_free(ctx); };
    std::unique_ptr<BN_CTX, decltype(ctx_free)> ctx(api.BN_CTX_new(), ctx_free);
    if (!ctx)
        return false;
    BN_CTX* c = ctx.get();
    api.BN_CTX_start(c);
    BIGNUM* p = api.BN_CTX_get(c);
    BIGNUM* y = api.BN_CTX_get(c);
    BIGNUM* d = api.BN_CTX_get(c);
    BIGNUM* t = api.BN_CTX_get(c);
    BIGNUM* u = api.BN_CTX_get(c);
    BIGNUM* v = api.BN_CTX_get(c);
    BIGNUM* e = api.BN_CTX_get(c);
    bool ok = e != nullptr;
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    ok = ok && api.BN_set_bit(p, 255) && api.BN_sub_word(p, 19);
    ok = ok && api.BN_bin2bn(big_endian, 32, y) != nullptr;
    bool valid = false;
    if (ok && api.BN_cmp(y, p) < 0) {
        ok = api.BN_set_word(t, 121666) && api.BN_mod_inverse(t, t, p, c) != nullptr && api.BN_set_word(d, 121665) &&
             api.BN_mod_mul(d, d, t, p, c) && api.BN_sub(d, p, d);
        ok = ok && api.BN_mod_sqr(t, y, p, c);                                          // y^2
        ok = ok && api.BN_copy(u, t) && api.BN_sub_word(u, 1) && api.BN_nnmod(u, u, p, c); // y^2 - 1
        ok = ok && api.BN_mod_mul(v, d, t, p, c) && api.BN_add_word(v, 1) && api.BN_nnmod(v, v, p, c);
        ok = ok && api.BN_mod_inverse(v, v, p, c) != nullptr && api.BN_mod_mul(t, u, v, p, c); // x^2
        if (ok && api.BN_is_zero(t)) {
            valid = !x_sign; // x = 0 has no negative
        } else if (ok) {
            // Euler's criterion: x^2 is a square when x^2^((p-1)/2) = 1.
            ok = api.BN_copy(e, p) && api.BN_sub_word(e, 1) && api.BN_rshift1(e, e) && api.BN_mod_exp(u, t, e, p, c);
            valid = ok && api.BN_is_one(u);
        }
    }
    api.BN_CTX_end(c);
    return valid;
}

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature)
{
    if (key.size() != 32 || signature.size() != 64)
        return false;
    const CryptoCalls& api = digest_calls();
    EVP_PKEY* pkey = api.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                     reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey)
        return false;
    EVP_MD_CTX* md = api.EVP_MD_CTX_new();
    bool holds = false;
    if (md && api.EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1)
        holds = api.EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    api.EVP_MD_CTX_free(md);
    api.EVP_PKEY_free(pkey);
    return holds;
}

} // namespace quarnel::platform
