#include "agent/tool_call_args.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

using Targets = std::vector<FileRangeEntry>;

FileRangeEntry whole_path(std::string path) { return {std::move(path), {}, false}; }
FileRangeEntry window(std::string path, uint64_t start, uint64_t end) { return {std::move(path), {start, end}, true}; }

TEST(ReadTargets, EveryWindowForm)
{
    const std::set<std::string> on_disk{"notes:12"};
    auto exists = [&](std::string_view line) { return on_disk.contains(std::string(line)); };
    const struct {
        const char* text;
        Targets targets;
    } cases[] = {
        {"src/main.rs", {whole_path("src/main.rs")}},
        {"  src/main.rs \n", {whole_path("src/main.rs")}},
        {"src/main.rs:10", {window("src/main.rs", 10, 209)}},
        {"src/main.rs:3-4", {window("src/main.rs", 3, 4)}},
        {"src/main.rs : 5 - 9 ", {window("src/main.rs", 5, 9)}},
        {"auth.json:1-3,4-9", {window("auth.json", 1, 3), window("auth.json", 4, 9)}},
        {"a.txt\nb.txt:2-3\n\nc.txt:1-2,5-6\n",
         {whole_path("a.txt"), window("b.txt", 2, 3), window("c.txt", 1, 2), window("c.txt", 5, 6)}},
        {"notes:12", {whole_path("notes:12")}},
        {"C:x", {whole_path("C:x")}},
        {":12", {whole_path(":12")}},
        {"f.txt:0", {whole_path("f.txt:0")}},
        {"f.txt:9-3", {whole_path("f.txt:9-3")}},
        {"f.txt:+4", {window("f.txt", 4, 203)}},
        {"", {}},
        {" \n \n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_read_targets(c.text, exists), c.targets) << c.text;
    // Without an existence test every window form is read as a window.
    EXPECT_EQ(parse_read_targets("notes:12", nullptr), (Targets{window("notes", 12, 211)}));
}

} // namespace
} // namespace quarnel::agent
