// The set-up guide's sources: every provider and web service with its present state.
#include "cli/host/cli_host.h"

#include <gtest/gtest.h>

#include "accounts/credentials/describe_texts.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::cli;
using state::InjectedEnv;

namespace {

// Runs the set-up listing on an injected environment, so a test states its variables in one place
// and need not change the process's own. The host is built and dropped inside the call; the rows
// come back by value, so callers can keep them after host and environment are gone.
std::vector<session::SetupSourceRow> sources_with(InjectedEnv::Vars vars) {
    InjectedEnv env(std::move(vars));
    CliHost host(env, std::nullopt, "", std::nullopt);
    return host.setup_sources();
}

// Finds a row by its exact name and returns a reference into the caller's vector, so that vector
// must outlive the use of the row. A missing name records a failure without ending the test, and
// the first row stands in so the remaining checks can run. That fallback needs at least one row in
// the vector.
const session::SetupSourceRow& row_named(const std::vector<session::SetupSourceRow>& rows, std::string_view name) {
    for (const session::SetupSourceRow& row : rows)
        if (row.name == name)
            return row;
    ADD_FAILURE() << "no row " << name;
    return rows.front();
}

// Creates a file that a search for programs accepts. The temporary stream closes at the end of its
// statement, so the text is on disk before the permissions change; owner_all then adds the execute
// bit, which a newly written file lacks.
void make_program(const std::filesystem::path& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace

// With no variables at all the guide still lists each source. The loop over the provider table
// shows that no provider is left out, while the fixed count also covers the rows that are not in
// that table, so adding a source means changing the number here.
TEST(SetupSources, NothingConfiguredGivesAllRowsInNameOrderWithoutStates) {
    auto rows = sources_with({});
    // A fatal check, because the lines after it read the first row and index into the vector.
    ASSERT_EQ(rows.size(), 52u);
    EXPECT_EQ(rows.front().name, "abliteration");
    // The strict comparison proves two things at once: the names ascend, and no name occurs twice,
    // since two equal neighbours would fail it. It starts at 1 because each step looks back at i -
    // 1.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].name, rows[i].name);
    for (const accounts::ProviderSpec& spec : accounts::PROVIDER_TABLE) {
        const session::SetupSourceRow& row = row_named(rows, spec.name);
        EXPECT_FALSE(row.found) << spec.name;
        EXPECT_FALSE(row.configured) << spec.name;
        EXPECT_FALSE(row.featured) << spec.name;
        // Rows for outside programs add the program's state to their line, so the plain form of
        // display name plus sign-in methods does not fit them. The three of them are checked by
        // hand below.
        if (row.outside_program)
            continue;
        EXPECT_EQ(row.line, std::string(spec.display_name) + " — " + accounts::sign_in_methods_text(spec)) << spec.name;
    }
    // Cuts the line at its last separator and compares just the final part, so the wording before
    // it can change without touching this check.
    EXPECT_EQ(row_named(rows, "claude-code").line.substr(row_named(rows, "claude-code").line.rfind(" · ")),
              " · `claude` not found on PATH");
    EXPECT_EQ(row_named(rows, "codex").line, "Codex (your ChatGPT subscription) — `codex login` · `codex` not found on PATH");
    EXPECT_EQ(row_named(rows, "agy-cli").line,
              "Antigravity CLI (agy) · agy executable not found; install agy or set QUARNEL_AGY to its absolute path · "
              "agy runs commands and edits files under its own permissions; sign in using agy itself");
}

// Each case sets three independent flags, so a row that mixes up two of them fails on the one that
// differs.
TEST(SetupSources, RowFlagsFollowTheSignInKindAndOutsidePrograms) {
    auto rows = sources_with({});
    struct Case {
        std::string name;
        bool offers_sign_in, device_flow, outside_program;
    };
    // The cases are picked for contrast: xai and openai offer both a sign-in and a device flow,
    // openrouter a sign-in without a device flow, and deepseek neither. The codex row has a login,
    // but it belongs to the outside program, so offers_sign_in stays false there. The last two are
    // web services, one with OAuth and one with a key alone.
    const Case cases[] = {
        {"deepseek", false, false, false}, {"xai", true, true, false},     {"openai", true, true, false},
        {"openrouter", true, false, false}, {"codex", false, false, true}, {"claude-code", false, false, true},
        {"agy-cli", false, false, true},   {"linear", true, false, false}, {"brave", false, false, false},
    };
    for (const Case& c : cases) {
        const session::SetupSourceRow& row = row_named(rows, c.name);
        EXPECT_EQ(row.offers_sign_in, c.offers_sign_in) << c.name;
        EXPECT_EQ(row.device_flow, c.device_flow) << c.name;
        EXPECT_EQ(row.outside_program, c.outside_program) << c.name;
    }
    EXPECT_EQ(row_named(rows, "brave").line, "brave — web service, API key only (no chat models)");
    EXPECT_EQ(row_named(rows, "linear").line, "linear — issues (linear.app), OAuth or API key (no chat models)");
    EXPECT_EQ(row_named(rows, "codex").empty_hint,
              "nobody is signed in to your own `codex`: run `codex login`, or type a name for a profile");
}

// Checks which state wins when a provider has several, and that a variable holding no visible
// character is the same as no variable.
TEST(SetupSources, SavedAccountsComeBeforeKeysAndBlankKeysDoNotCount) {
    quarnel::test::TempDir dir;
    // The part of an entry's name before the slash is the provider and the part after it the
    // account. So "openai" and "openai/work" make 2 accounts, and "clef/two" is counted with
    // "cloudflare", which also gives 2. The "deepseek/env" entry adds no account: the deepseek row
    // below expects no suffix although the entry is in the file.
    std::ofstream(dir / "auth.json") << R"({"providers":{
        "openai":{"type":"api-key","key":"a"},"openai/work":{"type":"api-key","key":"b"},
        "xai/me":{"type":"oauth","access":"t"},
        "cloudflare":{"key":"c"},"clef/two":{"key":"d"},
        "deepseek/env":{"key":"never stored"}}})";
    // OPENAI_API_KEY is set beside two saved openai accounts, and the expected text names just the
    // accounts. The google key has no saved account to compete with, so it shows as a key in the
    // environment. A space with a tab, and an empty string, leave their rows unconfigured.
    auto rows = sources_with({{"QUARNEL_CONFIG_DIR", dir.path().string()},
                              {"OPENAI_API_KEY", "sk"},
                              {"DEEPSEEK_API_KEY", " \t"},
                              {"GOOGLE_API_KEY", "g"},
                              {"MISTRAL_API_KEY", ""}});
    struct Case {
        std::string name;
        std::string suffix;
        bool configured; // also the short list's mark
    };
    const Case cases[] = {
        {"openai", " · signed in, 2 accounts", true},
        {"xai", " · signed in", true},
        {"cloudflare", " · signed in, 2 accounts", true},
        {"google", " · key in the environment", true},
        {"deepseek", "", false},
        {"mistral", "", false},
    };
    for (const Case& c : cases) {
        const session::SetupSourceRow& row = row_named(rows, c.name);
        const accounts::ProviderSpec* spec = accounts::provider_find(c.name);
        // A fatal check, since the next line reads through the pointer.
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(row.line, std::string(spec->display_name) + " — " + accounts::sign_in_methods_text(*spec) + c.suffix)
            << c.name;
        EXPECT_EQ(row.configured, c.configured) << c.name;
        EXPECT_EQ(row.featured, c.configured) << c.name;
    }
}

