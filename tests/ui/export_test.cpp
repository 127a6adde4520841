/*
 * Runs the image commands (icon, character, share, gallery and shot) in this process and checks
 * the exit status, the exact text on both output streams and the pictures on disk. Most tests fill
 * a request through runUi(), which swaps the stream buffers around the call, and then open the
 * written PNGs again. Failures are provoked with real file system states: a file where a folder is
 * needed, a folder where an image goes, a read-only folder. Some tests call the rendering and text
 * helpers directly, to compare pixels or wording without a file in between. Output goes to
 * temporary folders, so tests share no files.
 */
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <tuple>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

#include "app/entry.h"
#include "demo/demo_data.h"
#include "export/export_images.h"
#include "module/ui_module.h"
#include "golden.h"
#include "support/ordinary_user.h"

// The image commands, driven through the module's entry point exactly as the
// executable's loader calls it (the command line only parses the flags and
// fills the request).
namespace tovik {
namespace {

struct UiRun {
    int status;
    std::string out;
    std::string err;
};

// Calls the entry point in this process with std::cout and std::cerr redirected into strings. Text
// written straight to the file descriptors would not be caught. Without a day the request carries
// none.
UiRun runUi(module::UiCommand command, const std::string& outDir, std::optional<Day> day = std::nullopt,
            bool dash = false) {
    module::UiRequest request;
    request.command = command;
    request.outDir = outDir;
    request.day = std::move(day);
    request.dash = dash;
    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = tovik::app::run(&request);
    // The old buffers must be back before this function returns: the string streams are locals,
    // and std::cout would otherwise point at a destroyed buffer.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

mode_t currentUmask() {
    // umask() can be read only by setting it, so it is 0 for a moment and then put back. A file
    // created by another thread in between would get wider permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The final newline adds no empty entry: "a\nb\n" gives two lines, so the sizes checked below
// equal the number of printed lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(IconCommand, WritesTheTwelveImagesAndTheTwoLines) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString();
    const UiRun run = runUi(module::UiCommand::icon, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string set = out + "/Tovik.iconset";
    // Paths are printed as given, and the second line is a ready command for packing the set.
    EXPECT_EQ(run.out, "wrote " + set + "\n  iconutil -c icns " + set + " -o Resources/Tovik.icns\n");

    struct Icon {
        const char* name;
        int pixels;
    };
    const Icon icons[] = {{"icon_16x16.png", 16},     {"icon_16x16@2x.png", 32},   {"icon_32x32.png", 32},
                          {"icon_32x32@2x.png", 64},   {"icon_64x64.png", 64},      {"icon_64x64@2x.png", 128},
                          {"icon_128x128.png", 128},   {"icon_128x128@2x.png", 256}, {"icon_256x256.png", 256},
                          {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},   {"icon_512x512@2x.png", 1024}};
    // Counting the folder catches extra files, which the loop over the expected names would not
    // notice.
    EXPECT_EQ(QDir(QString::fromStdString(set)).entryList(QDir::Files).size(), 12);
    for (const Icon& icon : icons) {
        SCOPED_TRACE(icon.name);
        const QImage image(QString::fromStdString(set + "/" + icon.name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(icon.pixels, icon.pixels));
        // Nothing around the stamp's own paper: the corners are transparent,
        // the middle of the little receipt is opaque.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(icon.pixels - 1, icon.pixels - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(icon.pixels / 2, icon.pixels / 2)), 255);
    }
    // Same name, same picture: the 32-point glyph is the 16@2x file.
    EXPECT_EQ(QImage(QString::fromStdString(set + "/icon_16x16@2x.png")),
              QImage(QString::fromStdString(set + "/icon_32x32.png")));
}

// The twelve paths of a set, in the order they are written.
std::vector<std::string> iconPaths(const std::string& set) {
    std::vector<std::string> paths;
    for (int base : {16, 32, 64, 128, 256, 512})
        for (const char* scale : {"", "@2x"})
            paths.push_back(set + "/icon_" + std::to_string(base) + "x" + std::to_string(base) + scale + ".png");
    return paths;
}

TEST(IconCommand, NamesEveryImageItCouldNotWriteAndFails) {
    QTemporaryDir dir;
    // The output folder is a file: no image can be written.
    const std::string blocker = dir.path().toStdString() + "/file";
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before the command runs.
    std::ofstream(blocker) << "not a folder";
    const UiRun run = runUi(module::UiCommand::icon, blocker);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> expected;
    // The icon command goes on after a failure and reports every image, unlike the character and
    // gallery commands, which stop at the first one. The comparison covers order and count as well
    // as wording.
    for (const std::string& path : iconPaths(blocker + "/Tovik.iconset"))
        expected.push_back("FAILED to write " + path + ": Not a directory");
    EXPECT_EQ(lines(run.err), expected);
}

TEST(IconCommand, ReadOnlySetFolderNamesEachImageAndFails) {
    QTemporaryDir dir;
    const std::string set = dir.path().toStdString() + "/Tovik.iconset";
    std::filesystem::create_directory(set);
    // Declared outside the block so the result can be checked after the permissions are restored
    // and the ordinary user's scope has ended.
    UiRun run;
    {
        // Root ignores permission bits, so the command has to run as someone they apply to; where
        // that cannot be arranged the test is skipped.
        testing::OrdinaryUser user(dir.path().toStdString());
        if (!user.active()) GTEST_SKIP() << "cannot act as an ordinary user: " << user.why();
        ASSERT_EQ(::chmod(set.c_str(), 0555), 0);
        // AT_EACCESS asks about the effective user, the one the writes run as, where plain
        // access() would test the real one. If the folder is writable despite mode 0555, the
        // failure cannot be provoked.
        if (::faccessat(AT_FDCWD, set.c_str(), W_OK, AT_EACCESS) == 0) GTEST_SKIP() << "permission bits are not enforced for this user";
        run = runUi(module::UiCommand::icon, dir.path().toStdString());
        ::chmod(set.c_str(), 0755);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> failures = lines(run.err);
    // Ends the test on a wrong count, so front() is not called on an empty vector.
    ASSERT_EQ(failures.size(), 12u) << run.err;
    EXPECT_EQ(failures.front(), "FAILED to write " + set + "/icon_16x16.png: Permission denied");
    // A failed run must not leave partial or temporary files behind either.
    EXPECT_TRUE(std::filesystem::is_empty(set));
}

TEST(IconCommand, ReplacesALinkAtAnImageInsteadOfWritingThroughIt) {
    QTemporaryDir dir;
    const std::string set = dir.path().toStdString() + "/Tovik.iconset";
    std::filesystem::create_directory(set);
    const std::string victim = dir.path().toStdString() + "/victim.txt";
    std::ofstream(victim) << "keep me";
    // Two kinds of link are planted: one to an existing file, which writing through would
    // overwrite, and one to a missing name, which writing through would create.
    std::filesystem::create_symlink(victim, set + "/icon_16x16.png");
    std::filesystem::create_symlink(dir.path().toStdString() + "/nowhere", set + "/icon_32x32.png");

    const UiRun run = runUi(module::UiCommand::icon, dir.path().toStdString());
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
    // exists() follows links, but this asks for the target's own path, so it shows directly that
    // nothing was created there.
    EXPECT_FALSE(std::filesystem::exists(dir.path().toStdString() + "/nowhere"));
    for (const std::string& path : iconPaths(set)) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
    }
    // Nothing but the twelve images: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(set), std::filesystem::directory_iterator()), 12);
    // Written the ordinary way, readable by everyone.
    struct stat info;
    ASSERT_EQ(::stat((set + "/icon_16x16.png").c_str(), &info), 0);
    // The expected mode follows the caller's umask: 022 gives 0644 and 077 gives 0600. A temporary
    // file renamed into place with its private mode unchanged would fail here under the usual 022.
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~currentUmask());
}

TEST(IconCommand, GlyphBelowFortyPointsWornStampFromForty) {
    // The images match their goldens: 16 and 32 are the upright glyph, 64 is
    // the tilted, worn stamp with three printed lines.
    for (int px : {16, 32, 64}) {
        SCOPED_TRACE(px);
        // renderIcon() is called directly, so a mismatch points at the drawing and not at the file
        // writing.
        EXPECT_TRUE(testing::matchesGolden(exporting::renderIcon(px), QString("icon_%1").arg(px),
                                           testing::kDrawingTolerance));
    }
}

TEST(CharCommand, WritesLightThenDarkWithPointSizes) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/new/sheets";  // folders are created
    const UiRun run = runUi(module::UiCommand::character, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto printed = lines(run.out);
    // Must hold before the loop indexes printed[0] and printed[1]; the order of the lines is the
    // order of the variants.
    ASSERT_EQ(printed.size(), 2u);

    const char* variants[] = {"light", "dark"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(variants[i]);
        const std::string path = out + "/tovik-character-" + variants[i] + ".png";
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // Two pixels per point; the line gives points.
        ASSERT_EQ(image.width() % 2, 0);
        ASSERT_EQ(image.height() % 2, 0);
        EXPECT_EQ(printed[static_cast<size_t>(i)], "wrote " + path + "  (" + std::to_string(image.width() / 2) +
                                                       "\u00D7" + std::to_string(image.height() / 2) + "pt)");
        // Margins of 34 and columns of 86-point stamps: at least this wide.
        EXPECT_GE(image.width() / 2, 34 + 3 * 86 + 3 * 26 + 58 + 34);
        EXPECT_GE(image.height() / 2, 34 + 150 + 12 + 10 + 34);
        const drawing::Theme::Palette& palette = i == 0 ? drawing::Theme::light : drawing::Theme::dark;
        // Opposite corners show that the background fills the sheet in the colour of its own
        // scheme.
        EXPECT_EQ(QColor(image.pixel(0, 0)), palette.surface);
        EXPECT_EQ(QColor(image.pixel(image.width() - 1, image.height() - 1)), palette.surface);
        EXPECT_TRUE(testing::matchesGolden(image, QString("character_") + variants[i], testing::kTextTolerance));
    }
}

TEST(CharCommand, ReplacesExistingFiles) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/tovik-character-light.png";
    // The old content is no image, so a PNG that loads afterwards proves that the file was
    // replaced.
    std::ofstream(path) << std::string(100000, 'x');
    ASSERT_EQ(runUi(module::UiCommand::character, dir.path().toStdString()).status, 0);
    EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
}

TEST(CharCommand, WriteFailureNamesThePathAndEndsWithStatusOne) {
    QTemporaryDir dir;
    const std::string blocker = dir.path().toStdString() + "/file";
    std::ofstream(blocker) << "not a folder";

    // The folder cannot be made: a file holds its name.
    UiRun run = runUi(module::UiCommand::character, blocker);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Just the light sheet is named: the command gives up at the first failure and never reports
    // the dark one.
    EXPECT_EQ(run.err, "FAILED to write " + blocker + "/tovik-character-light.png: Not a directory\n");

    // The first file is written, the second cannot be: a folder has its name.
    const std::string out = dir.path().toStdString() + "/half";
    // A folder under the image's name makes just this one write fail, so the light sheet before it
    // succeeds and stays in place.
    std::filesystem::create_directories(out + "/tovik-character-dark.png");
    run = runUi(module::UiCommand::character, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.out).size(), 1u);
    EXPECT_EQ(run.err, "FAILED to write " + out + "/tovik-character-dark.png: Is a directory\n");
    EXPECT_TRUE(std::filesystem::exists(out + "/tovik-character-light.png"));
}

TEST(UiModule, NoRequestEndsWithStatusOne) {
    EXPECT_EQ(tovik::app::run(nullptr), 1);
}

// ------------------------------------------------------------------- share

// Writes `bytes` bytes to `path`, with its parents, dated `age` seconds ago.
void makeFile(const std::filesystem::path& path, size_t bytes, int age) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << std::string(bytes, 'z');
    // The time is set after writing, since writing would refresh it. Ages count backwards, so a
    // smaller age means a newer file.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(ShareCommand, SizeTextFromTheZipOrTheNewestPackage) {
    struct Case {
        const char* what;
        // Ages decide which package is newest, so they must differ by more than the time it takes
        // to create the files.
        std::vector<std::tuple<const char*, size_t, int>> files;  // name under the folder, bytes, age
        const char* text;
    };
    // Sizes are bytes divided by 1024 and rounded down: 421888 gives 412, 300000 gives 292 and
    // 1000 gives 0. The zip wins over a newer package. Among packages the age decides, not the
    // size, and files that are not packages are ignored even when newest. With nothing usable the
    // text is "tiny".
    const Case cases[] = {
        {"no dist folder", {}, "tiny"},
        {"the zip", {{"dist/Tovik.zip", 421888, 10}, {"dist/tovik_0.1.0_amd64.deb", 2048, 0}}, "412 KB"},
        {"a zip under 1 KB", {{"dist/Tovik.zip", 1000, 0}}, "0 KB"},
        {"newest package",
         {{"dist/tovik_0.1.0_amd64.deb", 5120, 100}, {"dist/tovik_0.2.0_amd64.deb", 300000, 5},
          {"dist/notes.txt", 900000, 0}},
         "292 KB"},
        {"no package", {{"dist/notes.txt", 4096, 0}, {"dist/Tovik.zip.part", 4096, 0}}, "tiny"},
        {"the zip is a folder", {{"dist/Tovik.zip/inner.deb", 4096, 0}}, "tiny"},
    };
    for (const Case& c : cases) {
        // A new folder per case, so files from one row cannot decide the result of the next.
        QTemporaryDir dir;
        const std::filesystem::path root = dir.path().toStdString();
        for (const auto& [name, bytes, age] : c.files) makeFile(root / name, bytes, age);
        EXPECT_EQ(exporting::shareSizeText(root.string()), c.text) << c.what;
    }
}

TEST(ShareCommand, FooterNamesThePlatformItRunsOn) {
    const std::string footer = exporting::shareFooter("412 KB");
    // The platform name is taken from the code, so this line holds on any system; the check below
    // pins the name itself on Linux.
    EXPECT_EQ(footer, "A 412 KB " + exporting::platformName() + " app \u00B7 no Hammerspoon \u00B7 no network");
#ifdef __linux__
    EXPECT_EQ(exporting::platformName(), "Linux");
#endif
}

TEST(ShareCommand, WritesShareImageWithItsOwnLine) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/shared";
    const UiRun run = runUi(module::UiCommand::share, out, demo::demoDay());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The line gives points, 1200x630, while the file holds two pixels per point, 2400x1260.
    EXPECT_EQ(run.out, "wrote " + out + "/share.png  (1200x630)\n");
    const QImage image(QString::fromStdString(out + "/share.png"));
    EXPECT_EQ(image.size(), QSize(2400, 1260));
    EXPECT_EQ(QColor(image.pixel(0, 0)), drawing::Theme::light.surface);
}

