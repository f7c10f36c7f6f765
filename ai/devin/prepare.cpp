// ai/devin/prepare.cpp: the Devin preparation of an exchange.
#include "ai/devin/session.h"

namespace quarnel::ai::devin {

http::HttpResult<std::string_view> devin_prepare(DevinSession&, const http::HttpClient&, std::string_view)
{
    return std::unexpected(http::TransportError::refused("Devin requests are not available yet"));
}

} // namespace quarnel::ai::devin
