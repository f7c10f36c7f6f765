// `quarnel auth models ACCOUNT` through the built program publishes what the provider's list
// declares into capabilities.bin, under the scope a request to each model carries: its
// identities are the connection's in connections.bin (keyed by the address the run's requests
// go to), the same on every refresh.
#include "accounts/capability/cache_file.h"
#include "accounts/capability/identities.h"
#include "accounts/credentials/auth_store.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
using namespace quarnel::state;
namespace {

const std::string REFRESH_MODEL_LIST = R"({"object":"list","data":[{"id":"m-1","context_length":131072,"max_output_tokens":8192},)"
                               R"({"id":"m-2"}]})";

struct RefreshHome {
    quarnel::test::TempDir dir;
    std::filesystem::path config() const { return dir / "quarnel"; }

    explicit RefreshHome(const std::string& base)
    {
        std::filesystem::create_directories(config());
        AuthStore store;
        store.path = (config() / "auth.json").string();
        auth_put_credential(store, "deepseek", ApiKeyCredential{"sk-local"});
        auth_set_base(store, AccountAddress{"deepseek", std::nullopt}, base);
        EXPECT_TRUE(auth_save(store));
    }

    quarnel::test::ProgramOutput refresh() const
    {
        quarnel::test::ProgramRun run;
        run.args = {"auth", "models", "deepseek"};
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}};
        run.unset = {"QUARNEL_CONFIG_DIR", "DEEPSEEK_API_KEY", "APPDATA", "XDG_DATA_HOME"};
        return quarnel::test::run_quarnel(run);
    }
};

TEST(CatalogRefreshProgram, AuthModelsPublishesCapabilities)
{
    quarnel::test::ModelListHost host(200, REFRESH_MODEL_LIST);
    RefreshHome home(host.base());
    for (int round = 0; round < 2; ++round) {
        const quarnel::test::ProgramOutput out = home.refresh();
        ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
        EXPECT_NE(out.out.find("catalog deepseek: 2 models\n"), std::string::npos) << out.out;
    }

    auto read = capability_cache_read(home.config());
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->status, CacheLoadStatus::Loaded);
    // m-2 declares nothing and is not published; m-1 once, however often it is refreshed.
    ASSERT_EQ(read->store.records.size(), 1u);
    const ai::capability::CapabilityRecord& record = read->store.records[0];
    EXPECT_EQ(record.scope.provider, "deepseek");
    EXPECT_EQ(record.scope.model, "m-1");
    EXPECT_EQ(record.scope.protocol, ai::capability::ConnectionProtocol::OpenAiChat);
    EXPECT_EQ(record.scope.auth, ai::capability::ConnectionAuth::Keyed);
    EXPECT_EQ(record.scope.credential_mode, ai::capability::CredentialMode::ApiKey);
    // deepseek is a documented provider: its run's scope says so, and so does the publication.
    EXPECT_EQ(record.scope.extra_attributes, std::vector<std::string>{"documented-provider-connection"});
    ASSERT_FALSE(record.declarations.empty());
    EXPECT_EQ(record.declarations.back().facts.context_window.value, 131072u);
    EXPECT_EQ(record.declarations.back().facts.output_limit.value, 8192u);

    // The identities are the connection's, kept in connections.bin under the run's endpoint.
    const ConnectionDescriptor descriptor{"deepseek", host.base() + "/v1/chat/completions", "deepseek",
                                          ai::capability::ConnectionAuth::Keyed,
                                          ai::capability::ConnectionProtocol::OpenAiChat};
    auto kept = connections_file_read(home.config());
    ASSERT_TRUE(kept && *kept) << "connections.bin was written";
    ASSERT_EQ((*kept)->size(), 1u);
    EXPECT_EQ((**kept)[0].key, connection_key_compute(descriptor));
    EXPECT_EQ((**kept)[0].identity.identity_a, record.scope.identity_a);
    EXPECT_EQ((**kept)[0].identity.identity_b, record.scope.identity_b);
    EXPECT_EQ((**kept)[0].identity.identity_c, record.scope.identity_c);
}

} // namespace
} // namespace quarnel::accounts
