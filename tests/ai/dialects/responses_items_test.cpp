/*
 * Checks how the readers for single items and errors of the Responses API turn JSON text into
 * members, item kinds and error events. Each test runs a table of literal inputs through one
 * reader, and small helpers flatten the result to a string, so that success and failure can share
 * one expected column. No state passes from row to row. The tables also settle what null, absent,
 * repeated and escaped members give.
 */
#include "ai/dialects/responses_items.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::ai {
namespace {

// The bytes are printed as they stand in the JSON, escapes included, and the mark shows that the
// reader flagged a backslash. Arguments holding an escaped quote therefore keep their backslashes
// and end in (esc).
std::string items_raw(const json::JsonRawStr& s) { return std::string(s.bytes) + (s.has_backslash ? "(esc)" : ""); }

// The item's members joined as "type|role|phase|call_id|name|arguments|encrypted", or the error.
std::string item_text(std::string_view text)
{
    const auto item = responses_output_item_read(text);
    if (!item)
        return "error " + std::string(json::json_error_kind_name(item.error().kind)) + " at "
             + std::to_string(item.error().offset);
    // An absent member and a null one both print as nothing between the bars, so an empty object
    // gives six bars and no text.
    return items_raw(item->type) + "|" + items_raw(item->role) + "|" + items_raw(item->phase) + "|" + items_raw(item->call_id) + "|"
         + items_raw(item->name) + "|" + items_raw(item->arguments) + "|" + items_raw(item->encrypted_content);
}

struct ItemCase {
    const char* text;
    const char* expected;
};

TEST(ResponsesItems, OutputItemsReadTheirMembersAndNormaliseToolNames)
{
    // A repeated member takes its last value, so a later null clears the role. Tool names are
    // matched in their raw spelling: WebSearch becomes web_search, while webfetch and the escaped
    // form of WebFetch stay as they are. The type may be missing but not null. Offsets count from
    // 0, which puts the 7 of the call_id row at byte 34. The broken array in an unread member is
    // reported at the end of the text, 30, not at the brace at 29.
    const ItemCase cases[] = {
        {R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"ApplyPatch","arguments":"{\"a\":1}","status":"in_progress"})",
         R"(function_call|||call_1|apply_patch|{\"a\":1}(esc)|)"},
        {R"({"type":"function_call","name":"Bash"})", "function_call||||bash||"},
        {R"({"type":"function_call","name":"WebSearch"})", "function_call||||web_search||"},
        {R"({"type":"function_call","name":"webfetch"})", "function_call||||webfetch||"},
        {R"({"type":"function_call","name":"Web\u0046etch"})", R"(function_call||||Web\u0046etch(esc)||)"},
        {R"({"type":"function_call","name":null,"call_id":null})", "function_call||||||"},
        {R"({"type":"message","role":"assistant","phase":"final_answer","content":[{"type":"output_text","text":"x"}]})",
         "message|assistant|final_answer||||"},
        {R"({"role":"user","role":null,"type":"message"})", "message||||||"},
        {R"(  {"type":"reasoning","summary":[],"encrypted_content":"gAAA"})", "reasoning||||||gAAA"},
        {R"({})", "||||||"},
        {R"({"type":"function_call","call_id":7})", "error UnexpectedByte at 34"},
        {R"({"type":null})", "error UnexpectedByte at 8"},
        {R"({"type":"message","phase":{}})", "error UnexpectedByte at 26"},
        {R"({"type":"message","extra":[1,})", "error UnexpectedEnd at 30"},
        {R"(["type"])", "error UnexpectedByte at 0"},
        {"  ", "error UnexpectedEnd at 2"},
    };
    for (const ItemCase& c : cases)
        EXPECT_EQ(item_text(c.text), c.expected) << c.text;
}

TEST(ResponsesItems, ItemKindsFollowTheTypeTable)
{
    // The match is exact, so a capital letter or an escaped letter is enough to miss it. A type
    // outside the table must give Other rather than fail.
    const std::pair<std::string_view, ResponsesItemKind> cases[] = {
        {"message", ResponsesItemKind::Message},
        {"reasoning", ResponsesItemKind::Reasoning},
        {"function_call", ResponsesItemKind::ToolCall},
        {"local_shell_call", ResponsesItemKind::ToolCall},
        {"custom_tool_call", ResponsesItemKind::ToolCall},
        {"web_search_call", ResponsesItemKind::WebSearchCall},
        {"file_search_call", ResponsesItemKind::Other},
        {"Message", ResponsesItemKind::Other},
        {"", ResponsesItemKind::Other},
        {R"(messag\u0065)", ResponsesItemKind::Other},
    };
    for (const auto& [type, kind] : cases)
        EXPECT_EQ(responses_item_kind(type), kind) << type;
}

// The error kind and offset are dropped here, so "none" says that reading failed but not where.
std::string event_or_none(const json::JsonResult<StreamEvent>& event)
{
    return event ? test::stream_event_text(*event) : "none";
}

TEST(ResponsesItems, ErrorObjectsTakeTheCodeOverTheType)
{
    // Member order matters when the code is null: after the type it clears the "x" already taken,
    // before it the later type still fills the place. Once a string code has been read the type is
    // passed over, even when it is 42. A code or message of the wrong kind fails the whole read.
    const ItemCase cases[] = {
        {R"({"type":"server_error","message":"busy"})", "StreamError [server_error] [busy]"},
        {R"({"type":"invalid_request_error","code":"context_length_exceeded","message":"too long"})",
         "StreamError [context_length_exceeded] [too long]"},
        {R"({"code":"rate_limit_exceeded","type":"tokens","message":"slow"})", "StreamError [rate_limit_exceeded] [slow]"},
        {R"({"code":"rate_limit_exceeded","type":42})", "StreamError [rate_limit_exceeded] []"},
        {R"({"type":"x","code":null,"message":null})", "StreamError [] []"},
        {R"({"code":null,"type":"late"})", "StreamError [late] []"},
        {R"({"message":"only"})", "StreamError [] [only]"},
        {R"({"code":500,"message":"m"})", "none"},
        {R"({"message":{"text":"m"}})", "none"},
        {R"({"type":"x",)", "none"},
        {R"("boom")", "none"},
        {"", "none"},
    };
    for (const ItemCase& c : cases)
        EXPECT_EQ(event_or_none(responses_error_object_read(c.text)), c.expected) << c.text;
}

TEST(ResponsesItems, ResponseErrorsReadTheErrorMember)
{
    // A missing or null error still gives an event, with empty code and message. An error that is
    // present but unreadable gives none, as does a broken outer object.
    const ItemCase cases[] = {
        {R"({"id":"resp_1","status":"failed","error":{"code":"server_error","message":"went wrong"}})",
         "StreamError [server_error] [went wrong]"},
        {R"({"id":"resp_1","status":"failed"})", "StreamError [] []"},
        {R"({"error":null,"status":"failed"})", "StreamError [] []"},
        {R"({"error":"broken"})", "none"},
        {R"({"error":{"code":1}})", "none"},
        {R"({"status":"failed",)", "none"},
        {R"([])", "none"},
    };
    for (const ItemCase& c : cases)
        EXPECT_EQ(event_or_none(responses_response_error_read(c.text)), c.expected) << c.text;
}

} // namespace
} // namespace quarnel::ai
