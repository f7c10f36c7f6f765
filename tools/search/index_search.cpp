/*
 * Holds the process-wide slots through which the code index lends its grep and its definition
 * readers to the search tools. index_grep forwards to the function in its slot, which starts as
 * index_grep_not_built and then answers with a not-available error. The reader slot starts null,
 * so callers must test what definition_reader returns.
 */
#include "tools/search/index_search.h"

#include "platform/installed.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::tools {

namespace {

Result<IndexGrepAnswer> index_grep_not_built(const std::shared_ptr<CodeIndexService>&, std::string_view, std::string_view,
                                             const SearchOptions&)
{
    return std::unexpected(Error::not_available("the code index's grep"));
}

platform::Installed<IndexGrepFn> INDEX_GREP{index_grep_not_built};
platform::Installed<const DefinitionReader*> DEFINITION_READER{nullptr};

constexpr auto DEFINITION_KIND_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 16>{
        "",          "fn",  "method", "struct", "enum",  "trait", "type", "class",
        "interface", "mod", "const",  "static", "macro", "var",   "impl", "#",
    };
});

} // namespace

void index_grep_install(IndexGrepFn grep)
{
    // Null puts the fallback back, so index_grep still has a function to call.
    INDEX_GREP.set(grep ? grep : index_grep_not_built);
}

Result<IndexGrepAnswer> index_grep(const std::shared_ptr<CodeIndexService>& index, std::string_view relative_dir, std::string_view pattern,
                                   const SearchOptions& options)
{
    return INDEX_GREP.get()(index, relative_dir, pattern, options);
}

void definition_reader_install(const DefinitionReader* reader)
{
    DEFINITION_READER.set(reader);
}

const DefinitionReader* definition_reader()
{
    return DEFINITION_READER.get();
}

std::string_view definition_kind_word(uint8_t kind)
{
    // Kinds of 16 and up give an empty view instead of reading past the table.
    return kind < DEFINITION_KIND_WORDS.size() ? DEFINITION_KIND_WORDS[kind] : std::string_view();
}

} // namespace quarnel::tools
