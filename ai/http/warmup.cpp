/*
 * Answers each warm-up call with a not-available error, starting no thread.
 */
#include "ai/http/warmup.h"

namespace quarnel::ai::http {

Result<void> spawn_connection_warmup(const HttpProviderConnection&)
{
    return std::unexpected(Error::not_available("connection warm-up"));
}

} // namespace quarnel::ai::http
