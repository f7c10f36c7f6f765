#include "tools/index/worker.h"

#include "tools/index/symbols.h"

namespace quarnel::tools {

void index_words_of_file(WordTables& tables, std::vector<SymbolRecord>* symbols, std::string* names, uint32_t file,
                         std::string_view path, std::string_view content)
{
    const text::CodeLanguage language = text::code_language_from_path(path);
    if (language != text::CodeLanguage::None) {
        symbols_of_text(language, content, [&](const FoundSymbol& symbol, uint32_t line) {
            tables.index_words_of_text(symbol.name, WORD_WEIGHT_SYMBOL);
            if (symbols && names && symbol.name.size() <= SYMBOL_NAME_MAX) {
                symbols->push_back({uint32_t(names->size()), file, uint8_t(symbol.name.size()), uint8_t(symbol.kind), line});
                names->append(symbol.name);
            }
        });
    }
    tables.index_words_of_text(content, WORD_WEIGHT_TEXT);
    tables.index_words_of_text(leading_comment_block(content), WORD_WEIGHT_LEADING_COMMENT);
    tables.index_words_of_text(path, WORD_WEIGHT_PATH);
    tables.file_words_fold(file);
}

WordsWorkerResult index_words_worker(const std::vector<SelectedFile>& files, IndexChannel<IndexWorkItem>& work,
                                     IndexChannel<std::string>& returned)
{
    uint64_t estimate = 0;
    for (const SelectedFile& file : files)
        if (file.size <= INDEX_FILE_MAX && text::code_language_from_path(file.path) != text::CodeLanguage::None)
            estimate += file.size;
    WordsWorkerResult result;
    result.symbols.reserve(size_t(estimate / 128));
    result.names.reserve(size_t(estimate / 8));
    WordTables tables;
    while (std::optional<IndexWorkItem> item = work.receive()) {
        if (item->file < files.size())
            index_words_of_file(tables, &result.symbols, &result.names, item->file, files[item->file].path, item->content);
        std::string buffer = std::move(item->content);
        if (buffer.capacity() > INDEX_BUFFER_KEEP) {
            std::string smaller;
            smaller.reserve(INDEX_BUFFER_KEEP);
            buffer = std::move(smaller);
        }
        (void)returned.send(std::move(buffer));
    }
    result.terms = tables.take_terms();
    result.postings = tables.take_postings();
    return result;
}

} // namespace quarnel::tools
