// Pasted paths of images and documents becoming attachments: the word reader and the file-address
// decoder as tables (addresses checked against Python's pathlib), and the scan over real files: a
// PNG made by ImageMagick, a text file, a FIFO, devices, links and directories.

#include "keys/pasted_paths.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;

// The paste tests compare outcome numbers directly. The paste step starts from the outcome of the
// steps before it and acts while that still says NOT_HANDLED; a paste it has dealt with comes back
// as REDRAW.
constexpr uint8_t NOT_HANDLED = 71;
constexpr uint8_t REDRAW = 1;

// Each call builds a new outcome, so no paste in a test starts from the result of an earlier one.
app::KeyOutcome not_handled()
{
    app::KeyOutcome outcome;
    outcome.variant = NOT_HANDLED;
    return outcome;
}

// Binary mode writes the bytes unchanged. The stream closes when the function returns, so the file
// is complete before a test scans it.
void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A real 2x2 PNG, made by ImageMagick and named a PNG by file(1).
fs::path make_png(const fs::path& path)
{
    quarnel::test::ProgramRun run;
    run.args = {"-size", "2x2", "xc:red", path.string()};
    // xc:red is a plain red canvas, and convert takes the output format from the ending of the
    // path, so callers must pass a name ending in .png.
    const quarnel::test::ProgramOutput made = quarnel::test::run_program("/usr/bin/convert", run);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed helper program
    // is recorded here and the test runs on.
    EXPECT_EQ(made.exit_code, 0) << "ImageMagick's convert is needed: " << made.err;
    quarnel::test::ProgramRun kind;
    kind.args = {"--brief", "--mime-type", path.string()};
    // file(1) judges the content and not the name. This second opinion shows that the fixture is a
    // PNG without relying on the code under test.
    const quarnel::test::ProgramOutput seen = quarnel::test::run_program("/usr/bin/file", kind);
    EXPECT_EQ(seen.out, "image/png\n");
    return path;
}

// Opening a FIFO for reading blocks until some process opens it for writing. A test that hands
// this path to the scan therefore needs a time-out.
fs::path make_fifo(const fs::path& path)
{
    quarnel::test::ProgramRun run;
    run.args = {path.string()};
    EXPECT_EQ(quarnel::test::run_program("/usr/bin/mkfifo", run).exit_code, 0);
    return path;
}

