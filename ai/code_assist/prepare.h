// ai/code_assist/prepare.h: turns a Gemini generateContent body into the Cloud Code Assist
// request (thinking settings cut for effort-suffixed models, continuation requests slimmed,
// the envelope with its request id); pure apart from the session it updates, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/code_assist/session.h"

namespace quarnel::ai::code_assist {

// The text without [start, end) and one comma beside it: the comma at `end` when there is
// one, else the comma just before `start`.
std::string json_cut_member(std::string_view text, size_t start, size_t end);

// The body without the last "thinkingLevel" string member, the last "thinkingBudget" integer
// member and then the last empty "thinkingConfig" object, each cut where found.
std::string thinking_settings_removed(std::string body);

// When the body is an object with a top-level "continuationToken": the object rewritten
// without the members the service already holds (tools, contents, generation config and
// system instruction, in either spelling) and without members whose key is not UTF-8.
// Nothing when there is no such member or the object is malformed.
std::optional<std::string> continuation_members_dropped(std::string_view body);

// "quarnel-req-" + Unix time in nanoseconds (0 before 1970) + "-" + the counter.
std::string code_assist_request_id(int64_t unix_ns, uint64_t counter);

// The envelope around the body: model, project, fixed user agent and request type, the
// request id, the user prompt id and credit types when the session has them, and the body
// with the session id put into it.
std::string code_assist_envelope(const CodeAssistSession& session, std::string_view body,
                                 std::string_view request_id);

// The whole preparation before an exchange: empties the session's stream facts, counts the
// request, applies the two body rewrites and wraps the result. `unix_ns` is the wall clock.
std::string code_assist_prepare(CodeAssistSession& session, std::string_view body, int64_t unix_ns);
// The same at the current wall-clock time.
std::string code_assist_prepare(CodeAssistSession& session, std::string_view body);

} // namespace quarnel::ai::code_assist