TEST(ShareCommand, OnlyTheReceiptColumnFollowsTheDayAndOnlyTheFooterTheSize) {
    Day demoDay = demo::demoDay();
    // Both days carry the same date, so a difference between the pictures comes from the day's
    // contents.
    demoDay.date = "2026-12-15";
    const QImage demo = exporting::renderShare(demoDay, "tiny");
    const QImage empty = exporting::renderShare(Day::empty("2026-12-15"), "tiny");
    const QImage sized = exporting::renderShare(demoDay, "412 KB");
    ASSERT_EQ(demo.size(), QSize(2400, 1260));
    auto differs = [](const QImage& a, const QImage& b, QRect area) {
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
        // A rectangle from 0 with width 1400 has right() 1399. The search stops at the first
        // differing pixel.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return true;
        return false;
    };
    // Pixels: the left column is 700 points wide, two pixels a point.
    const QRect left(0, 0, 1400, 1260);
    const QRect right(1400, 0, 1000, 1260);
    // In pixels: a margin of 56 points is 112, and the band above it is 60, so the area starts at
    // row 1088 and is 172 high.
    const QRect footer(0, 1260 - 2 * 56 - 60, 1400, 60 + 2 * 56);
    EXPECT_FALSE(differs(demo, empty, left));
    EXPECT_TRUE(differs(demo, empty, right));
    EXPECT_TRUE(differs(demo, sized, footer));
    // Rows 0 to 1087 across the full width, so a change of size must not shift the receipt column
    // or the headline either.
    EXPECT_FALSE(differs(demo, sized, QRect(0, 0, 2400, footer.top())));
}

