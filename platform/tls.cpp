// platform/tls.cpp: TLS client over OpenSSL 3 with memory BIOs, so the caller owns all socket I/O;
// the library is loaded when the first configuration is made (openssl_load.h).
#include "platform/tls.h"

#include "platform/digest.h"
#include "platform/openssl_load.h"

#include <optional>

namespace quarnel::platform {

namespace {

// OpenSSL keeps TLS 1.3 suites apart from those of older versions, so the two lists are set by
// separate calls in TlsClientConfig::create.
constexpr const char* TLS13_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* TLS12_SUITES = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* GROUPS = "X25519:P-256:P-384";

// The header holds the library's objects as void*, so that including it needs no OpenSSL header;
// these three casts restore the types.
SSL_CTX* ctx_of(void* p) { return static_cast<SSL_CTX*>(p); }
SSL* ssl_of(void* p) { return static_cast<SSL*>(p); }
BIO* bio_of(void* p) { return static_cast<BIO*>(p); }

// The tables of a configuration or session that exists: it was made through them, so they are
// loaded (only the test hook unloads them, and then a destructor leaks rather than calls).
TlsCalls tls_loaded()
{
    Result<TlsCalls> calls = tls_calls();
    if (!calls)
        fatal(calls.error().message());
    return *calls;
}

// Destructors use this form: where tls_loaded would end the program, it answers nullopt and the
// destructor skips its free call.
std::optional<TlsCalls> tls_loaded_for_free()
{
    Result<TlsCalls> calls = tls_calls();
    return calls ? std::optional<TlsCalls>(*calls) : std::nullopt;
}

// The library's last error as one line; a refused certificate names the reason.
std::string library_error_text(const TlsCalls& api, SSL* ssl)
{
    std::string text;
    unsigned long code = 0;
    // ERR_get_error removes the oldest entry first, so the loop empties the queue and keeps the
    // newest code, or 0 when the queue was empty.
    while (const unsigned long next = api.crypto->ERR_get_error())
        code = next;
    if (code != 0) {
        const char* reason = api.crypto->ERR_reason_error_string(code);
        text = reason ? reason : "error " + std::to_string(code);
    }
    // The verify result is appended to the queue's text, so a refused chain can read "certificate
    // verify failed: unable to get local issuer certificate". Without a session there is no verify
    // result to ask for.
    if (ssl) {
        const long verify = api.ssl->SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            const std::string why = api.crypto->X509_verify_cert_error_string(verify);
            text = text.empty() ? why : text + ": " + why;
        }
    }
    return text.empty() ? std::string("TLS failure") : text;
}

Error tls_error(const TlsCalls& api, SSL* ssl) { return Error(ErrorKind::Io, library_error_text(api, ssl)); }

} // namespace

Result<void> tls_available()
{
    QUARNEL_TRY(tls_calls());
    return {};
}

// Builds the context step by step, and any refused step fails the whole creation, so a caller gets
// no half-configured object. Roots are added last through add_roots_pem, which accepts an empty
// text; that suits a configuration decided by its pin, or one given its roots later.
Result<std::shared_ptr<TlsClientConfig>> TlsClientConfig::create(const TlsClientOptions& options)
{
    const TlsCalls api = QUARNEL_TRY(tls_calls());
    const SslCalls& ssl = *api.ssl;
    std::shared_ptr<TlsClientConfig> config(new TlsClientConfig());
    // The error queue belongs to the thread and outlives calls. Clearing it first keeps an older
    // failure out of the text tls_error builds here.
    api.crypto->ERR_clear_error();
    SSL_CTX* ctx = ssl.SSL_CTX_new(ssl.TLS_client_method());
    if (!ctx)
        return std::unexpected(tls_error(api, nullptr));
    // From here the configuration owns the context, so the early returns below release it through
    // the destructor.
    config->m_context = ctx;
    // SSL_CTX_set_min_proto_version, SSL_CTX_set_max_proto_version and SSL_CTX_set1_groups_list.
    if (ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1
        || ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1
        || ssl.SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES) != 1 || ssl.SSL_CTX_set_cipher_list(ctx, TLS12_SUITES) != 1
        || ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(GROUPS)) != 1)
        return std::unexpected(tls_error(api, nullptr));
    ssl.SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // With SSL_VERIFY_PEER a client handshake fails when verification fails; the null callback
    // leaves the verdict as it is.
    ssl.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (!options.alpn.empty()) {
        std::string wire;
        for (const std::string_view protocol : options.alpn) {
            // ALPN's wire form is a length byte before each name: "h2" and "http/1.1" become 02 h2
            // 08 http/1.1, 12 bytes in all. A name must therefore have 1 to 255 bytes.
            wire.push_back(static_cast<char>(protocol.size()));
            wire.append(protocol);
        }
        // This call alone answers 0 on success.
        if (ssl.SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                        static_cast<unsigned>(wire.size()))
            != 0)
            return std::unexpected(tls_error(api, nullptr));
    }
    // The callback takes the place of the library's whole chain and name check, so it is installed
    // for a pinned configuration alone. It receives the bare configuration pointer, which holds no
    // reference: a pinned configuration must stay alive while its sessions can still handshake.
    if (options.leaf_pin) {
        config->m_leaf_pin = options.leaf_pin;
        config->m_pin_after_chain = options.pin_after_chain;
        ssl.SSL_CTX_set_cert_verify_callback(
            ctx, [](X509_STORE_CTX* store, void* arg) { return verify_pinned(store, arg); }, config.get());
    }
    QUARNEL_TRY(config->add_roots_pem(options.roots_pem));
    return config;
}

