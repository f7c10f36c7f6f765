// The clipboard paste and copy against fake clipboard programs on PATH.
#include "app/clipboard_paste.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quarnel::app {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CRLF and NUL bytes as they are, so image bytes compare exactly. A missing file
// reads as an empty string, the same as an empty one; the polling loop in the threaded copy test
// depends on that while the copy has yet to appear.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The temporary stream closes at the end of the statement, so the file is complete before a caller
// makes it executable or runs it. An existing file is truncated, which lets a test replace a fake
// program's output halfway through.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ClipboardFixture : ::testing::Test {
    // The process id keeps test processes that run side by side out of each other's directories.
    // The members below are built from this one, so it has to stay declared first.
    fs::path dir = fs::temp_directory_path() / ("clip-test-" + std::to_string(::getpid()));
    fs::path bin = dir / "bin";
    fs::path runtime = dir / "run";
    // The null check matters because a std::string must not be built from a null pointer. The
    // value is taken before the constructor body replaces PATH, so the destructor can put it back.
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    ClipboardFixture() {
        // Clears what an earlier process with the same id may have left if it ended before its
        // destructor ran; a stale fake program in `bin` would otherwise be found on PATH.
        fs::remove_all(dir);
        fs::create_directories(bin);
        fs::create_directories(runtime);
        ::setenv("PATH", (bin.native() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":99", 1);
    }
    ~ClipboardFixture() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::unsetenv("DISPLAY");
        fs::remove_all(dir);
    }
    // A program that writes the file `output` to its standard output and exits with `code`.
    void program(std::string_view name, std::string_view output, int code = 0) {
        // The output goes through a data file and `cat` rather than into the script's text, so NUL
        // bytes, quotes and newlines reach standard output unchanged without shell quoting.
        fs::path data = dir / (std::string(name) + ".out");
        write_file(data, output);
        fs::path script = bin / name;
        // `echo "$@"` joins the arguments with single spaces and ends with a newline, which is why
        // the tests compare against strings such as "-selection clipboard -t image/png -o\n".
        write_file(script, "#!/bin/sh\necho \"$@\" > '" + (dir / (std::string(name) + ".args")).native() + "'\ncat '" +
                               data.native() + "'\nexit " + std::to_string(code) + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }
};

const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'j');
// The explicit length of 24 is needed because the header holds NUL bytes: without it the string
// would stop after the 8-byte signature. With the 40 filler bytes the image is 64 bytes long.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10", 24) + std::string(40, 'p');

// The program is asked for image/png but answers with JPEG bytes, and the file is still named
// .jpeg: the extension follows the content, not the requested type.
TEST_F(ClipboardFixture, JpegFromXclipIsSavedPrivately) {
    program("xclip", JPEG);
    PasteResult first = clipboard_paste_image();
    ASSERT_TRUE(first.path) << first.message;
    EXPECT_EQ(read_file(dir / "xclip.args"), "-selection clipboard -t image/png -o\n");
    fs::path path(*first.path);
    EXPECT_EQ(path.parent_path(), runtime);
    EXPECT_EQ(path.extension(), ".jpeg");
    EXPECT_EQ(read_file(path), JPEG);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits from st_mode and leaves the permissions; 0600 means read
    // and write for the owner and nothing for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second paste: the next counter value.
    PasteResult second = clipboard_paste_image();
    ASSERT_TRUE(second.path);
    std::string a = path.stem().native(), b = fs::path(*second.path).stem().native();
    std::string prefix = "quarnel-" + std::to_string(::getpid()) + "-clip-";
    ASSERT_TRUE(a.starts_with(prefix) && b.starts_with(prefix));
    // Compares the two numbers with each other instead of with a fixed value, since other tests in
    // the same process may already have moved the counter on.
    EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}

// wl-paste succeeds but hands over text, so the paste has to judge the bytes and go on to the next
// tool. The recorded arguments prove that wl-paste really ran before xclip's image was taken.
TEST_F(ClipboardFixture, WaylandFirstThenXclip) {
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    program("wl-paste", "just text");
    program("xclip", PNG);
    PasteResult result = clipboard_paste_image();
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(result.path) << result.message;
    EXPECT_EQ(read_file(dir / "wl-paste.args"), "--no-newline --type image/png\n");
    EXPECT_EQ(fs::path(*result.path).extension(), ".png");
}

TEST_F(ClipboardFixture, Refusals) {
    // No tool at all.
    PasteResult none = clipboard_paste_image();
    EXPECT_FALSE(none.path);
    EXPECT_EQ(none.message,
              "no clipboard tool: wl-paste (wl-clipboard), xclip, powershell.exe on Windows/WSL, or osascript on a Mac");

    // A tool that gives text, or a PDF.
    program("xclip", "hello");
    // Once a tool has run, the refusal changes from the missing-tool message to the missing-image
    // one, even though the tool exited with 0.
    EXPECT_EQ(clipboard_paste_image().message, "there is no image on the clipboard");
    program("xclip", "%PDF-1.7\n" + std::string(40, 'x'));
    EXPECT_EQ(clipboard_paste_image().message, "there is no image on the clipboard");

    // Without a display only powershell.exe is tried, whatever the environment says of WSL; a
    // clipboard without an image: exit 3 with nothing written.
    ::unsetenv("DISPLAY");
    program("powershell.exe", "", 3);
    EXPECT_EQ(clipboard_paste_image().message, "there is no image on the clipboard");
    std::string args = read_file(dir / "powershell.exe.args");
    // The fake xclip is still in `bin` here, so the recorded arguments are what shows that
    // powershell.exe was started. The check covers the beginning of the command line and leaves
    // the rest of the script free to change.
    EXPECT_TRUE(args.starts_with("-NoProfile -NonInteractive -STA -Command Add-Type -AssemblyName")) << args;
}

