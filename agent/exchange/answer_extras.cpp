// agent/exchange/answer_extras.cpp: the stream failure of an answer.
#include "agent/exchange/answer_extras.h"

namespace quarnel::agent {

StreamFailure stream_failure_classify(std::string_view code, std::string_view message, ai::WireDialect, std::string_view)
{
    return StreamFailure{std::string(code), std::string(message)};
}

} // namespace quarnel::agent
