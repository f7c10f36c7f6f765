// Presence records: the JSON form, the reader's rules and the crash-safe file write.
#include "state/peers/presence.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file.h"
#include "state/peers/peer_list.h"
#include "tests/support/read_file.h"
#include "tests/state/peers/peer_test_files.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

PeerPresence full_record()
{
    PeerPresence r;
    r.sid = "proj-123";
    r.name = "app";
    r.cwd = "/w/app";
    r.root = "/w/app";
    r.branch = "main";
    r.model = "deepseek-flash";
    r.host = "linux";
    r.ver = "1.2";
    r.account = "work";
    r.doing = "reading \"files\"";
    r.role = "reviewer";
    r.since = 1700000000000;
    r.lease = 1700000045000;
    r.tok = 1234;
    r.pid = 42;
    r.ctx = 37;
    r.state = PeerStatus::Busy;
    r.mode = PermissionMode::Auto;
    return r;
}


} // namespace

TEST(PresenceRecord, JsonFormHasItsKeysInOrderAndLeavesOutEmptyOptionalOnes)
{
    EXPECT_EQ(presence_json(full_record()),
              R"({"v":1,"sid":"proj-123","name":"app","pid":42,"start":0,"cwd":"/w/app","root":"/w/app",)"
              R"("branch":"main","model":"deepseek-flash","mode":"auto","state":"busy","since":1700000000000,)"
              R"("host":"linux","lease":1700000045000,"ver":"1.2","account":"work","ctx":37,"tok":1234,)"
              R"("doing":"reading \"files\"","role":"reviewer"})");
    PeerPresence bare;
    bare.sid = "s";
    bare.name = "n";
    bare.pid = 1;
    EXPECT_EQ(presence_json(bare), R"({"v":1,"sid":"s","name":"n","pid":1,"start":0,"cwd":"","root":"",)"
                                   R"("branch":"","model":"","state":"idle","since":0})");
}

TEST(PresenceRecord, RoundTripsThroughItsJsonForm)
{
    const PeerPresence r = full_record();
    EXPECT_EQ(presence_parse(presence_json(r)), r);
}