TEST(ShareCommand, WriteFailureNamesThePath) {
    QTemporaryDir dir;
    const std::string blocker = dir.path().toStdString() + "/file";
    std::ofstream(blocker) << "not a folder";
    // The folder asked for lies below a regular file, so creating it fails and no image is
    // attempted elsewhere.
    const UiRun run = runUi(module::UiCommand::share, blocker + "/out", demo::demoDay());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "FAILED to write " + blocker + "/out/share.png: Not a directory\n");
}

// ----------------------------------------------------------------- gallery

TEST(GalleryCommand, WritesTheThumbnailAndFiveImagesWithTheirSizes) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString();
    const UiRun run = runUi(module::UiCommand::gallery, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> written = lines(run.out);
    const char* names[] = {"thumb.png", "gallery-1.png", "gallery-2.png", "gallery-3.png", "gallery-4.png",
                           "gallery-5.png"};
    ASSERT_EQ(written.size(), 6u) << run.out;
    for (size_t i = 0; i < 6; ++i) {
        const std::string path = out + "/" + names[i];
        const QImage image(QString::fromStdString(path));
        // Only the first image is the square thumbnail; the other five share one size. Both are in
        // points and doubled for the pixel check.
        const QSize points = i == 0 ? QSize(240, 240) : QSize(1270, 760);
        EXPECT_EQ(image.size(), points * 2) << names[i];
        // Whole kilobytes, rounded down, read from the finished file, so the printed size must
        // describe what is really on disk.
        const auto kb = std::filesystem::file_size(path) / 1024;
        EXPECT_EQ(written[i], "wrote " + path + "  " + std::to_string(points.width()) + "x" +
                                  std::to_string(points.height()) + "  " + std::to_string(kb) + " KB");
        // Drawn on the light surface, corner to corner.
        EXPECT_EQ(QColor(image.pixel(0, 0)), drawing::Theme::light.surface) << names[i];
    }
}

