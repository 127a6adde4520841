/*
 * Runs the built executable in a child process and checks what a user would see: the exit status,
 * both output streams and the image files on disk. Each test makes its own temporary directory and
 * hands it to runTovik, which uses it as the working directory and captures the streams in two
 * files there. Those files are read and then deleted, so the directory afterwards holds only what
 * the command or the test itself put in it. The expected sizes in the output are worked out from
 * the images just written. All of this depends on TOVIK_BINARY; without it a single skipped test
 * stands in.
 */
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// `tovik --icon` and `tovik --char` as a user runs them: the real executable
// in a child process, which loads the module from beside itself. No display
// and no platform choice are passed in: the module must pick the offscreen
// platform itself.
namespace {

#ifdef TOVIK_BINARY

// status is the exit code, or -1 when the shell did not exit normally or could not be started.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// cannot tell the two apart.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Result runTovik(const std::string& cwd, const std::string& args) {
    // The redirections come after the cd, so their relative names land in cwd, and && keeps the
    // program from starting elsewhere if the cd fails. args is left unquoted so that the shell
    // splits it into separate arguments.
    const std::string command = "cd '" + cwd + "' && env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '" +
                                TOVIK_BINARY + "' " + args + " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a packed wait status, and WEXITSTATUS means something only when
    // WIFEXITED holds. Both files must be read here, before they are removed below.
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(cwd + "/stdout.txt"), slurp(cwd + "/stderr.txt")};
    // Removing the captures matters to tests that look at the directory itself:
    // DashAloneWritesNothing expects it to be empty.
    std::remove((cwd + "/stdout.txt").c_str());
    std::remove((cwd + "/stderr.txt").c_str());
    return result;
}

TEST(ImageCommands, IconWritesTheSetWithoutADisplay) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--icon --out=images");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "wrote images/Tovik.iconset\n"
              "  iconutil -c icns images/Tovik.iconset -o Resources/Tovik.icns\n");
    // The @2x file holds two pixels per point, so 512 points come out as 1024 pixels.
    EXPECT_EQ(QImage(dir.path() + "/images/Tovik.iconset/icon_512x512@2x.png").size(), QSize(1024, 1024));
    EXPECT_EQ(QImage(dir.path() + "/images/Tovik.iconset/icon_16x16.png").size(), QSize(16, 16));
}

TEST(ImageCommands, OwnArgumentsNeverReachQt) {
    // Qt would read "-platform xcb" as its own option and abort for want of
    // a display; the module hands Qt the program name only.
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    // The Qt-style options stand between the program's own options in the first case and after
    // them in the second.
    for (const char* args : {"--icon -platform xcb --out=images", "--icon --out=images -display :99 -style x"}) {
        SCOPED_TRACE(args);
        const Result r = runTovik(cwd, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(QImage(dir.path() + "/images/Tovik.iconset/icon_16x16.png").size(), QSize(16, 16));
    }
}

TEST(ImageCommands, CharWritesBothSheetsIntoTheCurrentDirectory) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--char");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const QImage light(dir.path() + "/tovik-character-light.png");
    const QImage dark(dir.path() + "/tovik-character-dark.png");
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    // The image has two pixels per point, so half its pixel size is the printed one. The same text
    // is expected for the dark sheet, which ties both sheets to one size.
    const std::string size =
        "  (" + std::to_string(light.width() / 2) + "\u00D7" + std::to_string(light.height() / 2) + "pt)\n";
    // The command line gives the current directory as the output folder.
    const std::string folder = std::filesystem::canonical(cwd).string();
    EXPECT_EQ(r.out, "wrote " + folder + "/tovik-character-light.png" + size + "wrote " + folder +
                         "/tovik-character-dark.png" + size);
}

TEST(ImageCommands, CharWriteFailureEndsWithStatusOne) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    // The unnamed stream is destroyed at the end of this statement, so the file is closed and on
    // disk before the child starts.
    std::ofstream(cwd + "/taken") << "a file, not a folder";
    const Result r = runTovik(cwd, "--char --out=taken/sheets");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The exact match also shows that the run ends at the first failure: the dark sheet is not
    // reported.
    EXPECT_EQ(r.err, "FAILED to write taken/sheets/tovik-character-light.png: Not a directory\n");
}

