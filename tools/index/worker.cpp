/*
 * Gathers one file's words with four weights and folds them into the postings once at the end, so
 * the fold must come last: it empties the per-file table.
 */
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
            // The length is stored in a uint8_t, hence the limit. The offset is the size of
            // `names` before the append, so the record is pushed first.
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

} // namespace quarnel::tools
