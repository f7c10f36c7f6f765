// The Cursor client messages read back by protoc through a schema of their field numbers, exact
// bytes for the small answers, the transcript text of a run request, the size cap, and the
// pending-execution list of tool results.
#include <fstream>
#include <gtest/gtest.h>

#include "ai/cursor/client_message.h"
#include "tests/ai/codec_peer.h"
#include "tests/support/hex.h"
#include "tests/support/temp_dir.h"

namespace quarnel::ai::cursor {
namespace {

using ai::test::program_output;
using quarnel::test::from_hex;
using quarnel::test::to_hex;

// What each field number means to the service, as far as the client writes it. Every field
// the encoder writes must land in a named field here, or protoc prints its bare number.
constexpr const char* CLIENT_SCHEMA = R"(syntax = "proto3";
package t;
message Empty {}
message Text1 { string text = 1; }
message Prompt { string text = 1; string message_id = 2; uint32 mode = 4; }
message Prompt2 { Prompt prompt = 1; }
message Prompt1 { Prompt2 inner = 1; }
message Tool { string name = 1; string description = 2; string server = 4; string name_again = 5; string schema = 6; }
message Tool1 { Tool tool = 1; }
message Tools { repeated Tool tool = 1; }
message System29 { string text = 2; }
message Run {
  Empty opening = 1;
  Prompt1 prompt = 2;
  Tools tools = 4;
  string system = 8;
  Text1 model = 9;
  System29 system_nested = 29;
}
message ResultText { Text1 text = 1; }
message ResultBody { ResultText body = 1; bool error = 2; }
message Result { ResultBody outcome = 1; }
message Facts { string first = 1; string second = 2; string third = 3; string fourth = 10; string second_again = 11; string second_once_more = 21; }
message Facts2 { Facts facts = 4; }
message Facts1 { Facts2 inner = 1; }
message FactsOuter { Facts1 inner = 1; }
message RejectError { string text = 3; }
message Reject { RejectError error = 2; }
message Exec {
  uint32 request = 1;
  FactsOuter facts = 10;
  Result result = 11;
  Reject refused_14 = 14;
  string exec_id = 15;
  Reject refused_300 = 300;
}
message Blob { uint32 request = 1; Text1 blob = 2; }
message Control { uint32 request = 1; string text = 2; }
message ControlOuter { Control control = 2; }
message ClientMessage {
  Run run = 1;
  Exec exec = 2;
  Blob blob = 3;
  ControlOuter control = 5;
  Empty empty = 7;
}
)";

// Sends an encoded message through protoc and compares the text it prints. In proto3 a plain
// string, number or bool that holds its default value is not printed, so these tests cannot tell a
// default value written to the wire from one left out; the byte tests below settle that.
class CursorMessageReadByProtoc : public ::testing::Test {
protected:
    CursorMessageReadByProtoc()
    {
        // The stream is local to the constructor, so the schema is flushed and closed before a
        // test has protoc open it.
        std::ofstream schema(m_dir.path() / "client.proto");
        schema << CLIENT_SCHEMA;
    }

    // protoc's text form of the encoded message.
    std::string decoded(const CursorClientMessage& message)
    {
        std::string bytes;
        // A failed encode marks the test as failed but still runs protoc, because a function that
        // returns a string cannot use the ASSERT form.
        EXPECT_TRUE(cursor_message_encode(message, bytes).has_value());
        // With --decode, protoc reads the binary message from its standard input. The schema's
        // directory is also passed as --proto_path, because protoc wants its input file to lie
        // under one of its import paths.
        return program_output("protoc",
                              {"--proto_path=" + m_dir.path().string(), "--decode=t.ClientMessage",
                               (m_dir.path() / "client.proto").string()},
                              bytes);
    }

    // A member, so that the directory exists before the constructor body writes into it and is
    // still there when decoded() runs.
    quarnel::test::TempDir m_dir;
};

TEST_F(CursorMessageReadByProtoc, RunRequestCarriesPromptModelToolsAndSystemPrompt)
{
    // The second tool shows what is dropped: with an empty description, an empty server name and
    // no schema, fields 2, 4 and 6 disappear, while the name is still written to both field 1 and
    // field 5. The history is empty, so the prompt text is the message alone.
    CursorRunRequest run{
        .message_text = "Write the tests",
        .message_id = "7b1e2c4d-0000-4000-8000-000000000001",
        .mode = 1,
        .history = {},
        .model = "gpt-5",
        .tools = {{.name = "grep", .description = "Find text", .server_name = "workspace", .schema = R"({"type":"object"})"},
                  {.name = "ls", .description = "", .server_name = "", .schema = std::nullopt}},
        .placement = CursorSystemPromptPlacement::InField29,
        .system_prompt = "Be brief",
    };
    EXPECT_EQ(decoded(run), R"(run {
  opening {
  }
  prompt {
    inner {
      prompt {
        text: "Write the tests"
        message_id: "7b1e2c4d-0000-4000-8000-000000000001"
        mode: 1
      }
    }
  }
  tools {
    tool {
      name: "grep"
      description: "Find text"
      server: "workspace"
      name_again: "grep"
      schema: "{\"type\":\"object\"}"
    }
    tool {
      name: "ls"
      name_again: "ls"
    }
  }
  model {
    text: "gpt-5"
  }
  system_nested {
    text: "Be brief"
  }
}
)");
}