TEST(ImageCommands, ShotDemoWritesTheReceiptPair) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--shot --demo --out=shots");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const QImage light(dir.path() + "/shots/tovik-receipt-light.png");
    ASSERT_FALSE(light.isNull());
    const std::string size =
        "  (" + std::to_string(light.width() / 2) + "\u00D7" + std::to_string(light.height() / 2) + "pt)\n";
    // A relative --out folder is printed as it was given, unlike the resolved absolute path
    // printed when no folder is named.
    EXPECT_EQ(r.out, "wrote shots/tovik-receipt-light.png" + size + "wrote shots/tovik-receipt-dark.png" + size);
}

// The newline is dropped from each line and a final one adds no empty entry: "a\nb\n" gives two
// lines, and empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Has no newline at the end because it is compared with lines from linesOf. An image of 920 by
// 1160 pixels gives 460 by 580.
std::string pointSize(const QImage& image) {
    return "  (" + std::to_string(image.width() / 2) + "\u00D7" + std::to_string(image.height() / 2) + "pt)";
}

TEST(ImageCommands, ShotWithDashWritesTheReceiptPairAndThenTheDashboardPair) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--shot --dash --demo --out=shots");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    // ASSERT ends the test here on a wrong count, so lines[i] below cannot run past the end.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const char* names[] = {"tovik-receipt-light.png", "tovik-receipt-dark.png", "tovik-dashboard-light.png",
                           "tovik-dashboard-dark.png"};
    for (size_t i = 0; i < 4; ++i) {
        const QImage image(dir.path() + "/shots/" + names[i]);
        ASSERT_FALSE(image.isNull()) << names[i];
        EXPECT_EQ(lines[i], "wrote shots/" + std::string(names[i]) + pointSize(image));
    }
    // The dashboard is its fixed page, two pixels per point.
    EXPECT_EQ(QImage(dir.path() + "/shots/tovik-dashboard-dark.png").size(), QSize(920, 1160));
    EXPECT_EQ(lines[2], "wrote shots/tovik-dashboard-light.png  (460\u00D7580pt)");
}

TEST(ImageCommands, DashAloneWritesNothing) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--dash --demo");
    // The exact code is left open; any status other than 0 passes.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(ImageCommands, DashboardWriteFailureKeepsTheReceiptPair) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    // A folder holds the name of the first dashboard image.
    std::filesystem::create_directories(cwd + "/shots/tovik-dashboard-light.png");
    // The shots folder already exists at this point, so the receipt pair can be written and only
    // the first dashboard file hits the obstacle.
    const Result r = runTovik(cwd, "--shot --dash --demo --out=shots");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FAILED to write shots/tovik-dashboard-light.png: Is a directory\n");
    EXPECT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_FALSE(QImage(dir.path() + "/shots/tovik-receipt-light.png").isNull());
    EXPECT_FALSE(QImage(dir.path() + "/shots/tovik-receipt-dark.png").isNull());
    // The dark dashboard has a free name, so its absence shows that writing stopped at the light
    // one.
    EXPECT_FALSE(std::filesystem::exists(cwd + "/shots/tovik-dashboard-dark.png"));
}

TEST(ImageCommands, ShareWritesIntoTheCurrentDirectoryWithItsOwnLine) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    const Result r = runTovik(cwd, "--share --demo");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Links in the temporary path are resolved, because the printed folder is the resolved one.
    const std::string folder = std::filesystem::canonical(cwd).string();
    EXPECT_EQ(r.out, "wrote " + folder + "/share.png  (1200x630)\n");
    // The printed size is in points, and the file holds twice that in each direction.
    EXPECT_EQ(QImage(dir.path() + "/share.png").size(), QSize(2400, 1260));
}

TEST(ImageCommands, PhWritesTheGalleryAndStopsAtAFolderItCannotMake) {
    QTemporaryDir dir;
    const std::string cwd = dir.path().toStdString();
    Result r = runTovik(cwd, "--ph --out=gallery");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(lines[0].rfind("wrote gallery/thumb.png  240x240  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[5].rfind("wrote gallery/gallery-5.png  1270x760  ", 0), 0u) << lines[5];

    std::ofstream(cwd + "/taken") << "a file, not a folder";
    r = runTovik(cwd, "--ph --out=taken/gallery");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FAILED to write taken/gallery/thumb.png: Not a directory\n");
}

#else

TEST(ImageCommands, NeedTheExecutable) { GTEST_SKIP() << "built without the tovik executable"; }

#endif

}  // namespace
