// The exchange's retry policy and its output-limit correction: which failures are sent again,
// after which wait, and the lowered limit a provider's complaint leads to.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/dialect_turn.h"
#include "agent/exchange_retry.h"
#include "agent/provider_connection.h"
#include "agent/step_helpers.h"
#include "agent/provider_exchange.h"
#include "ai/devin/session.h"
#include "ai/provider/request_config.h"
#include "state/lang/lang.h"
#include "tests/agent/agent_loop_peer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::agent {
namespace {

ExchangeResult text_failure(std::string text) { return std::unexpected(TurnError::provider_text(std::move(text))); }

ExchangeResult stream_failure(std::string code, std::string message)
{
    TurnAnswer answer;
    answer.stream_failure = StreamFailure{std::move(code), std::move(message)};
    return answer;
}

TEST(AgentExchangeRetry, RetryableKinds)
{
    struct Case {
        const char* name;
        ExchangeResult result;
        bool retryable;
    };
    const Case cases[] = {
        {"503", text_failure("the provider answered 503: busy"), true},
        {"429", text_failure("the provider answered 429: slow down"), true},
        {"529", text_failure("the provider answered 529: overloaded"), true},
        {"400", text_failure("the provider answered 400: bad"), false},
        {"bad gateway words", text_failure("upstream said 502 Bad Gateway"), true},
        {"connection reset", text_failure("network: the connection was reset"), true},
        {"connection refused", text_failure("network: connection refused"), false},
        {"empty text", text_failure(""), false},
        {"429 about credit", text_failure("the provider answered 429: your credit balance is too low"), false},
        {"429 about credit but capacity", text_failure("the provider answered 429: credit model_capacity_exhausted"), true},
        {"429 about a daily limit", text_failure("the provider answered 429: Daily request limit exceeded"), false},
        {"503 spent for the day", text_failure("the provider answered 503: requests per day exhausted"), false},
        {"daily limit but throttling", text_failure("the provider answered 429: daily limit exceeded, throttling"), true},
        {"stream daily limit", stream_failure("rate_limit_error", "Limit per day exceeded"), false},
        {"stream daily limit in an overloaded queue",
         stream_failure("rate_limit_error", "daily limit exceeded: overloaded prefill queue"), true},
        {"quota in a stream code", stream_failure("rate_limit_error", "quota exceeded for the day"), false},
        {"overloaded stream", stream_failure("overloaded_error", "try later"), true},
        {"invalid request stream", stream_failure("invalid_request_error", "bad"), false},
        {"answer without failure", TurnAnswer{}, false},
        {"coded failure", std::unexpected(TurnError::provider_coded("overloaded_error", "x")), false},
        {"refusal", std::unexpected(TurnError::refusal("no")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange_failure_retryable(c.result), c.retryable);
    }
}

TEST(AgentExchangeRetry, WaitsGrowAndRetryAfterIsCapped)
{
    struct Case {
        const char* name;
        ExchangeResult result;
        std::optional<uint32_t> retry_after;
        std::vector<uint32_t> waits; // for failures 1, 2, 3, ...
    };
    const Case cases[] = {
        {"503", text_failure("the provider answered 503: x"), std::nullopt, {1, 2, 4, 8, 16, 16}},
        {"429", text_failure("the provider answered 429: x"), std::nullopt, {5, 10, 20, 40, 60, 60}},
        {"Retry-After 120 on 429", text_failure("the provider answered 429: x"), 120, {60, 60}},
        {"Retry-After 3", text_failure("the provider answered 503: x"), 3, {3, 3}},
        {"Retry-After without status", text_failure("network: reset"), 30, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < c.waits.size(); ++i)
            EXPECT_EQ(exchange_retry_wait_seconds(c.result, c.retry_after, i + 1), c.waits[i]) << "failure " << i + 1;
    }
}

// A Devin exchange that failed at its AssignModel call waits as that call asked (or by its
// own steps when it named no delay), never by a delay the client kept from an earlier answer.
TEST(AgentExchangeRetry, DevinAssignModelDelayStandsInForTheClientsOwn)
{
    using State = ai::devin::DevinRetryHint::State;
    struct Case {
        const char* name;
        ai::devin::DevinRetryHint hint;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        {"no AssignModel failure", {State::Unset, 0}, 7},
        {"AssignModel asked for 30 s", {State::Seconds, 30}, 30},
        {"AssignModel named no delay", {State::None, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = ai::provider::request_config_devin("k", "https://devin.example/chat");
        ASSERT_TRUE(config.has_value());
        config->client.retry_after_secs = 7;
        config->devin_session->retry_hint = c.hint;
        const ProviderConnection connection{HttpProvider{std::move(*config)}};
        EXPECT_EQ(connection_retry_after(connection), c.expected);
    }
}

struct RetryRecorder final : TurnListener {
    std::vector<RetryPayload> retries;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Retry)
            retries.push_back(std::get<RetryPayload>(event.payload));
    }
};

TEST(AgentExchangeRetry, StallsBudgetAndShownText)
{
    ProviderConnection connection{RecordedAnswers{}};
    const ExchangeResult stall = text_failure("network: the provider sent nothing for 300 s");
    {
        SCOPED_TRACE("first stall retried uncounted, second went silent");
        AgentState agent;
        agent.model = "m";
        agent.model_record.max_retries = 0;
        RetryRecorder listener;
        ExchangeRetryState counters;
        ExchangeResult result = stall;
        EXPECT_TRUE(exchange_retry_decide(result, agent, connection, counters, listener));
        ASSERT_EQ(listener.retries.size(), 1u);
        EXPECT_EQ(listener.retries[0].attempt, 1u);
        EXPECT_EQ(listener.retries[0].max_attempts, 1u);
        EXPECT_EQ(counters.failures, 0u);
        result = stall;
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().text.starts_with("m went silent twice in a row on a request of ~")) << result.error().text;
    }
    {
        SCOPED_TRACE("no retries with a budget of 0");
        AgentState agent;
        RetryRecorder listener;
        ExchangeRetryState counters;
        ExchangeResult result = text_failure("the provider answered 503: x");
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_TRUE(listener.retries.empty());
    }
    {
        // A passing failure after words is asked again, the words said to be dropped; a lasting
        // one and a stall after words are handed up.
        SCOPED_TRACE("text already shown");
        struct Case {
            ExchangeResult result;
            bool retried;
        };
        const Case cases[] = {
            {text_failure("the provider answered 503: x"), true},
            {text_failure("network: the stream ended before the answer did \u2014 the connection dropped"), true},
            {text_failure("the provider answered 400: bad request"), false},
            {stall, false},
        };
        for (const Case& c : cases) {
            AgentState agent;
            agent.model_record.max_retries = 5;
            RetryRecorder listener;
            ExchangeRetryState counters;
            counters.text_shown = true;
            ExchangeResult result = c.result;
            EXPECT_EQ(exchange_retry_decide(result, agent, connection, counters, listener), c.retried);
            EXPECT_TRUE(agent_turn_scratch(agent).text_shown_last);
            ASSERT_EQ(listener.retries.size(), c.retried ? 1u : 0u);
            if (c.retried) {
                EXPECT_TRUE(listener.retries[0].words_dropped);
            }
        }
    }
    {
        SCOPED_TRACE("stop raised");
        AgentState agent;
        agent.model_record.max_retries = 5;
        *agent.stop = true;
        RetryRecorder listener;
        ExchangeRetryState counters;
        ExchangeResult result = text_failure("the provider answered 503: x");
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_TRUE(listener.retries.empty());
    }
}

// Raises the stop flag as soon as a retry is announced, so the wait that follows ends at its
// first look at the flag.
struct StopOnRetry final : TurnListener {
    std::shared_ptr<std::atomic<bool>> stop;
    std::vector<RetryPayload> retries;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind != TurnEventKind::Retry)
            return;
        retries.push_back(std::get<RetryPayload>(event.payload));
        stop->store(true);
    }
};

