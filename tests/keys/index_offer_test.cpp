// The code index's exclusion offer on the UI side, over a real service record: the card waits
// while the person types or a turn runs and opens once the UI is free; a service that builds
// again withdraws it (closing an open card); an offer the service no longer holds never opens and
// its answer is refused; the candidates' sizes are rounded up to MiB; "ready" is flashed once
// after a build the person started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "keys/index_offer.h"
#include "tests/support/temp_dir.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;

struct IndexOffer : ::testing::Test {
    test::TempDir dir;
    app::AppState state;

    void SetUp() override
    {
        fs::create_directories(dir / "project");
        state.code_index = tools::code_index_service_new(dir / "project", dir / "state", tools::CODE_INDEX_MODE_AUTO,
                                                         1, true);
    }
    // The service as a refused build leaves it: failed, the offer held, the offer news unread.
    std::shared_ptr<const tools::Refusal> refused(std::vector<tools::Exclusion> exclusions)
    {
        tools::CodeIndexService& s = *state.code_index;
        auto record = std::make_shared<const tools::Refusal>(tools::Refusal{"the tree exceeds 1 MiB\nmore", exclusions});
        {
            const std::lock_guard build(s.build_lock);
            s.advice = record;
        }
        {
            const std::lock_guard error(s.error_lock);
            s.last_error = record->message;
        }
        s.load_state.store(tools::CodeIndexLoadState::Failed);
        s.error_unseen.store(true);
        return record;
    }
    bool card_open() const
    {
        return state.inquiry && state.inquiry->mode == app::InquiryMode::ChoiceOffer;
    }
    std::string transcript() const
    {
        std::string all;
        for (const std::string& line : state.transcript)
            all += line + "\n";
        return all;
    }
};

TEST_F(IndexOffer, TheCardWaitsWhileTheUiIsBusyAndOpensOnceItIsFree)
{
    refused({{"/target/", 1048577, 3, true}, {"/notes/", 0, 1, false}});
    state.input.text = "draft";
    ASSERT_TRUE(code_index_status_event(state));
    EXPECT_FALSE(card_open());
    EXPECT_TRUE(state.offer_waiting);
    EXPECT_NE(transcript().find("exclusion choices will wait until the input is free"), std::string::npos)
        << transcript();
    // The news was taken: a second event puts up nothing new.
    state.offer_waiting.reset();
    ASSERT_TRUE(code_index_status_event(state));
    EXPECT_FALSE(state.offer_waiting);

    refused({{"/target/", 1048577, 3, true}, {"/notes/", 0, 1, false}});
    ASSERT_TRUE(code_index_status_event(state));
    state.turn_running = 1;
    state.input.text.clear();
    EXPECT_FALSE(deferred_card_show(state));
    state.turn_running = 0;
    ASSERT_TRUE(deferred_card_show(state));
    ASSERT_TRUE(card_open());
    const app::InquiryQuestion& question = state.inquiry->questions.at(0);
    EXPECT_TRUE(question.multi);
    ASSERT_EQ(question.options.size(), 2u);
    EXPECT_EQ(question.options[0].label, "/target/ \xC2\xB7 estimated 2 MiB, 3 files");
    EXPECT_EQ(question.options[0].description, "possible build/cache directory; review");
    EXPECT_EQ(question.options[1].label, "/notes/ \xC2\xB7 estimated 0 MiB, 1 files");
    EXPECT_EQ(question.options[1].description, "may contain source; review carefully");
    EXPECT_NE(question.text.find("the tree exceeds 1 MiB Append checked exclusions to"), std::string::npos)
        << question.text;
    ASSERT_TRUE(state.index_exclusion_offer);
    EXPECT_EQ(state.index_exclusion_offer->rules, (std::vector<std::string>{"/target/", "/notes/"}));
}

TEST_F(IndexOffer, FiveOptionsAtMost)
{
    std::vector<tools::Exclusion> many;
    for (int i = 0; i < 8; ++i)
        many.push_back({"/d" + std::to_string(i) + "/", 1, 1, false});
    refused(many);
    ASSERT_TRUE(code_index_status_event(state));
    ASSERT_TRUE(card_open());
    EXPECT_EQ(state.inquiry->questions.at(0).options.size(), 5u);
    EXPECT_EQ(state.index_exclusion_offer->rules.size(), 5u);
}

TEST_F(IndexOffer, ABuildAgainWithdrawsTheOfferAndAStaleOneNeverOpens)
{
    refused({{"/target/", 5, 1, true}});
    ASSERT_TRUE(code_index_status_event(state));
    ASSERT_TRUE(card_open());
    state.code_index->load_state.store(tools::CodeIndexLoadState::Building);
    EXPECT_TRUE(deferred_card_show(state)) << "the open card was closed";
    EXPECT_FALSE(state.inquiry);
    EXPECT_FALSE(state.index_exclusion_offer);

    // An offer the service replaced is dropped from the slot, and an answer to it is refused.
    refused({{"/target/", 5, 1, true}});
    state.input.text = "x";
    ASSERT_TRUE(code_index_status_event(state));
    const app::IndexExclusionOffer kept = *state.index_exclusion_offer;
    refused({{"/other/", 5, 1, true}});
    state.code_index->error_unseen.store(false);
    state.input.text.clear();
    EXPECT_FALSE(deferred_card_show(state));
    EXPECT_FALSE(state.offer_waiting);
    EXPECT_FALSE(state.inquiry);
    const std::expected<void, std::string> answered = index_exclusions_apply(kept, {"/target/"});
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "the index exclusion offer is no longer current");
    EXPECT_FALSE(fs::exists(dir / "project" / ".gitignore"));
}

TEST_F(IndexOffer, AFailureWithoutCandidatesIsToldAndReadyIsFlashedOnce)
{
    refused({});
    ASSERT_TRUE(code_index_status_event(state));
    EXPECT_FALSE(state.offer_waiting);
    EXPECT_NE(transcript().find("code index was not built:"), std::string::npos) << transcript();

    // A build nobody asked for (the start-up's) ends quietly; one the person started is flashed
    // once when ready.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "the start-up's");
        state.flash_text.clear();
        state.index_rebuilding = asked;
        state.code_index->load_state.store(tools::CodeIndexLoadState::Building);
        ASSERT_TRUE(code_index_status_event(state));
        EXPECT_EQ(state.index_phase, 1);
        state.code_index->load_state.store(tools::CodeIndexLoadState::Loaded);
        state.code_index->build_time_ms += 1000;
        ASSERT_TRUE(code_index_status_event(state));
        EXPECT_EQ(state.flash_text.rfind("code index ready: ", 0) == 0, asked) << state.flash_text;
        EXPECT_FALSE(state.index_rebuilding);
        state.flash_text.clear();
        ASSERT_TRUE(code_index_status_event(state));
        EXPECT_EQ(state.flash_text, "");
    }

    app::AppState without;
    EXPECT_FALSE(code_index_status_event(without));
}

} // namespace
} // namespace quarnel::keys
