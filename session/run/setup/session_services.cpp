/*
 * Turns the directories, the settings and the invocation into the handles a session starts with. A
 * missing directory or a switched-off setting leaves the matching handle empty instead of failing
 * the set-up, so callers must expect null. Two pairs of calls build on each other: the memory
 * service takes the state made by memory_state_new, which must be checked for null first, and the
 * turn hook takes the index made by session_code_index_new.
 */
#include "session/run/setup/session_services.h"

#include "session/run/setup/system_prompt.h"
#include "agent/memory/fact_duplicates.h"
#include "tools/fronts/session_memory_service.h"
#include "state/env_source.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "platform/installed.h"
#include "tools/index/service.h"

#include <algorithm>
#include <limits>
#include <mutex>


namespace quarnel::session {

namespace {

// The first placeholder takes the file's path, the second the parser's error.
constexpr std::string_view TEXT_NO_MCP_SERVERS = "{}: {} — no MCP servers this session";
// mcp.toml is a short list of servers; a larger file is not read.
constexpr size_t MCP_TOML_MAX = 1u << 20;
// This default and the next also stand as initialisers in MemoryState; keep both places equal.
constexpr uint32_t MEMORY_RECALL_DEFAULT = 2;
constexpr uint32_t MEMORY_BYTES_DEFAULT = 2800;
constexpr uint64_t INDEX_MAX_MIB_DEFAULT = 4096;

} // namespace

McpSetup mcp_hub_setup(const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& cwd)
{
    McpSetup out;
    if (!config_dir)
        return out;
    const std::filesystem::path path = *config_dir / "mcp.toml";
    // A file that can't be read, whether absent or over the cap, ends the set-up without a notice;
    // one that is read but doesn't parse is reported.
    Result<std::string> text = state::read_text_file(path.string(), MCP_TOML_MAX);
    if (!text)
        return out;
    std::expected<std::vector<mcp::McpServerSpec>, std::string> servers = mcp::mcp_config_parse(*text);
    if (!servers) {
        out.notice = state::translate_filled(TEXT_NO_MCP_SERVERS, {path.string(), servers.error()});
        return out;
    }
    if (servers->empty())
        return out;
    out.hub = mcp::mcp_hub_new(path, std::move(*servers), cwd);
    return out;
}

std::string mcp_servers_prompt_text(mcp::McpHub* hub)
{
    return hub ? mcp::mcp_server_list_text(*hub) : std::string();
}

void library_and_skills_setup(SessionServices& services, const std::filesystem::path& cwd)
{
    // Both directories must already be set in the services when this is called. Each half depends
    // on its own directory alone, so books can exist without skills and the reverse.
    if (services.config_dir)
        services.books = tools::books::books_context_new(*services.config_dir, cwd);
    if (!services.data_dir)
        return;
    // The catalogue's address may be moved (to a mirror, or a local stand-in); the client still
    // takes only https or a loopback address.
    std::optional<std::string> catalog = state::ProcessEnv().var("QUARNEL_SKILLS_URL");
    // A variable set to nothing counts as unset, so no empty address is handed on.
    if (catalog && catalog->empty())
        catalog.reset();
    services.skills = std::make_shared<agent::SkillsService>(
        std::make_shared<agent::SkillsContext>(*services.data_dir / "skills", cwd, std::move(catalog)));
}

std::shared_ptr<MemoryState> memory_state_new(const state::Settings& settings,
                                              const std::optional<std::filesystem::path>& config_dir,
                                              const std::filesystem::path& cwd, const Invocation& invocation)
{
    // Only an explicit Off disables memory, so an unset value leaves it on; global memory below is
    // the opposite and needs an explicit On.
    if (settings.memory == state::SettingToggle::Off)
        return nullptr;
    auto memory = std::make_shared<MemoryState>();
    memory->config_dir = config_dir;
    if (settings.memory_global == state::SettingToggle::On && config_dir) {
        memory->global_file = agent::memory_file_in(*config_dir);
        memory->global = true;
    }
    memory->cwd = cwd;
    // Only an absent value takes the default; a configured 0 is passed on as 0.
    memory->recall = settings.memory_recall.value_or(MEMORY_RECALL_DEFAULT);
    memory->byte_budget = settings.memory_bytes.value_or(MEMORY_BYTES_DEFAULT);
    // Both the agent type and a journal are required; either one alone leaves an ordinary memory
    // state.
    if (invocation.agent == "dream" && invocation.dream_journal) {
        memory->dream_journal = std::filesystem::path(*invocation.dream_journal);
        memory->dream = true;
    }
    return memory;
}

std::shared_ptr<tools::MemoryService> memory_service_new(const MemoryState& memory,
                                                         const std::optional<std::filesystem::path>& data_dir)
{
    // The members are filled by position, and several neighbours share a type, such as recall and
    // byte budget, so a swapped pair would still compile.
    return std::make_shared<tools::SessionMemoryService>(tools::SessionMemoryPlaces{
        data_dir, memory.cwd, memory.global_file, memory.config_dir, memory.dream_journal, memory.recall,
        memory.byte_budget});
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
    // The size is clamped before it is narrowed: 4294967296 becomes 4294967295, where a plain cast
    // would give 0. The last argument is true only for an interactive run at task depth 0; an
    // interactive run at depth 1 gets false.
    return tools::code_index_service_new(cwd, *data_dir, uint8_t(mode),
                                         uint32_t(std::min<uint64_t>(mib, std::numeric_limits<uint32_t>::max())),
                                         kind == InvocationKind::Interactive && task_depth == 0);
}

std::function<void()> session_code_index_turn_hook(const std::shared_ptr<tools::CodeIndexService>& index)
{
    struct Turns {
        std::mutex lock;
        uint64_t count = 0;
        bool started = false;
    };
    // Held by shared pointer so that copies of the returned function count as one: the first turn
    // is first for all of them.
    auto turns = std::make_shared<Turns>();
    // A weak reference keeps the hook from prolonging the index's life; if the index is gone or
    // was null, a turn is merely counted.
    std::weak_ptr<tools::CodeIndexService> held = index;
    return [turns, held] {
        bool first = false;
        {
            // The flag is tested and set under one lock, so of two turns arriving together only
            // one is first. The lock is released before the notifier runs.
            const std::lock_guard hold(turns->lock);
            ++turns->count;
            first = !turns->started;
            turns->started = true;
        }
        const std::shared_ptr<tools::CodeIndexService> service = held.lock();
        // The first turn is the only chance to wake the index: if it is already loading then,
        // later turns don't try again.
        if (first && service && service->load_state.load() == tools::CodeIndexLoadState::Nothing)
            tools::service_hook_invoke(*service);
    };
}

} // namespace quarnel::session
