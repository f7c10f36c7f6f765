#include "text/code_language.h"

#include "text/ascii.h"

namespace quarnel::text {

static_assert(std::size(CODE_LANGUAGE_EXTENSIONS) == 41);

CodeLanguage code_language_from_path(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return CodeLanguage::None;
    const std::string_view extension = name.substr(dot + 1);
    for (const CodeLanguageRow& row : CODE_LANGUAGE_EXTENSIONS)
        if (ascii_equal_nocase(row.extension, extension))
            return row.language;
    return CodeLanguage::None;
}

} // namespace quarnel::text
