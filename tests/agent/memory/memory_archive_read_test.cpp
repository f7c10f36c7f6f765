// The cold archive read back: removal lines, damaged lines, carried members, credentials kept out,
// the search and the memory tool's archive answer.
#include "agent/memory/archive_read.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class ArchiveRead : public test::MemoryPlace {
protected:
    ArchiveRead()
    {
        stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "memory.jsonl"};
        stores.at(MemoryScope::Global).path = MemoryPathOff{};
    }
    MemoryStores stores;
};

TEST_F(ArchiveRead, RowsFollowTheLastLineOfEachKey)
{
    write(dir / "memory.archive.jsonl",
          "{\"k\":\"a.b\",\"r\":1,\"t\":\"first\",\"s\":\"README.md\",\"aa\":5,\"why\":\"deleted\"}\n"
          "{\"k\":\"c.d\",\"r\":4294967296,\"t\":\"too big\"}\n"
          "\xff\xfe not json at all\n"
          "{\"k\":\"gone.x\",\"r\":1,\"t\":\"x\",\"aa\":1}\n"
          "{\"k\":\"a.b\",\"x\":1,\"aa\":6}\n"
          "{\"k\":\"e.f\",\"r\":2,\"t\":\"pinned one\",\"p\":2,\"zz\":[1,2],\"aa\":7}\n"
          "{\"k\":\"gone.x\",\"x\":1,\"aa\":8}\n"
          "{\"k\":\"a.b\",\"r\":3,\"t\":\"second\",\"s\":\"README.md\",\"aa\":9,\"why\":\"deleted\"}\n"
          "{\"k\":\"leak.key\",\"r\":1,\"t\":\"api_key = sk_live_0123456789abcdefghij\",\"aa\":9}\n");
    const std::vector<MemoryArchiveRow> rows = memory_archive_read(dir / "memory.jsonl", MemoryScope::Project, std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "a.b");
    EXPECT_EQ(rows[0].text, "second");
    EXPECT_EQ(rows[0].revision, 3u);
    EXPECT_EQ(rows[1].key, "e.f");
    EXPECT_TRUE(rows[1].pinned);
    EXPECT_EQ(rows[1].extra, "\"zz\":[1,2]");
}

// A large archive is read from its last 32 MiB, from the first whole line there: a row before
// the window is not seen, the rows inside it are.
TEST_F(ArchiveRead, ALargeArchiveIsReadFromItsLast32MiB)
{
    const std::string filler = "{\"k\":\"filler.row\",\"r\":1,\"t\":\"" + std::string(1000, 'f') + "\",\"aa\":1}\n";
    std::string text = "{\"k\":\"old.row\",\"r\":1,\"t\":\"before the window\",\"aa\":1}\n";
    while (text.size() < MEMORY_ARCHIVE_READ_MAX + 4096)
        text += filler;
    text += "{\"k\":\"new.row\",\"r\":1,\"t\":\"inside the window\",\"aa\":2}\n";
    write(dir / "memory.archive.jsonl", text);
    const std::vector<MemoryArchiveRow> rows = memory_archive_read(dir / "memory.jsonl", MemoryScope::Project, std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "filler.row");
    EXPECT_EQ(rows[1].key, "new.row");
}

TEST_F(ArchiveRead, SearchAndListing)
{
    write(dir / "memory.archive.jsonl",
          "{\"k\":\"deploy.steps\",\"r\":1,\"t\":\"run the script\",\"s\":\"person\",\"aa\":5,\"why\":\"deleted\"}\n"
          "{\"k\":\"build.musl\",\"r\":2,\"t\":\"deploy steps need musl\",\"s\":\"README.md\",\"aa\":6}\n");
    const std::vector<MemoryArchiveRow> found = memory_archive_search(stores, "deploy steps", ArchiveScopes::Both);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].key, "deploy.steps"); // 30 + 30 against 10 + 10
    EXPECT_TRUE(memory_archive_search(stores, "zebra", ArchiveScopes::Both).empty());
    EXPECT_EQ(memory_archive_listing(stores, "zebra", std::nullopt, true, 10), std::nullopt);
    EXPECT_EQ(memory_archive_listing(stores, "", std::string_view("build.*"), false, 10),
              "archived facts (1 match):\n- build.musl [project · archived · rev 2 · 4s ago · source README.md]: deploy "
              "steps need musl\n");
    EXPECT_EQ(memory_archive_listing(stores, "", std::string_view("deploy"), true, 65),
              "no live fact matches; archived matches (inactive — verify or restore with `quarnel memory restore "
              "<key>`):\n- deploy.steps [project · archived · rev 1 · 1m ago · deleted · source person]: run the script\n");
}

} // namespace
} // namespace quarnel::agent
