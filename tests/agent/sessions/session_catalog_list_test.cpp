// The session catalog's listing: the sessions a project's catalog names, newest use first, only
// those whose journal lies beside it, and never a path hidden in an id.
#include "agent/sessions/lookup.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void catalog_list_touch(const fs::path& path) { std::ofstream(path) << "{}\n"; }

std::vector<std::string> catalog_list_ids(const fs::path& dir)
{
    Result<std::vector<CatalogSession>> sessions = session_catalog_sessions(dir);
    EXPECT_TRUE(sessions) << sessions.error().message();
    std::vector<std::string> ids;
    if (sessions)
        for (const CatalogSession& s : *sessions)
            ids.push_back(s.id);
    return ids;
}

TEST(SessionCatalogList, NewestUseFirstWithLaterLinesWinningTies)
{
    quarnel::test::TempDir tmp;
    for (const char* id : {"a", "b", "c", "d"})
        catalog_list_touch(tmp / (std::string(id) + ".jsonl"));
    std::ofstream(tmp / "catalog") << "{\"id\":\"a\",\"used\":100,\"dir\":[1,2]}\n"
                                      "{\"id\":\"b\",\"used\":300}\n"
                                      "{\"id\":\"c\",\"used\":200}\n"
                                      "{\"id\":\"a\",\"used\":400,\"size\":9,\"title\":\"x\"}\n"
                                      "{\"id\":\"d\",\"used\":300}\n"
                                      "{\"id\":\"c\",\"used\":50}\n";
    // a's later use counts; a stale earlier time of c does not lower it; d ties with b and is later.
    EXPECT_EQ(catalog_list_ids(tmp.path()), (std::vector<std::string>{"a", "d", "b", "c"}));
    Result<std::optional<fs::path>> newest = session_catalog_list(tmp.path());
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest, tmp / "a.jsonl");
}

TEST(SessionCatalogList, UnreadableLinesMissingJournalsAndPathIdsArePassedOver)
{
    quarnel::test::TempDir tmp;
    fs::create_directories(tmp / "sub");
    catalog_list_touch(tmp / "sub" / "x.jsonl");
    catalog_list_touch(tmp / "ok.jsonl");
    fs::create_directory_symlink(tmp / "sub", tmp / "link");
    fs::create_symlink(tmp / "ok.jsonl", tmp / "alias.jsonl");
    std::ofstream(tmp / "catalog") << "not json\n"
                                      "{\"id\":\"gone\",\"used\":900}\n"
                                      "{\"id\":\"sub/x\",\"used\":800}\n"
                                      "{\"id\":\"../x\",\"used\":800}\n"
                                      "{\"id\":\"alias\",\"used\":800}\n"
                                      "{\"id\":7,\"used\":800}\n"
                                      "{\"id\":\"ok\",\"used\":-1}\n"
                                      "{\"id\":\"ok\",\"used\":5}\n"
                                      "{\"id\":\"ok\",\"used\":6";
    EXPECT_EQ(catalog_list_ids(tmp.path()), (std::vector<std::string>{"ok"}));
}

TEST(SessionCatalogList, NoCatalogOrNoDirectoryMeansNoSessions)
{
    quarnel::test::TempDir tmp;
    Result<std::optional<fs::path>> none = session_catalog_list(tmp / "never-made");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    catalog_list_touch(tmp / "lonely.jsonl");
    Result<std::optional<fs::path>> empty = session_catalog_list(tmp.path());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

} // namespace
} // namespace quarnel::agent
