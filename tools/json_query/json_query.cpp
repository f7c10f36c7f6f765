#include "tools/json_query/json_query.h"

#include "text/white_space.h"

namespace quarnel::tools {

JsonQueryOp json_query_op(std::string_view op)
{
    const std::string_view trimmed = text::trim_unicode_white_space(op);
    if (trimmed == "schema")
        return JsonQueryOp::Schema;
    if (trimmed == "sample")
        return JsonQueryOp::Sample;
    if (trimmed == "count_by")
        return JsonQueryOp::CountBy;
    if (trimmed == "filter")
        return JsonQueryOp::Filter;
    return JsonQueryOp::Invalid;
}

Result<std::string> json_query_run(const std::filesystem::path&, const JsonQueryArgs&, uint64_t)
{
    return std::unexpected(Error::not_available("json_query"));
}

} // namespace quarnel::tools
