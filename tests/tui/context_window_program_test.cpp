// The whole program in a real terminal (tmux): before any turn, the side panel's context line
// names the model's window as the catalog (models.toml) trusts it, else as the providers
// document it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(ContextWindowProgram, TheSidePanelNamesTheWindowTheCatalogOrTheDocumentationGives)
{
    struct Case {
        std::string name;
        std::string model;
        std::string key;
        std::string catalog; // models.toml, or nothing
        std::string shown;
    };
    const Case cases[] = {
        {"a window the catalog trusts", "test-model@openai", "OPENAI_API_KEY",
         "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [300000]\n", "Context \xC2\xB7 300k window"},
        {"a documented model the catalog does not list", "deepseek-flash@deepseek", "DEEPSEEK_API_KEY", "",
         "Context \xC2\xB7 1.0M window"},
        {"a window below a prompt the model took is not trusted", "test-model@openai", "OPENAI_API_KEY",
         "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [300000]\naccepted = [400000]\n",
         "Context \xC2\xB7 window unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider(R"([{"text": "unused"}])");
        TmuxQuarnel q;
        if (!c.catalog.empty())
            std::ofstream(q.config_dir() / "models.toml") << c.catalog;
        TmuxStart start;
        start.cols = 140; // the side panel shows
        start.rows = 40;
        start.args = {"--model", c.model, "--url", provider.url()};
        start.env = {{c.key, "sk-test-1"}, {"QUARNEL_LANG", "en"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        EXPECT_TRUE(q.wait_screen(c.shown, 10s)) << q.screen();
    }
}

} // namespace
} // namespace quarnel::test
