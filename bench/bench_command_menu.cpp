// Speed of the completion menu under the prompt: one update after a key with the 70 built-ins
// and 1,000 skills (goal: at most 50 µs a key), and the "@" listing of a directory of 10,000
// entries (goal: at most 10 ms read from disk, at most 100 µs from the cache).

#include "app/app_state.h"
#include "keys/command_menu.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "app/command_menu_state.h"

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

std::vector<app::SkillSource> thousand_skills()
{
    std::vector<app::SkillSource> skills;
    for (int i = 0; i < 1000; ++i)
        skills.push_back({"skill-" + std::to_string(i) + "-helper",
                          "does the chore number " + std::to_string(i) + " of the project, carefully and fast"});
    return skills;
}

// The lines of typing "/skill:help" and "/res" key by key, in turn.
const std::vector<std::string>& typed_lines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (std::string_view word : {"/skill:help", "/resume", "/copy", "/thinking h"})
            for (size_t n = 1; n <= word.size(); ++n)
                out.emplace_back(word.substr(0, n));
        return out;
    }();
    return lines;
}

void BM_CommandMenuUpdatePerKey(benchmark::State& state)
{
    app::AppState app;
    const std::vector<app::SkillSource> skills = thousand_skills();
    keys::command_menu_add_skills(*app.command_menu, skills);
    const std::vector<std::string>& lines = typed_lines();
    size_t n = 0;
    for (auto _ : state) {
        app.input.text = lines[n++ % lines.size()];
        app.input.cursor = app.input.text.size();
        keys::command_menu_update(app);
        benchmark::DoNotOptimize(app.command_menu->rows.data());
    }
}
BENCHMARK(BM_CommandMenuUpdatePerKey);

// A scratch directory of 10,000 files, removed at exit.
struct BigDir {
    fs::path root;
    BigDir()
    {
        root = fs::temp_directory_path() / ("quarnel-menu-bench-" + std::to_string(platform::process_id()));
        fs::create_directories(root / "big");
        for (int i = 0; i < 10000; ++i)
            std::ofstream(root / "big" / ("file-" + std::to_string(i) + ".txt"));
    }
    ~BigDir()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

BigDir& big_dir()
{
    static BigDir dir;
    return dir;
}

// Every update reads the directory again (a turn finished in between).
void BM_AtListingFromDisk(benchmark::State& state)
{
    app::AppState app;
    app.command_menu->working_dir = big_dir().root;
    app.input.text = "@big/";
    app.input.cursor = app.input.text.size();
    for (auto _ : state) {
        app.command_menu->listing_stale = true;
        keys::command_menu_update(app);
        benchmark::DoNotOptimize(app.command_menu->rows.data());
    }
    state.counters["rows"] = double(app.command_menu->rows.size());
}
BENCHMARK(BM_AtListingFromDisk)->Unit(benchmark::kMillisecond);

// Going back into a directory already listed: its listing comes from the cache.
void BM_AtListingFromCache(benchmark::State& state)
{
    app::AppState app;
    app.command_menu->working_dir = big_dir().root;
    const std::string lines[2] = {"@big/", "@"};
    size_t n = 0;
    for (const std::string& line : lines) {
        app.input.text = line;
        app.input.cursor = line.size();
        keys::command_menu_update(app);
    }
    for (auto _ : state) {
        app.input.text = lines[n++ & 1];
        app.input.cursor = app.input.text.size();
        keys::command_menu_update(app);
        benchmark::DoNotOptimize(app.command_menu->rows.data());
    }
}
BENCHMARK(BM_AtListingFromCache)->Unit(benchmark::kMicrosecond);

} // namespace
