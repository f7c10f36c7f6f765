// session/run/setup/agent_tool_services.h: the session's answers to the agent's tool table about
// the services behind its own tools; for now the books (the book tools are offered when this
// project has books on). Other questions keep the table's "not available yet" answers.
#pragma once

#include "agent/tool_table.h"
#include "tools/books/books_context.h"

#include <memory>

namespace quarnel::session {

class SessionAgentToolServices final : public agent::AgentToolServices {
public:
    explicit SessionAgentToolServices(std::shared_ptr<tools::books::BooksContext> books) : books_(std::move(books)) {}
    bool has_books() override { return books_ != nullptr; }
    // Whether books.toml names books for this project (read when the first request is assembled).
    Result<bool> book_tools_apply() override;

private:
    std::shared_ptr<tools::books::BooksContext> books_;
};

} // namespace quarnel::session
