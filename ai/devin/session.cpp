// ai/devin/session.cpp: the Devin session's construction.
#include "ai/devin/session.h"

#include "ai/http/uuid.h"

namespace quarnel::ai::devin {

namespace {
constexpr size_t SESSION_TOKEN_UUIDS = 23;
} // namespace

std::string devin_session_token_make(const UuidSource& uuid)
{
    std::string token;
    token.reserve(SESSION_TOKEN_UUIDS * 32);
    for (size_t i = 0; i < SESSION_TOKEN_UUIDS; ++i) {
        auto text = uuid();
        if (!text || text->empty())
            break;
        for (char c : *text)
            if (c != '-')
                token += c;
    }
    if (token.size() < SESSION_TOKEN_LENGTH)
        return std::string(SESSION_TOKEN_LENGTH, '0');
    token.resize(SESSION_TOKEN_LENGTH);
    return token;
}

DevinSession devin_session_new(const UuidSource& uuid)
{
    DevinSession session;
    session.session_token = devin_session_token_make(uuid);
    if (auto id = uuid())
        session.session_id = std::move(*id);
    session.metadata_buffer.reserve(256);
    session.message_buffer.reserve(256);
    session.envelope_buffer.reserve(4096);
    return session;
}

DevinSession devin_session_new()
{
    return devin_session_new(http::uuid_v4_string);
}

void devin_assignment_drop(DevinSession& session)
{
    session.assignment.reset();
}

} // namespace quarnel::ai::devin
