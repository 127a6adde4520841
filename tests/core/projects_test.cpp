/*
 * Checks the chain that decides whether a transcript's project is hidden. A path is encoded into a
 * folder name, the folder holding a transcript is shortened to a project name by taking off the
 * encoded home, and that name is compared with the names read from an exclude file. The tables put
 * each input in a SCOPED_TRACE, so a failure shows its row. File tests work inside a TempHome,
 * while the name tests mostly pass the home in by hand, because the encoded home of the process is
 * fixed at first use.
 */
#include "extract/projects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/environment.h"
#include "support/ordinary_user.h"
#include "support/temp_home.h"

namespace ex = tovik::extract;
using tovik::testing::TempHome;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

using Names = std::set<std::string>;

}  // namespace

TEST(EncodePath, EverythingButAsciiLettersAndDigitsBecomesADash) {
    // Dashes follow UTF-16 units, not bytes: the two bytes of ö give one dash, but the four bytes
    // of the emoji give two, which with the slash before them make the three in -home---x. The
    // literal ending in \xFF is split from "b" because b is a hex digit and would be read as part
    // of the escape.
    const std::vector<Case> cases = {
        {"/Users/ann", "-Users-ann"},
        {"/Users/ann.lee", "-Users-ann-lee"},
        {"/home/dev/my_app v2", "-home-dev-my-app-v2"},
        {"/home/j\xC3\xB6rg", "-home-j-rg"},              // ö is one character
        {"/home/jo\xCC\x88rg", "-home-jo-rg"},            // o + combining diaeresis
        {"/home/\xF0\x9F\x9A\x80x", "-home---x"},         // an emoji takes two UTF-16 units
        {"/home/a\xFF" "b", "-home-a-b"},                 // a stray byte is one dash
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ex::encodePath(c.input), c.expected);
    }
}

TEST(ProjectName, FolderNamesUnderHomeAnn) {
    const std::string home = ex::encodePath("/Users/ann");
    // The home comes off only where a dash or the end follows it, the name stops at the first
    // worktree marker, and outer dashes are trimmed; if nothing is left the name is (root).
    // Documents- and Downloads- are dropped wherever they stand. Taking Documents- out of
    // DocDocuments-uments-x joins Doc and uments-x into Documents-x, which then stays.
    const std::vector<Case> cases = {
        {"-Users-ann-code-shop", "code-shop"},
        {"-Users-ann-Documents-blog", "blog"},
        {"-Users-ann-code-shop--claude-worktrees-fix-login", "code-shop"},
        {"-Users-ann-code-shop-claude-worktrees-x", "code-shop"},
        {"-Users-ann-Downloads-Documents-x", "x"},
        {"-Users-ann-code-my-Documents-site", "code-my-site"},
        {"-Users-ann", "(root)"},
        {"-Users-ann-", "(root)"},
        {"-tmp-scratch", "tmp-scratch"},
        // The home is a path, not a text prefix: anna is not below ann.
        {"-Users-anna-notes", "Users-anna-notes"},
        {"-Users-annex", "Users-annex"},
        {"-Users-ann-code-claude-worktrees", "code"},
        {"-Users-ann--claude-worktrees-x", "(root)"},
        {"-Users-ann-a--claude-worktrees-b--claude-worktrees-c", "a"},
        {"-Users-ann-Documents-Documents-x", "x"},
        {"-Users-ann-DocDocuments-uments-x", "Documents-x"},  // one pass, not repeated
        {"-Users-ann-documents-x", "documents-x"},            // case-sensitive
        {"-Users-ann-tmp-Downloads-", "tmp"},
        {"---", "(root)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ex::projectName("/home/x/.claude/projects/" + c.input + "/s1.jsonl", home),
                  c.expected);
    }
}

