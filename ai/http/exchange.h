// ai/http/exchange.h: one HTTP/1.1 request and answer on a connection; the caller's thread.
#pragma once

#include "ai/http/client.h"

namespace quarnel::ai::http {

struct ExchangeOutcome {
    HttpResult<HttpResponse> result;
    // The failure came before any byte of the answer and within the deadline: a fresh
    // connection may carry the request again.
    bool resendable = false;
};

// Writes the request, reads and parses the answer, then parks the connection in the client when
// the answer allows reuse (complete, HTTP/1.1, no "connection: close", not 101, nothing left
// over, neither flag set) or closes it.
ExchangeOutcome http1_exchange(HttpClient& client, HttpConnection connection, const HttpRequest& request,
                               const RequestDeadline& deadline, const ProgressFn& progress);

} // namespace quarnel::ai::http