// Checks which wrapper messages remain when their contents are empty. A wrapper that was wrongly
// dropped would lose its braces in protoc's text, even though it holds no value.
TEST_F(CursorMessageReadByProtoc, SystemPromptPlacementsAndEmptyFields)
{
    struct Case {
        const char* name;
        CursorSystemPromptPlacement placement;
        std::string_view prompt;
        std::optional<std::string_view> model;
        const char* tail; // what follows the prompt block
    };
    // An empty prompt in field 29 still leaves its wrapper behind, while placement None drops the
    // prompt even when one is given. An absent model and an empty model name print the same empty
    // block.
    const Case cases[] = {
        // The model and the tools are written even when there is no name and no tool (protoc prints
        // the fields in number order).
        {"in field 8", CursorSystemPromptPlacement::InField8, "Be kind", std::nullopt,
         "  tools {\n  }\n  system: \"Be kind\"\n  model {\n  }\n"},
        {"in field 29, empty", CursorSystemPromptPlacement::InField29, "", std::nullopt,
         "  tools {\n  }\n  model {\n  }\n  system_nested {\n  }\n"},
        {"none", CursorSystemPromptPlacement::None, "ignored", std::nullopt, "  tools {\n  }\n  model {\n  }\n"},
        {"empty model name", CursorSystemPromptPlacement::None, "", "", "  tools {\n  }\n  model {\n  }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CursorRunRequest run{.message_text = "", .message_id = "", .mode = 0, .model = c.model,
                             .placement = c.placement, .system_prompt = c.prompt};
        // The opening and the three nested prompt levels are the same for each case, so the table
        // holds just the part that follows them. Empty text, empty id and mode 0 print nothing
        // inside the innermost block.
        EXPECT_EQ(decoded(run), std::string("run {\n  opening {\n  }\n  prompt {\n    inner {\n      prompt {\n      }\n"
                                            "    }\n  }\n") +
                                    c.tail + "}\n");
    }
}

