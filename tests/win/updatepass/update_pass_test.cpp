// The update pass inside the window: the progress bar it leaves behind and the
// client it frees on every path, against the test service in plain mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/ui/application_win.h"
#include "platform/ui/progress_bar_win.h"
#include "support/frm_access.h"
#include "support/test_server.h"

namespace {

using A = TfrmTarvelVersAccess;
namespace fs = std::filesystem;

void Put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

class UpdatePass : public testing::Test {
 protected:
  static void SetUpTestSuite() { ui::App().Initialize(); }

  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch = support::ScratchFolder(std::wstring(name.begin(), name.end()));
    root = scratch / L"served";
    program = scratch / L"program";
    fs::create_directories(program);
    // Three folders (one only implied by a deeper one) and four files.
    Put(root / L"a" / L"b" / L"one.txt", "1");
    Put(root / L"a" / L"two.txt", "22");
    Put(root / L"c" / L"three.txt", "333");
    Put(root / L"four.txt", "4444");

    form = std::make_unique<TfrmTarvelVers>(&ui::App());
    form->Show();
    A::Host(*form) = L"127.0.0.1";
    A::UserName(*form) = L"reader";
    A::Password(*form) = L"secret";
    A::UseTLS(*form) = false;
    A::RequestTimeout(*form) = 10;
    A::ConnectTimeOut(*form) = 10;
    A::BeginRun(*form, program.wstring() + L"\\");
  }

  std::unique_ptr<support::TestServer> Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--root", support::UnixPath(root), "--user", "reader", "--password", "secret", "--plain"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<support::TestServer>(scratch, args);
    A::Port(*form) = server->Port();
    return server;
  }

  fs::path scratch, root, program;
  std::unique_ptr<TfrmTarvelVers> form;
};

TEST_F(UpdatePass, BarEndsFullOverTheFileListAndTheClientIsFreed) {
  auto server = Serve();
  A::UpdatePass(*form);

  // The file listing holds every folder, then every file: 3 + 4 entries.
  EXPECT_EQ(form->ProgressBar1->Max(), 7);
  EXPECT_EQ(form->ProgressBar1->Position(), 7);
  EXPECT_TRUE(fs::is_directory(program / L"a" / L"b"));
  EXPECT_TRUE(fs::is_directory(program / L"TempVers"));
  EXPECT_TRUE(fs::exists(program / L"c" / L"three.txt"));
  // The form owns its two controls again, and nothing else.
  EXPECT_EQ(form->Components().size(), 2u);
}

TEST_F(UpdatePass, FailureLeavesTheBarWhereItStoodAndStillFreesTheClient) {
  // Three folders and the first file are asked for; the second file's status fails.
  auto server = Serve({"--fail-status-after", "4"});
  EXPECT_THROW(A::UpdatePass(*form), rtl::Exception);

  EXPECT_EQ(form->ProgressBar1->Max(), 7);
  EXPECT_EQ(form->ProgressBar1->Position(), 5);
  EXPECT_EQ(form->Components().size(), 2u);
  const auto& lines = A::Log(*form).Lines();
  ASSERT_EQ(lines.size(), 3u);  // structure, files, the first file's announce
  EXPECT_NE(lines[0].find(L"Проверка структуры"), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"Проверка файлов"), std::wstring::npos);
}

}  // namespace
