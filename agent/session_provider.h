// agent/session_provider.h: the two interfaces through which tools, side jobs and side
// requests reach the session's connection, implemented over one ProviderConnection, and the null
// provider for where none is at hand. Used by the thread that holds the connection.
#pragma once

#include "ai/dialects/provider_request.h"
#include "ai/http/deadline.h"
#include "ai/stream/wire_dialect.h"
#include "ai/stream_event.h"
#include "agent/capability_wiring.h"
#include "agent/connection_result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::agent {

// A forward declaration is enough, because this header uses the type only by reference.
struct RequestParts; // agent/request_parts.h

// The session's model handle given to tools, side jobs and the permission checker.
class SessionProvider {
public:
    // Virtual, so that an implementation deleted through this interface runs its own destructor
    // and releases what it owns.
    virtual ~SessionProvider() = default;
    virtual ai::WireDialect wire_dialect() = 0;
    // None means no objection was found; a text is the reason not to go on.
    virtual std::optional<std::string> preflight() = 0;
    // None when nothing is known of the model, which callers must keep apart from a set of
    // capabilities that are all off.
    virtual std::optional<ConnectionCapabilities> model_capabilities(std::string_view model) = 0;
    virtual void apply_request_options(const ai::RequestControls& options) = 0;
    // Returns none on success and the failure's text otherwise; the answer's data reaches the
    // caller through `sink`, not through the return value.
    virtual std::optional<std::string> send_request(std::string_view body, TimeLimit silence_limit,
                                                    const ChunkSink& sink) = 0;
    // None means the turn was led. A text covers both a failure and a provider that leads no turn,
    // the latter as TEXT_LEADS_NO_TURN.
    virtual std::optional<std::string> lead_turn(const RequestParts& request, ai::StreamEventSink events) = 0;
    virtual void set_cancel_flag(const ai::http::SharedFlag& flag) = 0;
    // Both implementations in this header ignore the value, so a caller cannot count on any
    // effect.
    virtual void reserved_hook(uint64_t value) = 0;
    virtual void warm_up() = 0;
    virtual void set_response_head_limit(TimeLimit limit) = 0;
    // Both implementations here answer none whatever text they are given, so none must not be
    // taken as the text handed back.
    virtual std::optional<std::string> swap_text(std::optional<std::string> text) = 0;
    virtual uint64_t reserved_count() = 0;
};

// What a side request's lead_turn answers.
struct SideLeadTurn {
    // Three outcomes, where SessionProvider::lead_turn has only none or a text: NotApplicable is
    // neither success nor failure.
    enum class Kind : uint8_t { NotApplicable, Done, Failed };
    // A default-made value claims neither a finished turn nor a failure.
    Kind kind = Kind::NotApplicable;
    std::string text; // Failed
    bool operator==(const SideLeadTurn&) const = default;
};

// Used by side requests that reuse the session's connection.
class SideRequestProvider {
public:
    virtual ~SideRequestProvider() = default;
    virtual ai::WireDialect wire_dialect() = 0;
    virtual std::optional<std::string> preflight() = 0;
    virtual std::optional<ConnectionCapabilities> model_capabilities(std::string_view model) = 0;
    virtual void apply_request_options(const ai::RequestControls& options) = 0;
    virtual void set_cancel_flag(const ai::http::SharedFlag& flag) = 0;
    // Found only on the side interface; the session interface has no way to set it.
    virtual void set_thread_id(std::string_view id) = 0;
    // Takes no silence limit, unlike SessionProvider::send_request; none again means success.
    virtual std::optional<std::string> send_request(std::string_view body, const ChunkSink& sink) = 0;
    virtual std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) = 0;
    virtual SideLeadTurn lead_turn(const RequestParts& request, ai::StreamEventSink events) = 0;
};

// SessionProvider over one connection, which must outlive it.
class ConnectionSessionProvider final : public SessionProvider {
public:
    // Keeps a reference without taking ownership or touching the connection.
    explicit ConnectionSessionProvider(ProviderConnection& connection) : m_connection(connection) {}

    ai::WireDialect wire_dialect() override;
    std::optional<std::string> preflight() override;
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view model) override;
    void apply_request_options(const ai::RequestControls& options) override;
    std::optional<std::string> send_request(std::string_view body, TimeLimit silence_limit,
                                            const ChunkSink& sink) override;
    std::optional<std::string> lead_turn(const RequestParts& request, ai::StreamEventSink events) override;
    void set_cancel_flag(const ai::http::SharedFlag& flag) override;
    void reserved_hook(uint64_t) override {}
    void warm_up() override;
    void set_response_head_limit(TimeLimit limit) override;
    std::optional<std::string> swap_text(std::optional<std::string>) override { return std::nullopt; }
    uint64_t reserved_count() override { return 0; }

private:
    // Being a reference, it cannot be pointed at another connection later; a new connection needs
    // a new provider.
    ProviderConnection& m_connection;
};

// SideRequestProvider over one connection, which must outlive it.
class ConnectionSideProvider final : public SideRequestProvider {
public:
    explicit ConnectionSideProvider(ProviderConnection& connection) : m_connection(connection) {}

    ai::WireDialect wire_dialect() override;
    std::optional<std::string> preflight() override;
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view model) override;
    void apply_request_options(const ai::RequestControls& options) override;
    void set_cancel_flag(const ai::http::SharedFlag& flag) override;
    void set_thread_id(std::string_view id) override;
    std::optional<std::string> send_request(std::string_view body, const ChunkSink& sink) override;
    std::optional<std::string> send_one_off(std::string_view body, const ChunkSink& sink) override;
    SideLeadTurn lead_turn(const RequestParts& request, ai::StreamEventSink events) override;

private:
    // Both kinds of provider may refer to the same connection, so what one sets there, such as the
    // cancel flag, is set on the connection the other uses too.
    ProviderConnection& m_connection;
};

// Stands in where no provider is at hand.
class NullSessionProvider final : public SessionProvider {
public:
    // The interface demands some dialect, so a fixed one is given; it says nothing about a real
    // provider.
    ai::WireDialect wire_dialect() override { return ai::WireDialect::AnthropicMessages; }
    // Raises no objection even though nothing can be sent; the absence shows when send_request is
    // called.
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    std::optional<std::string> send_request(std::string_view, TimeLimit, const ChunkSink&) override
    {
        // Returns at once without calling the sink, so the caller gets a failure text and no
        // chunks.
        return std::string(TEXT_PROVIDER_NOT_AT_HAND);
    }
    std::optional<std::string> lead_turn(const RequestParts&, ai::StreamEventSink) override
    {
        // The same text a real connection gives when it leads no turn, so callers need no special
        // case for this class.
        return std::string(TEXT_LEADS_NO_TURN);
    }
    // There is no request to cancel, so the flag is dropped and not kept.
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void reserved_hook(uint64_t) override {}
    void warm_up() override {}
    void set_response_head_limit(TimeLimit) override {}
    std::optional<std::string> swap_text(std::optional<std::string>) override { return std::nullopt; }
    uint64_t reserved_count() override { return 0; }
};

} // namespace quarnel::agent
