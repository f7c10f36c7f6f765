// What a catalogue refresh of an account publishes is what a later run on that account uses: the
// refresh files each model's declared facts under the scope the run's own connection carries
// (a documented provider's connection says so in its scope, and the identity is the one
// connections.bin keeps for the address the run's requests go to, the account's base URL
// turned into the provider's request path). Shown by the effort level the request carries.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::HostRequest;
using quarnel::test::OneshotHome;
using quarnel::test::ProgramOutput;

TEST(OneshotPublishedCapabilities, TheRunFitsItsLevelToTheLevelsTheRefreshPublished)
{
    struct Case {
        std::string provider;
        std::string base;                // after the host's address
        std::vector<std::string> login;  // more login words
        std::string models_path;         // where the refresh asks for the list
        std::string model;
        std::string settings;            // settings.toml
        std::optional<std::string> note; // what stderr says of the level, where the row looks
    };
    // The list publishes low and medium: max, which deepseek's built-in levels (low, high, max)
    // take as it is and of which the tables know nothing for the custom account's model, goes
    // out as the published level below it.
    // A level the settings keep for the model goes to the request as it is named, and the
    // exchange fits it: the note tells of the level the request carried.
    const std::string fitted = "quarnel: effort max: fitted to the provider's levels\n";
    const Case cases[] = {
        {"deepseek", "", {}, "/models", "deepseek-flash", "", std::nullopt},
        {"deepseek", "/", {}, "/models", "deepseek-flash", "", std::nullopt},
        {"custom", "/v1", {"--api", "openai"}, "/v1/models", "m1", "", std::nullopt},
        {"deepseek", "", {}, "/models", "deepseek-flash", "[efforts]\n\"deepseek-flash\" = \"max\"\n", fitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider + " [" + c.base + "] " + c.settings);
        const std::string list = R"({"object":"list","data":[{"id":")" + c.model +
                                 R"(","object":"model","reasoning_efforts":["low","medium"]}]})";
        AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_text("ok", c.model)},
                        {{c.models_path, HostAnswer{200, "application/json", list, {}}}});
        OneshotHome home;
        if (!c.settings.empty())
            home.settings(c.settings);
        std::vector<std::string> login = {"login", c.provider, "--url", host.url(c.base), "--key", "-", "--no-check"};
        login.insert(login.end(), c.login.begin(), c.login.end());
        const ProgramOutput signed_in = home.quarnel(login, {}, "sk-local\n");
        ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
        const ProgramOutput refresh = home.quarnel({"auth", "models", c.provider});
        ASSERT_EQ(refresh.exit_code, 0) << refresh.out << refresh.err;
        EXPECT_NE(refresh.out.find("capabilities published for this connection, models: 1\n"), std::string::npos)
            << refresh.out;

        const ProgramOutput run = home.quarnel({"-p", "hi", "--effort", "max", "--model", c.model + "@" + c.provider});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        if (c.note) {
            EXPECT_EQ(run.err, *c.note);
        }
        std::string bodies;
        for (const HostRequest& request : host.requests())
            if (request.method == "POST")
                bodies += request.body + "\n";
        EXPECT_EQ(quarnel::test::oneshot_python_reads(bodies, "[l.get('reasoning_effort') for l in lines]"),
                  "['medium']\n");
    }
}

} // namespace
