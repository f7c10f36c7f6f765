// tools/books/book_online.h: the client of the online library pendrax, an MCP server reached over
// HTTP with one POST per call and no handshake: the call itself, its tools read_source and
// search_knowledge, the lenient little JSON tree its answers are read into, and the cached
// library list web-libraries.tsv. Each call has its own HTTP exchange; any thread.
#pragma once

#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::tools::books {

// The online library's site, as book search answers and the books window's rows name it.
inline constexpr std::string_view PENDRAX_SITE_NAME = "pendrax.dev";

struct OnlineJson;
using OnlineObject = std::vector<std::pair<std::string, OnlineJson>>;
using OnlineList = std::vector<OnlineJson>;
struct OnlineOther {};
struct OnlineJson {
    std::variant<std::string, OnlineList, OnlineObject, bool, OnlineOther> value; // bool: true only
    const OnlineJson* member(std::string_view key) const; // the first of that key
    const std::string* text() const { return std::get_if<std::string>(&value); }
};

// A lenient reader: at most 16 levels, trailing commas in lists, numbers and false/null as other.
std::optional<OnlineJson> online_json_parse(std::string_view text);

// The text of the tool's answer, or the error text ("pendrax: ...", "pendrax answered ...").
Result<std::string> pendrax_call(std::string_view endpoint, std::string_view tool, std::string_view arguments_json);
std::string pendrax_error_text(std::string_view text);

struct OnlineRead {
    std::string header;
    std::string body;
    std::optional<std::string> token;
};
Result<OnlineRead> pendrax_read_source(std::string_view endpoint, std::string_view source_id, std::string_view scope,
                                       const std::optional<std::string>& token);
// Splits a read answer (for tests and the caller alike).
OnlineRead pendrax_read_answer(std::string_view answer);

struct OnlineHit {
    std::string source_id;
    std::string label;
    std::string body;
    bool operator==(const OnlineHit&) const = default;
};
struct OnlineSearch {
    std::vector<OnlineHit> hits;
    std::string sources;
};
Result<OnlineSearch> pendrax_search(std::string_view endpoint, const std::vector<std::string>& queries,
                                    const std::vector<std::string>& library_ids, uint32_t top_k);
OnlineSearch pendrax_search_answer(std::string_view answer);

struct OnlineLibrary {
    std::string library_id, name, slug, group;
    bool operator==(const OnlineLibrary&) const = default;
};
// The next item of a list_libraries answer from `position` on, with the position after it.
std::optional<std::pair<OnlineLibrary, size_t>> pendrax_next_library(const OnlineList& items, size_t position);
// The cached list: id, name, slug, group per line (the order its writer uses); none when the file
// is missing, in the future or older than `max_age`.
std::optional<std::vector<OnlineLibrary>> web_libraries_read(const std::filesystem::path& path,
                                                             std::chrono::nanoseconds max_age);

} // namespace quarnel::tools::books