TEST(GalleryCommand, WriteFailureStopsAfterTheImagesBeforeIt) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString();
    std::filesystem::create_directories(out + "/gallery-3.png");
    const UiRun run = runUi(module::UiCommand::gallery, out);
    EXPECT_EQ(run.status, 1);
    // thumb.png, gallery-1.png and gallery-2.png come before the blocked one and make the three
    // lines. They are kept, and the images after it are not started.
    EXPECT_EQ(lines(run.out).size(), 3u) << run.out;
    EXPECT_EQ(run.err, "FAILED to write " + out + "/gallery-3.png: Is a directory\n");
    EXPECT_TRUE(std::filesystem::exists(out + "/gallery-2.png"));
    EXPECT_FALSE(std::filesystem::exists(out + "/gallery-4.png"));
}

TEST(ShotCommand, WritesTheReceiptLightThenDark) {
    QTemporaryDir dir;
    Day day = demo::demoDay();
    // A fixed date keeps the receipt independent of the day on which the test runs.
    day.date = "2026-12-15";
    const UiRun run = runUi(module::UiCommand::shot, dir.path().toStdString(), day);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> wrote = lines(run.out);
    ASSERT_EQ(wrote.size(), 2u);
    const char* variants[] = {"light", "dark"};
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.path().toStdString() + "/tovik-receipt-" + variants[i] + ".png";
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull()) << path;
        // Two pixels per point; the receipt is 404 points wide plus the
        // 28-point margin on both sides.
        EXPECT_EQ(image.width(), 2 * 460);
        EXPECT_EQ(wrote[static_cast<size_t>(i)], "wrote " + path + "  (460\u00D7" +
                                                     std::to_string(image.height() / 2) + "pt)");
        // The margin is empty but for the shadow; the paper is the scheme's.
        EXPECT_EQ(image.pixelColor(4, 4).alpha(), 0);
        // In points this is the middle of the 460-point width and 40 points below the top margin
        // of 28, row 136 in pixels, a place expected to be bare paper.
        const QColor paper = image.pixelColor(image.width() / 2, 2 * (28 + 40));
        EXPECT_EQ(paper.rgb(), (i == 0 ? drawing::Theme::light : drawing::Theme::dark).surface.rgb());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // no temporary files left
}

