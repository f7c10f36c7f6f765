// rpc/serve/serve.h: the `--rpc` serve loop: one request line at a time from standard input,
// answered on standard output, until the input ends, a stream fails or the interrupt flag is set;
// and the hook through which the run set-up hands its session to it. Runs on the calling thread.
#pragma once

#include "rpc/serve/server.h"
#include "session/run/checkout/side_services.h"

namespace quarnel::rpc {

// Installs the askers (the permission asker into the session's permission state, the question
// asker when the client shows questions), then serves. Success at the end of input or after the
// interrupt flag stopped it; the I/O error of the read or write that failed otherwise.
Result<void> rpc_serve(RpcServer& server);

// The server over a session the run set-up prepared (the hook `session::rpc_serve_install` takes).
Result<void> rpc_serve_request(session::RpcServeRequest& request);

// Installs `rpc_serve_request` as the session's JSON-RPC server.
void rpc_serve_hook_install();

} // namespace quarnel::rpc