TEST(AgentExchangeRetry, NoticeCountsTheFailureAndAStopDuringTheWaitHandsTheFailureUp)
{
    ProviderConnection connection{RecordedAnswers{}};
    AgentState agent;
    agent.model_record.max_retries = 3;
    StopOnRetry listener;
    listener.stop = agent.stop;
    ExchangeRetryState counters;
    counters.failures = 1;
    const ExchangeResult failure = text_failure("the provider answered 429: slow down");
    ExchangeResult result = failure;
    EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
    EXPECT_EQ(result, failure);
    EXPECT_EQ(counters.failures, 2u);
    ASSERT_EQ(listener.retries.size(), 1u);
    EXPECT_EQ(listener.retries[0].message, "the provider answered 429: slow down");
    EXPECT_EQ(listener.retries[0].attempt, 2u);
    EXPECT_EQ(listener.retries[0].max_attempts, 3u);
    EXPECT_EQ(listener.retries[0].wait_ms, 10000u);
}

// Sends the person's waiting words now as soon as a retry is announced.
struct SteerNowOnRetry final : TurnListener {
    AgentState* agent = nullptr;
    size_t retries = 0;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind != TurnEventKind::Retry)
            return;
        ++retries;
        PersonMessageQueue& queue = *agent_turn_scratch(*agent).person_messages;
        (void)steer_push(queue, "try the other file", {});
        EXPECT_TRUE(steer_cut_request(queue));
    }
};

