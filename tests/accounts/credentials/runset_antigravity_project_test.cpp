// Binding an Antigravity sign-in to its Cloud project: the answer readers and the
// load/onboard/poll flow over a scripted service.
#include <gtest/gtest.h>

#include "accounts/credentials/runset_antigravity_project.h"

namespace {

using namespace quarnel;
using namespace quarnel::accounts;

// The project may be a plain string or an object with an `id`. A string is trimmed, so `  proj-1 `
// gives `proj-1`, while an empty string, an object without `id` or a missing member all give no
// project.
TEST(RunsetAntigravityProject, CompanionProjectForms)
{
    struct Case {
        std::string answer;
        std::optional<std::string> project;
    };
    const Case cases[] = {
        {R"({"cloudaicompanionProject":"  proj-1 "})", "proj-1"},
        {R"({"cloudaicompanionProject":{"id":"proj-2","name":"x"}})", "proj-2"},
        {R"({"cloudaicompanionProject":{"name":"x"}})", std::nullopt},
        {R"({"cloudaicompanionProject":""})", std::nullopt},
        {R"({"other":1})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(companion_project_read(c.answer), c.project) << c.answer;

    // An operation normally nests the project under `response`. When `response` holds none, the
    // next case shows the operation's own top-level member being used instead.
    EXPECT_EQ(operation_project_read(R"({"done":true,"response":{"cloudaicompanionProject":{"id":"p"}}})"), "p");
    EXPECT_EQ(operation_project_read(R"({"cloudaicompanionProject":"outer","response":{}})"), "outer");
    EXPECT_TRUE(operation_is_done(R"({"name":"operations/1","done":true})"));
    // Only the JSON boolean counts. The string "true" leaves the operation unfinished, and an
    // answer that is not an object is unfinished too.
    EXPECT_FALSE(operation_is_done(R"({"done":"true"})"));
    EXPECT_FALSE(operation_is_done(R"({"done":false,"done":true})")) << "the first member decides";
    EXPECT_FALSE(operation_is_done("[true]"));
}

// A tier marked `isDefault` wins even when it is listed later, so `std` beats `free`. Without a
// default the first usable id is taken: the blank one is skipped and `a` is picked before `b`. An
// entry without an id, or `allowedTiers` that is not an array, gives no tier.
TEST(RunsetAntigravityProject, TierPick)
{
    EXPECT_EQ(allowed_tier_pick(R"({"allowedTiers":[{"id":"free"},{"id":"std", "isDefault": true}]})"), "std");
    EXPECT_EQ(allowed_tier_pick(R"({"allowedTiers":[{"id":" "},{"id":"a"},{"id":"b"}]})"), "a");
    EXPECT_EQ(allowed_tier_pick(R"({"allowedTiers":[{"name":"x"}]})"), std::nullopt);
    EXPECT_EQ(allowed_tier_pick(R"({"allowedTiers":{"id":"a"}})"), std::nullopt);
}

TEST(RunsetAntigravityProject, RefusalMessages)
{
    // The general text that stands in front of a link when the entry brings a link but no wording
    // of its own.
    const std::string no_project =
        "Antigravity returned no Cloud project (loadCodeAssist is read-only); open Antigravity once to provision "
        "your account and try again";
    struct Case {
        std::string entry;
        std::optional<IneligibleTierMessage> message;
    };
    // A reason message replaces the text known for the code, and its line break becomes a space.
    // An unknown code alone gives nothing, and neither does an `http` link, because only `https`
    // links are used. In these cases the flag is true exactly where the message carries a link.
    const Case cases[] = {
        {R"({"reasonCode":" account_suspended "})", IneligibleTierMessage{"this Antigravity account is suspended", false}},
        {R"({"reasonCode":"ACCOUNT_SUSPENDED","reasonMessage":"blocked\nfor now"})",
         IneligibleTierMessage{"blocked for now", false}},
        {R"({"reasonCode":"SOMETHING_NEW"})", std::nullopt},
        {R"({"validationUrl":"https://accounts.example/verify"})",
         IneligibleTierMessage{no_project + " https://accounts.example/verify", true}},
        {R"({"validationUrl":"http://accounts.example/verify"})", std::nullopt},
        // A link already in the text, and the same link under two keys, appear once.
        {R"({"validationErrorMessage":"see https://a.example/x","validationUrl":"https://a.example/x",)"
         R"("appealUrl":"https://b.example/y","validation_learn_more_url":"https://b.example/y"})",
         IneligibleTierMessage{"see https://a.example/x https://b.example/y", true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ineligible_tier_message(c.entry), c.message) << c.entry;

    const std::string long_text(600, 'x');
    // Service text is cut to 512 characters, so 600 of them come back as the first 512.
    EXPECT_EQ(ineligible_tier_message(R"({"reasonMessage":")" + long_text + "\"}")->text, std::string(512, 'x'));

    // Over the whole list, an entry with a link is preferred to an earlier one without: the quota
    // entry comes first but the appeal link's message is returned.
    EXPECT_EQ(ineligible_tiers_message(
                  R"({"ineligibleTiers":[{"reasonCode":"QUOTA_EXCEEDED"},{"appealUrl":"https://c.example/a"}]})"),
              no_project + " https://c.example/a");
    // When no entry has a link, the first one with a message decides, so quota is reported and the
    // age restriction is not.
    EXPECT_EQ(ineligible_tiers_message(R"({"ineligibleTiers":[{"reasonCode":"QUOTA_EXCEEDED"},{"reasonCode":"RESTRICTED_AGE"}]})"),
              "Antigravity account quota is exceeded");
    EXPECT_EQ(ineligible_tiers_message(R"({"ineligibleTiers":[]})"), std::nullopt);
}

// The bodies are compared as whole strings, so member order counts as well as content. The quote
// inside the tier id shows that the id is escaped and cannot end the JSON string early.
TEST(RunsetAntigravityProject, RequestBodies)
{
    EXPECT_EQ(load_code_assist_body(),
              R"({"metadata":{"ideType":"ANTIGRAVITY","platform":"PLATFORM_UNSPECIFIED","pluginType":"GEMINI"}})");
    EXPECT_EQ(onboard_user_body("free\"tier"),
              R"({"tierId":"free\"tier","metadata":{"ideType":"ANTIGRAVITY","platform":"PLATFORM_UNSPECIFIED",)"
              R"("pluginType":"GEMINI"}})");
}

// Builds the expected success value. `bound(std::nullopt)` is still a success: the sign-in is
// accepted but has no project yet, which differs from `refused`.
AntigravityBinding bound(std::optional<std::string> project) { return AntigravityBinding(std::move(project)); }
AntigravityBinding refused(std::string message) { return AntigravityBinding(std::unexpected(std::move(message))); }

// Answers the binding's requests from a script and records them.
struct ScriptedService {
    // Consumed from the front, one per request. An unexpected value in the list plays a request
    // that failed.
    std::vector<std::expected<std::string, std::string>> answers;
    std::vector<std::string> requests;
    int pauses = 0;

    // The returned function holds `this`, so the service must outlive it. Each case below keeps
    // both within one block.
    AntigravityBindSend send()
    {
        return [this](std::string_view method, std::string_view path, std::optional<std::string_view> body)
                   -> std::expected<std::string, std::string> {
            // Recorded before the script is checked, so a request beyond the last answer is still
            // seen. Only the presence of a body is noted, not its text.
            requests.push_back(std::string(method) + " " + std::string(path) + (body ? " body" : ""));
            // Running out of answers is an error instead of a read from an empty vector, so one
            // request too many shows up as a wrong result.
            if (answers.empty())
                return std::unexpected(std::string("no more answers"));
            // The copy has to come before the erase, which would invalidate a reference to the
            // front element.
            auto answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    std::function<void(std::chrono::milliseconds)> pause()
    {
        // Nothing really sleeps here: the wait is only checked to be 500 ms and counted, which
        // keeps the eight-poll case instant.
        return [this](std::chrono::milliseconds wait) {
            EXPECT_EQ(wait.count(), 500);
            ++pauses;
        };
    }
};

TEST(RunsetAntigravityProject, BindingFlow)
{
    {
        // A project in the first answer ends the flow, so the offered tier is not used and no
        // onboarding request is sent.
        ScriptedService service{{R"({"cloudaicompanionProject":"p1","allowedTiers":[{"id":"free"}]})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound("p1"));
        EXPECT_EQ(service.requests, (std::vector<std::string>{"POST /v1internal:loadCodeAssist body"}));
    }
    {
        // With neither a project nor an allowed tier, the reason in `ineligibleTiers` becomes the
        // error.
        ScriptedService service{{R"({"ineligibleTiers":[{"reasonCode":"UNSUPPORTED_LOCATION"}]})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()),
                  refused("Antigravity is not available in this location"));
    }
    {
        // No project and no tier: bound on first use.
        ScriptedService service{{R"({})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound(std::nullopt));
        EXPECT_EQ(service.requests.size(), 1u);
    }
    {
        // A finished onboarding answer needs no poll.
        ScriptedService service{{R"({"allowedTiers":[{"id":"free"}]})",
                                 R"({"done":true,"response":{"cloudaicompanionProject":{"id":"p2"}}})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound("p2"));
        EXPECT_EQ(service.requests, (std::vector<std::string>{"POST /v1internal:loadCodeAssist body",
                                                              "POST /v1internal:onboardUser body"}));
        EXPECT_EQ(service.pauses, 0);
    }
    {
        // The onboarding answer is unfinished, so its operation is polled. Its name starts with a
        // slash here, yet the polled path has a single slash before `operations/7`.
        ScriptedService service{{R"({"allowedTiers":[{"id":"free"}]})", R"({"name":"/operations/7"})",
                                 R"({"name":"operations/7","done":true,"response":{"cloudaicompanionProject":"p3"}})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound("p3"));
        EXPECT_EQ(service.requests.back(), "GET /v1internal/operations/7");
        EXPECT_EQ(service.pauses, 1);
    }
    {
        // An operation that never finishes: eight polls, then the last answer's project (none).
        ScriptedService service{{R"({"allowedTiers":[{"id":"free"}]})"}};
        // Nine unfinished answers: one for the onboarding request and eight for the polls.
        for (int i = 0; i < 9; ++i)
            service.answers.push_back(R"({"name":"operations/9","done":false})");
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound(std::nullopt));
        // One load, one onboarding and eight polls make ten requests, with one pause for each
        // poll.
        EXPECT_EQ(service.requests.size(), 10u);
        EXPECT_EQ(service.pauses, 8);
    }
    {
        // An operation name of another kind is not followed.
        ScriptedService service{{R"({"allowedTiers":[{"id":"free"}]})", R"({"name":"jobs/1","cloudaicompanionProject":"p4"})"}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()), bound("p4"));
        // Load and onboarding only: no poll was made, so `p4` was read from the onboarding answer
        // itself.
        EXPECT_EQ(service.requests.size(), 2u);
    }
    {
        // A failed request ends the flow, and its text is returned unchanged.
        ScriptedService service{{std::unexpected(std::string("Antigravity project binding failed: HTTP 500: down"))}};
        EXPECT_EQ(antigravity_bind_project(service.send(), service.pause()),
                  refused("Antigravity project binding failed: HTTP 500: down"));
    }
}

} // namespace