TEST(LastPathComponent, IgnoresOneTrailingSlash) {
    // Just one slash is taken off the end before the text after the last slash is returned. So
    // /src/app/ gives app, but /src/app// still ends in a slash after that step and gives an empty
    // string.
    const std::vector<Case> cases = {
        {"/src/app/main.go", "main.go"}, {"main.go", "main.go"}, {"/src/app/", "app"},
        {"/src/app//", ""},              {"/", ""},              {"", ""},
        {"//", ""},                      {"app/", "app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ex::lastPathComponent(c.input), c.expected);
    }
}

TEST(ProjectName, TakesTheFolderThatHoldsTheFile) {
    const std::string home = "-Users-ann";
    // Repeated slashes before the file name and one after it do not change which folder is found,
    // and a path without a folder gives (root). Accented names keep their composed or decomposed
    // form, but a byte that is not UTF-8 turns into U+FFFD.
    const std::vector<Case> cases = {
        {"/r/-Users-ann-code-shop/abc.jsonl", "code-shop"},
        {"-Users-ann-code-shop/abc.jsonl", "code-shop"},
        {"/r/-Users-ann-code-shop//abc.jsonl", "code-shop"},
        {"/r/-Users-ann-code-shop///abc.jsonl", "code-shop"},
        {"/r/-Users-ann-code-shop/abc.jsonl/", "code-shop"},
        {"//abc.jsonl", "(root)"},
        {"abc.jsonl", "(root)"},
        {"/abc.jsonl", "(root)"},
        {"", "(root)"},
        {"/r/-Users-ann-caf\xC3\xA9/a.jsonl", "caf\xC3\xA9"},
        {"/r/-Users-ann-cafe\xCC\x81/a.jsonl", "cafe\xCC\x81"},  // names are kept as written
        {"/r/-Users-ann-x\xFF/a.jsonl", "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ex::projectName(c.input, home), c.expected);
    }
}

TEST(ProjectName, UsesTheHomeOfThisProcess) {
    // The encoded home is fixed at first use, so compare with whatever HOME
    // was then rather than with a temporary one.
    const std::string& home = ex::encodedHome();
    // An empty home would pass the character check below without testing anything, since
    // find_first_not_of returns npos for an empty string.
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
              std::string::npos);
    EXPECT_EQ(ex::projectName("/r/" + home + "-code-shop/a.jsonl"), "code-shop");
    // Equal addresses show that both calls return the same stored string, so the reference held
    // above stays usable.
    EXPECT_EQ(&ex::encodedHome(), &home);
}

TEST(HiddenProjects, ReadsNamesFromTheFile) {
    TempHome home;
    struct FileCase {
        std::string content;
        Names expected;
    };
    // Blanks are trimmed first, including the no-break space and the em space, so an indented #
    // still starts a comment, while a # later in a line belongs to the name. A leading byte order
    // mark is dropped. Decomposed accents are composed here, unlike in projectName, which keeps
    // them as written.
    const std::vector<FileCase> cases = {
        {ex::kExcludeTemplate, {}},
        {"code-shop   ", {"code-shop"}},
        {"code-shop\r\n\t api \t\r\n", {"code-shop", "api"}},
        {"code-shop \r\n", {"code-shop"}},
        {"# old\n\n   # indented comment\ncode-shop # old\n#x\n", {"code-shop # old"}},
        {"\n\n\n", {}},
        {"", {}},
        {"a\nb\na\n", {"a", "b"}},
        {"Code-Shop", {"Code-Shop"}},
        {"\xEF\xBB\xBF" "code-shop\n", {"code-shop"}},
        {"\xC2\xA0" "caf\xC3\xA9\xE2\x80\x83\n", {"caf\xC3\xA9"}},
        {"cafe\xCC\x81\n", {"caf\xC3\xA9"}},
        // A line that is not UTF-8 does not stop the others from hiding;
        // its bytes read as U+FFFD, as in project names.
        {"code-shop\n\xFF\xFE\nblog\n", {"code-shop", "\xEF\xBF\xBD\xEF\xBF\xBD", "blog"}},
        {"\xED\xA0\x80\nblog", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "blog"}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = home.writeFile("exclude.txt", c.content);
        EXPECT_EQ(ex::hiddenProjects(path), c.expected);
    }
}

TEST(HiddenProjects, AMissingFileHidesNothingAndIsNoProblem) {
    TempHome home;
    for (const std::string& path : {home.path() + "/missing.txt", home.path() + "/missing/exclude.txt",
                                    std::string()}) {
        SCOPED_TRACE(path);
        const ex::HiddenList list = ex::readHiddenList(path);
        EXPECT_TRUE(list.names.empty());
        // The streamed message is evaluated only when the check fails, so the optional is read
        // only when it holds a value.
        EXPECT_FALSE(list.problem.has_value()) << *list.problem;
    }
}

// What is there but cannot be read as a list is a problem to report, never
// an empty list: the user's hidden projects are unknown.
TEST(HiddenProjects, WhatCannotBeReadIsAProblemNotAnEmptyList) {
    TempHome home;
    const std::string fifo = home.path() + "/fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // a pipe with no writer must not block
    const std::string loop = home.path() + "/loop.txt";
    // The link names itself, so following it never reaches a file and opening it fails.
    ASSERT_EQ(symlink("loop.txt", loop.c_str()), 0);
    struct Case {
        std::string path;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {home.path(), "it is a folder"},
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},  // endless
        {loop, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ex::HiddenList list = ex::readHiddenList(c.path);
        // value_or turns a missing problem into an ordinary mismatch instead of reading an empty
        // optional.
        EXPECT_EQ(list.problem.value_or("(none)"), c.problem);
        EXPECT_TRUE(list.names.empty());
        // hiddenProjects returns just the names, so an unreadable list looks the same as an empty
        // one there; code that must tell them apart needs readHiddenList.
        EXPECT_TRUE(ex::hiddenProjects(c.path).empty());
    }
}

// Hidden means hidden whatever the file's size: names after the first MiB,
// in the middle of a binary mess or after a very long line all count.
TEST(HiddenProjects, EveryLineOfALargeFileCounts) {
    TempHome home;
    std::string binary;
    // 131 is odd, so 256 steps visit each byte value once; 4096 bytes hold every value 16 times,
    // line feeds and zero bytes included.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
    std::string longList;
    while (longList.size() < (3u << 20)) longList += "some-project-" + std::to_string(longList.size()) + "\n";
    struct Case {
        const char* name;
        std::string content;
    };
    // In the last row the # run and its line feed end at offset 65533, so code-shop straddles the
    // 64 KiB mark: "cod" lies before it and "e-shop" after.
    const std::vector<Case> cases = {
        {"3 MiB of names", longList + "code-shop\n"},
        {"past 1 MiB of blanks", std::string((1u << 20) + 10, ' ') + "\ncode-shop"},
        {"after binary", binary + "\ncode-shop\n"},
        {"after an 8 MiB line", std::string(8u << 20, 'a') + "\ncode-shop"},
        {"a line across read pieces", std::string((64u << 10) - 4, '#') + "\ncode-shop\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ex::HiddenList list = ex::readHiddenList(home.writeFile("exclude.txt", c.content));
        EXPECT_FALSE(list.problem.has_value());
        EXPECT_TRUE(list.names.contains("code-shop"));
        EXPECT_TRUE(ex::isHidden("code-shop-api", list.names));
    }
}

TEST(HiddenProjects, AFileWithoutReadPermissionIsAProblem) {
    TempHome home;
    const std::string path = home.writeFile("exclude.txt", "code-shop\n");
    // Reading the file once before the chmod shows that the later failure comes from the
    // permission alone.
    ASSERT_EQ(ex::hiddenProjects(path), Names{"code-shop"});
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Root reads files without read permission; act as an ordinary user.
    tovik::testing::OrdinaryUser user(home.path());
    if (!user.active()) GTEST_SKIP() << "cannot act as an ordinary user: " << user.why();
    const ex::HiddenList list = ex::readHiddenList(path);
    EXPECT_EQ(list.problem.value_or("(none)"), "Permission denied");
    EXPECT_TRUE(list.names.empty());
}

TEST(IsHidden, NameOrAnyFolderBelowIt) {
    struct HiddenCase {
        Names hidden;
        std::string name;
        bool expected;
    };
    // A hidden name matches from the front and must be followed by a dash or the end.
    // code-shopping starts with code-shop, but the next character is p, so it stays visible.
    const std::vector<HiddenCase> cases = {
        {{"code-shop"}, "code-shop", true},
        {{"code-shop"}, "code-shop-api", true},
        {{"code-shop"}, "code-shop-api-v2", true},
        {{"code-shop"}, "code-shopping", false},
        {{"code-shop"}, "shop", false},
        {{"code-shop"}, "code", false},
        {{"code-shop"}, "Code-shop", false},
        {{"code"}, "code-shop", true},
        {{"code"}, "code-my-site", true},
        {{"code"}, "code", true},
        {{"code"}, "codex", false},
        {{"code"}, "my-code", false},
        {{"blog", "code-shop"}, "code-shop-api", true},
        {{"blog", "code-shop"}, "blog", true},
        {{"blog", "code-shop"}, "blogs", false},
        {{}, "code-shop", false},
        {{"code-shop"}, "(root)", false},
        {{"(root)"}, "(root)", true},
    };
    for (const HiddenCase& c : cases) {
        SCOPED_TRACE(c.name + " / " + ::testing::PrintToString(c.hidden));
        EXPECT_EQ(ex::isHidden(c.name, c.hidden), c.expected);
    }
}

TEST(ExcludeTemplate, FiveCommentLinesWithoutAFinalLineFeed) {
    const std::string text = ex::kExcludeTemplate;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    size_t begin = 0;
    for (int line = 0; line < 5; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(text[begin], '#');
        // After the fifth line find returns npos, and adding 1 wraps begin to 0. That is harmless
        // because the loop ends there, but a sixth round would check the first line again.
        begin = text.find('\n', begin) + 1;
    }
    EXPECT_TRUE(text.starts_with("# One project name per line. Matches a project exactly, or any\n"));
    EXPECT_TRUE(text.ends_with("\n# typed about that work inside a different project."));
}
