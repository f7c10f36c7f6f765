// tools/json_query/json_query.h: the `json_query` tool: the shape of the records of a JSON or JSON
// Lines file (`schema`), a few records (`sample`), how often each value of a field occurs
// (`count_by`) and the records whose field equals or contains a text (`filter`), on the raw text
// with the pull reader; no value tree is built. Pure apart from reading the file; any thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

enum class JsonQueryOp : uint8_t { Schema, Sample, CountBy, Filter, Invalid };

// The trimmed op text; anything else than the four names is Invalid.
JsonQueryOp json_query_op(std::string_view op);

struct JsonQueryArgs {
    JsonQueryOp op = JsonQueryOp::Invalid;
    std::optional<std::string> field;
    std::optional<std::string> fields;
    std::optional<std::string> equals;
    std::optional<std::string> contains;
    uint64_t offset = 0;
    std::optional<uint64_t> limit;
};

// The report, or the error text (as the error's message). `cap` 0 means no cap.
Result<std::string> json_query_run(const std::filesystem::path& path, const JsonQueryArgs& args, uint64_t cap);

} // namespace quarnel::tools
