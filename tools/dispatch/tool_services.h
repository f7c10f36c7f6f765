// tools/dispatch/tool_services.h: the optional services of a session that decide which of the
// second table's tools are served (web, books, Linear, images, schedules, memory, session search).
// A session that holds a handle offers the tool; until the subsystem behind a handle is built,
// each operation answers "... not available yet". Any thread: implementations carry their locks.
#pragma once

#include "platform/error.h"
#include "json/tool_args.h"
#include "tools/web/web_guard.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A web service answer: its text either way, and what the call cost as far as it is known.
struct WebAnswer {
    bool ok = false;
    std::string text;
    std::optional<uint64_t> cost;
    bool cost_unknown = false;
};

class WebService {
public:
    virtual ~WebService() = default;
    virtual Result<WebAnswer> fetch(std::string_view url, const CancelFlag& cancel, uint64_t budget);
    virtual Result<WebAnswer> search(std::string_view query, bool raw, const CancelFlag& cancel, uint64_t budget);
};

class BooksService {
public:
    virtual ~BooksService() = default;
    virtual Result<std::string> read(std::string_view id, std::string_view scope, uint64_t offset);
    virtual Result<std::string> search(const std::vector<std::string>& queries, const std::vector<std::string>& books,
                                       uint32_t top_k);
};

// The Linear tools' operations, each answering its text for the model or the error text.
class LinearService {
public:
    virtual ~LinearService() = default;
    virtual Result<std::string> issue(std::string_view id, const CancelFlag& cancel);
    // Exactly one of project, team or mine picks the list; otherwise Linear's own search of the
    // query. `query` is the trimmed, ASCII-lower-cased filter.
    struct SearchScope {
        std::optional<std::string> project;
        std::optional<std::string> team;
        bool mine = false;
    };
    virtual Result<std::string> search(const SearchScope& scope, std::string_view query, const CancelFlag& cancel);
    virtual Result<std::string> create(const json::ToolArgs& args, const CancelFlag& cancel);
    virtual Result<std::string> update(const json::ToolArgs& args, const CancelFlag& cancel);
    virtual Result<std::string> comment(std::string_view id, std::string_view body, const CancelFlag& cancel);
    virtual Result<std::string> roadmap(std::string_view action, const json::ToolArgs& args, const CancelFlag& cancel);
};

struct ImageRequest {
    std::string prompt;
    uint32_t n = 1;
    std::optional<std::string> out;
    std::vector<std::string> inputs;
    std::optional<std::string> mask, provider, model, size, aspect_ratio, quality, format, background;
};

struct ImageAnswer {
    std::string text;
    std::optional<uint64_t> cost;
};

class ImageService {
public:
    virtual ~ImageService() = default;
    virtual Result<ImageAnswer> generate(const ImageRequest& request, const std::filesystem::path& working_dir,
                                         const CancelFlag& cancel);
};

} // namespace quarnel::tools
