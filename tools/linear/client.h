// tools/linear/client.h: the one GraphQL client of the Linear issue tracker, shared by a session's
// (or a command run's) Linear tools, threads and workers. Any thread: the credential and the
// refreshed token are set once, and no lock is held while a request is on the wire (the caches
// of workspace, team states and users included).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/http/client.h"
#include "platform/error.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

// The resolved credential of one client. `token` is an API key as it is, or a sign-in's access
// token with "Bearer " in front; `endpoint` is the full GraphQL address.
struct LinearAuth {
    std::string token;
    std::string endpoint;
    std::optional<std::string> team; // the default team
};

using LinearAuthProvider = std::function<std::optional<LinearAuth>()>;
using LinearRefresh = std::function<std::optional<std::string>()>;
using LinearCancel = std::shared_ptr<std::atomic<bool>>;

// One variable of a request: a text written as a JSON string, or raw JSON copied byte for byte.
struct GraphqlVariable {
    std::string name;
    std::string value;
    bool raw = false;

    static GraphqlVariable text(std::string name, std::string value) { return {std::move(name), std::move(value), false}; }
    static GraphqlVariable json(std::string name, std::string value) { return {std::move(name), std::move(value), true}; }
};

class LinearClient {
public:
    LinearClient(LinearAuthProvider provider, LinearRefresh refresh);
    LinearClient(const LinearClient&) = delete;
    LinearClient& operator=(const LinearClient&) = delete;

    // The credential; the first call runs the provider, concurrent first callers wait for it.
    std::optional<LinearAuth> auth();
    const LinearRefresh& refresh() const { return m_refresh; }
    // The refreshed token, once one refresh after a 401 has worked.
    std::optional<std::string> refreshed_token() const;
    // Stores the token unless one is stored already (the first store wins).
    void store_refreshed_token(std::string token);

    // The caches of the queries: read and replaced under `cache_mutex` only, never during a request.
    struct LinearUser {
        std::string id, name, email;
    };
    std::mutex cache_mutex;
    std::optional<LinearWorkspace> workspace;
    std::vector<std::pair<std::string, std::vector<LinearWorkflowState>>> states_by_team;
    std::optional<std::vector<LinearUser>> users;

private:
    LinearAuthProvider m_provider;
    LinearRefresh m_refresh;
    std::once_flag m_auth_once;
    std::optional<LinearAuth> m_auth;
    mutable std::mutex m_token_mutex;
    std::optional<std::string> m_refreshed;
};

// A client with empty cells; the refresh callback may be empty.
std::shared_ptr<LinearClient> linear_client_new(LinearAuthProvider provider, LinearRefresh refresh);
std::optional<LinearAuth> linear_client_auth(LinearClient& client);

// A provider that hands out one credential on its first call and none afterwards: the client for
// exactly the key being checked at sign-in, with the default endpoint and no team.
LinearAuthProvider linear_auth_once(std::string key);

// The Linear API's GraphQL address, the default of the endpoint override.
inline constexpr std::string_view LINEAR_API_GRAPHQL = "https://api.linear.app/graphql";
inline constexpr uint64_t LINEAR_ANSWER_LIMIT = 2097152;

// The authorization header value: "Bearer " before a raw OAuth access token, anything else as it is.
std::string linear_authorization_value(std::string_view token);

// {"query":..., "variables":{...}} with the variables in the given order; no "variables" key
// when there are none. Values are never spliced into the query text.
std::string linear_graphql_body(std::string_view query, const std::vector<GraphqlVariable>& variables);

// The "message" strings of the top-level "errors" array, in order; empty otherwise.
std::vector<std::string> linear_graphql_errors(std::string_view body);

// One POST with the client's current token and the single resend after a 401 when a refresh
// yields a different token; every status is an answer, Err only when nothing came back.
Result<ai::http::HttpResponse> linear_graphql_send(LinearClient& client, const LinearAuth& auth, std::string_view body,
                                                   const LinearCancel& cancel);

// One request: Ok(the body of a 2xx answer without GraphQL errors) or Err(one line beginning
// "linear: "). Reads pass wait_on_rate_limit = true; writes pass false and are never resent.
Result<std::string> linear_graphql(LinearClient& client, std::string_view query,
                                   const std::vector<GraphqlVariable>& variables, const LinearCancel& cancel,
                                   bool wait_on_rate_limit);

} // namespace quarnel::tools::linear