TEST(SetupSources, OutsideProgramsAreFoundOnThePath) {
    quarnel::test::TempDir bin;
    make_program(bin / "claude");
    make_program(bin / "codex");
    make_program(bin / "agy");
    std::ofstream(bin / "not-executable") << "x";
    // The search path opens with a directory that does not exist, followed by an empty entry
    // between the two colons. The programs lie in the third entry, so the search has to carry on
    // past both.
    std::string path = "/nonexistent::" + bin.path().string();
    auto rows = sources_with({{"PATH", path}});
    EXPECT_TRUE(row_named(rows, "claude-code").found);
    EXPECT_TRUE(row_named(rows, "codex").found);
    EXPECT_TRUE(row_named(rows, "agy-cli").found);
    // A program found is on the short list of what the machine has; it holds no key of its own.
    for (const char* name : {"claude-code", "codex", "agy-cli"}) {
        EXPECT_TRUE(row_named(rows, name).featured) << name;
        EXPECT_FALSE(row_named(rows, name).configured) << name;
    }
    EXPECT_EQ(row_named(rows, "codex").line, "Codex (your ChatGPT subscription) — `codex login` · codex found");
    EXPECT_NE(row_named(rows, "claude-code").line.find(" · claude found"), std::string::npos);
    EXPECT_NE(row_named(rows, "agy-cli").line.find("agy executable found; sign-in not checked"), std::string::npos);

    // The override variables count without a search (agy's names a program by its absolute path).
    auto by_variable = sources_with({{"QUARNEL_CODEX", "x"}, {"QUARNEL_AGY", "/bin/true"}, {"QUARNEL_CLAUDE", "/c"}});
    // The value "x" has no directory part and the codex row still counts as found, which shows
    // that the variable is taken at its word.
    EXPECT_TRUE(row_named(by_variable, "codex").found);
    EXPECT_TRUE(row_named(by_variable, "agy-cli").found);
    EXPECT_TRUE(row_named(by_variable, "claude-code").found);
}