// The number in each result is the count of bytes used up, with leading blanks, quotes and
// backslashes included, so a caller can continue from that offset. Text without a word gives
// nullopt, not an empty word.
TEST(AttachWordNext, ReadsWordsQuotesAndEscapedSpaces)
{
    struct Case {
        std::string_view text;
        std::optional<AttachWord> want;
    };
    // In "  'x y' z" two blanks and five quoted bytes make 7, and the blank after the quote is
    // left for the next word. An open quote takes the rest: 1 + 18 = 19. A backslash escapes a
    // blank but stays in C:\dir\x.png, so Windows paths survive. Quotes may also start inside a
    // word: 3 + 9 + 4 = 16.
    const Case cases[] = {
        {"a b", AttachWord{"a", 1}},
        {"  'x y' z", AttachWord{"x y", 7}},
        {"\"/tmp/my file.png\"", AttachWord{"/tmp/my file.png", 18}},
        {"a\\ b c", AttachWord{"a b", 4}},
        {"'open quote runs on", AttachWord{"open quote runs on", 19}},
        {"C:\\dir\\x.png next", AttachWord{"C:\\dir\\x.png", 12}},
        {"pre'mid dle'post", AttachWord{"premid dlepost", 16}},
        {"\t\r\n\f ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attach_word_next(c.text), c.want) << c.text;
}

// The result is a path or nullopt, and the checks apply to the decoded bytes: %00 and %0A look
// harmless until they are decoded.
TEST(FileUrlDecode, DecodesAddressesAndRefusesUnsafeBytes)
{
    struct Case {
        std::string_view word;
        std::optional<std::string> want;
    };
    // The host localhost is dropped, while another host stays as the first part of the path. The
    // slash before a drive letter or a double backslash goes too, so /C:/x.png becomes C:/x.png.
    // Broken escapes such as %zz and a final %4 are kept as written. The scheme must be in lower
    // case.
    const Case cases[] = {
        {"file:///tmp/a%20b.png", "/tmp/a b.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file://localhost/C:/My%20Pictures/x.png", "C:/My Pictures/x.png"},
        {"file:///C:/x.png", "C:/x.png"},
        {"file:///c:%5Cx.png", "c:\\x.png"},
        {"file:///%5C%5Cserver%5Cshare", "\\\\server\\share"},
        {"file://server/share/x.png", "server/share/x.png"},
        {"file:///tmp/%zz%4", "/tmp/%zz%4"},
        {"file:///tmp/%D1%84.png", "/tmp/\xD1\x84.png"},
        {"file:///tmp/%FF.png", std::nullopt},        // not UTF-8
        {"file:///tmp/a.png%00.txt", std::nullopt},  // a NUL would cut the path short
        {"file:///tmp/a%0Ab.png", std::nullopt},     // a line feed in a name on the screen
        {"file:///tmp/%1B%5D52;c;x%07", std::nullopt}, // a clipboard escape
        {"/tmp/x.png", std::nullopt},
        {"FILE:///tmp/x.png", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_url_decode(c.word), c.want) << c.word;
}

TEST(FileUrlDecode, ReadsBackWhatPythonPathlibWrites)
{
    // These names hold characters that an address has to escape or that have a meaning in one: a
    // blank, a percent sign, # and ?, and Cyrillic letters as UTF-8 bytes.
    const std::vector<std::string> posix = {"/tmp/plain.png", "/tmp/with space.png", "/tmp/per%cent#hash?.png",
                                            "/tmp/\xD0\xBA\xD0\xBE\xD1\x82.png", "/tmp/a+b&c=d;e.pdf"};
    std::string input;
    // The script reads one path per line, so no path in this list may contain a line break.
    for (const std::string& path : posix)
        input += path + "\n";
    // PureWindowsPath does no file access and works on every system, so the drive-letter form can
    // be made here as well. Its address is printed last.
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        "import sys, pathlib\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    print(pathlib.PurePosixPath(line).as_uri())\n"
        "print(pathlib.PureWindowsPath('C:/Users/a b/x.png').as_uri())\n",
        input);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> uris = quarnel::test::output_lines(out.out);
    // One address per POSIX path plus the Windows one. The check is fatal because the loop and
    // back() below index into this list.
    ASSERT_EQ(uris.size(), posix.size() + 1);
    for (size_t i = 0; i < posix.size(); ++i)
        EXPECT_EQ(file_url_decode(uris[i]), posix[i]) << uris[i];
    EXPECT_EQ(file_url_decode(uris.back()), "C:/Users/a b/x.png") << uris.back();
}

// The start of the paste decides, after leading blanks and an optional "@". A path later in the
// text, as in "hello /tmp/x", does not count.
TEST(PastedPaths, OnlyPathShapedPastesAreLookedAt)
{
    struct Case {
        std::string_view paste;
        bool want;
    };
    // A quote, "~/", a file address, two backslashes or a drive with a slash of either kind is
    // enough. A bare "/", "@/" or "C:" names nothing beyond the prefix and is refused.
    const Case cases[] = {
        {"/tmp/x.png", true},    {"  @/tmp/x.png", true}, {"'/tmp/x y.png'", true}, {"\"x\"", true},
        {"~/x.png", true},       {"file:///x", true},     {"\\\\server\\x", true},  {"C:\\x.png", true},
        {"c:/x", true},          {"/", false},            {"@", false},             {"@/", false},
        {"hello /tmp/x", false}, {"C:", false},           {"   ", false},          {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pasted_text_looks_like_path(c.paste), c.want) << c.paste;
}

// Members are initialised in the order they are declared, so dir must stay first: the pictures are
// written into it. Both are made anew for every test.
struct ScanFixture : ::testing::Test {
    quarnel::test::TempDir dir;
    // The blank in this name forces the tests to quote or escape it, which the plain name
    // second.png does not need.
    fs::path png = make_png(dir / "my picture.png");
    fs::path second = make_png(dir / "second.png");
    fs::path notes = dir / "notes.txt";
    ScanFixture() { write_file(notes, "plain words\n"); }
};

// The scan gives the paths it accepted and, in rest, the offset of the first byte after the last
// of them. It stops at the first word that is no attachable file.
TEST_F(ScanFixture, ReadsPathsUntilAWordIsNoAttachableFile)
{
    const std::string quoted = "'" + png.string() + "'";
    const std::string sentence = " and what do they show?";
    struct Case {
        std::string paste;
        std::vector<std::string> paths;
        size_t rest;
    };
    // With second.png, notes.txt and "more", rest is the length of the first path, so the blank
    // before notes.txt belongs to the remaining text. With notes.txt first, nothing is attached
    // although a picture follows. The "@" adds one byte to rest.
    const std::vector<Case> cases = {
        {quoted, {png.string()}, quoted.size()},
        {quoted + " " + second.string() + sentence, {png.string(), second.string()},
         quoted.size() + 1 + second.string().size()},
        {second.string() + " " + notes.string() + " more", {second.string()}, second.string().size()},
        {notes.string() + " " + second.string(), {}, 0},
        {"@" + second.string(), {second.string()}, second.string().size() + 1},
        {"file://localhost" + (dir / "my%20picture.png").string(), {png.string()}, 0},
        {(dir / "missing.png").string(), {}, 0},
        {dir.path().string(), {}, 0},
        {"relative.png", {}, 0},
    };
    for (const Case& c : cases) {
        const PastedPathScan scan = pasted_paths_scan(c.paste, std::nullopt);
        EXPECT_EQ(scan.paths, c.paths) << c.paste;
        // A 0 in the table means that rest is not compared in that case, not that it must be 0.
        if (c.rest != 0) {
            EXPECT_EQ(scan.rest, c.rest) << c.paste;
        }
    }
}

// The home directory is an argument of the scan, so both cases run without touching the
// environment. The path that comes back is the expanded one, with no "~" left in it.
TEST_F(ScanFixture, HomeStandsForTildeOnlyWhenKnown)
{
    const PastedPathScan with_home = pasted_paths_scan("~/second.png", dir.path());
    EXPECT_EQ(with_home.paths, std::vector<std::string>{second.string()});
    EXPECT_TRUE(pasted_paths_scan("~/second.png", std::nullopt).paths.empty());
}

TEST_F(ScanFixture, LinksAndDevicesAreNeverAttached)
{
    const fs::path link = dir / "link.png";
    // The link points at a real PNG, so its being a link is the one reason to refuse it.
    fs::create_symlink(png, link);
    // The FIFO has its own test, under a time-out.
    for (const fs::path& path : {link, fs::path("/dev/null"), fs::path("/dev/zero"), fs::path("/dev/tty")})
        EXPECT_EQ(pasted_file_kind(path), std::nullopt) << path;
    // The same function accepts the link's target, which shows that the refusals above do not come
    // from refusing everything.
    EXPECT_EQ(pasted_file_kind(png), ai::AttachmentKind::Png);
}

TEST_F(ScanFixture, APastedFifoPathReturnsAtOnceAsText)
{
    const fs::path fifo = make_fifo(dir / "pipe.png");
    app::AppState state;
    // launch::async gives the paste its own thread; a deferred task would not start until get().
    // The lambda uses state and fifo by reference, which holds because the future is declared
    // after them and its destructor waits for the thread.
    auto pasted = std::async(std::launch::async, [&] {
        return attachment_chips_paste(not_handled(), state, fifo.string(), PastedPathHooks{});
    });
    if (pasted.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let a reader stuck in open() go, so the test can end, and fail.
        std::ofstream(fifo) << "x";
        // FAIL leaves the test, and the future's destructor then joins the thread. That is why the
        // write to the pipe has to come first.
        FAIL() << "the paste of a FIFO path waited on the pipe";
    }
    EXPECT_EQ(pasted.get().variant, NOT_HANDLED);
    EXPECT_TRUE(state.attachments.empty());
}

// This follows one paste through the whole step: two leading paths become attachments, the
// remaining text goes to the editor hook, then the menu is updated and the sheet is closed.
TEST_F(ScanFixture, APastedImageBecomesAnAttachmentAndTheSentenceStaysText)
{
    app::AppState state;
    state.input.text = "look: ";
    state.input.cursor = state.input.text.size();
    state.sheet.open = true;
    state.sheet.kind = 4;
    std::vector<std::string> calls;
    PastedPathHooks hooks;
    // Both hooks write to one list, so the test sees their order as well as their arguments.
    hooks.editor_paste = [&](app::AppState&, std::string_view text) { calls.push_back("paste:" + std::string(text)); };
    hooks.command_menu_update = [&](app::AppState&) { calls.push_back("menu"); };
    const std::string paste = "\"" + png.string() + "\" " + second.string() + " what differs?";
    const app::KeyOutcome outcome = attachment_chips_paste(not_handled(), state, paste, hooks);
    EXPECT_EQ(outcome.variant, REDRAW);
    EXPECT_EQ(state.attachments, (std::vector<std::string>{png.string(), second.string()}));
    // The remaining text starts with the blank that followed the second path, because the scan
    // stops right behind the path.
    EXPECT_EQ(calls, (std::vector<std::string>{"paste: what differs?", "menu"}));
    // The hook merely records the text, so an unchanged input shows that the step does not insert
    // it a second time.
    EXPECT_EQ(state.input.text, "look: ");
    EXPECT_FALSE(state.sheet.open);

    // The same image again is attached once; a bare path leaves the input as it was.
    calls.clear();
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, second.string() + "\n", hooks).variant, REDRAW);
    EXPECT_EQ(state.attachments.size(), 2u);
    // After the path just a line feed is left, and it does not reach editor_paste. The menu is
    // still updated.
    EXPECT_EQ(calls, std::vector<std::string>{"menu"});
}

TEST_F(ScanFixture, WithoutAnEditorHookTheRestIsInsertedAtTheCursor)
{
    app::AppState state;
    state.input.text = "ab";
    state.input.cursor = 1;
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, second.string() + " x", PastedPathHooks{}).variant, REDRAW);
    // The rest is " x", two bytes, put in at offset 1 between "a" and "b". The cursor moves behind
    // it, from 1 to 3.
    EXPECT_EQ(state.input.text, "a xb");
    EXPECT_EQ(state.input.cursor, 3u);
}

