// The settings window (F3) over a large machine: 40 accounts under 8 providers, 2,000 listed
// models and four composites in pools.toml. Opening it as the key does (the key, its outcome,
// which reads pools.toml, and the frame that draws the window; goal: at most 16 ms to the first
// frame), and one key in it, a search letter or an arrow, with the frame that shows it (goal: at
// most 2 ms); and one account's model list arriving while the window is open.
#include "app/models/model_lists.h"
#include "app/models/settings_window.h"
#include "bench/scratch_dir.h"
#include "bench/ui_fixtures.h"
#include "console/input_event.h"
#include "keys/accounts_window_keys.h"
#include "keys/function_keys.h"
#include "keys/outcome_effect.h"
#include "screen/frame_build.h"
#include "app/models/models_state.h"
#include "app/app_effect.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace quarnel;

constexpr std::string_view PROVIDERS[] = {"openai", "anthropic", "deepseek", "gemini",
                                          "mistral", "openrouter", "groq", "xai"};
constexpr size_t ACCOUNTS = 40;
constexpr size_t MODELS_PER_ACCOUNT = 50;

std::string_view account_provider_of(std::string_view address) { return address.substr(0, address.find('/')); }

// The configuration directory the window reads pools.toml from: four composites of three
// sources each, over the accounts below.
void composites_on_disk()
{
    static const bool written = [] {
        const std::filesystem::path& dir = quarnel_bench::scratch_dir_shared();
        std::ofstream pools(dir / "pools.toml", std::ios::binary);
        for (size_t c = 0; c < 4; ++c) {
            pools << "[composite.team" << c << "]\nsources = [";
            for (size_t s = 0; s < 3; ++s)
                pools << (s ? ", " : "") << '"' << PROVIDERS[(c + s) % 8] << "/work" << s << " = "
                      << PROVIDERS[(c + s) % 8] << "-model-" << (s + 1) << '"';
            pools << "]\n";
        }
        return ::setenv("QUARNEL_CONFIG_DIR", dir.c_str(), 1) == 0;
    }();
    benchmark::DoNotOptimize(written);
}

// 40 accounts, five a provider, each listing 50 models: 2,000 model records. A provider's
// accounts list the same models, and a fifth of the names recur across providers, as the same
// model served by several of them does.
std::unique_ptr<app::AppState> large_machine()
{
    composites_on_disk();
    std::unique_ptr<app::AppState> state = bench::resting_state(160, 50);
    state->current_account = "openai/work0";
    state->current_model = "openai-model-7";
    for (size_t i = 0; i < ACCOUNTS; ++i) {
        accounts::CredentialSource source;
        source.address = std::string(PROVIDERS[i % 8]) + "/work" + std::to_string(i / 8);
        source.label = "auth.json";
        source.selected = i == 0;
        state->models->credential_rows.push_back(std::move(source));
    }
    for (const accounts::CredentialSource& source : std::vector(state->models->credential_rows)) {
        app::ModelListState list;
        list.account = source.address;
        state->models->list_states.push_back(std::move(list));
        app::ModelListResult models;
        for (size_t m = 0; m < MODELS_PER_ACCOUNT; ++m)
            models.models.push_back(
                {(m % 5 == 0 ? std::string("shared") : std::string(account_provider_of(source.address))) + "-model-" +
                     std::to_string(m),
                 "catalog", 0});
        app::app_model_list_change(*state, std::move(models), source.address);
    }
    return state;
}

void closed(app::AppState& state)
{
    state.accounts_window.open = false;
    state.models->filter.clear();
}

void counted(benchmark::State& bench, app::AppState& state)
{
    // The window's height: the frame drew it, not only the prompt.
    bench.counters["window_rows"] = double(state.accounts_window.height);
    bench.counters["model_records"] = double(state.models->accounts_models.size());
    bench.counters["rows"] = double(app::settings_rows(state).size());
    bench.counters["composites"] = double(state.models->composites.size());
}

// F3 at the prompt: the key, its outcome turned into the effect as the run loop does (the window
// opened on Roles, pools.toml read), then the frame that draws the window.
void BM_SettingsF3OpenRoles(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = large_machine();
    const console::KeyEvent f3{console::KeyCode::function(3), console::MOD_NONE};
    for (auto _ : bench) {
        closed(*state);
        benchmark::DoNotOptimize(keys::outcome_into_effect(*state, {}, keys::prompt_function_keys(*state, f3)));
        benchmark::DoNotOptimize(screen::frame_build(*state));
    }
    counted(bench, *state);
}
BENCHMARK(BM_SettingsF3OpenRoles)->Unit(benchmark::kMillisecond);

