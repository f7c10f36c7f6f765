// platform/tls.h: TLS client configurations and sessions that never touch a socket themselves;
// a configuration is shared read-only by all threads, a session has one owner thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::platform {

// Loads the TLS library when it is not yet: making a configuration does the same, and answers the
// same error, "TLS is not available: libssl.so.3 could not be loaded: ...", when it cannot be.
Result<void> tls_available();

struct TlsClientOptions {
    // PEM text of the trust roots; the system's certificate store is never consulted.
    std::string_view roots_pem;
    // ALPN protocols offered, in order; empty offers none.
    std::span<const std::string_view> alpn;
    // The SHA-256 of the server's end-entity certificate (DER) must be this value. Alone it
    // decides (a self-signed certificate of any name passes); with `pin_after_chain` the standard
    // chain and host-name check against the roots runs first.
    std::optional<std::array<uint8_t, 32>> leaf_pin;
    bool pin_after_chain = false;
};

// A client configuration: TLS 1.2 and 1.3 with modern AEAD suites, the key-exchange groups
// X25519, P-256 and P-384, verification of the server against the given roots, no client
// certificate ever.
class TlsClientConfig {
public:
    static Result<std::shared_ptr<TlsClientConfig>> create(const TlsClientOptions& options);
    ~TlsClientConfig();
    TlsClientConfig(const TlsClientConfig&) = delete;
    TlsClientConfig& operator=(const TlsClientConfig&) = delete;

    // Adds trust roots from PEM text to this configuration; sessions made afterwards trust them.
    Result<void> add_roots_pem(std::string_view pem);

private:
    friend class TlsSession;
    TlsClientConfig() = default;
    static int verify_pinned(void* store, void* config);
    void* m_context = nullptr; // SSL_CTX
    std::optional<std::array<uint8_t, 32>> m_leaf_pin;
    bool m_pin_after_chain = false;
};

// Whom the server certificate must name: a DNS name (also sent as SNI) or an IP address.
enum class TlsServerNameKind : uint8_t { Dns, Ip };
struct TlsServerName {
    TlsServerNameKind kind;
    std::string text;
};

// One client session driven by its owner: the owner moves records between the session and the
// socket (outgoing() / consume_outgoing(), feed_incoming()), and the session turns them into
// plaintext. Errors of the TLS layer carry the library's text, with the verification failure
// named when the certificate was refused.
class TlsSession {
public:
    static Result<std::unique_ptr<TlsSession>> create(const TlsClientConfig& config, const TlsServerName& name);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    bool is_handshaking() const;
    // Advances the handshake with what has been fed; records to send may be queued.
    Result<void> advance_handshake();

    // Records queued for the socket; consume_outgoing drops what was sent.
    bool wants_write() const;
    std::span<const uint8_t> outgoing();
    void consume_outgoing(size_t count);

    // Records read from the socket; mark_end tells that the socket reached its end.
    void feed_incoming(std::span<const uint8_t> bytes);
    void mark_end();
    bool seen_end() const { return m_seen_end; }

    enum class ReadState : uint8_t { Data, NeedMore, Closed };
    struct PlainRead {
        ReadState state;
        size_t count;
    };
    // Decrypted bytes when there are some; NeedMore when records must be read first; Closed
    // after the peer's closing alert.
    Result<PlainRead> read_plaintext(std::span<uint8_t> buffer);
    // Hands plaintext to the session; returns how much it took (0 when it takes none).
    Result<size_t> write_plaintext(std::span<const uint8_t> bytes);

    // The ALPN protocol the server chose, empty when none.
    std::string alpn_protocol() const;
    // With a pinned configuration: the SHA-256 of the certificate the server showed, once the
    // handshake has checked it (also when the pin did not match); none otherwise.
    std::optional<std::array<uint8_t, 32>> peer_leaf_sha256() const { return m_peer_leaf_sha256; }

private:
    friend class TlsClientConfig;
    TlsSession() = default;
    void* m_ssl = nullptr;      // SSL
    void* m_incoming = nullptr; // BIO the session reads records from
    void* m_outgoing = nullptr; // BIO the session writes records to
    std::string m_out_buffer;
    bool m_seen_end = false;
    std::optional<std::array<uint8_t, 32>> m_peer_leaf_sha256;
};

} // namespace quarnel::platform
