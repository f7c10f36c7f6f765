#include "tools/index/outline.h"

#include "tools/index/build.h"
#include "tools/index/rank.h"
#include "tools/index/symbols.h"
#include "tools/index/symbols/ends.h"
#include "state/walk/project_walker.h"
#include "tools/search/index_search.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

bool outline_over_budget(uint64_t budget, const std::string& output)
{
    return budget != 0 && budget != std::numeric_limits<uint64_t>::max() && output.size() > budget;
}

uint8_t reader_language(std::string_view path) { return static_cast<uint8_t>(text::code_language_from_path(path)); }

std::vector<TextDefinition> reader_definitions(uint8_t language, std::string_view text, uint64_t last_line)
{
    std::vector<TextDefinition> found;
    symbol_lines_of_text(static_cast<text::CodeLanguage>(language), text, [&](const FoundSymbol& symbol, const SymbolLine& line) {
        if (line.number <= last_line)
            found.push_back({line.number, line.offset, static_cast<uint8_t>(symbol.kind), std::string(symbol.name)});
    });
    return found;
}

std::vector<uint64_t> reader_ends(uint8_t language, std::string_view text, const std::vector<TextDefinition>& defs)
{
    DefinitionEnds finder(static_cast<text::CodeLanguage>(language), text);
    std::vector<uint64_t> ends;
    ends.reserve(defs.size());
    for (const TextDefinition& def : defs)
        ends.push_back(finder.end_line(def.offset, static_cast<uint32_t>(std::min<uint64_t>(def.line, UINT32_MAX))));
    return ends;
}

constexpr DefinitionReader STANDARD_READER = {reader_language, reader_definitions, reader_ends};

} // namespace

void code_index_definition_reader_install() { definition_reader_install(&STANDARD_READER); }

void outline_file(text::CodeLanguage language, std::string_view text, std::string_view prefix, uint64_t budget,
                  std::string& output)
{
    DefinitionEnds ends(language, text);
    symbol_lines_of_text(language, text, [&](const FoundSymbol&, const SymbolLine& line) {
        if (outline_over_budget(budget, output))
            return;
        const uint32_t end = ends.end_line(line.offset, line.number);
        std::string_view shown = line.text;
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t' || shown.back() == '\r' ||
                                  shown.back() == '\f' || shown.back() == '\n'))
            shown.remove_suffix(1);
        std::string cut = text::utf8_lossy(shown);
        shown_text_cut(cut);
        output += prefix;
        output += std::to_string(line.number);
        output += '-';
        output += std::to_string(end);
        output += ": ";
        output += cut;
        output += '\n';
    });
}

Result<std::string> outline(const fs::path& path, uint64_t budget)
{
    std::error_code ec;
    std::string output;
    std::string buffer;
    if (fs::is_directory(fs::status(path, ec))) {
        state::ProjectWalker walk = state::walk_project_files(path, state::HonourIgnores::Yes);
        uint64_t left_out = 0;
        while (const std::optional<state::WalkedFile> file = state::walk_next(walk)) {
            const text::CodeLanguage language = text::code_language_from_path(file->relative_path);
            if (language == text::CodeLanguage::None)
                continue;
            if (outline_over_budget(budget, output)) {
                ++left_out;
                continue;
            }
            if (!read_indexable_text(file->full_path, buffer))
                continue;
            const size_t header_at = output.size();
            output += file->relative_path;
            output += '\n';
            const size_t lines_at = output.size();
            outline_file(language, buffer, "  ", budget, output);
            if (output.size() == lines_at)
                output.resize(header_at);
        }
        if (left_out > 0)
            output += "… " + std::to_string(left_out) + " more files: outline a subdirectory or a file\n";
        return output;
    }
    const text::CodeLanguage language = text::code_language_from_path(path.generic_string());
    if (language == text::CodeLanguage::None)
        return std::unexpected(Error::invalid("no outline for this kind of file: read it"));
    if (!read_indexable_text(path, buffer))
        return std::unexpected(Error::invalid("the file could not be read as text"));
    outline_file(language, buffer, "", budget, output);
    return output;
}

} // namespace quarnel::tools
