// platform/openssl_load.h: OpenSSL's functions, taken from the system's shared libraries the
// first time a digest or a TLS session needs them, so a run that needs neither never maps them
// (nor has the loader relocate their tables at start). Only tls.cpp and digest.cpp use it; any
// thread, the libraries loaded once.
//
// Calls go through the tables below; a macro of the headers that expands to a library call
// (SSL_CTX_set_min_proto_version, BIO_set_mem_eof_return, sk_*_num...) is spelled as the call
// through the table instead, so the program refers to no OpenSSL symbol and does not link it.
#pragma once

#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/error.h"

namespace quarnel::platform {

// libcrypto: digests, big numbers, keys, BIOs, errors, certificates.
#define QUARNEL_OPENSSL_CRYPTO_CALLS(X)                                                                    \
    X(ERR_get_error) X(ERR_clear_error) X(ERR_reason_error_string) X(CRYPTO_free) X(OPENSSL_sk_num)        \
    X(OPENSSL_sk_value) X(OPENSSL_sk_pop) X(OPENSSL_sk_free) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem)    \
    X(BIO_free) X(BIO_ctrl) X(BIO_ctrl_pending) X(BIO_read) X(BIO_write) X(PEM_X509_INFO_read_bio)         \
    X(X509_INFO_free) X(X509_STORE_add_cert) X(X509_STORE_CTX_get0_cert)                                    \
    X(X509_STORE_CTX_get_ex_data) X(X509_STORE_CTX_set_error) X(X509_verify_cert)                          \
    X(X509_verify_cert_error_string) X(X509_VERIFY_PARAM_set1_ip_asc) X(i2d_X509) X(EVP_Digest)            \
    X(EVP_sha256) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)            \
    X(EVP_DigestFinal_ex) X(HMAC) X(EVP_PKEY_new_raw_public_key) X(EVP_PKEY_free) X(EVP_DigestVerifyInit)  \
    X(EVP_DigestVerify) X(BN_CTX_new) X(BN_CTX_free) X(BN_CTX_start) X(BN_CTX_get) X(BN_CTX_end)           \
    X(BN_set_bit) X(BN_sub_word) X(BN_add_word) X(BN_set_word) X(BN_bin2bn) X(BN_cmp) X(BN_mod_inverse)    \
    X(BN_mod_mul) X(BN_mod_sqr) X(BN_mod_exp) X(BN_sub) X(BN_copy) X(BN_nnmod) X(BN_is_zero) X(BN_is_one)  \
    X(BN_rshift1)

// libssl: contexts and sessions.
#define QUARNEL_OPENSSL_SSL_CALLS(X)                                                                       \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_ciphersuites)        \
    X(SSL_CTX_set_cipher_list) X(SSL_CTX_set_options) X(SSL_CTX_set_verify) X(SSL_CTX_set_alpn_protos)     \
    X(SSL_CTX_set_cert_verify_callback) X(SSL_CTX_get_cert_store) X(SSL_new) X(SSL_free) X(SSL_ctrl)       \
    X(SSL_set_ex_data) X(SSL_get_ex_data) X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_set_bio)             \
    X(SSL_set_connect_state) X(SSL_set_hostflags) X(SSL_set1_host) X(SSL_get0_param)                       \
    X(SSL_is_init_finished) X(SSL_do_handshake) X(SSL_get_error) X(SSL_read_ex) X(SSL_write_ex)            \
    X(SSL_get_verify_result) X(SSL_get0_alpn_selected)

#define QUARNEL_OPENSSL_FIELD(name) decltype(&::name) name = nullptr;

struct CryptoCalls {
    QUARNEL_OPENSSL_CRYPTO_CALLS(QUARNEL_OPENSSL_FIELD)
};

struct SslCalls {
    QUARNEL_OPENSSL_SSL_CALLS(QUARNEL_OPENSSL_FIELD)
};

#undef QUARNEL_OPENSSL_FIELD

// libcrypto's table, loading it on the first call; else "<what> is not available:
// libcrypto.so.3 could not be loaded: <why>" (a missing function is named the same way).
Result<const CryptoCalls*> crypto_calls(std::string_view what);

// Both tables, loading libcrypto and libssl on the first call; else "TLS is not available:
// libssl.so.3 could not be loaded: <why>".
struct TlsCalls {
    const CryptoCalls* crypto;
    const SslCalls* ssl;
};
Result<TlsCalls> tls_calls();

} // namespace quarnel::platform