// Words sent now during a retry's wait end the wait at once and the exchange is asked again
// (that attempt is cut as it starts, so the step ends with the words); the turn is not stopped.
TEST(AgentExchangeRetry, WordsSentNowEndTheWaitAndTheAttemptFollowsAtOnce)
{
    ProviderConnection connection{RecordedAnswers{}};
    AgentState agent;
    agent.model_record.max_retries = 3;
    SteerNowOnRetry listener;
    listener.agent = &agent;
    ExchangeRetryState counters;
    counters.failures = 1;
    ExchangeResult result = text_failure("the provider answered 429: slow down");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange_retry_decide(result, agent, connection, counters, listener));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the 10 s wait was not waited";
    EXPECT_EQ(listener.retries, 1u);
    EXPECT_FALSE(agent.stop && agent.stop->load());
}

TEST(AgentExchangeRetry, NoticeShowsTheProvidersOwnFirstLineCutTo480Characters)
{
    const std::string long_line(600, 'x');
    std::string cyrillic;
    for (int i = 0; i < 500; ++i)
        cyrillic += "ж";
    struct Case {
        const char* name;
        ExchangeResult result;
        std::string notice;
    };
    const Case cases[] = {
        {"first line without its carriage return", text_failure("network: reset\r\nat frame 3"), "network: reset"},
        {"the JSON body's message",
         text_failure("the provider answered 503: {\"error\":{\"message\":\"Overloaded\"}}\ntrace"), "Overloaded"},
        {"a stream failure's message", stream_failure("overloaded_error", "busy now\nsecond"), "busy now"},
        {"long bytes", text_failure(long_line), std::string(480, 'x')},
        {"long characters", text_failure(cyrillic), cyrillic.substr(0, 960)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchange_retry_notice_text(c.result), c.notice) << c.name;
}

TEST(AgentExchangeRetry, StallAfterShownTextIsAnOrdinaryFailureAndHandUpFlagsWin)
{
    ProviderConnection connection{RecordedAnswers{}};
    const ExchangeResult stall = text_failure("network: the provider sent nothing for 300 s");
    {
        SCOPED_TRACE("text shown: counted, not retried");
        AgentState agent;
        agent.model_record.max_retries = 5;
        RetryRecorder listener;
        ExchangeRetryState counters;
        counters.text_shown = true;
        ExchangeResult result = stall;
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_EQ(result, stall);
        EXPECT_EQ(counters.failures, 1u);
        EXPECT_EQ(counters.stalls, 0u);
        EXPECT_TRUE(listener.retries.empty());
    }
    {
        SCOPED_TRACE("first hand-up flag");
        AgentState agent;
        agent.model_record.max_retries = 5;
        agent_turn_scratch(agent).stall_hand_up = true;
        RetryRecorder listener;
        ExchangeRetryState counters;
        ExchangeResult result = stall;
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_EQ(result, stall);
        EXPECT_EQ(counters.failures, 0u);
        EXPECT_EQ(counters.stalls, 0u);
    }
    {
        SCOPED_TRACE("second hand-up flag without shown text");
        AgentState agent;
        agent.model_record.max_retries = 5;
        agent_turn_scratch(agent).stall_hand_up_unless_text = true;
        RetryRecorder listener;
        ExchangeRetryState counters;
        ExchangeResult result = stall;
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_EQ(result, stall);
        EXPECT_EQ(counters.failures, 0u);
        EXPECT_TRUE(listener.retries.empty());
    }
    {
        SCOPED_TRACE("a failure that is no stall resets the stall count");
        AgentState agent;
        RetryRecorder listener;
        ExchangeRetryState counters;
        counters.stalls = 1;
        ExchangeResult result = text_failure("the provider answered 400: bad");
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_EQ(counters.stalls, 0u);
        EXPECT_EQ(counters.failures, 1u);
    }
}

TEST(AgentExchangeRetry, CarriedStallEndsWithTheWentSilentTextInThePersonsLanguage)
{
    ProviderConnection connection{RecordedAnswers{}};
    const ExchangeResult stall = text_failure("network: the provider sent nothing for 300 s");
    struct Case {
        const char* name;
        uint64_t body_bytes;
        uint64_t prompt_tokens;
        const char* thousands;
    };
    const Case cases[] = {
        {"body of exactly 10k tokens", 40000, 0, "10"},
        {"body a little over", 40004, 999999, "11"},
        {"no body: the last prompt", 0, 2500, "3"},
        {"nothing known", 0, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.model = "glm-5";
        agent_turn_scratch(agent).last_request_size = c.body_bytes;
        agent_turn_scratch(agent).prompt_size = c.prompt_tokens;
        RetryRecorder listener;
        ExchangeRetryState counters;
        counters.stalls = 1; // carried over from the previous model
        ExchangeResult result = stall;
        EXPECT_FALSE(exchange_retry_decide(result, agent, connection, counters, listener));
        EXPECT_TRUE(listener.retries.empty());
        EXPECT_EQ(result, ExchangeResult(std::unexpected(TurnError::provider_text(
                              "glm-5 went silent twice in a row on a request of ~" + std::string(c.thousands)
                              + "k tokens: press Esc and send the message again, fold the history with /compact, "
                                "or set a chain of models (`fallback` in settings.toml)"))));
    }
    AgentState agent;
    agent.model = "glm-5";
    agent_turn_scratch(agent).last_request_size = 8000;
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const TurnError russian = TurnError::provider_text(silent_twice_notice(agent));
    state::set_ui_language(before);
    EXPECT_EQ(russian.text, "модель glm-5 дважды подряд замолчала на запросе ~2k токенов: нажмите Esc и отправьте "
                            "сообщение снова, сверните историю командой /compact или задайте цепочку моделей "
                            "(`fallback` в settings.toml)");
}

TEST(AgentExchangeRetry, OutputLimitComplaintReadsTheLowerLimit)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t limit;
        std::optional<LimitComplaint> expected;
    };
    const Case cases[] = {
        {"numbers in the text", "max_tokens: 64000 > 32000, the maximum", 64000, LimitComplaint{32000, true}},
        {"no number below the limit", "max_tokens is too large", 64000, LimitComplaint{32000, false}},
        {"other words", "Output tokens exceed 4096 allowed", 8192, LimitComplaint{4096, true}},
        {"too small a limit", "max_tokens too large", 1024, std::nullopt},
        {"no limit words", "context too long: 32000", 64000, std::nullopt},
        {"a number beyond 32 bits is ignored", "max_tokens 99999999999 or 2048", 4096, LimitComplaint{2048, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_limit_complaint(c.text, c.limit), c.expected);
    }
}

TEST(AgentExchangeRetry, RefusedOutputLimitIsLoweredAndSentAgainAtOnce)
{
    quarnel::test::LoopHost host({{400, "{\"error\":{\"message\":\"max_tokens: 8192 > 4096, which is the maximum\"}}", {}, "application/json"},
                         {200, quarnel::test::anthropic_answer({"ok"})}});
    auto config = ai::provider::request_config_anthropic_key("sk", host.url("/v1/messages"));
    ASSERT_TRUE(config.has_value());
    ProviderConnection connection{HttpProvider{std::move(*config)}};
    AgentState agent;
    agent.model = "claude-x";
    agent.account_text = "anthropic";
    agent.model_record.name = "claude-x";
    agent.model_record.default_output_limit = 8192;
    agent.model_record.output_limit = 8192;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"hi"}}});
    RetryRecorder listener;
    ExchangeResult result;
    provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(listener.retries.size(), 1u);
    EXPECT_EQ(listener.retries[0].message, "the output limit came down to 4096 tokens");
    EXPECT_EQ(listener.retries[0].attempt, 1u);
    EXPECT_EQ(listener.retries[0].max_attempts, 2u);
    EXPECT_EQ(listener.retries[0].wait_ms, 0u);
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[0].find("8192"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[1].find("4096"), std::string::npos) << bodies[1];
    EXPECT_EQ(bodies[1].find("8192"), std::string::npos) << bodies[1];
}

