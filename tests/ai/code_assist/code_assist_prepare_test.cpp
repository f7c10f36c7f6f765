// The Cloud Code Assist request: body rewrites, the envelope (read back by Python's json
// module) and the session bookkeeping of a preparation.
#include "ai/code_assist/prepare.h"

#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

namespace quarnel::ai::code_assist {
namespace {

using test::python_lines;

TEST(CodeAssistPrepare, CutMemberTakesOneCommaBesideTheSpan)
{
    struct Case {
        std::string_view text;
        std::string_view span;
        std::string_view want;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"c":3})", R"("b":2)", R"({"a":1,"c":3})"},
        {R"({"a":1,"b":2})", R"("a":1)", R"({"b":2})"},
        {R"({"a":1,"b":2})", R"("b":2)", R"({"a":1})"},
        {R"({"a":1})", R"("a":1)", R"({})"},
        {R"("a":1,"b":2)", R"("a":1)", R"("b":2)"},
        {R"("a":1)", R"("a":1)", ""},
    };
    for (const auto& c : cases) {
        const size_t start = c.text.find(c.span);
        EXPECT_EQ(json_cut_member(c.text, start, start + c.span.size()), c.want) << c.text;
    }
}

TEST(CodeAssistPrepare, ThinkingSettingsAreCutForEffortSuffixedModels)
{
    struct Case {
        std::string_view body;
        std::string_view want;
    };
    const Case cases[] = {
        {R"({"contents":[],"generationConfig":{"maxOutputTokens":9,"thinkingConfig":{"thinkingLevel":"high"}}})",
         R"({"contents":[],"generationConfig":{"maxOutputTokens":9}})"},
        {R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true,"thinkingBudget":-1}}})",
         R"({"generationConfig":{"thinkingConfig":{"includeThoughts":true}}})"},
        {R"({"generationConfig":{"thinkingConfig":{"thinkingBudget":1024,"thinkingLevel":"lo\"w"},"topP":1}})",
         R"({"generationConfig":{"topP":1}})"},
        // Only the last of each is looked at; text before it is left alone.
        {R"({"contents":[{"text":"\"thinkingBudget\":5"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})",
         R"({"contents":[{"text":"\"thinkingBudget\":5"}],"generationConfig":{}})"},
        // A level without its closing quote and a budget without digits stay.
        {R"({"thinkingConfig":{"thinkingBudget":-x,"thinkingLevel":"high)",
         R"({"thinkingConfig":{"thinkingBudget":-x,"thinkingLevel":"high)"},
        {R"({"contents":[]})", R"({"contents":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thinking_settings_removed(std::string(c.body)), c.want) << c.body;
}

