// session/run/target/model_resolver.cpp: the run's model resolver.
#include "session/run/target/model_resolver.h"

#include "accounts/catalog/lookups.h"
#include "agent/model_resolve.h"
#include "platform/installed.h"
#include "state/fs/dirs.h"
#include "state/models/account_address.h"

namespace quarnel::session {

namespace {

platform::Installed<CodexConfigRead> g_codex_config_read;

// The agent's hook over a resolver, named so that the fold settings can be put in afresh.
struct ResolverHook {
    std::shared_ptr<const ModelResolver> resolver;
    ModelResolution operator()(std::string_view account, std::string_view model) const
    {
        Result<ModelResolution> resolved = (*resolver)(account, model);
        return resolved ? *resolved : ModelResolution{};
    }
};

// Only a `codex` account reads the Codex home; every other account has no limits of its own there.
bool resolver_is_codex_account(std::string_view account)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    return address && address->provider == "codex";
}

} // namespace

void codex_config_read_install(CodexConfigRead read) { g_codex_config_read.set(std::move(read)); }

Result<CodexConfigLimits> codex_config_read(const CodexHomeVars& vars, std::string_view account)
{
    const CodexConfigRead read = g_codex_config_read.get();
    if (!read)
        return std::unexpected(Error::not_available("reading the Codex configuration"));
    return read(vars, account);
}

Result<ModelResolution> ModelResolver::operator()(std::string_view account, std::string_view model) const
{
    // Read at every call: a catalog changed during the session counts at once.
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(m_config_dir);
    const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, account, model);
    const uint64_t catalog_window = row ? row->windows : 0;

    agent::ContextExplicit given;
    if (resolver_is_codex_account(account)) {
        // The home's reader gives "nothing applies" for a home it cannot read; a reader that is
        // not there yet leaves the limits to the settings and the catalog in the same way.
        Result<CodexConfigLimits> limits = codex_config_read(m_codex, account);
        if (!limits && limits.error().kind() != ErrorKind::NotAvailable)
            return std::unexpected(limits.error());
        if (limits) {
            given.window = limits->context_window;
            given.threshold = limits->auto_compact_token_limit;
        }
    }
    agent::ContextSettings context;
    context.windows = m_settings.model_windows;
    context.percent = m_settings.compact_at;
    context.token_cap = m_settings.context_max;
    return agent::model_context_window_resolve(given, context, catalog, account, model, catalog_window);
}

Result<ModelResolution> ModelResolver::call_once(std::unique_ptr<ModelResolver> resolver, std::string_view account,
                                                std::string_view model)
{
    return (*resolver)(account, model);
}

std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings& settings, const state::EnvSource& env)
{
    std::unique_ptr<ModelResolver> resolver(new ModelResolver());
    resolver->m_settings.context_max = settings.context_max;
    resolver->m_settings.compact_at = settings.compact_at;
    resolver->m_settings.model_windows = settings.model_windows;
    resolver->m_config_dir = state::config_dir_from_env(env);
    resolver->m_codex = {env.var("HOME"), env.var("USERPROFILE"), env.var("CODEX_HOME")};
    return resolver;
}

agent::ModelLimitsHook model_resolver_limits_hook(std::shared_ptr<const ModelResolver> resolver)
{
    return ResolverHook{std::move(resolver)};
}

bool model_limits_hook_refold(agent::ModelLimitsHook& hook, std::optional<uint8_t> compact_at,
                              std::optional<uint64_t> context_max)
{
    ResolverHook* own = hook.target<ResolverHook>();
    if (!own || !own->resolver)
        return false;
    const state::Settings& held = own->resolver->m_settings;
    if (held.compact_at == compact_at && held.context_max == context_max)
        return false;
    // A copy: a resolver never changes once built, and other holders may share this one.
    std::shared_ptr<ModelResolver> next(new ModelResolver(*own->resolver));
    next->m_settings.compact_at = compact_at;
    next->m_settings.context_max = context_max;
    own->resolver = std::move(next);
    return true;
}

} // namespace quarnel::session
