// tests/ai/provider_answers.h: whole HTTP answers with an event-stream body, as the scripted
// server sends them to the provider request tests.
#pragma once

#include <string>

namespace quarnel::ai::provider::test_answers {

inline std::string sse_answer(const std::string& body, const std::string& status = "200 OK",
                              const std::string& extra_headers = "")
{
    return "HTTP/1.1 " + status + "\r\ncontent-type: text/event-stream\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

} // namespace quarnel::ai::provider::test_answers