// Replaces the library's chain check for a pinned configuration; the refusal leaves the
// application-verification reason in the session's verify result.
int TlsClientConfig::verify_pinned(void* store_ptr, void* config_ptr)
{
    const TlsCalls api = tls_loaded();
    const CryptoCalls& crypto = *api.crypto;
    auto* store = static_cast<X509_STORE_CTX*>(store_ptr);
    const auto* config = static_cast<const TlsClientConfig*>(config_ptr);
    X509* leaf = crypto.X509_STORE_CTX_get0_cert(store);
    // Returning 0 refuses the certificate, and the handshake fails with it.
    if (!leaf || !config->m_leaf_pin)
        return 0;
    // A null pointer makes i2d_X509 allocate the output itself, so the buffer has to go back
    // through the library's own free once it is hashed.
    unsigned char* der = nullptr;
    const int length = crypto.i2d_X509(leaf, &der);
    if (length <= 0)
        return 0;
    const Sha256 digest = sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
    crypto.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE); // OPENSSL_free
    // The callback knows the configuration but not the session. The way there is from the store
    // context to its SSL, then to the pointer TlsSession::create put in slot 0.
    auto* ssl = static_cast<SSL*>(crypto.X509_STORE_CTX_get_ex_data(store, api.ssl->SSL_get_ex_data_X509_STORE_CTX_idx()));
    // SSL_get_app_data
    if (auto* session = ssl ? static_cast<TlsSession*>(api.ssl->SSL_get_ex_data(ssl, 0)) : nullptr)
        session->m_peer_leaf_sha256 = digest;
    // The digest is recorded before either check, so peer_leaf_sha256 can answer after a refusal
    // too. When the chain check fails, its own error code stays in the store context and names the
    // reason in the error text.
    if (config->m_pin_after_chain && crypto.X509_verify_cert(store) != 1)
        return 0;
    if (digest != *config->m_leaf_pin) {
        crypto.X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    // The session's verify result comes from the store context, so acceptance sets it to OK
    // explicitly.
    crypto.X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

TlsClientConfig::~TlsClientConfig()
{
    // SSL_CTX_free ignores null, which covers a configuration whose context could not be made. The
    // context is reference-counted and each SSL holds a reference, so it can outlive this object.
    if (const std::optional<TlsCalls> api = tls_loaded_for_free())
        api->ssl->SSL_CTX_free(ctx_of(m_context));
}

// Parses the text into a stack of entries and adds each certificate found to the context's store.
// Entries without a certificate, such as a lone key, are passed over; the call succeeds if at
// least one certificate was added. Empty text is a success that changes nothing.
Result<void> TlsClientConfig::add_roots_pem(std::string_view pem)
{
    if (pem.empty())
        return {};
    const TlsCalls api = QUARNEL_TRY(tls_calls());
    const CryptoCalls& crypto = *api.crypto;
    crypto.ERR_clear_error();
    // The BIO reads the caller's bytes in place without copying them, so it must be freed before
    // the text goes away.
    BIO* bio = crypto.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return std::unexpected(tls_error(api, nullptr));
    STACK_OF(X509_INFO)* infos = crypto.PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    crypto.BIO_free(bio);
    if (!infos)
        return std::unexpected(tls_error(api, nullptr));
    // The stack as the library's untyped one: what sk_X509_INFO_num, _value and _pop_free do.
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(infos);
    X509_STORE* store = api.ssl->SSL_CTX_get_cert_store(ctx_of(m_context));
    int added = 0;
    for (int i = 0; i < crypto.OPENSSL_sk_num(stack); ++i) {
        auto* info = static_cast<X509_INFO*>(crypto.OPENSSL_sk_value(stack, i));
        if (info->x509 && crypto.X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
    }
    // The store holds its own reference to each certificate it took, so freeing the entries here
    // does not remove the roots just added. Popping until the stack is empty frees each entry
    // once, before the stack itself.
    while (crypto.OPENSSL_sk_num(stack) > 0)
        crypto.X509_INFO_free(static_cast<X509_INFO*>(crypto.OPENSSL_sk_pop(stack)));
    crypto.OPENSSL_sk_free(stack);
    // Drops what refused entries left in the queue; the result depends on the count alone.
    crypto.ERR_clear_error();
    if (added == 0)
        return std::unexpected(Error::invalid("no certificate in the PEM text"));
    return {};
}

// Makes an SSL joined to two memory BIOs and sets the name the certificate must carry. No record
// is produced yet: that starts with the first advance_handshake.
Result<std::unique_ptr<TlsSession>> TlsSession::create(const TlsClientConfig& config, const TlsServerName& name)
{
    const TlsCalls api = QUARNEL_TRY(tls_calls());
    const CryptoCalls& crypto = *api.crypto;
    const SslCalls& calls = *api.ssl;
    std::unique_ptr<TlsSession> session(new TlsSession());
    crypto.ERR_clear_error();
    SSL* ssl = calls.SSL_new(ctx_of(config.m_context));
    if (!ssl)
        return std::unexpected(tls_error(api, nullptr));
    session->m_ssl = ssl;
    // verify_pinned finds the session through this pointer. It stays valid because the session
    // lives on the heap and cannot be copied or moved.
    calls.SSL_set_ex_data(ssl, 0, session.get()); // SSL_set_app_data
    BIO* in = crypto.BIO_new(crypto.BIO_s_mem());
    BIO* out = crypto.BIO_new(crypto.BIO_s_mem());
    // Until SSL_set_bio the BIOs belong to this function, so a failure of either must free both;
    // BIO_free accepts null.
    if (!in || !out) {
        crypto.BIO_free(in);
        crypto.BIO_free(out);
        return std::unexpected(tls_error(api, nullptr));
    }
    // An empty incoming buffer means "wait for more", not the end (BIO_set_mem_eof_return).
    crypto.BIO_ctrl(in, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    // Ownership of both BIOs passes to the SSL here. The members set next are borrowed pointers
    // and must not be freed separately.
    calls.SSL_set_bio(ssl, in, out);
    session->m_incoming = in;
    session->m_outgoing = out;
    calls.SSL_set_connect_state(ssl);
    // A DNS name is used twice: sent as SNI, so the server can choose its certificate, and set as
    // the name to verify. An IP address is set for verification but not sent, since SNI carries
    // host names only.
    if (name.kind == TlsServerNameKind::Dns) {
        calls.SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // SSL_set_tlsext_host_name
        if (calls.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.text.c_str())) != 1
            || calls.SSL_set1_host(ssl, name.text.c_str()) != 1)
            return std::unexpected(tls_error(api, nullptr));
    } else if (crypto.X509_VERIFY_PARAM_set1_ip_asc(calls.SSL_get0_param(ssl), name.text.c_str()) != 1) {
        return std::unexpected(tls_error(api, nullptr));
    }
    return session;
}

TlsSession::~TlsSession()
{
    if (const std::optional<TlsCalls> api = tls_loaded_for_free())
        api->ssl->SSL_free(ssl_of(m_ssl)); // frees both BIOs
}

bool TlsSession::is_handshaking() const
{
    return tls_loaded().ssl->SSL_is_init_finished(ssl_of(m_ssl)) != 1;
}

// Success means no failure so far, not a finished handshake: the first call normally queues the
// opening message and returns success while is_handshaking is still true. The owner sends
// outgoing(), feeds the answer and calls again until is_handshaking turns false.
Result<void> TlsSession::advance_handshake()
{
    const TlsCalls api = tls_loaded();
    api.crypto->ERR_clear_error();
    const int rc = api.ssl->SSL_do_handshake(ssl_of(m_ssl));
    if (rc == 1)
        return {};
    const int err = api.ssl->SSL_get_error(ssl_of(m_ssl), rc);
    // Once the end was seen no more bytes can arrive, so a wish to wait becomes an error;
    // otherwise the owner would wait forever.
    if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && !m_seen_end)
        return {};
    return std::unexpected(tls_error(api, ssl_of(m_ssl)));
}