TEST(ShotCommand, WithDashWritesTheReceiptPairThenTheDashboardPair) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString();
    // No statement came with the request: the dashboard shows its dash.
    const UiRun run = runUi(module::UiCommand::shot, out, Day::empty("2026-12-15"), true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> wrote = lines(run.out);
    ASSERT_EQ(wrote.size(), 4u);
    // The dashboard lines follow the two receipt lines. Its size is fixed at 460 by 580 points, so
    // its text can be written out here while the receipt's height is read from the image.
    EXPECT_EQ(wrote[2], "wrote " + out + "/tovik-dashboard-light.png  (460\u00D7580pt)");
    EXPECT_EQ(wrote[3], "wrote " + out + "/tovik-dashboard-dark.png  (460\u00D7580pt)");
    const QImage dark(dir.path() + "/tovik-dashboard-dark.png");
    EXPECT_EQ(dark.size(), QSize(920, 1160));
    EXPECT_EQ(dark.pixelColor(0, 0).rgb(), drawing::Theme::dark.surface.rgb());
}

// A symbolic link planted where an image goes is replaced by the image; the
// file it points at is left alone.
TEST(ShotCommand, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    QTemporaryDir dir;
    const std::string target = dir.path().toStdString() + "/precious.txt";
    std::ofstream(target) << "keep me";
    const std::string out = dir.path().toStdString() + "/out";
    std::filesystem::create_directories(out);
    std::filesystem::create_symlink(target, out + "/tovik-receipt-light.png");
    ASSERT_EQ(runUi(module::UiCommand::shot, out, Day::empty("2026-12-15")).status, 0);
    // The path itself must now be a regular file; that the image loads would not show this, since
    // loading follows a link.
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/tovik-receipt-light.png"));
    EXPECT_FALSE(QImage(QString::fromStdString(out + "/tovik-receipt-light.png")).isNull());
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
}