TEST_F(ScanFixture, TextPastesAndTakenOutcomesPassThrough)
{
    app::AppState state;
    state.sheet.open = true;
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, "just words", PastedPathHooks{}).variant, NOT_HANDLED);
    EXPECT_FALSE(state.sheet.open) << "any paste that reaches this step closes the sheet";
    // The text file exists and its path has the right shape, but its content is no attachable
    // kind, so the paste goes on as text.
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, notes.string(), PastedPathHooks{}).variant, NOT_HANDLED);
    app::KeyOutcome taken;
    // Any number other than NOT_HANDLED marks the paste as taken. The PNG path is then ignored and
    // the sheet stays open.
    taken.variant = 0;
    state.sheet.open = true;
    EXPECT_EQ(attachment_chips_paste(taken, state, png.string(), PastedPathHooks{}).variant, 0);
    EXPECT_TRUE(state.sheet.open);
    EXPECT_TRUE(state.attachments.empty());
}

// Text counts as a role in two ways: the paste itself begins with /role, or the input already
// holds /role before the cursor. In both, a picture's path stays text.
TEST_F(ScanFixture, RoleTextsAreNeverAttachmentsAndControlsAreRefused)
{
    app::AppState state;
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, "/role " + png.string(), PastedPathHooks{}).variant,
              NOT_HANDLED);
    EXPECT_TRUE(state.attachments.empty());
    // The tab is a control character. The paste ends here with REDRAW and a message in the
    // transcript, and is not passed on to the editor.
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, "/role be\tterse", PastedPathHooks{}).variant, REDRAW);
    // This check is fatal because back() on an empty transcript is undefined.
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("Role not changed: use plain text and line breaks, without control characters."),
              std::string::npos);
    state.input.text = "/role";
    state.input.cursor = 5;
    EXPECT_EQ(attachment_chips_paste(not_handled(), state, png.string(), PastedPathHooks{}).variant, NOT_HANDLED);
    EXPECT_TRUE(state.attachments.empty());
}

// The result is the text right after the word, its blank included. An empty rest means the command
// stands alone, which differs from nullopt, meaning no such command. Leading blanks are passed
// over, and case matters.
TEST(PastedRoleCommandRest, FindsTheWholeWordOnly)
{
    EXPECT_EQ(pasted_role_command_rest("/role"), std::optional<std::string_view>(""));
    EXPECT_EQ(pasted_role_command_rest("  /role be kind"), std::optional<std::string_view>(" be kind"));
    EXPECT_EQ(pasted_role_command_rest("/roles"), std::nullopt);
    EXPECT_EQ(pasted_role_command_rest("/Role x"), std::nullopt);
}

} // namespace
} // namespace quarnel::keys
