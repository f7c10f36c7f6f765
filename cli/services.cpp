// cli/services.cpp: every process-wide hook of the tree, each installed here or left, with the
// reason, on its default.
#include "cli/services.h"

#include "accounts/capability/validate.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/catalog/refresh/catalog_sign_in.h"
#include "accounts/catalog/refresh/connection_naming.h"
#include "cli/commands/auth_models.h"
#include "cli/login/linear_sign_in.h"
#include "cli/login/sign_in_flows.h"
#include "accounts/credentials/known_models.h"
#include "session/run/host/background_reads.h"

namespace quarnel::cli {

void install_services()
{
    // Installed with the implementation this program has:
    accounts::catalog_sign_in_renewal_install(catalog_sign_in_renew);
    accounts::catalog_connection_hooks_install(accounts::catalog_connection_hooks_standard());
    accounts::capability_documents_merge_install(nullptr); // null: the catalog declaration merge
    linear_sign_in_flows_install(LinearSignInFlows{linear_browser_sign_in, linear_viewer_describe});
    // Claude Code's lists as the host's background reads keep them; the Codex and Muse readers
    // stay on "not available yet" until their back ends exist.
    accounts::KnownModelReaders readers;
    readers.claude_models = [](const std::filesystem::path& config_dir,
                               std::string_view account) -> Result<accounts::ClaudeModelsLookup> {
        return session::claude_models_lookup(config_dir, account);
    };
    accounts::known_model_readers_install(std::move(readers));

    // Left on their "not available yet" default, because what would install them is not built:
    // agent::shell_command_reader_install            the permission rules' shell reading
    // agent::failure_classifier_install              the provider failure classifier
    // agent::connection_catalog_hooks_install        the connections' catalog-change callbacks
    // agent::catalog_fact_recorder_install           the recorder of learned catalog facts
    // agent::tool_summary_services_install           the tools' summary services (web, todo, job output)
    // agent::capability_catalog_hooks_install        the built-in catalog's declarations for the wiring
    // agent::connection_conversation_reset_install   the back ends that keep per-conversation state
    // session::goal_audit_run_install                the goal auditor
    // session::linear_refresh_signins_install        the Linear integration's sign-in refresh
    // accounts::claude_catalog_services_install      the Claude Code bridge
    // accounts::codex_home_services_install          the Codex back end
    // accounts::known_model_readers_install          the Codex and Muse model readers (Claude Code's is installed)
    //
    // Not process-wide, so not installed here but where their owner is made: agent::permit_install_asker
    // (a session's asker slot), agent::agent_tool_runner_install (one agent's tool runner),
    // ai::credential_install (one request's credential), and the per-connection or per-session
    // AgyDelegate, ClaudeBridge, ConnectionHost and ToolFamilyGrowers, which answer "not available
    // yet" where none is set.
}

} // namespace quarnel::cli
