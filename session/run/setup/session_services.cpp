#include "session/run/setup/session_services.h"

#include "session/run/setup/system_prompt.h"
#include "tools/fronts/session_memory_service.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "platform/installed.h"
#include "tools/index/service.h"

#include <algorithm>
#include <limits>


namespace quarnel::session {

namespace {

constexpr std::string_view TEXT_MCP_NOT_STARTED = "not started — it starts at the model's first call";
constexpr std::string_view TEXT_NO_MCP_SERVERS = "{}: {} — no MCP servers this session";
// mcp.toml is a short list of servers; a larger file is not read.
constexpr size_t MCP_TOML_MAX = 1u << 20;
constexpr uint32_t MEMORY_RECALL_DEFAULT = 2;
constexpr uint32_t MEMORY_BYTES_DEFAULT = 2800;
constexpr uint64_t INDEX_MAX_MIB_DEFAULT = 4096;

platform::Installed<std::shared_ptr<McpServerReader>>& mcp_reader_slot()
{
    static platform::Installed<std::shared_ptr<McpServerReader>> slot{std::make_shared<McpServerReader>()};
    return slot;
}

} // namespace

Result<std::vector<McpServerSpec>> McpServerReader::parse(std::string_view)
{
    return std::unexpected(Error::not_available("MCP servers"));
}

Result<std::vector<ai::OfferedToolRow>> McpServerReader::tool_rows()
{
    return std::unexpected(Error::not_available("MCP tools"));
}

std::shared_ptr<McpServerReader> mcp_server_reader()
{
    return mcp_reader_slot().get();
}

void mcp_server_reader_install(std::shared_ptr<McpServerReader> reader)
{
    mcp_reader_slot().set(reader ? std::move(reader) : std::make_shared<McpServerReader>());
}

std::string mcp_status_not_started()
{
    return std::string(state::translate_ui_text(TEXT_MCP_NOT_STARTED));
}

McpSetup mcp_hub_setup(const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& cwd,
                       McpServerReader& reader)
{
    McpSetup out;
    if (!config_dir)
        return out;
    const std::filesystem::path path = *config_dir / "mcp.toml";
    Result<std::string> text = state::read_text_file(path.string(), MCP_TOML_MAX);
    if (!text)
        return out;
    Result<std::vector<McpServerSpec>> servers = reader.parse(*text);
    if (!servers) {
        out.notice = state::translate_filled(TEXT_NO_MCP_SERVERS, {path.string(), servers.error().message()});
        return out;
    }
    if (servers->empty())
        return out;
    auto hub = std::make_shared<McpHub>();
    // The status text keeps the language of this moment; a later switch does not rewrite it.
    const std::string status = mcp_status_not_started();
    for (size_t i = 0; i < servers->size(); ++i) {
        auto record = std::make_shared<McpServerStatus>();
        record->text = status;
        hub->status.push_back(std::move(record));
    }
    hub->servers = std::move(*servers);
    hub->cwd = cwd;
    out.hub = std::move(hub);
    return out;
}

std::string mcp_servers_prompt_text(const McpHub* hub)
{
    if (!hub || hub->servers.empty())
        return {};
    std::string text(MCP_SERVERS_HEADING);
    for (size_t i = 0; i < hub->servers.size(); ++i) {
        if (i < hub->status.size() && hub->status[i]->switched_off)
            continue;
        const McpServerSpec& server = hub->servers[i];
        text += "- ";
        text += server.name;
        if (server.note) {
            text += ": ";
            text += *server.note;
        }
        text += '\n';
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> mcp_server_list(const McpHub& hub)
{
    std::vector<std::pair<std::string, std::string>> list;
    for (size_t i = 0; i < hub.servers.size() && i < hub.status.size(); ++i)
        if (!hub.status[i]->switched_off)
            list.emplace_back(hub.servers[i].name, hub.status[i]->text);
    return list;
}

void library_and_skills_setup(SessionServices& services, const std::filesystem::path& cwd)
{
    if (services.config_dir)
        services.books = tools::books::books_context_new(*services.config_dir, cwd);
    if (!services.data_dir)
        return;
    services.skills = std::make_shared<SkillsStore>(SkillsStore{*services.data_dir / "skills", cwd});
}

std::shared_ptr<MemoryState> memory_state_new(const state::Settings& settings,
                                              const std::optional<std::filesystem::path>& config_dir,
                                              const std::filesystem::path& cwd, const Invocation& invocation)
{
    if (settings.memory == state::SettingToggle::Off)
        return nullptr;
    auto memory = std::make_shared<MemoryState>();
    memory->config_dir = config_dir;
    if (settings.memory_global == state::SettingToggle::On && config_dir) {
        memory->global_file = *config_dir / "memory.jsonl";
        memory->global = true;
    }
    memory->cwd = cwd;
    memory->recall = settings.memory_recall.value_or(MEMORY_RECALL_DEFAULT);
    memory->byte_budget = settings.memory_bytes.value_or(MEMORY_BYTES_DEFAULT);
    if (invocation.agent == "dream" && invocation.dream_journal) {
        memory->dream_journal = std::filesystem::path(*invocation.dream_journal);
        memory->dream = true;
    }
    return memory;
}

std::shared_ptr<tools::MemoryService> memory_service_new(const MemoryState& memory,
                                                         const std::optional<std::filesystem::path>& data_dir)
{
    return std::make_shared<tools::SessionMemoryService>(tools::SessionMemoryPlaces{
        data_dir, memory.cwd, memory.global_file, memory.config_dir, memory.dream_journal});
}

std::shared_ptr<tools::CodeIndexService> session_code_index_new(const std::optional<std::filesystem::path>& data_dir,
                                                                const std::filesystem::path& cwd,
                                                                const state::Settings& settings, InvocationKind kind,
                                                                uint32_t task_depth)
{
    if (!data_dir)
        return nullptr;
    const state::IndexMode mode = settings.index == state::IndexMode::Unset ? state::IndexMode::Auto : settings.index;
    const uint64_t mib = settings.index_max_mib.value_or(INDEX_MAX_MIB_DEFAULT);
    return tools::code_index_service_new(cwd, *data_dir, uint8_t(mode),
                                         uint32_t(std::min<uint64_t>(mib, std::numeric_limits<uint32_t>::max())),
                                         kind == InvocationKind::Interactive && task_depth == 0);
}

} // namespace quarnel::session