TEST(PresenceRecord, ReaderRulesTable)
{
    struct Case {
        const char* text;
        bool valid;
        std::function<void(const PeerPresence&)> check;
    };
    const std::string head = R"({"sid":"s","name":"n",)";
    const std::vector<Case> cases = {
        {R"({"sid":"s","name":"n"})", false, nullptr},
        {R"({"sid":"s","name":"n","pid":0})", false, nullptr},
        {R"({"sid":"s","name":"n","pid":4294967296})", false, nullptr},
        {R"({"sid":"s","name":"n","pid":4294967295})", true, [](auto& r) { EXPECT_EQ(r.pid, 4294967295u); }},
        {R"({"sid":"","name":"n","pid":1})", false, nullptr},
        {R"({"sid":"s","name":"n","pid":+1})", false, nullptr},
        {"\xEF\xBB\xBF{\"sid\":\"s\",\"name\":\"n\",\"pid\":1}", false, nullptr},
        {R"(x{"sid":"s","name":"n","pid":1})", false, nullptr},
        {" \t\r\n{\"sid\":\"s\",\"name\":\"n\",\"pid\":1} trailing", true, nullptr},
        {R"({"sid":"s","name":"n","pid":1,"ctx":250})", true, [](auto& r) { EXPECT_EQ(r.ctx, 100); }},
        {R"({"sid":"s","name":"n","pid":1,"ctx":-1})", true, [](auto& r) { EXPECT_FALSE(r.ctx); }},
        {R"({"sid":"s","name":"n","pid":1,"ctx":1.5})", true, [](auto& r) { EXPECT_FALSE(r.ctx); }},
        {R"({"sid":"s","name":"n","pid":1,"state":"Busy"})", true,
         [](auto& r) { EXPECT_EQ(r.state, PeerStatus::Idle); }},
        {R"({"sid":"s","name":"n","pid":1,"state":"blocked"})", true,
         [](auto& r) { EXPECT_EQ(r.state, PeerStatus::Blocked); }},
        {R"({"sid":"s","name":"n","pid":1,"role":"\n \n  lead  \nsecond"})", true,
         [](auto& r) { EXPECT_EQ(r.role, "lead"); }},
        {R"({"sid":"s","name":"n","pid":1,"role":"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"})",
         true, [](auto& r) { EXPECT_EQ(r.role, "abcdefghijabcdefghijabcdefghijabcdefghij"); }},
        {R"({"sid":"s","name":"n","pid":1,"doing":"  a\tb\nc  "})", true,
         [](auto& r) { EXPECT_EQ(r.doing, "a b c"); }},
        {R"({"sid":"s","name":"n","pid":1,"mode":"YOLO"})", true, [](auto& r) { EXPECT_FALSE(r.mode); }},
        {R"({"sid":"s","name":"n","pid":1,"mode":"yolo"})", true,
         [](auto& r) { EXPECT_EQ(r.mode, PermissionMode::Yolo); }},
        {R"({"sid":"s","name":"n","pid":1,"name":"later"})", true, [](auto& r) { EXPECT_EQ(r.name, "later"); }},
        {R"({"sid":"s","name":"n","pid":1,"model":7,"x":{"deep":[1,2]}})", true,
         [](auto& r) { EXPECT_EQ(r.model, ""); }},
        {R"({"sid":"s","name":"n","pid":1,"model":"\ud800"})", true,
         [](auto& r) { EXPECT_EQ(r.model, "\xEF\xBF\xBD"); }},
        {"{\"sid\":\"s\",\"name\":\"\xFF\",\"pid\":1}", false, nullptr},
        {R"({"sid":"s","name":"n","pid":1,"tok":18446744073709551616})", true,
         [](auto& r) { EXPECT_EQ(r.tok, 0u); }},
        {R"({"sid":"s","name":"n","pid":1)", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<PeerPresence> r = presence_parse(c.text);
        ASSERT_EQ(r.has_value(), c.valid);
        if (r && c.check)
            c.check(*r);
    }
}

TEST(PresenceRecord, ClipsKeepTheFirstLineAndTurnControlsIntoSpaces)
{
    EXPECT_EQ(first_line_clip("\n  \n  word  \nnext"), "word");
    EXPECT_EQ(first_line_clip(" \n\t\n"), std::nullopt);
    EXPECT_EQ(clip_collect("a\x01" "b\xC2\x85" "c", 10), "a b c");
    EXPECT_EQ(clip_collect("ÄÖÜabc", 4), "ÄÖÜa");
}

TEST(PresenceFile, WriteReplacesTheRecordAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "live");
    PeerPresence r = full_record();
    ASSERT_TRUE(presence_write(dir.path(), r.sid, r, "tmp"));
    r.doing = "second";
    ASSERT_TRUE(presence_write(dir.path(), r.sid, r, "tmp"));
    EXPECT_EQ(test::read_file(dir / "live" / r.sid), presence_json(r));
    EXPECT_FALSE(std::filesystem::exists(dir / "live" / ".proj-123.tmp"));
    EXPECT_EQ(presence_list_dir(dir.path()), std::vector<PeerPresence>{r});
}

TEST(PresenceFile, ALeftoverTemporaryFileOfACrashedWriterDoesNotStopTheNextWrite)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "live");
    // A half-written record under the temporary name is never read as a record.
    test::peer_file_put(dir / "live" / ".proj-123.tmp", R"({"sid":"proj-123","name":"half)");
    EXPECT_TRUE(presence_list_dir(dir.path()).empty());
    const PeerPresence r = full_record();
    ASSERT_TRUE(presence_write(dir.path(), r.sid, r, "tmp"));
    EXPECT_EQ(presence_parse(test::read_file(dir / "live" / r.sid)), r);
    EXPECT_FALSE(std::filesystem::exists(dir / "live" / ".proj-123.tmp"));
}

TEST(PresenceFile, AFailedWriteKeepsThePreviousRecord)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "live");
    PeerPresence r = full_record();
    ASSERT_TRUE(presence_write(dir.path(), r.sid, r, "tmp"));
    // A directory at the record's name makes the move fail.
    PeerPresence other = r;
    other.sid = "taken";
    std::filesystem::create_directories(dir / "live" / "taken" / "inside");
    EXPECT_FALSE(presence_write(dir.path(), other.sid, other, "tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "live" / ".taken.tmp"));
    EXPECT_EQ(presence_parse(test::read_file(dir / "live" / r.sid)), r);
    // Without `live` nothing is written: the registration makes the folder.
    test::TempDir empty;
    EXPECT_FALSE(presence_write(empty.path(), r.sid, r, "tmp"));
}

TEST(HostIdentity, TheBridgeSettingDecidesWhetherOtherHostsAndTheMarkerCount)
{
    test::TempDir dir;
    EXPECT_EQ(host_identity_resolve(dir.path(), false), (HostIdentity{"linux", "", true, false}));
    test::peer_file_put(dir / "wsl", "");
    EXPECT_EQ(host_identity_resolve(dir.path(), false), (HostIdentity{"linux", "", true, true}));
    EXPECT_EQ(host_identity_resolve(dir.path(), true), (HostIdentity{"linux", "", false, false}));
}