// The slot count is read from accounts.json below the data directory, and it sits in the middle of
// the line, so the whole line is compared.
TEST(SetupSources, TheAgyRowCountsTheRegistrysSlots) {
    struct Case {
        std::string registry;
        std::string count; // what the line says between the program state and the note
    };
    // The cases cover no registry, one account, two accounts for the plural, and a registry whose
    // version is 2 instead of 1.
    const std::vector<Case> cases = {
        {"", ""},
        {R"({"version":1,"accounts":{"work":{"email":"a@b.c","profile":".profiles/1-2-3"}},"tombstones":[]})", " · 1 slot"},
        {R"({"version":1,"accounts":{"a":{"email":"a@b.c","profile":".profiles/1"},)"
         R"("b":{"email":"b@b.c","profile":".profiles/2"}},"tombstones":[]})",
         " · 2 slots"},
        // A registry that cannot be read counts no slot rather than failing the guide.
        {R"({"version":2,"accounts":{},"tombstones":[]})", ""},
    };
    for (const Case& c : cases) {
        quarnel::test::TempDir data;
        // An empty text writes no file at all, so the first case is a data directory without a
        // registry, not one with an empty registry.
        if (!c.registry.empty()) {
            std::filesystem::create_directories(data / "quarnel" / "agy-slots");
            std::ofstream(data / "quarnel" / "agy-slots" / "accounts.json") << c.registry;
        }
        // QUARNEL_AGY keeps the program state at "found" in each case, so the slot count is the
        // one part of the line that varies.
        const auto rows = sources_with({{"XDG_DATA_HOME", data.path().string()}, {"QUARNEL_AGY", "/bin/true"}});
        EXPECT_EQ(row_named(rows, "agy-cli").line,
                  "Antigravity CLI (agy) · agy executable found; sign-in not checked" + c.count +
                      " · agy runs commands and edits files under its own permissions; sign in using agy itself")
            << c.registry;
    }
}

// The antigravity row has no state text of its own: it is found while the person's own agy
// sign-in holds a token that has not expired (the account's sign-in when auth.json has none).
TEST(SetupSources, TheAntigravityRowIsFoundWhileTheOwnAgySignInHolds) {
    // The token file holds its expiry as milliseconds since the epoch, so the present time is
    // taken in the same unit. It is read once for all cases; a margin of 3,600,000 ms is an hour,
    // far longer than the test takes, and -1,000 ms is already one second in the past.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    struct Case {
        std::string name;
        int64_t expiry_delta_ms; // 0: no token file
        bool found;
    };
    const Case cases[] = {{"no token file", 0, false}, {"a token for an hour", 3'600'000, true}, {"an expired token", -1'000, false}};
    for (const Case& c : cases) {
        // A new home for each case, so a token written for one cannot make the next one look
        // signed in.
        quarnel::test::TempDir home;
        if (c.expiry_delta_ms != 0) {
            const std::filesystem::path file = home / ".gemini" / "antigravity-cli" / "antigravity-oauth-token";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << R"({"token":{"access_token":"at","expiry":)" << now_ms + c.expiry_delta_ms << "}}";
            std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        const auto rows = sources_with({{"HOME", home.path().string()}});
        const session::SetupSourceRow& row = row_named(rows, "antigravity");
        EXPECT_EQ(row.found, c.found) << c.name;
        const accounts::ProviderSpec* spec = accounts::provider_find("antigravity");
        ASSERT_NE(spec, nullptr);
        // The line is the same in all three cases, so found is the field that tells them apart.
        EXPECT_EQ(row.line, std::string(spec->display_name) + " — " + accounts::sign_in_methods_text(*spec)) << c.name;
    }
}
