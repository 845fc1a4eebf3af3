/*
 * Tests the platform helpers through their public calls: taking the folder from a path and the
 * program name from an executable path, each over a table of cases with extra rows on Windows;
 * joining paths; converting text between UTF-8, wide and ANSI strings; opening, renaming and
 * probing files by UTF-8 name; creating single and nested folders; and choosing the default log
 * folder. File tests each work in a fresh temporary folder. The Unix log-folder fixture saves
 * XDG_STATE_HOME and HOME before each case and sets them back after it, since the cases change the
 * process environment.
 */
#include "tovu_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tovu_test_support.h"

namespace {

using namespace velmo::tovu;

// One table row: name becomes the test's suffix, path is the input and folder the expected result.
struct DirCase {
  const char* name;
  std::string path;
  std::string folder;
};

class FileDirectoryTest : public ::testing::TestWithParam<DirCase> {};

// Only a last component like "app.txt" under a folder is removed: "/var/logs/app.txt" gives
// "/var/logs" and "/app.txt" gives "/", keeping the root's separator, while a bare "app.txt" or ""
// comes back unchanged.
TEST_P(FileDirectoryTest, TakesTheFolderOfAFilePathOnly) {
  EXPECT_EQ(getFileDirectory(GetParam().path), GetParam().folder);
}

// The lambda names each case after its row, as in Paths/FileDirectoryTest.FilePath; the comma
// before the Windows rows sits inside the #if so the list stays valid on other systems.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileDirectoryTest,
    ::testing::Values(DirCase{"Folder", "/var/logs", "/var/logs"},
                      DirCase{"FolderWithSeparator", "/var/logs/", "/var/logs/"},
                      DirCase{"FilePath", "/var/logs/app.txt", "/var/logs"},
                      // Only the last component decides: a dot in a parent
                      // folder or a hidden folder's leading dot is no file.
                      DirCase{"DotInParentFolder", "/var/my.logs/today", "/var/my.logs/today"},
                      DirCase{"HiddenFolder", "/home/a/.local", "/home/a/.local"},
                      DirCase{"HiddenFolderParent", "/home/a/.local/state", "/home/a/.local/state"},
                      DirCase{"BareFileName", "app.txt", "app.txt"},
                      DirCase{"FileInTheRoot", "/app.txt", "/"},
                      DirCase{"Empty", "", ""}
#if defined(_WIN32)
                      ,
                      DirCase{"WindowsFolder", "D:\\logs", "D:\\logs"},
                      DirCase{"WindowsFilePath", "D:\\logs\\app.txt", "D:\\logs"},
                      DirCase{"WindowsDotInParent", "D:\\my.logs\\today", "D:\\my.logs\\today"},
                      DirCase{"WindowsUserWithDot", "C:\\Users\\a.b\\logs", "C:\\Users\\a.b\\logs"}
#endif
                      ),
    [](const ::testing::TestParamInfo<DirCase>& info) { return std::string(info.param.name); });

struct ProgramCase {
  const char* name;
  std::string exePath;
  std::string program;
};

class ProgramNameTest : public ::testing::TestWithParam<ProgramCase> {};

