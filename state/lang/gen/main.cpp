// state/lang/gen/main.cpp: build-time generator of the compiled translation tables.
//
//   quarnel_lang_gen OUT.cpp [--main FILE...] [--more FILE...] [--few FILE...]
//                            [--phrases FILE...]
//
// Keyed tables are sorted by key; two English texts with one key, or one English text
// with two Russian texts, in the same table fail the build. Each --phrases file becomes
// one phrase pair table in file order, named for the file: claude-update.tsv gives
// CLAUDE_UPDATE_PHRASES.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "state/lang/gen/rows.h"
#include "state/lang/key.h"
#include "text/ascii.h"

using quarnel::state::lang_key;
using namespace quarnel::state::langgen;

namespace {

struct Input {
    std::vector<std::string> main, more, few, phrases;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "quarnel_lang_gen: %s\n", message.c_str());
    return 1;
}

bool read_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

bool read_rows(const std::vector<std::string>& files, std::vector<Row>& rows, std::string& error) {
    for (const auto& path : files) {
        std::string content;
        if (!read_file(path, content)) {
            error = path + ": cannot be read";
            return false;
        }
        if (!parse_rows(path, content, rows, error)) return false;
    }
    return true;
}

std::string where(const Row& row) { return row.file + ":" + std::to_string(row.line); }

// Keeps one row per key in key order; the same pair written twice is kept once.
bool key_rows(const std::string& table, const std::vector<Row>& rows, std::vector<std::pair<uint64_t, const Row*>>& out,
              std::string& error) {
    std::map<uint64_t, const Row*> by_key;
    for (const auto& row : rows) {
        uint64_t key = lang_key(row.english);
        auto [it, fresh] = by_key.emplace(key, &row);
        if (fresh) continue;
        const Row& first = *it->second;
        if (first.english != row.english) {
            error = table + ": the English texts \"" + first.english + "\" (" + where(first) + ") and \"" + row.english +
                    "\" (" + where(row) + ") have the same key; reword one of them";
            return false;
        }
        if (first.russian != row.russian) {
            error = table + ": the English text \"" + row.english + "\" has two Russian texts, \"" + first.russian +
                    "\" (" + where(first) + ") and \"" + row.russian + "\" (" + where(row) + ")";
            return false;
        }
    }
    out.assign(by_key.begin(), by_key.end());
    return true;
}

// A C string literal of the bytes, octal escapes for everything outside plain ASCII,
// split into lines of about 100 source bytes.
std::string c_literal(const std::string& bytes) {
    std::string out = "\"";
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            ++column;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
            column += 4;
        }
    }
    out += "\"";
    return out;
}

template <class T>
void emit_array(std::string& out, const char* type, const std::string& name, const std::vector<T>& values,
                const char* suffix) {
    out += "const " + std::string(type) + " " + name + "[] = {";
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i % 6 == 0) ? "\n    " : " ";
        out += std::to_string(values[i]) + suffix + ",";
    }
    out += "\n};\n";
}

bool emit_keyed(std::string& out, const std::string& table, const std::string& prefix, const std::vector<Row>& rows,
                std::string& error) {
    std::vector<std::pair<uint64_t, const Row*>> keyed;
    if (!key_rows(table, rows, keyed, error)) return false;
    std::vector<uint64_t> keys;
    std::vector<unsigned> lengths;
    std::vector<uint64_t> offsets{0};
    std::string blob;
    for (const auto& [key, row] : keyed) {
        keys.push_back(key);
        lengths.push_back(static_cast<unsigned>(row->english.size()));
        blob += row->russian;
        if (blob.size() > UINT32_MAX) {
            error = table + ": the Russian texts exceed 4 GiB";
            return false;
        }
        offsets.push_back(blob.size());
    }
    out += "namespace {\n";
    if (!keys.empty()) {
        emit_array(out, "uint64_t", prefix + "_KEYS", keys, "ULL");
        emit_array(out, "uint16_t", prefix + "_LENGTHS", lengths, "");
    }
    emit_array(out, "uint32_t", prefix + "_OFFSETS", offsets, "U");
    out += "const char " + prefix + "_BLOB[] = " + c_literal(blob) + ";\n";
    out += "} // namespace\n";
    std::string keys_name = keys.empty() ? "nullptr" : prefix + "_KEYS";
    std::string lengths_name = keys.empty() ? "nullptr" : prefix + "_LENGTHS";
    out += "const LangTable " + table + "{" + keys_name + ", " + lengths_name + ", " + prefix + "_OFFSETS, " + prefix +
           "_BLOB, " + std::to_string(keys.size()) + "};\n\n";
    return true;
}