bool TlsSession::wants_write() const
{
    // Unsent bytes can be in either place: already moved to the buffer by outgoing(), or still in
    // the BIO.
    return !m_out_buffer.empty() || tls_loaded().crypto->BIO_ctrl_pending(bio_of(m_outgoing)) > 0;
}

// Moves pending records from the BIO behind the bytes not yet sent, so order is kept across
// partial sends. With 100 bytes unsent and 50 pending, the buffer grows to 150 and the read starts
// at offset 100. The span points into m_out_buffer and is invalid after the next outgoing() or
// consume_outgoing().
std::span<const uint8_t> TlsSession::outgoing()
{
    const CryptoCalls& crypto = *tls_loaded().crypto;
    BIO* out = bio_of(m_outgoing);
    for (size_t pending = crypto.BIO_ctrl_pending(out); pending > 0; pending = crypto.BIO_ctrl_pending(out)) {
        const size_t old = m_out_buffer.size();
        m_out_buffer.resize(old + pending);
        const int n = crypto.BIO_read(out, m_out_buffer.data() + old, static_cast<int>(pending));
        // Cuts the buffer back to what was really read, so no filler bytes are sent as records.
        m_out_buffer.resize(old + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0)
            break;
    }
    return {reinterpret_cast<const uint8_t*>(m_out_buffer.data()), m_out_buffer.size()};
}