TEST_F(CursorMessageReadByProtoc, AnswersToServiceRequests)
{
    struct Case {
        const char* name;
        CursorClientMessage message;
        const char* text;
    };
    // For the client facts, the second fact is written three times, to fields 2, 11 and 21, and an
    // absent or empty fact is left out of each place. For a refused execution, result_field picks
    // the field number of the answer; an error_field of 0 drops the error together with its text,
    // so the answer is an empty message.
    const Case cases[] = {
        {"tool result", CursorToolResult{.request_number = 300, .exec_id = "exec-9", .result = "Found 3", .is_error = false},
         "exec {\n  request: 300\n  result {\n    outcome {\n      body {\n        text {\n          text: \"Found 3\"\n"
         "        }\n      }\n    }\n  }\n  exec_id: \"exec-9\"\n}\n"},
        {"failed tool, empty text, no id", CursorToolResult{.request_number = 2, .exec_id = "", .result = "", .is_error = true},
         "exec {\n  request: 2\n  result {\n    outcome {\n      body {\n        text {\n        }\n      }\n"
         "      error: true\n    }\n  }\n}\n"},
        {"client facts", CursorClientFacts{.request_number = 4, .facts = {"linux", "/home/u/p", std::nullopt, "bash"},
                                           .trailing_id = "id-1"},
         "exec {\n  request: 4\n  facts {\n    inner {\n      inner {\n        facts {\n          first: \"linux\"\n"
         "          second: \"/home/u/p\"\n          fourth: \"bash\"\n          second_again: \"/home/u/p\"\n"
         "          second_once_more: \"/home/u/p\"\n        }\n      }\n    }\n  }\n  exec_id: \"id-1\"\n}\n"},
        {"client facts, all absent", CursorClientFacts{.request_number = 0, .facts = {"", std::nullopt, "", ""}},
         "exec {\n  facts {\n    inner {\n      inner {\n        facts {\n        }\n      }\n    }\n  }\n}\n"},
        {"exec refused with a text", CursorExecRejection{.request_number = 6, .result_field = 300, .error_field = 2,
                                                         .text_field = 3, .text = "No shell", .exec_id = "e7"},
         "exec {\n  request: 6\n  exec_id: \"e7\"\n  refused_300 {\n    error {\n      text: \"No shell\"\n    }\n  }\n}\n"},
        {"exec refused without an error field", CursorExecRejection{.request_number = 6, .result_field = 14,
                                                                    .error_field = 0, .text_field = 3, .text = "No shell"},
         "exec {\n  request: 6\n  refused_14 {\n  }\n}\n"},
        {"blob", CursorBlobReply{.request_number = 5, .blob = "stored"},
         "blob {\n  request: 5\n  blob {\n    text: \"stored\"\n  }\n}\n"},
        {"control refused", CursorControlRejection{.request_number = 8, .text = CURSOR_CONTROL_REJECTION_TEXT},
         "control {\n  control {\n    request: 8\n    text: \"Execution is not available in this client; the request "
         "was rejected.\"\n  }\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.message), c.text);
    }
}

// Pins the order of the fields on the wire and the presence of empty ones, neither of which
// protoc's text shows.
TEST(CursorClientMessageBytes, SmallMessagesByteForByte)
{
    struct Case {
        const char* name;
        CursorClientMessage message;
        const char* hex;
    };
    // A key is the field number times 8 plus the wire type, which is 2 for strings and messages:
    // field 7 gives 58, or 3a. In the empty run request 0e counts 14 bytes: 2 for the opening, 6
    // for the prompt and 2 each for model (4a), tools (22) and system prompt (42), so the model
    // goes out before the tools. For field 300 the key is 2402, which as a varint is e2 12.
    const Case cases[] = {
        {"empty reply", CursorEmptyReply{}, "3a00"},
        {"empty system prompt in field 8 is still written",
         CursorRunRequest{.mode = 0, .placement = CursorSystemPromptPlacement::InField8, .system_prompt = ""},
         "0a0e" "0a00" "12040a020a00" "4a00" "2200" "4200"},
        {"no blob stored", CursorBlobReply{.request_number = 5, .blob = std::nullopt}, "1a04080512" "00"},
        {"request 0 leaves field 1 out", CursorToolResult{.request_number = 0, .exec_id = std::nullopt, .result = "ok"},
         "12" "0c" "5a0a" "0a08" "0a06" "0a04" "0a02" "6f6b"},
        {"error flag after the result text", CursorToolResult{.request_number = 1, .exec_id = "x", .result = "", .is_error = true},
         "12" "0f" "0801" "5a08" "0a06" "0a02" "0a00" "1001" "7a01" "78"},
        // Fields from 16 on need keys of two bytes.
        {"multi-byte field keys", CursorExecRejection{.request_number = 1, .result_field = 300, .error_field = 20,
                                                      .text_field = 16, .text = "no"},
         "12" "0d" "0801" "e212" "08" "a201" "05" "8201" "02" "6e6f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leftover text proves that the encoder replaces the contents of the buffer instead of
        // appending to them.
        std::string out = "left from the last message";
        ASSERT_TRUE(cursor_message_encode(c.message, out).has_value());
        EXPECT_EQ(to_hex(out), c.hex);
    }
}

// Measures the framing bytes around the text first, then sizes the text so that the finished
// message lands exactly on the cap. This way the test needs no fixed number for the overhead.
TEST(CursorClientMessageBytes, TheCapHoldsForTheFinishedMessage)
{
    std::string out;
    // Near the cap every length takes three bytes, so the overhead stays the same.
    std::string text(PROTO_MESSAGE_CAP - 100, 'x');
    ASSERT_TRUE(cursor_message_encode(CursorControlRejection{.request_number = 1, .text = text}, out).has_value());
    const size_t overhead = out.size() - text.size();
    text.assign(PROTO_MESSAGE_CAP - overhead, 'x');
    ASSERT_TRUE(cursor_message_encode(CursorControlRejection{.request_number = 1, .text = text}, out).has_value());
    // A message of exactly the cap is accepted; the limit itself is still allowed.
    EXPECT_EQ(out.size(), PROTO_MESSAGE_CAP);
    text.push_back('x');
    const auto over = cursor_message_encode(CursorControlRejection{.request_number = 1, .text = text}, out);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, ProtoErrorKind::MessageTooLarge);
    // The size is judged after the message was written, so on this failure the buffer holds the
    // whole oversized message. A caller must look at the result before it sends the buffer.
    EXPECT_EQ(out.size(), PROTO_MESSAGE_CAP + 1);

    // The prompt alone already has the size of the cap, so the keys and lengths around it push the
    // run request over.
    const std::string long_prompt(PROTO_MESSAGE_CAP, 'p');
    const auto run = cursor_message_encode(CursorRunRequest{.message_text = long_prompt, .message_id = "m"}, out);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ProtoErrorKind::MessageTooLarge);
}