TEST_F(ClipboardFixture, PowershellComesLastAndAlways) {
    // The candidates in order, with and without the display variables.
    auto programs = [](const std::vector<ClipboardCandidate>& list) {
        std::string names;
        for (const ClipboardCandidate& candidate : list)
            names += candidate.program + " ";
        return names;
    };
    EXPECT_EQ(programs(clipboard_candidates(std::nullopt, std::nullopt)), "powershell.exe ");
    // Empty strings give the same list as absent variables, so a display variable that is set but
    // blank does not add its tool.
    EXPECT_EQ(programs(clipboard_candidates(std::string(), std::string())), "powershell.exe ");
    EXPECT_EQ(programs(clipboard_candidates(std::string("wayland-0"), std::nullopt)), "wl-paste powershell.exe ");
    EXPECT_EQ(programs(clipboard_candidates(std::string("wayland-0"), std::string(":0"))),
              "wl-paste xclip powershell.exe ");

    // An image from PowerShell when xclip has none.
    program("xclip", "text only");
    program("powershell.exe", PNG);
    PasteResult result = clipboard_paste_image();
    ASSERT_TRUE(result.path) << result.message;
    EXPECT_EQ(fs::path(*result.path).extension(), ".png");
    EXPECT_EQ(read_file(*result.path), PNG);
}

TEST_F(ClipboardFixture, ImageOverTheLimitIsRefusedNotCut) {
    // The bytes begin as a valid PNG and exceed the limit by 64, so size is the reason for the
    // refusal. The empty runtime directory checked below shows that no partial file stays behind.
    program("xclip", PNG + std::string(CLIPBOARD_IMAGE_LIMIT, 'z'));
    PasteResult result = clipboard_paste_image();
    EXPECT_FALSE(result.path);
    EXPECT_EQ(result.message, "the image was not saved: larger than 5 MiB");
    EXPECT_TRUE(fs::is_empty(runtime));
}

// Just a real directory is accepted as given. A plain file, a missing path, an absent value and
// even a symlink to a good directory fall back to the temporary directory.
TEST_F(ClipboardFixture, ImageDirectory) {
    write_file(dir / "plain", "x");
    fs::create_directory_symlink(runtime, dir / "link");
    std::string temp = fs::temp_directory_path().native();
    EXPECT_EQ(clipboard_image_dir(runtime.native()), runtime.native());
    EXPECT_EQ(clipboard_image_dir((dir / "plain").native()), temp);
    EXPECT_EQ(clipboard_image_dir((dir / "missing").native()), temp);
    EXPECT_EQ(clipboard_image_dir((dir / "link").native()), temp);
    EXPECT_EQ(clipboard_image_dir(std::nullopt), temp);
}

TEST_F(ClipboardFixture, ExistingFileIsNeverWrittenThrough) {
    // A link planted at every name the next pastes could take.
    fs::path victim = dir / "victim";
    write_file(victim, "keep");
    program("xclip", JPEG);
    PasteResult probe = clipboard_paste_image();
    ASSERT_TRUE(probe.path);
    std::string name = fs::path(*probe.path).filename().native();
    // The 6 is the length of "-clip-". For "quarnel-123-clip-4.jpeg" the prefix becomes
    // "quarnel-123-clip-", std::stoull reads 4 and stops at the dot, and the link is planted at
    // number 5. The probe paste has to come first, because the counter's current value is not
    // known beforehand.
    std::string prefix = name.substr(0, name.rfind("-clip-") + 6);
    uint64_t next = std::stoull(name.substr(prefix.size())) + 1;
    fs::create_symlink(victim, runtime / (prefix + std::to_string(next) + ".jpeg"));
    PasteResult result = clipboard_paste_image();
    EXPECT_FALSE(result.path);
    EXPECT_TRUE(result.message.starts_with("the image was not saved: ")) << result.message;
    EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(ClipboardFixture, CopyFeedsTheProgramWithUtf8Locale) {
    fs::path script = bin / "copy-prog";
    fs::path got = dir / "copied";
    write_file(script, "#!/bin/sh\necho \"$LC_CTYPE\" > '" + got.native() + ".env'\ncat > '" + got.native() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // The text holds a two-byte UTF-8 letter and is far longer than the usual 64 KiB pipe buffer
    // on Linux, so the writer must keep feeding the program while it reads.
    std::string text = "h\xc3\xa9llo\n" + std::string(200000, 'x');
    clipboard_copy_thread({text, "copy-prog", {}});
    EXPECT_EQ(read_file(got), text);
    EXPECT_EQ(read_file(got.native() + ".env"), "UTF-8\n");
    clipboard_copy_thread({"x", "no-such-copy-program", {}}); // nothing reported, no hang

    // On its own "clipboard" thread.
    fs::remove(got);
    // The old copy is removed beforehand so that its text cannot be mistaken for the new one. The
    // loop then polls for up to 1000 times 10 ms, about ten seconds, because the call returns
    // without handing back the program's result.
    ASSERT_TRUE(clipboard_copy_start({"threaded", "copy-prog", {}}));
    for (int i = 0; i < 1000 && read_file(got) != "threaded"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(got), "threaded");
}

} // namespace
} // namespace quarnel::app
