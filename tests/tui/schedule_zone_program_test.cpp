// The whole program in a real terminal (tmux), started under libfaketime at a chosen instant in the
// zone of TZ: the model's `cron_create` reads a clock time in that zone, refuses what is not a
// time, and the schedule it makes starts its turn by itself when the time comes.
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The session under libfaketime from `instant` on, with the clock running, in Japan's zone.
// The library is preloaded directly: the `faketime` wrapper names a semaphore after its pid and
// leaves it behind when tmux hangs up on it, so a later wrapper that gets the same pid refuses
// to start ("sem_open: File exists").
void zone_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& instant)
{
    TmuxStart start;
    start.program = program_path("env");
    // The dynamic linker reads $LIB as the system's library folder, as the wrapper has it.
    start.args = {"LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME=" + instant, quarnel_path(),
                  "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_PERMISSION", "yolo"},
                 {"TZ", "JST-9"},
                 // Timers keep the real monotonic clock; the preloaded clock need not come first.
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 20s)) << q.screen();
}

// Every file under `dir` whose text holds `needle`.
std::vector<std::filesystem::path> files_holding(const std::filesystem::path& dir, const std::string& needle)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

TEST(ScheduleZoneProgram, TheModelsClockTimeIsReadInTheZoneAndAWrongOneIsRefused)
{
    TmuxTestProvider provider(R"([{"tool": "cron_create", "args": {"when": "in 45", "prompt": "check the build"}},
                                  {"tool": "cron_create", "args": {"when": "18:00", "prompt": "check the build"}},
                                  {"text": "Scheduled for six."}])");
    TmuxQuarnel q;
    zone_start(q, provider, "@2025-01-01 00:00:00");
    q.send_keys({"-l", "check the build at six"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Scheduled for six.", 30s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 3u) << provider.log();
    // The refusal goes back to the model as the call's result (the guillemets travel escaped).
    EXPECT_NE(requests[1].find("\\u00abin 45\\u00bb is not a time: `18:00`, "), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("scheduled s-1: 18:00"), std::string::npos) << requests[2];
    // 18:00 on the first of January 2025 in Japan, nine hours ahead of UTC.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !files_holding(q.dir() / "data", "\"at\":1735722000").empty(); }, 10s))
        << "the journal keeps the schedule's instant";
}

TEST(ScheduleZoneProgram, TheScheduleStartsItsTurnByItselfAtItsTime)
{
    TmuxTestProvider provider(R"([{"tool": "cron_create", "args": {"when": "18:00", "prompt": "say whether the build is green"}},
                                  {"text": "Scheduled for six."},
                                  {"text": "The build is green."}])");
    TmuxQuarnel q;
    zone_start(q, provider, "@2025-01-01 17:59:40");
    q.send_keys({"-l", "check the build at six"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Scheduled for six.", 15s)) << q.screen();
    ASSERT_EQ(output_lines(provider.log()).size(), 2u) << "nothing more goes out before six";
    // Nothing is typed: the loop wakes for the schedule at 18:00 and runs its turn.
    ASSERT_TRUE(q.wait_screen("The build is green.", 40s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 3u) << provider.log();
    EXPECT_NE(requests[2].find("[quarnel schedule s-1"), std::string::npos) << requests[2];
    EXPECT_NE(requests[2].find("say whether the build is green"), std::string::npos) << requests[2];
}

} // namespace
} // namespace quarnel::test