// Every program gets a log folder of its own: dots in its name stay.
TEST_P(ProgramNameTest, NamesTheLogFolderAfterTheWholeProgramName) {
  // Only the final component counts. On Windows a trailing ".exe" is dropped whatever its case and
  // other extensions stay; elsewhere ".exe" stays as part of the name.
  EXPECT_EQ(programName(GetParam().exePath), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramNameTest,
    ::testing::Values(ProgramCase{"Plain", "/opt/app/host", "host"},
#if defined(_WIN32)
                      ProgramCase{"Exe", "C:\\Apps\\Host.exe", "Host"},
                      ProgramCase{"DotsBeforeExe", "C:\\Apps\\App.Host.exe", "App.Host"},
                      ProgramCase{"UpperCaseExe", "C:\\Apps\\App.Worker.EXE", "App.Worker"},
                      ProgramCase{"OtherExtension", "C:\\Apps\\App.Host", "App.Host"},
                      ProgramCase{"DotInFolder", "C:\\my.apps\\host.exe", "host"}
#else
                      ProgramCase{"Dots", "/opt/app/App.Host", "App.Host"},
                      ProgramCase{"ExeIsNoExtension", "/opt/app/host.exe", "host.exe"},
                      ProgramCase{"DotInFolder", "/opt/my.app/host", "host"}
#endif
                      ),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

TEST(JoinPath, JoinsWithOneSeparator) {
  const NativeString a = utf8ToWide("base");
  const NativeString b = utf8ToWide("name");
  // An empty side yields the other side unchanged, with no separator added.
  EXPECT_EQ(joinPath(NativeString(), b), b);
  EXPECT_EQ(joinPath(a, NativeString()), a);
  // A base already ending in '/' or '\\' gets no second separator; only a bare base gets
  // pathSeparator().
  EXPECT_EQ(wideToUtf8(joinPath(utf8ToWide("base/"), b)), "base/name");
  EXPECT_EQ(wideToUtf8(joinPath(utf8ToWide("base\\"), b)), "base\\name");
  EXPECT_EQ(wideToUtf8(joinPath(a, b)), std::string("base") + pathSeparator() + "name");
}

TEST(Conversions, RoundTripUtf8AndGiveEmptyForEmpty) {
  // Non-ASCII UTF-8 text must survive the wide round trip; the ANSI conversions are checked only
  // with ASCII text.
  const std::string text = "caf\xc3\xa9 \xe6\x97\xa5";
  EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
  EXPECT_EQ(utf8ToWide(""), NativeString());
  EXPECT_EQ(utf8ToAnsi(""), "");
  EXPECT_EQ(ansiToUtf8(utf8ToAnsi("plain ascii")), "plain ascii");
  EXPECT_EQ(wideToAnsi(ansiToWide("plain ascii")), "plain ascii");
}

TEST(Files, OpenRenameAndTestExistenceByUtf8Name) {
  tovu_test::TempDir dir;
  const std::string a = dir.file("caf\xc3\xa9.log");
  const std::string b = dir.file("moved.log");
  // The name holds non-ASCII bytes, so opening, probing and renaming must all take the UTF-8 name.
  std::FILE* f = openFileUtf8(a, "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_TRUE(fileExistsUtf8(a));
  EXPECT_TRUE(renameFileUtf8(a, b));
  EXPECT_FALSE(fileExistsUtf8(a));
  EXPECT_EQ(tovu_test::readFile(b), "x");
  // Opening inside a folder that does not exist returns nullptr; the folder is not created.
  EXPECT_EQ(openFileUtf8(dir.file("missing/sub.log"), "ab"), nullptr);
}

TEST(Directories, CreatingAnExistingFolderSucceedsButNotOverAFile) {
  tovu_test::TempDir dir;
  const NativeString sub = utf8ToWide(dir.file("sub"));
  // Creating a folder that already exists also returns true, while a plain file at the path makes
  // it return false.
  EXPECT_TRUE(createDirectory(sub));
  EXPECT_TRUE(createDirectory(sub));
  std::FILE* f = openFileUtf8(dir.file("plain"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(createDirectory(utf8ToWide(dir.file("plain"))));
}

TEST(Directories, CreatesMissingParentsButNothingBelowAFile) {
  tovu_test::TempDir dir;
  const std::string sep(1, pathSeparator());
  const std::string nested = dir.file("a.b") + sep + "c" + sep + "d";
  EXPECT_FALSE(isDirectoryUtf8(nested));
  // The dotted "a.b" segment must still become a folder; a trailing separator is accepted and a
  // second call on the existing tree also succeeds.
  EXPECT_TRUE(createDirectories(utf8ToWide(nested + sep)));
  EXPECT_TRUE(isDirectoryUtf8(nested));
  EXPECT_TRUE(createDirectories(utf8ToWide(nested)));
  std::FILE* f = openFileUtf8(dir.file("plain"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(isDirectoryUtf8(dir.file("plain")));
  // A plain file anywhere in the chain makes the whole call fail.
  EXPECT_FALSE(createDirectories(utf8ToWide(dir.file("plain") + sep + "sub" + sep + "deeper")));
}

#if !defined(_WIN32)
// The default log folder follows the state-folder convention: $XDG_STATE_HOME
// (absolute values only), else ~/.local/state, then Velmo/<executable>.
class DefaultLogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_STATE_HOME")) saved_xdg_ = v;
    if (const char* v = std::getenv("HOME")) saved_home_ = v;
  }
  void TearDown() override {
    tovu_test::setEnv("XDG_STATE_HOME", saved_xdg_);
    tovu_test::setEnv("HOME", saved_home_);
  }
  std::string saved_xdg_, saved_home_;
};

// "tovu_core_tests" is the name of this test executable; the call also creates the folder it
// returns.
TEST_F(DefaultLogDirTest, UsesXdgStateHome) {
  tovu_test::TempDir dir;
  tovu_test::setEnv("XDG_STATE_HOME", dir.str());
  EXPECT_EQ(getDefaultLogDir(), dir.str() + "/Velmo/tovu_core_tests");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Velmo" / "tovu_core_tests"));
}

// A relative XDG_STATE_HOME is ignored just like an unset one.
TEST_F(DefaultLogDirTest, FallsBackToHomeWhenUnsetOrRelative) {
  tovu_test::TempDir dir;
  tovu_test::setEnv("HOME", dir.str());
  tovu_test::unsetEnv("XDG_STATE_HOME");
  EXPECT_EQ(getDefaultLogDir(), dir.str() + "/.local/state/Velmo/tovu_core_tests");
  tovu_test::setEnv("XDG_STATE_HOME", "relative/state");
  EXPECT_EQ(getDefaultLogDir(), dir.str() + "/.local/state/Velmo/tovu_core_tests");
}

// With XDG_STATE_HOME naming a plain file the folder cannot be made, and the result is "" rather
// than a path.
TEST_F(DefaultLogDirTest, EmptyWhenTheFolderCannotBeMade) {
  tovu_test::TempDir dir;
  std::FILE* f = openFileUtf8(dir.file("file"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  tovu_test::setEnv("XDG_STATE_HOME", dir.file("file"));
  EXPECT_EQ(getDefaultLogDir(), "");
}
#else
TEST(DefaultLogDir, IsVelmoAndTheExecutableNameUnderLocalAppData) {
  const std::string dir = getDefaultLogDir();
  const std::string tail = "\\Velmo\\tovu_core_tests";
  // Checked first so that substr below never starts past the end of the string.
  ASSERT_GE(dir.size(), tail.size());
  EXPECT_EQ(dir.substr(dir.size() - tail.size()), tail);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir)));
}
#endif

}  // namespace
