// cli/host/setup_sources.cpp: the set-up guide's list of places a credential can come from.
#include "cli/host/cli_host.h"

#include "cli/host/host_text.h"
#include "cli/host/run_services.h"
#include "accounts/codex/home.h"
#include "accounts/credentials/describe_texts.h"
#include "accounts/credentials/local_sign_ins.h"
#include "state/sort.h"
#include "text/packed_texts.h"

namespace quarnel::cli {
namespace {

// The web services whose keys the set-up guide offers besides the model providers.
constexpr auto WEB_KEY_SERVICES = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"firecrawl", "brave", "tavily", "exa", "onion", "scrapingant.com", "rucaptcha"});
});
constexpr std::string_view LINEAR_DOMAIN = "linear.app";

size_t saved_accounts_of(const std::optional<accounts::AuthStore>& store, std::string_view provider) {
    if (!store)
        return 0;
    size_t count = 0;
    for (const accounts::AuthEntry& entry : store->entries) {
        std::string_view of = entry.provider();
        if (of == provider || (provider == "cloudflare" && of == "clef"))
            ++count;
    }
    return count;
}

session::SetupSourceRow provider_row(const accounts::ProviderSpec& spec, const std::optional<accounts::AuthStore>& store,
                            const state::EnvSource& env) {
    session::SetupSourceRow row;
    row.name = std::string(spec.name);
    row.line = std::string(spec.display_name) + " — " + accounts::sign_in_methods_text(spec);
    uint8_t kind = static_cast<uint8_t>(spec.sign_in);
    row.offers_sign_in = kind != 0;
    row.device_flow = kind == 2 || kind == 3;

    if (spec.name == "claude-code") {
        row.found = claude_program_locate(env);
        row.line += row.found ? host_text(" · claude found") : host_text(" · `claude` not found on PATH");
    } else if (spec.name == "codex") {
        row.found = accounts::codex_program_found(env);
        row.line = host_text("Codex (your ChatGPT subscription) — `codex login` · ") +
                   (row.found ? host_text("codex found") : host_text("`codex` not found on PATH"));
        row.note = host_text("— your own `codex` (~/.codex)");
        row.home_hint = host_text("a drovik profile: `codex login` in a home of its own");
        row.empty_hint =
            host_text("nobody is signed in to your own `codex`: run `codex login`, or type a name for a profile");
    } else if (spec.name == "agy-cli") {
        size_t slots = 0;
        if (auto accounts = accounts::agy_accounts_load_selected(env))
            slots = accounts->slots;
        std::string slot_text;
        if (slots == 1)
            slot_text = host_text(" · 1 slot");
        else if (slots > 1)
            slot_text = host_text(" · {} slots", {std::to_string(slots)});
        row.note = host_text("agy runs commands and edits files under its own permissions; sign in using agy itself");
        row.line = std::string(spec.display_name) + " · " + accounts::agy_program_state_text(env) + slot_text + " · " + row.note;
        row.found = accounts::agy_find_executable(env).has_value();
        row.home_hint = host_text("a private agy-cli slot: `agy acp --login` in an isolated home");
        row.empty_hint = host_text("agy executable not found; install agy or set QUARNEL_AGY to its absolute path");
    } else {
        size_t saved = saved_accounts_of(store, spec.name);
        row.configured = true;
        if (saved == 1) {
            row.line += host_text(" · signed in");
        } else if (saved >= 2) {
            row.line += host_text(" · signed in, {} accounts", {std::to_string(saved)});
        } else if (accounts::provider_env_key_var(spec, env)) {
            row.line += host_text(" · key in the environment");
        } else if (spec.name == "muse") {
            if (accounts::muse_auth_load(env)) {
                row.line += host_text(" · signed in");
                row.found = true;
            }
            row.configured = row.found;
        } else if (spec.name == "antigravity") {
            row.found = accounts::antigravity_signed_in(env);
            row.configured = row.found;
        } else {
            row.configured = false;
        }
    }
    if (spec.sign_in == accounts::SignInKind::OutsideProgram || spec.name == "codex") {
        row.outside_program = true;
        row.offers_sign_in = false;
        row.device_flow = false;
        row.configured = false;
    }
    // What is on this machine already: a key or a sign-in, or an outside program found.
    row.featured = row.configured || (row.outside_program && row.found);
    return row;
}

} // namespace

std::vector<session::SetupSourceRow> CliHost::setup_sources() {
    std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(m_env);
    std::vector<session::SetupSourceRow> rows;
    for (const accounts::ProviderSpec& spec : accounts::PROVIDER_TABLE)
        rows.push_back(provider_row(spec, store, m_env));
    for (std::string_view name : WEB_KEY_SERVICES) {
        session::SetupSourceRow row;
        row.name = std::string(name);
        row.line = row.name + host_text(" — web service, API key only (no chat models)");
        rows.push_back(std::move(row));
    }
    session::SetupSourceRow linear;
    linear.name = "linear";
    linear.line = host_text("linear — issues (") + std::string(LINEAR_DOMAIN) + host_text("), OAuth or API key (no chat models)");
    linear.offers_sign_in = true;
    rows.push_back(std::move(linear));
    auto order = state::sort_index_permutation_by(rows.size(), [&](size_t a, size_t b) {
        return std::string_view(rows[a].name) <=> std::string_view(rows[b].name);
    });
    std::vector<session::SetupSourceRow> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(std::move(rows[i]));
    return sorted;
}

} // namespace quarnel::cli
