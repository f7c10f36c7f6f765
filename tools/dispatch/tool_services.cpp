/*
 * Default answers for the optional services: each operation ignores its arguments and returns a
 * not-available error, so a service class that overrides only some operations still answers the
 * others. The bodies all go through one helper, which receives the tool or service name to report.
 * They do no work and keep no state.
 */
#include "tools/dispatch/tool_services.h"

namespace quarnel::tools {

namespace {

// `T` appears only in the return type and cannot be deduced, so each caller has to name its answer
// type.
template <class T>
Result<T> missing(std::string_view service)
{
    return std::unexpected(Error::not_available(service));
}

} // namespace

Result<WebAnswer> WebService::fetch(std::string_view, const CancelFlag&, uint64_t)
{
    return missing<WebAnswer>("web_fetch");
}

Result<WebAnswer> WebService::search(std::string_view, bool, const CancelFlag&, uint64_t)
{
    return missing<WebAnswer>("web_search");
}

Result<std::string> BooksService::read(std::string_view, std::string_view, uint64_t)
{
    return missing<std::string>("book_read");
}

Result<std::string> BooksService::search(const std::vector<std::string>&, const std::vector<std::string>&, uint32_t)
{
    return missing<std::string>("book_search");
}

// The six Linear operations pass the same name, so the error does not tell which was called; web
// and books name the single tool.
Result<std::string> LinearService::issue(std::string_view, const CancelFlag&) { return missing<std::string>("linear"); }

Result<std::string> LinearService::search(const SearchScope&, std::string_view, const CancelFlag&)
{
    return missing<std::string>("linear");
}

Result<std::string> LinearService::create(const json::ToolArgs&, const CancelFlag&)
{
    return missing<std::string>("linear");
}

Result<std::string> LinearService::update(const json::ToolArgs&, const CancelFlag&)
{
    return missing<std::string>("linear");
}

Result<std::string> LinearService::comment(std::string_view, std::string_view, const CancelFlag&)
{
    return missing<std::string>("linear");
}

Result<std::string> LinearService::roadmap(std::string_view, const json::ToolArgs&, const CancelFlag&)
{
    return missing<std::string>("linear");
}

Result<ImageAnswer> ImageService::generate(const ImageRequest&, const std::filesystem::path&, const CancelFlag&)
{
    return missing<ImageAnswer>("image_generate");
}

} // namespace quarnel::tools