std::string phrase_table_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tsv") == 0) name.resize(name.size() - 4);
    std::string out;
    for (char c : name) {
        const char upper = quarnel::text::ascii_upper(c);
        if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) out.push_back(upper);
        else out.push_back('_');
    }
    return out + "_PHRASES";
}

bool emit_phrases(std::string& out, const std::string& path, std::string& error) {
    std::vector<Row> rows;
    if (!read_rows({path}, rows, error)) return false;
    std::string name = phrase_table_name(path);
    std::map<std::string, const Row*> seen;
    std::vector<uint64_t> offsets{0};
    std::string blob;
    for (const auto& row : rows) {
        auto [it, fresh] = seen.emplace(row.english, &row);
        if (!fresh) {
            error = name + ": the English phrase \"" + row.english + "\" is given twice (" + where(*it->second) +
                    " and " + where(row) + ")";
            return false;
        }
        blob += row.english;
        offsets.push_back(blob.size());
        blob += row.russian;
        offsets.push_back(blob.size());
        if (blob.size() > UINT32_MAX) {
            error = name + ": the phrases exceed 4 GiB";
            return false;
        }
    }
    out += "namespace {\n";
    emit_array(out, "uint32_t", name + "_OFFSETS", offsets, "U");
    out += "const char " + name + "_BLOB[] = " + c_literal(blob) + ";\n";
    out += "} // namespace\n";
    out += "extern const PhrasePairTable " + name + ";\n";
    out += "const PhrasePairTable " + name + "{" + name + "_OFFSETS, " + name + "_BLOB, " + std::to_string(rows.size()) +
           "};\n\n";
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: quarnel_lang_gen OUT.cpp [--main|--more|--few|--phrases FILE...]...");
    std::string out_path = argv[1];
    Input input;
    std::vector<std::string>* list = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--main") list = &input.main;
        else if (arg == "--more") list = &input.more;
        else if (arg == "--few") list = &input.few;
        else if (arg == "--phrases") list = &input.phrases;
        else if (list == nullptr) return fail("a file before --main, --more, --few or --phrases: " + arg);
        else list->push_back(arg);
    }
    // A stable order whatever order the build system globbed the files in.
    for (auto* files : {&input.main, &input.more, &input.few, &input.phrases}) std::sort(files->begin(), files->end());

    std::string error;
    std::vector<Row> main_rows, more_rows, few_rows;
    if (!read_rows(input.main, main_rows, error) || !read_rows(input.more, more_rows, error) ||
        !read_rows(input.few, few_rows, error))
        return fail(error);

    std::string out = "// Generated from the translation rows at build time; do not edit.\n"
                      "#include <cstdint>\n\n#include \"state/lang/lang.h\"\n#include \"state/lang/phrases.h\"\n\n"
                      "namespace quarnel::state {\n\n";
    if (!emit_keyed(out, "LANG_TABLE_MAIN", "MAIN", main_rows, error) ||
        !emit_keyed(out, "LANG_TABLE_MORE", "MORE", more_rows, error) ||
        !emit_keyed(out, "LANG_TABLE_FEW", "FEW", few_rows, error))
        return fail(error);
    for (const auto& path : input.phrases)
        if (!emit_phrases(out, path, error)) return fail(error);
    out += "} // namespace quarnel::state\n";

    // Rewritten only when the text changes, so an unchanged table recompiles nothing.
    std::string old;
    if (read_file(out_path, old) && old == out) return 0;
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) return fail(out_path + ": cannot be written");
    return 0;
}