void TlsSession::consume_outgoing(size_t count)
{
    // After a send of 120 out of 150 bytes, the remaining 30 move to the front and lead the next
    // outgoing().
    m_out_buffer.erase(0, count);
}

void TlsSession::feed_incoming(std::span<const uint8_t> bytes)
{
    if (!bytes.empty())
        tls_loaded().crypto->BIO_write(bio_of(m_incoming), bytes.data(), static_cast<int>(bytes.size()));
}

// An empty incoming BIO now reads as end of stream instead of "try again". Records already fed are
// still read first; after them, a stream that ended without the closing alert gives an error
// rather than NeedMore.
void TlsSession::mark_end()
{
    m_seen_end = true;
    tls_loaded().crypto->BIO_ctrl(bio_of(m_incoming), BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr); // BIO_set_mem_eof_return
}

// One feed can bring several records, and a record can be larger than the buffer, so the owner
// reads again until NeedMore or Closed before it waits on the socket.
Result<TlsSession::PlainRead> TlsSession::read_plaintext(std::span<uint8_t> buffer)
{
    const TlsCalls api = tls_loaded();
    api.crypto->ERR_clear_error();
    size_t n = 0;
    SSL* ssl = ssl_of(m_ssl);
    if (api.ssl->SSL_read_ex(ssl, buffer.data(), buffer.size(), &n) == 1)
        return PlainRead{ReadState::Data, n};
    switch (api.ssl->SSL_get_error(ssl, 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return PlainRead{ReadState::NeedMore, 0};
    case SSL_ERROR_ZERO_RETURN:
        return PlainRead{ReadState::Closed, 0};
    default:
        return std::unexpected(tls_error(api, ssl));
    }
}

// A result of 0 leaves the bytes with the caller, to be offered again once the session has moved
// on. Accepted bytes are queued as records and reach the socket through outgoing().
Result<size_t> TlsSession::write_plaintext(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return 0;
    const TlsCalls api = tls_loaded();
    api.crypto->ERR_clear_error();
    size_t n = 0;
    SSL* ssl = ssl_of(m_ssl);
    if (api.ssl->SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1)
        return n;
    const int err = api.ssl->SSL_get_error(ssl, 0);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    return std::unexpected(tls_error(api, ssl));
}

std::string TlsSession::alpn_protocol() const
{
    const unsigned char* data = nullptr;
    unsigned length = 0;
    // The library returns a pointer into its own memory with a length and no terminating zero,
    // hence the copy by length.
    tls_loaded().ssl->SSL_get0_alpn_selected(ssl_of(m_ssl), &data, &length);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

} // namespace quarnel::platform
