// tools/linear/tool_service.h: the model's Linear tools served by a session's Linear client; the
// dispatcher reads the arguments, this answers the text for the model or the error line.
#pragma once

#include <memory>
#include <optional>

#include "tools/dispatch/tool_services.h"
#include "tools/linear/client.h"

namespace quarnel::tools::linear {

class LinearToolService final : public LinearService {
public:
    explicit LinearToolService(std::shared_ptr<LinearClient> client) : m_client(std::move(client)) {}
    Result<std::string> issue(std::string_view id, const CancelFlag& cancel) override;
    Result<std::string> search(const SearchScope& scope, std::string_view query, const CancelFlag& cancel) override;
    Result<std::string> create(const json::ToolArgs& args, const CancelFlag& cancel) override;
    Result<std::string> update(const json::ToolArgs& args, const CancelFlag& cancel) override;
    Result<std::string> comment(std::string_view id, std::string_view body, const CancelFlag& cancel) override;
    Result<std::string> roadmap(std::string_view action, const json::ToolArgs& args, const CancelFlag& cancel) override;
    const std::shared_ptr<LinearClient>& client() const { return m_client; }

private:
    std::shared_ptr<LinearClient> m_client;
};

// The `priority` argument of "linear_create" or "linear_update": none, 0..4, or the message.
Result<std::optional<int64_t>> linear_tool_priority_arg(std::string_view tool, const json::ToolArgs& args);

} // namespace quarnel::tools::linear
