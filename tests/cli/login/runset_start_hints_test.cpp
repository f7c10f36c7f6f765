// The lines a login prints about starting a run from the account just signed in.
#include <gtest/gtest.h>

#include "cli/login/post_login_hints.h"

namespace {

using namespace quarnel;
using namespace quarnel::cli;

class CaptureSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

TEST(RunsetStartHints, RunLineKeyVariableNoteAndDefaultStart)
{
    struct Case {
        std::string provider;
        std::optional<std::string> alias;
        std::optional<std::string> model;
        state::InjectedEnv::Vars env;
        std::string printed;
    };
    const Case cases[] = {
        // A primary account prints no `auth use` line.
        {"deepseek", std::nullopt, std::nullopt, {}, "to run: quarnel --provider deepseek (deepseek-flash)\n"},
        {"deepseek", "work", "deepseek-pro", {},
         "to run: quarnel --model deepseek-pro@deepseek/work\n"
         "to start from it without flags: quarnel auth use deepseek/work\n"},
        // A row without a default model names the model to give.
        {"openai", std::nullopt, std::nullopt, {}, "to run: quarnel --model NAME@openai\n"},
        // A blank variable does not count; a set one says that a run without flags starts from it.
        {"openai", std::nullopt, std::nullopt, {{"OPENAI_API_KEY", "  "}}, "to run: quarnel --model NAME@openai\n"},
        {"openai", "b", std::nullopt, {{"OPENAI_API_KEY", "sk"}},
         "note: OPENAI_API_KEY is set — a run without flags starts from it (openai/env); this account is "
         "`--provider openai/b`, `/model @openai/b`, or crown it in /accounts (Ctrl+O)\n"
         "to run: quarnel --model NAME@openai/b\n"
         "to start from it without flags: quarnel auth use openai/b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        const accounts::ProviderSpec* row = accounts::provider_find(c.provider);
        ASSERT_TRUE(row);
        CaptureSink out;
        login_start_hints(*row, state::AccountAddress{c.provider, c.alias}, c.model, state::InjectedEnv(c.env), out);
        EXPECT_EQ(out.text, c.printed);
    }
}

TEST(RunsetStartHints, OnlyTheFirstSetVariableOfTheRowIsNamed)
{
    const accounts::ProviderSpec* row = accounts::provider_find("google");
    ASSERT_TRUE(row);
    ASSERT_FALSE(row->key_vars[1].empty());
    CaptureSink out;
    login_start_hints(*row, state::AccountAddress{"google", std::nullopt}, std::string("m"),
                      state::InjectedEnv({{std::string(row->key_vars[0]), "a"}, {std::string(row->key_vars[1]), "b"}}),
                      out);
    EXPECT_EQ(out.text, "note: " + std::string(row->key_vars[0]) +
                            " is set — a run without flags starts from it (google/env); this account is "
                            "`--provider google`, `/model @google`, or crown it in /accounts (Ctrl+O)\n"
                            "to run: quarnel --model m@google\n");
}

} // namespace
