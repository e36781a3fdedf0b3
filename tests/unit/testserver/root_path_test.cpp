/*
 * Checks that client paths resolve only to existing entries inside a root folder, and how that
 * folder is listed and filtered by mask. The fixture builds a real tree on disk for each test,
 * with links that stay inside the root and links that lead out of it. The mask test needs no
 * files.
 */
#include "testserver/root_path.h"

#include <gtest/gtest.h>

#include <fstream>

namespace testserver {
namespace {
namespace fs = std::filesystem;

class RootPath : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's folders.
    base_ =
        fs::temp_directory_path() / ("tv_root_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "Bin" / "Sub dir");
    fs::create_directories(root_ / "Данные");
    fs::create_directories(base_ / "outside");
    Touch(root_ / "Bin" / "Tarvel.exe");
    Touch(root_ / "Bin" / "Sub dir" / "a,b \"c\".txt");
    Touch(root_ / "Данные" / "Отчёт.xls");
    Touch(root_ / "readme.TXT");
    Touch(base_ / "outside" / "secret");
    // One link leads out through a folder and the next through a file; inner-link stays inside and
    // must keep working.
    fs::create_symlink(base_ / "outside", root_ / "escape");
    fs::create_symlink(base_ / "outside" / "secret", root_ / "Bin" / "secret-link");
    fs::create_symlink(root_ / "readme.TXT", root_ / "inner-link");
    // The temporary folder may itself be reached through a link. Expected paths are built from the
    // resolved root so that they equal the resolved results.
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // The temporary stream closes at the end of the statement, so the file exists on return.
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path base_, root_;
};

TEST_F(RootPath, ResolvesInsideTheRoot) {
  EXPECT_EQ(root_ / "Bin" / "Tarvel.exe", ResolveInsideRoot(root_, "Bin\\Tarvel.exe"));
  EXPECT_EQ(root_ / "Bin" / "Tarvel.exe", ResolveInsideRoot(root_, "Bin/./Tarvel.exe"));
  EXPECT_EQ(root_ / "Данные" / "Отчёт.xls", ResolveInsideRoot(root_, "Данные\\Отчёт.xls"));
  // The result is the link's target, not the link's own path.
  EXPECT_EQ(root_ / "readme.TXT", ResolveInsideRoot(root_, "inner-link"));
  EXPECT_EQ(root_ / "Bin", ResolveInsideRoot(root_, "Bin\\"));
}

TEST_F(RootPath, RefusesEveryWayOut) {
  // A parent step is refused even where it would stay inside, as in Bin/../readme.TXT. The
  // explicit length of 20 keeps the zero byte and the text after it, which a plain C string would
  // lose.
  const std::string refused[] = {
      "",
      "\\Bin\\Tarvel.exe",
      "/etc/passwd",
      "C:\\Windows",
      "c:Bin",
      "..",
      "Bin\\..\\..\\outside\\secret",
      "Bin/../readme.TXT",
      std::string("Bin\\Tarvel.exe\0.txt", 20),
      "escape\\secret",
      "Bin\\secret-link",
      "Bin\\missing.dll",
  };
  for (const std::string& path : refused) {
    EXPECT_THROW(ResolveInsideRoot(root_, path), RequestError) << testing::PrintToString(path);
  }
  // A sibling folder whose name starts like the root's is still outside it.
  fs::create_directories(root_.string() + "2");
  // This folder lies beside the root but under base_, so TearDown removes it as well.
  Touch(root_.string() + "2/f");
  fs::create_symlink(root_.string() + "2/f", root_ / "sibling");
  EXPECT_THROW(ResolveInsideRoot(root_, "sibling"), RequestError);
}

TEST_F(RootPath, ListsFoldersThenFiles) {
  EXPECT_EQ((std::vector<std::string>{"Bin", "Bin\\Sub dir", "Данные"}),
            ListEntries(root_, "*.*", true, true));
  // Folders come first, then files, each group in byte order, which puts Cyrillic names after
  // Latin ones. The links in the tree are not listed.
  EXPECT_EQ(
      (std::vector<std::string>{"Bin", "Bin\\Sub dir", "Данные", "Bin\\Sub dir\\a,b \"c\".txt",
                                "Bin\\Tarvel.exe", "readme.TXT", "Данные\\Отчёт.xls"}),
      ListEntries(root_, "*.*", true, false));
  EXPECT_EQ((std::vector<std::string>{"Bin", "Данные", "readme.TXT"}),
            ListEntries(root_, "*.*", false, false));
  // The mask filters files alone and ignores case: readme.TXT matches, and folders stay listed
  // although their names do not.
  EXPECT_EQ((std::vector<std::string>{"Bin", "Bin\\Sub dir", "Данные",
                                      "Bin\\Sub dir\\a,b \"c\".txt", "readme.TXT"}),
            ListEntries(root_, "*.txt", true, false));
}

// As on Windows, *.* also takes names without a dot. Matching abcabd against *abd needs a second
// try: the star must first give up the ab at the start and stretch to the later one.
TEST(Mask, Wildcards) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"noext", "*.*", true},      {"a.b.c", "*.*", true},
      {"File.TXT", "*.txt", true}, {"file.txt", "*.exe", false},
      {"ab", "a?", true},          {"a", "a?", false},
      {"abcabd", "*abd", true},    {"x.def", "*.DEF", true},
      {"abc", "a*c*", true},       {"abc", "", true},
      {"abc", "b*", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, MatchesMask(c.name, c.mask)) << c.name << " " << c.mask;
}

}  // namespace
}  // namespace testserver
