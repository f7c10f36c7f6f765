#include "session/run/setup/mcp_extension_host.h"

#include <mutex>

namespace quarnel::session {

namespace {

class McpExtensionHost final : public turn::ExtensionHost {
public:
    explicit McpExtensionHost(std::shared_ptr<mcp::McpExtension> extension) : m_extension(std::move(extension)) {}

    std::vector<ai::OfferedToolRow> tool_rows() override
    {
        // The batch asks for the rows while the host may run a batch on another agent's thread.
        const std::lock_guard hold(m_lock);
        return m_extension->offered_rows();
    }

    std::vector<std::optional<Answer>> run_batch(std::span<const std::string>,
                                                 std::span<const std::pair<std::string, std::string>> calls,
                                                 const std::function<bool(size_t index)>& cancel_check,
                                                 const std::function<void(size_t, std::string_view)>&) override
    {
        const std::lock_guard hold(m_lock);
        const std::vector<std::pair<std::string, std::string>> list(calls.begin(), calls.end());
        std::vector<std::optional<Answer>> answers;
        for (mcp::McpToolResult& result : m_extension->call_batch(list, cancel_check))
            answers.push_back(Answer{result.is_error, std::move(result.text)});
        return answers;
    }

    void set_byte_limit(uint64_t bytes) override
    {
        const std::lock_guard hold(m_lock);
        m_extension->set_byte_limit(bytes);
    }

    std::optional<std::string> take_notices() override
    {
        const std::lock_guard hold(m_lock);
        return m_extension->take_notices();
    }

private:
    std::mutex m_lock;
    std::shared_ptr<mcp::McpExtension> m_extension;
};

} // namespace

std::shared_ptr<turn::ExtensionHost> mcp_extension_host_new(std::shared_ptr<mcp::McpExtension> extension)
{
    return std::make_shared<McpExtensionHost>(std::move(extension));
}

} // namespace quarnel::session
