/*
 * Tests the small text, path and folder helpers of the core utilities: version cutting, error box
 * punctuation, file-name changes, recursive folder removal, the private work folder and where the
 * settings file lives. Most tests run their helper over a table of cases. The folder tests build
 * real trees under temporary folders from the test support. The settings test changes
 * XDG_CONFIG_HOME and puts back the value it had before.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core/utils.h"
#include "support/tools.h"

using namespace zandrel;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(VersionText, CutAfterTheFirstDot)
{
    struct Case {
        const char* full;
        const char* shown;
    } cases[] = {{"1.5.0.18", "1.5"}, {"12.34.5", "12.3"}, {"7", "7"}, {"", ""}, {"3.", "3."}};
    for (const auto& c : cases)
        EXPECT_EQ(GetFileVersionText(c.full), c.shown) << c.full;
    EXPECT_EQ(MainCaption(), "Zandrel V1.5");
}

// A period is added only when the last character sorts after '.', as the case comments show; an
// empty text stays empty.
TEST(ErrorBoxText, PeriodRule)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"word文档文件不能为空", "word文档文件不能为空."},
        {"Out of range", "Out of range."},
        {"Not valid image.", "Not valid image."},
        {"ends in space ", "ends in space "},   // ' ' sorts before '.'
        {"ends in dash-", "ends in dash-"},     // '-' sorts before '.'
        {"ends in slash/", "ends in slash/."},  // '/' sorts after '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.in), c.out) << c.in;
}

TEST(PathText, ExtensionsAndNames)
{
    EXPECT_EQ(ChangeFileExt("/docs/plan.doc", ".pdf"), "/docs/plan.pdf");
    EXPECT_EQ(ChangeFileExt("report", ".pdf"), "report.pdf");
    EXPECT_EQ(ChangeFileExt("", ".pdf"), ".pdf");
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".pdf"), "/a.b/c.pdf");
    EXPECT_EQ(ExtractFileName("/x/y/z.jpg"), "z.jpg");
    EXPECT_EQ(FormatMessage("%s文件已存在是否删除", "/t/%s.pdf"), "/t/%s.pdf文件已存在是否删除");
}

TEST(DeleteDirTree, ReadOnlyEntriesAndLinks)
{
    TempDir outside;
    WriteFile(outside.file("keep.txt"), "keep");
    TempDir dir;
    std::string root = dir.file("work");
    mkdir(root.c_str(), 0700);
    mkdir((root + "/ro").c_str(), 0700);
    WriteFile(root + "/ro/a.jpg", "x");
    WriteFile(root + "/b.jpg", "x");
    chmod((root + "/b.jpg").c_str(), 0400);
    chmod((root + "/ro").c_str(), 0500);
    // The tree holds a read-only file, a read-only folder with a file inside, and a link to a
    // folder outside the tree whose file must survive the removal.
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/link").c_str()), 0);
    EXPECT_EQ(DeleteDirTree(root), 0);
    EXPECT_FALSE(DirectoryExists(root));
    EXPECT_TRUE(FileExists(outside.file("keep.txt")));  // a link is removed, never followed
    EXPECT_EQ(DeleteDirTree(root), 0);                  // already gone
    WriteFile(dir.file("plain"), "x");
    EXPECT_EQ(DeleteDirTree(dir.file("plain")), -1);    // not a folder
}

TEST(WorkDir, PrivateAndRemoved)
{
    std::string path;
    {
        TWorkDir work;
        path = work.Path();
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The file name is joined straight onto Path(), and the file is still inside the folder
        // when the object is destroyed.
        WriteFile(path + "pic.jpg", "x");
    }
    EXPECT_FALSE(DirectoryExists(path));
}

TEST(ConfigDir, FollowsXdgConfigHome)
{
    // The old value is copied into saved before setenv, because setenv may invalidate the pointer
    // getenv returned.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(GetSettingsPath(), "/some/where/zandrel/zandrel.set");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_NE(GetSettingsPath().find("/.config/zandrel/zandrel.set"), std::string::npos);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
