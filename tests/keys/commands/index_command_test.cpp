// `/index`: the status line of each state of the code index (ages, percent, MiB rounded up, the
// last failed build), the mode words that set the service and the settings, build and rm on a
// real service over a small project, and the usage line for any other word.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "keys/commands/index_command.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built time is a fixed number, so a test picks an age by adding to it. The mode and
// `to_check` keep their defaults, which the line shows as "auto" and "fresh".
tools::CodeIndexStatus built_status(uint64_t bytes)
{
    tools::CodeIndexStatus status;
    status.load_state = tools::CodeIndexLoadState::Loaded;
    status.files = 12;
    status.symbols = 340;
    status.bytes = bytes;
    status.built_at_ms = 1'000'000'000'000;
    status.location = "/s/index/0123456789abcdef/index.v4.bin";
    return status;
}

TEST(IndexStatusLine, EachStateAndItsNumbers)
{
    const uint64_t built = 1'000'000'000'000;
    const std::string at = " \xC2\xB7 /s/index/0123456789abcdef/index.v4.bin";
    // Ages round down to one unit: 59'999 ms is 59s. Sizes round up: 1048576 bytes is 1 MiB, one
    // byte more is 2 MiB, and 0 stays 0. A clock 10 seconds behind the build gives 0s, not a
    // negative or huge age.
    const struct {
        const char* name;
        tools::CodeIndexStatus status;
        uint64_t now_ms;
        std::string line;
    } cases[] = {
        {"59 seconds", built_status(1048576), built + 59'999,
         "code index (auto): 12 files, 340 symbols, 1 MiB, fresh, built 59s ago" + at},
        {"an hour, one byte over a MiB", built_status(1048577), built + 3'600'000,
         "code index (auto): 12 files, 340 symbols, 2 MiB, fresh, built 1h ago" + at},
        {"a day", built_status(0), built + 86'400'000,
         "code index (auto): 12 files, 340 symbols, 0 MiB, fresh, built 1d ago" + at},
        {"clock behind", built_status(5), built - 10'000,
         "code index (auto): 12 files, 340 symbols, 1 MiB, fresh, built 0s ago" + at},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index_status_line(c.status, c.now_ms), c.line) << c.name;
    // In Russian the age keeps its place in the sentence: "built 59s ago" is "построен 59s назад".
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_NE(index_status_line(built_status(1), built + 59'999)
                  .find("\xD0\xBF\xD0\xBE\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBD 59s "
                        "\xD0\xBD\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xB4"),
              std::string::npos)
        << index_status_line(built_status(1), built + 59'999);
    // The language is shared state that outlives the statement, so English has to be back before
    // the English lines below are compared.
    state::set_ui_language(state::UiLanguage::English);

    // `to_check` replaces "fresh", the count of changed files follows the age (120'000 ms is 2m),
    // and the error goes on a second line after the location, although an index is loaded.
    tools::CodeIndexStatus changed = built_status(1048576);
    changed.mode = tools::CODE_INDEX_MODE_ON;
    changed.to_check = true;
    changed.changed = 3;
    changed.last_error = "the code index: stopped";
    EXPECT_EQ(index_status_line(changed, built + 120'000),
              "code index (on): 12 files, 340 symbols, 1 MiB, to be checked, built 2m ago, 3 changed since" + at +
                  "\nLast build was not completed: the code index: stopped");

    tools::CodeIndexStatus building;
    // All 3 of 3 files are done, but the state is still Building, so the percent is held at 99.
    building.load_state = tools::CodeIndexLoadState::Building;
    building.location = "/i";
    building.files_done = 3;
    building.files_total = 3;
    EXPECT_EQ(index_status_line(building, 0), "code index (auto): building, 99% \xC2\xB7 /i");
    // With no total yet the line must say 0% and not divide by zero.
    building.files_total = 0;
    building.files_done = 0;
    EXPECT_EQ(index_status_line(building, 0), "code index (auto): building, 0% \xC2\xB7 /i");
    // 1 of 4 files is 25%. An error left in the status stays out of the line for as long as the
    // build runs.
    building.files_done = 1;
    building.files_total = 4;
    building.last_error = "not shown while building";
    EXPECT_EQ(index_status_line(building, 0), "code index (auto): building, 25% \xC2\xB7 /i");

    // The escape byte in the error comes out as the two characters `^[`, so text from a failed
    // build can't clear the screen when the line is printed.
    tools::CodeIndexStatus failed;
    failed.load_state = tools::CodeIndexLoadState::Failed;
    failed.location = "/i";
    failed.last_error = "too many files\x1b[2J";
    EXPECT_EQ(index_status_line(failed, 0),
              "code index (auto): not built \xC2\xB7 /i\nLast build was not completed: too many files^[[2J");

    // A status with its default load state counts as no index, and the line then names the command
    // that builds one.
    tools::CodeIndexStatus none;
    none.location = "/i";
    EXPECT_EQ(index_status_line(none, 0), "code index (auto): none; /index build builds one \xC2\xB7 /i");
    // Mode off is looked at before the load state: even a loaded index shows as off, without its
    // numbers.
    none.mode = tools::CODE_INDEX_MODE_OFF;
    none.load_state = tools::CodeIndexLoadState::Loaded;
    EXPECT_EQ(index_status_line(none, 0), "code index (off): off \xC2\xB7 /i");
}

struct IndexCommand : ::testing::Test {
    test::TempDir dir;
    app::AppState state;

    // Sends the text through the real slash dispatch. The transcript is emptied first, so
    // `last_notice()` can only return what this command wrote. Text that no command takes fails
    // the test but still returns an outcome, so the caller goes on.
    KeyOutcome run(std::string_view text)
    {
        state.transcript.clear();
        state.last_notice.reset();
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    // The last notice without its styling (SGR sequences).
    std::string last_notice() const
    {
        std::string plain;
        const std::string line = state.transcript.empty() ? std::string() : state.transcript.back();
        // On an escape the index jumps to the closing `m`, and the loop's own step moves past it:
        // "\x1b[1mhi\x1b[0m" becomes "hi". A sequence without its `m` drops the rest of the line.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                i = line.find('m', i);
                if (i == std::string::npos)
                    break;
                continue;
            }
            plain += line[i];
        }
        return plain;
    }
    // A service that builds a project of one Rust file.
    void serve()
    {
        // The directory has to exist before the stream opens, as a stream creates a file but not
        // its parents. The temporary stream closes at the end of its statement, so the source is
        // on disk before the service is made.
        fs::create_directories(dir / "project");
        std::ofstream(dir / "project" / "a.rs") << "fn main() {}\n";
        state.code_index = tools::code_index_service_new(dir / "project", dir / "state", tools::CODE_INDEX_MODE_AUTO,
                                                         4096, true);
    }
    // Polls every 10 ms for up to 20 seconds, then asks once more, so a condition that came true
    // during the last sleep still counts.
    static bool wait_until(const std::function<bool()>& ready)
    {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            if (ready())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return ready();
    }
};

TEST_F(IndexCommand, WithoutAServiceAndForOtherWords)
{
    // Runs before `serve()`, while the state holds no service: the command answers with a notice.
    EXPECT_EQ(run("/index").variant, OUTCOME_REDRAW);
    EXPECT_EQ(last_notice(), "there is no code index here: no data directory");
    serve();
    // Mode words are matched in lower case only, and a known word followed by another one is
    // refused as a whole.
    for (std::string_view text : {"/index ON", "/index rebuild", "/index build now"}) {
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        EXPECT_EQ(last_notice(), "`/index` \xE2\x80\x94 where the code index stands \xC2\xB7 `/index build|rm|on|off|auto`")
            << text;
    }
}

TEST_F(IndexCommand, ModeWordsSetTheServiceAndTheSettings)
{
    serve();
    // An offer is put up beforehand so that the end of the test can see it withdrawn.
    state.index_exclusion_offer = std::make_shared<app::IndexExclusionOffer>();
    // "false" and "true" are other words for off and on. The first four rows each change the mode
    // the row before left, so a command that did nothing would show up there.
    const struct {
        std::string_view text;
        uint8_t mode;
        state::IndexMode setting;
    } cases[] = {
        {"/index off", tools::CODE_INDEX_MODE_OFF, state::IndexMode::Off},
        {"/index auto", tools::CODE_INDEX_MODE_AUTO, state::IndexMode::Auto},
        {"/index false", tools::CODE_INDEX_MODE_OFF, state::IndexMode::Off},
        {"/index true", tools::CODE_INDEX_MODE_ON, state::IndexMode::On},
        {"/index on", tools::CODE_INDEX_MODE_ON, state::IndexMode::On},
    };
    for (const auto& c : cases) {
        const KeyOutcome out = run(c.text);
        EXPECT_EQ(out.variant, OUTCOME_INDEX_MODE_SET) << c.text << ": only the `index` key is written";
        // The outcome carries the new setting as its single number, while the running service and
        // the settings in memory have already changed.
        EXPECT_EQ(out.numbers, std::vector<int64_t>{int64_t(c.setting)}) << c.text;
        EXPECT_EQ(tools::code_index_status(*state.code_index).mode, c.mode) << c.text;
        EXPECT_EQ(state.settings.index, c.setting) << c.text;
    }
    // Off withdrew the offer on screen.
    EXPECT_FALSE(state.index_exclusion_offer);
    // Off also blocks a build: the command answers with a notice that names the way out.
    run("/index off");
    EXPECT_EQ(run("/index build").variant, OUTCOME_REDRAW);
    EXPECT_EQ(last_notice(), "the code index is off: /index on first");
}

TEST_F(IndexCommand, BuildShowsTheIndexAndRmDropsIt)
{
    serve();
    run("/index build");
    // The command answers at once while the build goes on in the background, hence the wait below
    // before any number is read.
    EXPECT_EQ(last_notice(), "code index: building; the sidebar shows how far");
    // The path is taken now so that the same file can be looked for after the removal.
    const fs::path file = tools::code_index_path(state.code_index->index_dir);
    // Stops the test on a timeout, because the checks below need a finished index.
    ASSERT_TRUE(wait_until([&] {
        return tools::code_index_status(*state.code_index).load_state == tools::CodeIndexLoadState::Loaded;
    }));
    run("/index");
    // The compare ends after the size, since the age depends on how fast the test runs. The tiny
    // index is rounded up to 1 MiB.
    EXPECT_TRUE(last_notice().starts_with("code index (auto): 1 files, 1 symbols, 1 MiB, ")) << last_notice();
    EXPECT_NE(last_notice().find(" \xC2\xB7 " + file.string()), std::string::npos) << last_notice();

    run("/index rm");
    EXPECT_EQ(last_notice(), "code index: dropped; grep and find walk the tree");
    // Gone for every caller at once; the file goes on the removal's thread.
    const tools::CodeIndexStatus dropped = tools::code_index_status(*state.code_index);
    // Read without waiting: the numbers must be zero as soon as the command returns, while the
    // file gets a wait of its own.
    EXPECT_EQ(dropped.files, 0u);
    EXPECT_EQ(dropped.bytes, 0u);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(file); }));
    run("/index");
    EXPECT_TRUE(last_notice().starts_with("code index (auto): none; /index build builds one")) << last_notice();
    // A second rm while nothing is left answers the same.
    run("/index drop");
    // "drop" is another word for rm, and a missing index is no error.
    EXPECT_EQ(last_notice(), "code index: dropped; grep and find walk the tree");
}

} // namespace
} // namespace quarnel::keys
