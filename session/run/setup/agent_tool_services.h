// session/run/setup/agent_tool_services.h: the session's answers to the agent's tool table about
// the services behind its own tools: the books (the book tools are offered when this project
// has books on), the code index (its tools while its index can serve them), the swarm (its
// tools while a swarm runs), the web tools (while the session has their state) and the image
// service (its tool while a provider is usable). Other questions keep the table's "not available
// yet" answers.
#pragma once

#include "agent/swarm/swarm_hub.h"
#include "agent/tool_table.h"
#include "session/run/setup/image_service.h"
#include "tools/books/books_context.h"
#include "tools/index/service.h"
#include "tools/web/web_state.h"

#include <memory>
#include <optional>

namespace quarnel::session {

class SessionAgentToolServices final : public agent::AgentToolServices {
public:
    // Either service may be absent: its tools are then never offered.
    explicit SessionAgentToolServices(std::shared_ptr<tools::books::BooksContext> books,
                                      std::shared_ptr<tools::CodeIndexService> code_index = nullptr)
        : books_(std::move(books)), code_index_(std::move(code_index))
    {
    }
    bool has_books() override { return books_ != nullptr; }
    bool has_code_index() override { return code_index_ != nullptr; }
    // Whether `symbol`, `outline` and `inject` are offered: the index is not switched off and the
    // project has its index file, or this session builds it. Decided on the first question.
    Result<bool> code_index_ready() override;
    // Whether books.toml names books for this project (read when the first request is assembled).
    Result<bool> book_tools_apply() override;
    // The swarm tools are offered while the session's hub holds a swarm that runs or still has
    // members to remove.
    void swarm_hub_set(std::shared_ptr<agent::SwarmHub> hub) { swarm_ = std::move(hub); }
    Result<bool> swarm_is_active() override;
    // With the session's web state, web_fetch is offered, and web_search when an engine is set.
    void web_set(std::shared_ptr<tools::web::WebState> web) { web_ = std::move(web); }
    bool has_web_client() override { return web_ != nullptr; }
    Result<bool> web_search_engine_configured() override;
    // `image_generate` is offered while the session's image service has a usable provider.
    void image_service_set(std::shared_ptr<SessionImageService> image) { image_ = std::move(image); }
    Result<bool> image_provider_ready() override;

private:
    std::shared_ptr<tools::books::BooksContext> books_;
    std::shared_ptr<tools::CodeIndexService> code_index_;
    std::optional<bool> code_index_usable_;
    std::shared_ptr<agent::SwarmHub> swarm_;
    std::shared_ptr<tools::web::WebState> web_;
    std::shared_ptr<SessionImageService> image_;
};

} // namespace quarnel::session
