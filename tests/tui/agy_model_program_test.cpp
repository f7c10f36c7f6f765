// The model of an agy-cli session as a person picks it in the terminal UI, with a stand-in agy
// program (fake_agy.py) named by QUARNEL_AGY: a name agy does not have is agy's to refuse, and the
// person reads agy's refusal.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* MODEL_NOT_FOUND = "agy-cli: select a valid, explicit agy model and matching effort (model not found)";

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

void type_line(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
}

// The names include ones the built-in tables know elsewhere as taking no effort: agy-cli takes
// no "off", so none of them may be refused for an effort the person never asked for.
TEST(AgyModelProgram, AModelAgyDoesNotHaveReadsAsNotFoundAtStartAndAfterModel)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = q.dir() / "agy";
    std::filesystem::create_directories(agy);
    std::ofstream(agy / "script.json") << R"([{"records": [], "stderr": "Error: unknown model\n", "exit": 1}])";
    std::ofstream(agy / "agy") << "#!/bin/sh\nexec '" << python3_path() << "' '" QUARNEL_SOURCE_DIR
                                  "/tests/cli/oneshot/fake_agy.py' '"
                               << agy.string() << "' \"$@\"\n";
    std::filesystem::permissions(agy / "agy", std::filesystem::perms::owner_all);
    TmuxStart start;
    start.cols = 200;
    start.rows = 40;
    start.args = {"--model", "gpt-4o@agy-cli"};
    // agy runs its own tools: only a session that lets every call through may delegate to it.
    start.env = {{"QUARNEL_AGY", (agy / "agy").string()}, {"QUARNEL_PERMISSION", "yolo"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    const std::string models[] = {"gpt-4o", "gemini-2.0-flash", "NOSUCH"};
    for (size_t i = 0; i < std::size(models); ++i) {
        SCOPED_TRACE(models[i]);
        if (i > 0) {
            type_line(q, "/model " + models[i] + "@agy-cli");
            ASSERT_TRUE(q.wait_screen("the session goes on with " + models[i] + "@agy-cli")) << q.screen();
        }
        const std::string prompt = "hello " + std::to_string(i);
        type_line(q, prompt);
        // The refusal stands under this prompt.
        EXPECT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                const std::string screen = q.screen();
                const size_t asked = screen.rfind("\xe2\x96\x8c " + prompt);
                return asked != std::string::npos && screen.find(MODEL_NOT_FOUND, asked) != std::string::npos;
            },
            15s))
            << q.screen();
        EXPECT_EQ(q.screen().find("Off is not established"), std::string::npos) << q.screen();
        // agy itself was asked about the name.
        const std::string log = read_file(agy / "log");
        EXPECT_EQ(count_of(log, "\"--model\", \"" + models[i] + "\""), 1u) << log;
    }
}

} // namespace
} // namespace quarnel::test