TEST(ShotCommand, WriteFailureNamesThePathAndEndsWithStatusOne) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/half";
    // The light receipt is written before the dark one, so blocking the dark name tests a run that
    // fails halfway: one line on standard output, one on standard error.
    std::filesystem::create_directories(out + "/tovik-receipt-dark.png");
    const UiRun run = runUi(module::UiCommand::shot, out, Day::empty("2026-12-15"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.out).size(), 1u);
    EXPECT_EQ(run.err, "FAILED to write " + out + "/tovik-receipt-dark.png: Is a directory\n");
}

TEST(UiModule, EmptyOutputFolderMeansTheCurrentDirectory) {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // Must succeed before the command runs, or the images would land in whatever folder the tests
    // were started from.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const UiRun run = runUi(module::UiCommand::character, "");
    // Restored before the checks, so a failing one cannot leave later tests in a folder that is
    // about to be deleted.
    QDir::setCurrent(previous);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/tovik-character-light.png"));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/tovik-character-dark.png"));
}

TEST(UiModule, WroteLinesReachATerminalWithTheirControlsVisible) {
    // Controls become caret notation: 0x1b turns into ^[, 0x07 into ^G, carriage return into ^M
    // and 0x7f into ^?. Tab and newline stay as they are. The bytes c2 9b encode one C1 control
    // and become M-^[, while c3 a9, a printable letter, passes unchanged.
    struct Case {
        std::string in;
        std::string terminal;
    } const cases[] = {
        {"wrote /tmp/plain.png\n", "wrote /tmp/plain.png\n"},
        {"wrote /tmp/\x1b]0;owned\x07x.png\n", "wrote /tmp/^[]0;owned^Gx.png\n"},
        {"wrote /tmp/a\rb\x7f\tc\n", "wrote /tmp/a^Mb^?\tc\n"},
        {"wrote /tmp/\xc2\x9b" "31m.png\n", "wrote /tmp/M-^[31m.png\n"},
        {"wrote /tmp/caf\xc3\xa9.png\n", "wrote /tmp/caf\xc3\xa9.png\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(exporting::visibleControls(c.in), c.terminal);
        for (const bool terminal : {true, false}) {
            std::ostringstream sink;
            {
                // The inner block ends this object's life before the sink is read, so anything it
                // writes on destruction is counted too.
                exporting::TerminalLines lines(sink, terminal);
                // Cutting after eight bytes, at "wrote /t", with a flush between checks that a
                // line sent in pieces comes out the same as in one go. No control or multi-byte
                // character is split by this cut.
                lines << c.in.substr(0, 8);
                lines.flush();
                lines << c.in.substr(8);
            }
            // To a pipe or a file the bytes go out as they are.
            EXPECT_EQ(sink.str(), terminal ? c.terminal : c.in);
        }
    }
}

}  // namespace
}  // namespace tovik