TEST(CodeAssistPrepare, ContinuationRequestsKeepOnlyWhatTheServiceLacks)
{
    struct Case {
        std::string body;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"({"model":"m","contents":[{"role":"user"}],"continuationToken":"tok","tools":[{"a":1}],)"
         R"("generationConfig":{"x":1},"systemInstruction":{"parts":[]},"toolConfig":{"mode":"AUTO"}})",
         R"({"model":"m","continuationToken":"tok","toolConfig":{"mode":"AUTO"}})"},
        {R"( { "continuationToken" : "t" , "generation_config" : {} , "system_instruction" : "s" , "keep" : [ 1 , 2 ] } )",
         R"({"continuationToken":"t","keep":[ 1 , 2 ]})"},
        // Keys are compared as written: an escaped spelling is another key and stays.
        {R"({"continuationToken":"t","\u0074ools":[]})", R"({"continuationToken":"t","\u0074ools":[]})"},
        {"{\"continuationToken\":\"t\",\"bad\xff\":1,\"ok\":2}", R"({"continuationToken":"t","ok":2})"},
        {R"({"contents":[],"tools":[]})", std::nullopt},
        {R"({"inner":{"continuationToken":"t"},"tools":[]})", std::nullopt},
        {R"({"continuationToken":"t","tools":[})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(continuation_members_dropped(c.body), c.want) << c.body;
}

TEST(CodeAssistPrepare, RequestIdsCountFromTheWallClock)
{
    EXPECT_EQ(code_assist_request_id(1700000000123456789, 1), "quarnel-req-1700000000123456789-1");
    EXPECT_EQ(code_assist_request_id(-5, 42), "quarnel-req-0-42");
}

// Envelopes of several sessions and bodies, each read by Python as: the member names in
// order, then the "request" value written back compactly with its keys in order.
TEST(CodeAssistPrepare, EnvelopesReadBackInPython)
{
    struct Case {
        const char* name;
        std::optional<std::string> session_id;
        std::optional<std::string> user_prompt_id;
        bool use_credits;
        std::string body;
        std::string members;
        std::string request;
    };
    const std::string plain = "model,project,userAgent,requestType,requestId,request";
    const Case cases[] = {
        {"bare", std::nullopt, std::nullopt, false, R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})",
         plain, R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})"},
        {"prompt id and credits", std::nullopt, "p-7", true, R"({"a":1})",
         "model,project,userAgent,requestType,requestId,userPromptId,enabledCreditTypes,request", R"({"a":1})"},
        {"empty prompt id", std::nullopt, "", false, R"({"a":1})", plain, R"({"a":1})"},
        {"session id appended", "s\"1", std::nullopt, false, R"({"a":1,"b":[2]})", plain,
         R"({"a":1,"b":[2],"sessionId":"s\"1"})"},
        {"empty object", "s1", std::nullopt, false, "{}", plain, R"({"sessionId":"s1"})"},
        {"blank object", "s1", std::nullopt, false, " \n{ \t }\n", plain, R"({"sessionId":"s1"})"},
        {"already has one", "s1", std::nullopt, false, R"({"sessionId":"own","a":1})", plain,
         R"({"sessionId":"own","a":1})"},
        {"empty session id", "", std::nullopt, false, R"({"a":1})", plain, R"({"a":1})"},
        {"not an object", "s1", std::nullopt, false, "[1,2]", plain, "[1,2]"},
    };
    std::string input;
    for (const auto& c : cases) {
        CodeAssistSession session("proj-1");
        session.model = "gemini-3-pro";
        session.session_id = c.session_id;
        session.user_prompt_id = c.user_prompt_id;
        session.use_credits = c.use_credits;
        input += code_assist_envelope(session, c.body, "quarnel-req-1-1") + "\n";
    }
    const auto lines = python_lines(R"(
import sys, json
for line in sys.stdin:
    e = json.loads(line)
    print(','.join(e.keys()))
    print(json.dumps(e['request'], separators=(',', ':'), ensure_ascii=False))
    print(e['model'], e['project'], e['userAgent'], e['requestType'], e['requestId'], e.get('userPromptId'),
          e.get('enabledCreditTypes'))
)",
                                    input);
    ASSERT_EQ(lines.size(), 3 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines[3 * i], c.members);
        EXPECT_EQ(lines[3 * i + 1], c.request);
        const std::string prompt = c.user_prompt_id && !c.user_prompt_id->empty() ? *c.user_prompt_id : "None";
        EXPECT_EQ(lines[3 * i + 2], "gemini-3-pro proj-1 antigravity agent quarnel-req-1-1 " + prompt + " " +
                                        (c.use_credits ? "['GOOGLE_ONE_AI']" : "None"));
    }
}

TEST(CodeAssistPrepare, PreparationEmptiesTheFactsCountsAndRewrites)
{
    CodeAssistSession session("proj");
    session.model = "gemini-3-pro-high";
    session.model_has_effort_suffix = true;
    session.last_consumed_credits = 4;
    session.last_remaining_credits = 90;
    session.last_trace_id = "t1";
    session.request_counter = 6;
    const std::string body =
        R"({"contents":[{"role":"user"}],"continuationToken":"c",)"
        R"("generationConfig":{"thinkingConfig":{"thinkingLevel":"high"}},"toolConfig":{}})";

    const std::string sent = code_assist_prepare(session, body, 1000);
    EXPECT_EQ(sent, R"({"model":"gemini-3-pro-high","project":"proj","userAgent":"antigravity","requestType":"agent",)"
                    R"("requestId":"quarnel-req-1000-7","request":{"continuationToken":"c","toolConfig":{}}})");
    EXPECT_EQ(session.request_counter, 7u);
    EXPECT_FALSE(session.last_consumed_credits);
    EXPECT_FALSE(session.last_remaining_credits);
    EXPECT_FALSE(session.last_trace_id);

    // Without the suffix the thinking settings go out as written.
    session.model_has_effort_suffix = false;
    const std::string thinking = R"({"generationConfig":{"thinkingConfig":{"thinkingLevel":"high"}}})";
    EXPECT_NE(code_assist_prepare(session, thinking, 1000).find(thinking), std::string::npos);
    EXPECT_EQ(session.request_counter, 8u);
}

} // namespace
} // namespace quarnel::ai::code_assist