TEST(CursorPromptText, WithoutHistoryTheMessageAlone)
{
    // Without history neither of the two heading lines is added.
    EXPECT_EQ(cursor_prompt_text({.message_text = "just this"}), "just this");
}

TEST(CursorPromptText, HistoryBecomesAJsonTranscriptBeforeTheMessage)
{
    CursorRunRequest run{.message_text = "and now?"};
    // The entries cover the branches of the transcript writer: quotes, newlines and tabs that need
    // JSON escapes, call arguments that are inserted as JSON and not as a quoted string, empty
    // arguments that become {}, and an assistant turn without content that still gets an empty
    // array. The entry with the bare role 3 comes out as a tool result as well.
    run.history = {
        {.role = CURSOR_ROLE_USER, .text = "say \"hi\"\nplease"},
        {.role = CURSOR_ROLE_ASSISTANT,
         .content = {CursorText{"calling"}, CursorToolCall{.id = "c1", .name = "read", .arguments = R"({"path":"a.txt"})"},
                     CursorToolCall{.id = "c2", .name = "list", .arguments = ""}}},
        {.role = CURSOR_ROLE_TOOL, .tool_call_id = "c1", .tool_name = "read", .result = "tab\there", .is_error = false},
        {.role = 3, .tool_call_id = "c2", .tool_name = "list", .result = "denied", .is_error = true},
        {.role = CURSOR_ROLE_ASSISTANT, .content = {}},
    };
    EXPECT_EQ(cursor_prompt_text(run),
              "Previous conversation transcript (JSON):\n"
              R"([{"role":"user","text":"say \"hi\"\nplease"},)"
              R"({"role":"assistant","content":[{"type":"text","text":"calling"},)"
              R"({"type":"tool_call","id":"c1","name":"read","args":{"path":"a.txt"}},)"
              R"({"type":"tool_call","id":"c2","name":"list","args":{}}]},)"
              R"({"role":"tool","tool_call_id":"c1","name":"read","result":"tab\there","is_error":false},)"
              R"({"role":"tool","tool_call_id":"c2","name":"list","result":"denied","is_error":true},)"
              R"({"role":"assistant","content":[]}])"
              "\n\nCurrent user message:\n"
              "and now?");
    // The same text is what the run request carries.
    std::string out;
    ASSERT_TRUE(cursor_message_encode(run, out).has_value());
    // A protobuf string field holds its bytes unchanged and in one piece, so a plain search in the
    // encoded message finds the transcript.
    EXPECT_NE(out.find(cursor_prompt_text(run)), std::string::npos);
}

// One pending list is carried through three steps: an id that is not there, one that is, and a
// result too large to encode. The later steps rely on what the earlier ones left in the list.
TEST(CursorPendingTools, ResultsFindTheirPendingExecution)
{
    const std::vector<CursorPendingExec> start = {
        {.exec_id = "e1", .tool_call_id = "call-1", .request_number = 1},
        {.exec_id = "e2", .tool_call_id = "call-2", .request_number = 2},
        {.exec_id = "", .tool_call_id = "call-3", .request_number = 3},
    };
    // The block's own id differs from the pending ones on purpose: the id passed as an argument
    // decides the match, not this one.
    const ToolResultBlock result{.tool_use_id = "ignored", .content = "done", .is_error = true};

    auto pending = start;
    std::string out = "untouched";
    // "call-" is a prefix of the three pending ids, so a match by prefix would wrongly succeed
    // here. Not finding an execution is an ordinary answer and not an error, and it leaves both
    // the buffer and the list as they were.
    auto missing = cursor_tool_result_encode(pending, "call-", result, out);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, CursorPendingMatch::NotFound);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(pending.size(), start.size());

    auto found = cursor_tool_result_encode(pending, "call-2", result, out);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, CursorPendingMatch::Found);
    // The request number 2 and the id "e2" come from the pending entry, the text and the error
    // flag from the result block.
    std::string expected;
    ASSERT_TRUE(cursor_message_encode(CursorToolResult{.request_number = 2, .exec_id = "e2", .result = "done",
                                                       .is_error = true},
                                      expected)
                    .has_value());
    EXPECT_EQ(out, expected);
    // The answered execution is taken out, and the others keep their order.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].tool_call_id, "call-1");
    EXPECT_EQ(pending[1].tool_call_id, "call-3");

    // Too large to send: the execution stays pending for a shorter answer.
    const ToolResultBlock huge{.content = std::string(PROTO_MESSAGE_CAP, 'r')};
    auto over = cursor_tool_result_encode(pending, "call-3", huge, out);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, ProtoErrorKind::MessageTooLarge);
    EXPECT_EQ(pending.size(), 2u);
}

} // namespace
} // namespace quarnel::ai::cursor
