// platform/digest.cpp: SHA-256 over OpenSSL's EVP digest, HMAC over its one-shot HMAC.
#include "platform/digest.h"

#include "platform/error.h"

#include <memory>

#include <openssl/bn.h>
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

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha256(), nullptr) != 1)
        fatal("SHA-256 digest failed");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Sha256Stream::update(std::string_view bytes)
{
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size()) != 1)
        fatal("SHA-256 digest failed");
}

Sha256 Sha256Stream::finish()
{
    Sha256 out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), out.data(), &length) != 1 || length != out.size())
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

namespace {

struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

} // namespace

bool ed25519_public_key_valid(std::string_view key)
{
    if (key.size() != 32)
        return false;
    // RFC 8032 5.1.3: y is the little-endian number without the top bit, which is x's sign; the
    // point exists when y < p and (y^2 - 1) / (d y^2 + 1) has a square root mod p.
    unsigned char big_endian[32];
    for (size_t i = 0; i < 32; ++i)
        big_endian[i] = static_cast<unsigned char>(key[31 - i]);
    const bool x_sign = (big_endian[0] & 0x80) != 0;
    big_endian[0] &= 0x7F;
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx)
        return false;
    BN_CTX_start(ctx.get());
    BIGNUM* p = BN_CTX_get(ctx.get());
    BIGNUM* y = BN_CTX_get(ctx.get());
    BIGNUM* d = BN_CTX_get(ctx.get());
    BIGNUM* t = BN_CTX_get(ctx.get());
    BIGNUM* u = BN_CTX_get(ctx.get());
    BIGNUM* v = BN_CTX_get(ctx.get());
    BIGNUM* e = BN_CTX_get(ctx.get());
    bool ok = e != nullptr;
    // p = 2^255 - 19; d = -121665 / 121666 mod p.
    ok = ok && BN_set_bit(p, 255) && BN_sub_word(p, 19);
    ok = ok && BN_bin2bn(big_endian, 32, y) != nullptr;
    bool valid = false;
    if (ok && BN_cmp(y, p) < 0) {
        ok = BN_set_word(t, 121666) && BN_mod_inverse(t, t, p, ctx.get()) != nullptr && BN_set_word(d, 121665) &&
             BN_mod_mul(d, d, t, p, ctx.get()) && BN_sub(d, p, d);
        ok = ok && BN_mod_sqr(t, y, p, ctx.get());                                  // y^2
        ok = ok && BN_copy(u, t) && BN_sub_word(u, 1) && BN_nnmod(u, u, p, ctx.get()); // y^2 - 1
        ok = ok && BN_mod_mul(v, d, t, p, ctx.get()) && BN_add_word(v, 1) && BN_nnmod(v, v, p, ctx.get());
        ok = ok && BN_mod_inverse(v, v, p, ctx.get()) != nullptr && BN_mod_mul(t, u, v, p, ctx.get()); // x^2
        if (ok && BN_is_zero(t)) {
            valid = !x_sign; // x = 0 has no negative
        } else if (ok) {
            // Euler's criterion: x^2 is a square when x^2^((p-1)/2) = 1.
            ok = BN_copy(e, p) && BN_sub_word(e, 1) && BN_rshift1(e, e) && BN_mod_exp(u, t, e, p, ctx.get());
            valid = ok && BN_is_one(u);
        }
    }
    BN_CTX_end(ctx.get());
    return valid;
}

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature)
{
    if (key.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey)
        return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool holds = false;
    if (md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1)
        holds = EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    return holds;
}

} // namespace quarnel::platform
