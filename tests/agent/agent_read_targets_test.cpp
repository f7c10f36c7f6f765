/*
 * Checks how parse_read_targets turns text with one target per line into whole files and line
 * windows, asking a caller's existence test whether a line that looks like a window is really a
 * file name.
 */
#include "agent/tool_call_args.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

using ReadTargetList = std::vector<FileRangeEntry>;

// The last field tells whether the range counts; for a whole file the range stays at its default.
FileRangeEntry read_target_whole(std::string path) { return {std::move(path), {}, false}; }
FileRangeEntry read_target_window(std::string path, uint64_t start, uint64_t end) { return {std::move(path), {start, end}, true}; }

TEST(ReadTargets, EveryWindowForm)
{
    const std::set<std::string> on_disk{"notes:12"};
    auto exists = [&](std::string_view line) { return on_disk.contains(std::string(line)); };
    // A start without an end gives 200 lines, both ends included: ":10" means 10 to 209. Lines
    // count from 1, so ":0", a reversed "9-3" or an empty path makes no window, and the whole line
    // is taken as a path. "notes:12" stays whole because a file of that name exists.
    const struct {
        const char* text;
        ReadTargetList targets;
    } cases[] = {
        {"src/main.rs", {read_target_whole("src/main.rs")}},
        {"  src/main.rs \n", {read_target_whole("src/main.rs")}},
        {"src/main.rs:10", {read_target_window("src/main.rs", 10, 209)}},
        {"src/main.rs:3-4", {read_target_window("src/main.rs", 3, 4)}},
        {"src/main.rs : 5 - 9 ", {read_target_window("src/main.rs", 5, 9)}},
        {"auth.json:1-3,4-9", {read_target_window("auth.json", 1, 3), read_target_window("auth.json", 4, 9)}},
        {"a.txt\nb.txt:2-3\n\nc.txt:1-2,5-6\n",
         {read_target_whole("a.txt"), read_target_window("b.txt", 2, 3), read_target_window("c.txt", 1, 2), read_target_window("c.txt", 5, 6)}},
        {"notes:12", {read_target_whole("notes:12")}},
        {"C:x", {read_target_whole("C:x")}},
        {":12", {read_target_whole(":12")}},
        {"f.txt:0", {read_target_whole("f.txt:0")}},
        {"f.txt:9-3", {read_target_whole("f.txt:9-3")}},
        {"f.txt:+4", {read_target_window("f.txt", 4, 203)}},
        {"", {}},
        {" \n \n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_read_targets(c.text, exists), c.targets) << c.text;
    // Without an existence test every window form is read as a window.
    EXPECT_EQ(parse_read_targets("notes:12", nullptr), (ReadTargetList{read_target_window("notes", 12, 211)}));
}

} // namespace
} // namespace quarnel::agent