TEST(AgentExchangeRetry, SilkcomputesInvalidRequestIsNoLimitComplaintByItself)
{
    const std::string refusal =
        R"({"error":{"code":"invalid_request","message":"max_tokens is too large for this model"}})";
    struct Case {
        const char* account;
        bool known_lower_limit;
        bool corrected;
    };
    const Case cases[] = {
        {"silkcompute", false, false},
        {"silkcompute", true, true}, // the catalog already knows a lower limit
        {"openai", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + (c.known_lower_limit ? " with a known cap" : ""));
        EXPECT_EQ(output_limit_complaint_counts(c.account, refusal, c.known_lower_limit), c.corrected);
        quarnel::test::LoopHost host({{400, refusal, {}, "application/json"}, {200, test::chat_answer({"ok"})}});
        auto config = ai::provider::request_config_chat("sk", host.url("/v1/chat/completions"));
        ASSERT_TRUE(config.has_value());
        ProviderConnection connection{HttpProvider{std::move(*config)}};
        AgentState agent;
        agent.model = agent.model_record.name = "m-1";
        agent.account_text = c.account;
        agent.model_record.default_output_limit = 8192;
        agent.model_record.output_limit = 8192;
        agent.catalog_values_resolved = true; // no catalog read: the cap below stands
        agent.catalog_output_cap = c.known_lower_limit ? 6000 : 0;
        agent.catalog_cap_set_aside = c.known_lower_limit;
        agent.history.push_back({ai::Role::User, {ai::TextBlock{"hi"}}});
        RetryRecorder listener;
        ExchangeResult result;
        provider_exchange_run(result, agent, connection, connection_wire_dialect(connection), listener);
        EXPECT_EQ(result.has_value(), c.corrected);
        EXPECT_EQ(host.bodies().size(), c.corrected ? 2u : 1u);
    }
}

TEST(AgentExchangeRetry, BillingAdviceForThreeProviders)
{
    EXPECT_EQ(billing_advice_add("the provider answered 402: plan_limit_reached", "silkcompute"),
              "the provider answered 402: plan_limit_reached\n" + std::string(TEXT_ADVICE_PLAN_USED));
    EXPECT_EQ(billing_advice_add("the provider answered 402: pay", "subq"),
              "the provider answered 402: pay\n" + std::string(TEXT_ADVICE_OUT_OF_CREDITS));
    EXPECT_EQ(billing_advice_add("the provider answered 402: pay", "openai"), "the provider answered 402: pay");
    EXPECT_EQ(billing_advice_add("the provider answered 500: x", "subq"), "the provider answered 500: x");
}

} // namespace
} // namespace quarnel::agent
