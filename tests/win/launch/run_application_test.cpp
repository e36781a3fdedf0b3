// RunApplication against the recorder fixture. Wine's WaitForInputIdle returns
// at once, so each test waits for the fixture's record instead, and for the
// end of the process it started before its folder goes.
#include "updater/run_application.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "support/fixture_record.h"
#include "support/win_test_helpers.h"

namespace fs = std::filesystem;

namespace {

fs::path BinFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
  return std::wstring(path, n);
}

class RunApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = support::FreshTestFolder(L"tv_launch_");
    record_ = (root_ / L"record.jsonl").wstring();
    SetEnvironmentVariableW(L"TV_FIXTURE_RECORD", record_.c_str());
    SetEnvironmentVariableW(L"TV_FIXTURE_LIFETIME_MS", L"300");
    saved_cwd_ = CurrentFolder();
  }
  void TearDown() override {
    SetCurrentDirectoryW(saved_cwd_.c_str());
    SetEnvironmentVariableW(L"TV_FIXTURE_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_FIXTURE_LIFETIME_MS", nullptr);
    for (const auto& process : started_)
      EXPECT_EQ(WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0)
          << "a started program did not end";
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // RunApplication, keeping the started process for TearDown; nullptr when
  // nothing started.
  HANDLE Run(const std::wstring& file, const std::wstring& parameters,
             const std::wstring& directory) {
    rtl::KernelHandle process = RunApplication(file, parameters, directory);
    if (!process) return nullptr;
    started_.push_back(std::move(process));
    return started_.back().Get();
  }

  // A copy of a fixture at root/relative, folders created.
  fs::path CopyFixture(const fs::path& relative, const wchar_t* fixture = L"fixture_recorder.exe") {
    const fs::path target = root_ / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(BinFolder() / fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }
  fs::path Folder(const wchar_t* name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  support::FixtureRecord SingleRecord() {
    const auto records = support::WaitForRecords(record_, 1);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? support::FixtureRecord{} : records.front();
  }
  // A start that fails must leave no record even after a while.
  void ExpectNoStart() {
    EXPECT_TRUE(support::WaitForRecords(record_, 1, std::chrono::milliseconds(1500)).empty());
  }

  fs::path root_;
  std::wstring record_;
  std::wstring saved_cwd_;
  std::vector<rtl::KernelHandle> started_;
};

TEST_F(RunApplicationTest, StartsWithEmptyCommandLineAndStartupRecord) {
  const fs::path exe = CopyFixture(L"app\\rec.exe");
  const fs::path work = Folder(L"work");
  ASSERT_TRUE(Run(exe.wstring(), L"", work.wstring()));
  const auto record = SingleRecord();
  // Windows hands over the empty text; Wine puts the quoted program name in
  // its place. Either way the program receives no parameters.
  if (!record["cmdline"].empty()) {
    EXPECT_EQ(record["cmdline"], L"\"" + exe.wstring() + L"\"");
  }
  EXPECT_EQ(record.argv.size(), 1u);
  EXPECT_EQ(fs::path(record["cwd"]), work);
  EXPECT_EQ(fs::path(record["exe"]), exe);
  EXPECT_EQ(record["startup_flags"],
            std::to_wstring(STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK));
  EXPECT_EQ(record["show_window"], std::to_wstring(SW_SHOWNORMAL));
}

TEST_F(RunApplicationTest, ParametersAloneFormTheCommandLine) {
  const fs::path exe = CopyFixture(L"app\\rec.exe");
  ASSERT_TRUE(Run(exe.wstring(), L"first second", Folder(L"work").wstring()));
  const auto record = SingleRecord();
  EXPECT_EQ(record["cmdline"], L"first second");
  // Start-up code takes the first word for the program's name.
  ASSERT_EQ(record.argv.size(), 2u);
  EXPECT_EQ(record.argv[0], L"first");
  EXPECT_EQ(record.argv[1], L"second");
}

TEST_F(RunApplicationTest, FolderNamesWithBlanksNeedNoQuotes) {
  const fs::path exe = CopyFixture(L"dir with blanks\\sub folder\\rec app.exe");
  ASSERT_TRUE(Run(exe.wstring(), L"-x", Folder(L"work dir").wstring()));
  const auto record = SingleRecord();
  EXPECT_EQ(fs::path(record["exe"]), exe);
  EXPECT_EQ(fs::path(record["cwd"]), root_ / L"work dir");
  EXPECT_EQ(record["cmdline"], L"-x");
}

TEST_F(RunApplicationTest, RelativeNameIsCompletedWithTheCurrentFolderOnly) {
  CopyFixture(L"cur\\rec.exe");
  CopyFixture(L"work\\other.exe");
  SetCurrentDirectoryW((root_ / L"cur").c_str());
  // Not found in the working folder, which plays no part in finding the program.
  EXPECT_FALSE(Run(L"other.exe", L"", (root_ / L"work").wstring()));
  ExpectNoStart();

  ASSERT_TRUE(Run(L"rec.exe", L"", (root_ / L"work").wstring()));
  const auto record = SingleRecord();
  EXPECT_EQ(fs::path(record["exe"]), root_ / L"cur\\rec.exe");
  EXPECT_EQ(fs::path(record["cwd"]), root_ / L"work");
}

TEST_F(RunApplicationTest, FailedStartsReturnQuietly) {
  const fs::path exe = CopyFixture(L"app\\rec.exe");
  const std::wstring work = Folder(L"work").wstring();
  EXPECT_FALSE(Run((root_ / L"app\\rec").wstring(), L"", work));  // no extension is added
  EXPECT_FALSE(Run((root_ / L"app\\missing.exe").wstring(), L"", work));
  EXPECT_FALSE(Run(exe.wstring(), L"", (root_ / L"no such folder").wstring()));
  EXPECT_FALSE(Run(L"", L"", work));
  ExpectNoStart();
}

TEST_F(RunApplicationTest, EmptyWorkingFolderIsHandedOverAsEmptyText) {
  // A missing folder text would start the program in the updater's own current
  // folder; the empty text is refused (checked under Wine), so nothing starts.
  const fs::path exe = CopyFixture(L"app\\rec.exe");
  SetCurrentDirectoryW(Folder(L"cur").c_str());
  EXPECT_FALSE(Run(exe.wstring(), L"a b", L""));
  ExpectNoStart();
}

TEST_F(RunApplicationTest, ConsoleProgramIsNotWaitedFor) {
  const fs::path exe = CopyFixture(L"app\\console.exe", L"fixture_console.exe");
  SetEnvironmentVariableW(L"TV_FIXTURE_LIFETIME_MS", L"4000");
  const auto begin = std::chrono::steady_clock::now();
  const HANDLE process = Run(exe.wstring(), L"console run", Folder(L"work").wstring());
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(process);
  // No message queue: the wait ends at once, never at the program's end.
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  const auto record = SingleRecord();
  EXPECT_EQ(record["cmdline"], L"console run");
}

}  // namespace