// The window opened on another section (`/models`, `/accounts`), then its frame.
void open_to_first_frame(benchmark::State& bench, uint8_t section)
{
    std::unique_ptr<app::AppState> state = large_machine();
    for (auto _ : bench) {
        closed(*state);
        keys::accounts_window_request(*state, section);
        keys::accounts_window_request_run(*state);
        benchmark::DoNotOptimize(screen::frame_build(*state));
    }
    counted(bench, *state);
}

void BM_SettingsOpenModels(benchmark::State& bench) { open_to_first_frame(bench, app::SETTINGS_MODELS); }
BENCHMARK(BM_SettingsOpenModels)->Unit(benchmark::kMillisecond);

void BM_SettingsOpenAccounts(benchmark::State& bench) { open_to_first_frame(bench, app::SETTINGS_ACCOUNTS); }
BENCHMARK(BM_SettingsOpenAccounts)->Unit(benchmark::kMillisecond);

console::KeyEvent plain(console::KeyCode code) { return console::KeyEvent{code, console::MOD_NONE}; }

// Keys on the open window, each followed by its frame: typing "model" into the search and
// taking it back letter by letter, or walking the rows down and up.
void keys_with_frames(benchmark::State& bench, uint8_t section, bool search)
{
    std::unique_ptr<app::AppState> state = large_machine();
    keys::accounts_window_request(*state, section);
    keys::accounts_window_request_run(*state);
    screen::frame_build(*state);
    const std::string_view word = "model";
    std::vector<console::KeyEvent> strokes;
    for (char c : word)
        strokes.push_back(plain(search ? console::KeyCode::character(char32_t(c)) : console::KeyCode::plain(console::KeyTag::Down)));
    for (size_t i = 0; i < word.size(); ++i)
        strokes.push_back(plain(console::KeyCode::plain(search ? console::KeyTag::Backspace : console::KeyTag::Up)));
    size_t n = 0;
    for (auto _ : bench) {
        keys::accounts_window_keys(*state, strokes[n++ % strokes.size()]);
        benchmark::DoNotOptimize(screen::frame_build(*state));
    }
    bench.counters["rows"] = double(app::settings_rows(*state).size());
}

void BM_SettingsModelsSearchKey(benchmark::State& bench) { keys_with_frames(bench, app::SETTINGS_MODELS, true); }
BENCHMARK(BM_SettingsModelsSearchKey)->Unit(benchmark::kMicrosecond);

void BM_SettingsModelsArrowKey(benchmark::State& bench) { keys_with_frames(bench, app::SETTINGS_MODELS, false); }
BENCHMARK(BM_SettingsModelsArrowKey)->Unit(benchmark::kMicrosecond);

void BM_SettingsAccountsSearchKey(benchmark::State& bench) { keys_with_frames(bench, app::SETTINGS_ACCOUNTS, true); }
BENCHMARK(BM_SettingsAccountsSearchKey)->Unit(benchmark::kMicrosecond);

void BM_SettingsAccountsArrowKey(benchmark::State& bench) { keys_with_frames(bench, app::SETTINGS_ACCOUNTS, false); }
BENCHMARK(BM_SettingsAccountsArrowKey)->Unit(benchmark::kMicrosecond);

// One account's model list arriving while the window shows the Models section, 40 accounts
// listing 2,000 models in all: the list replaces the account's models, the rows follow and the
// request settings of what changed are worked out again (on the UI thread).
void BM_SettingsModelListArrives(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = large_machine();
    keys::accounts_window_request(*state, app::SETTINGS_MODELS);
    keys::accounts_window_request_run(*state);
    size_t n = 0;
    for (auto _ : bench) {
        const std::string& account = state->models->credential_rows[n++ % ACCOUNTS].address;
        app::ModelListResult models;
        for (size_t m = 0; m < MODELS_PER_ACCOUNT; ++m)
            models.models.push_back({(m % 5 == 0 ? std::string("shared") : std::string(account_provider_of(account))) +
                                         "-model-" + std::to_string(m),
                                     "catalog", 0});
        app::app_model_list_change(*state, std::move(models), account);
    }
    counted(bench, *state);
}
BENCHMARK(BM_SettingsModelListArrives)->Unit(benchmark::kMillisecond);

} // namespace
