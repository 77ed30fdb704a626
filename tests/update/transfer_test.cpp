// The transfer against real loopback servers: HTTP (with its failures,
// authentication and a credential-demanding proxy), FTP, HTTPS and local
// copies, with the reports of every row of the transfer's table.
#ifndef _WIN32
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>

#include "platform/base64.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "resources/messages.h"
#include "transfer_support.h"
#include "update/updlog.h"

// AddressSanitizer counts the bytes a process holds; the memory test reads it.
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_HAVE_ALLOCATOR_STATS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_HAVE_ALLOCATOR_STATS 1
#endif
#endif
#ifdef KESTREL_HAVE_ALLOCATOR_STATS
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using testing_support::ReadFile;
using testing_support::WriteFile;
using transfer_testing::Pattern;
using transfer_testing::Report;
using transfer_testing::TransferTest;

namespace {

#ifndef _WIN32
// Takes away the file-permission privileges of root from the calling thread,
// so permission bits stop a rename as they stop any other user.
bool DropFilePrivileges() {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}
#endif

// Makes a proxy the system's own for http for the rest of the test: on
// POSIX the http_proxy variable, on Windows the current user's Internet
// settings (TempHome gives the test both of its own).
void UseSystemProxy(const std::string& address) {
#ifdef _WIN32
  auto key =
      registry::Key::Create(registry::Hive::CurrentUser,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  if (!key) throw std::runtime_error("cannot open the Internet settings");
  key->Set("ProxyEnable", std::uint32_t{1});
  key->Set("ProxyServer", address);
#else
  kernel::SetEnvironmentVariable("http_proxy", "http://" + address);
#endif
}

// Answers the credentials prompt with these values, or cancels it.
std::function<void(ui::Form&)> Answer(
    std::vector<std::optional<std::pair<std::string, std::string>>> answers,
    std::vector<std::string>* captions) {
  auto queue = std::make_shared<decltype(answers)>(std::move(answers));
  return [queue, captions](ui::Form& form) {
    if (captions) captions->push_back(form.caption);
    if (queue->empty() || !queue->front()) {
      if (!queue->empty()) queue->erase(queue->begin());
      ui::Click(form, *form.Find("Button2"));
      return;
    }
    form.Find("Edit1")->caption = queue->front()->first;
    form.Find("Edit2")->caption = queue->front()->second;
    queue->erase(queue->begin());
    ui::Click(form, *form.Find("Button1"));
  };
}

}  // namespace

// ---- Names ------------------------------------------------------------------------------

TEST(TransferNames, FileNameIsTheLastElementAndAHandlerMayReplaceIt) {
  TUpdater updater(nullptr);
  EXPECT_EQ(updater.FileNameFromURL("http://h/twkestrel/Kestrel.txt?KestrelTick=123"),
            "Kestrel.txt?KestrelTick=123");
  EXPECT_EQ(updater.FileNameFromURL("C:\\Program Files\\App\\a.dll"), "a.dll");
  EXPECT_EQ(updater.FileNameFromURL("http://h/dir\\sub/b.cab"), "b.cab");
  EXPECT_EQ(updater.FileNameFromURL("http://h/dir/"), "");
  std::string seen;
  updater.OnFileNameFromURL = [&](TUpdater*, const std::string& url, std::string& name) {
    seen = url + " -> " + name;
    name = "renamed.bin";
  };
  EXPECT_EQ(updater.FileNameFromURL("http://h/x.bin"), "renamed.bin");
  EXPECT_EQ(seen, "http://h/x.bin -> x.bin");
}

TEST(TransferNames, HostIsWhatStandsBetweenSchemeAndPath) {
  EXPECT_EQ(TUpdater::HostFromURL("http://updates.example.com:8080/twkestrel/a.txt"),
            "updates.example.com:8080");
  EXPECT_EQ(TUpdater::HostFromURL("ftp://host\\dir\\file"), "host");
  EXPECT_EQ(TUpdater::HostFromURL("host/path"), "host");
}

TEST(TransferNames, ProxyCredentialsGoIntoPlainHttpUrlsOnly) {
  EXPECT_EQ(TUpdater::AddProxyCredentials("HTTP://Host/a.txt", "u", "p"), "http://u:p@Host/a.txt");
  EXPECT_EQ(TUpdater::AddProxyCredentials("https://host/a.txt", "u", "p"), "https://host/a.txt");
  EXPECT_EQ(TUpdater::AddProxyCredentials("ftp://host/a.txt", "u", "p"), "ftp://host/a.txt");
  EXPECT_EQ(TUpdater::AddProxyCredentials("http://host/a.txt", "", "p"), "http://host/a.txt");
  // Characters that would end the user information are escaped.
  EXPECT_EQ(TUpdater::AddProxyCredentials("http://host/a", "dom\\me", "p@ss:w/rd%"),
            "http://dom%5Cme:p%40ss%3Aw%2Frd%25@host/a");
}

// ---- HTTP --------------------------------------------------------------------------------

TEST_F(TransferTest, HttpFetchStoresTheFileWithoutItsQueryAndReportsEveryBlock) {
  const std::string content = Pattern(100000);
  Serve("dir/Kestrel.txt", content);
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> downloaded;
  updater_.OnFileProgress = [&](TUpdater*, const std::string& file, int pos, int size) {
    EXPECT_EQ(file, target_ + "Kestrel.txt");
    progress.emplace_back(pos, size);
  };
  updater_.OnFileDownloaded = [&](TUpdater*, const std::string& file) {
    downloaded.push_back(file);
  };
  const std::string url = Http().Url("dir/Kestrel.txt?KestrelTick=123");
  ASSERT_EQ(updater_.OpenConnection(), 0);
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), url, target_));

  EXPECT_EQ(ReadFile(target_ + "Kestrel.txt"), content);
  ASSERT_FALSE(updater_.reports.empty());
  EXPECT_EQ(updater_.reports[0].id, msg::kDownload);
  EXPECT_EQ(updater_.reports[0].text, "Download : " + url);
  EXPECT_EQ(updater_.reports[0].status, 3);
  // One report per block of at most 4096 bytes, then one for the empty read.
  ASSERT_GE(progress.size(), 100000u / 4096 + 2);
  int last = 0;
  for (const auto& [pos, size] : progress) {
    EXPECT_EQ(size, 100000);
    EXPECT_GE(pos, last);
    EXPECT_LE(pos - last, 4096);
    last = pos;
  }
  EXPECT_EQ(progress.back().first, 100000);
  EXPECT_EQ(progress[progress.size() - 2].first, 100000);
  EXPECT_EQ(downloaded, std::vector<std::string>{target_ + "Kestrel.txt"});
  EXPECT_TRUE(Temporaries(TempFolder()).empty());

  // Every request bypasses caches, carries the agent, and no credentials.
  const auto requests = Http().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/dir/Kestrel.txt?KestrelTick=123");
  EXPECT_EQ(requests[0].headers.at("pragma"), "no-cache");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "TUpdater");
  EXPECT_FALSE(requests[0].Has("authorization"));
  EXPECT_FALSE(requests[0].Has("proxy-authorization"));
}

TEST_F(TransferTest, WithoutContentLengthProgressHasSizeZero) {
  Serve("a.bin", Pattern(20000));
  std::vector<int> sizes;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int size) {
    sizes.push_back(size);
  };
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("nolength/a.bin"), target_));
  EXPECT_EQ(ReadFile(target_ + "a.bin"), Pattern(20000));
  ASSERT_FALSE(sizes.empty());
  EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(), [](int s) { return s == 0; }));
}

TEST_F(TransferTest, AnEmptyAnswerIsPutInPlaceYetCountsAsFailed) {
  Serve("empty.txt", "");
  WriteFile(target_ + "empty.txt", "old");
  bool downloaded = false;
  updater_.OnFileDownloaded = [&](TUpdater*, const std::string&) { downloaded = true; };
  updater_.OpenConnection();
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("empty.txt"), target_));
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(ReadFile(target_ + "empty.txt"), "");
}

TEST_F(TransferTest, RefusedRequestsReportTheirStatusAndKeepTheOldFile) {
  WriteFile(target_ + "404", "old");
  WriteFile(target_ + "500", "old");
  updater_.OpenConnection();
  for (int status : {404, 500}) {
    updater_.reports.clear();
    const std::string name = std::to_string(status);
    EXPECT_FALSE(
        updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("status/" + name), target_));
    ASSERT_EQ(updater_.Ids(), (std::vector<int>{msg::kDownload, msg::kHttpStatus}));
    EXPECT_EQ(updater_.reports[1].text, "Http status : " + name);
    EXPECT_EQ(updater_.reports[1].status, 6);
    EXPECT_EQ(updater_.reports[1].error, status);
    EXPECT_EQ(ReadFile(target_ + name), "old");
  }
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
}

TEST_F(TransferTest, RedirectsAreFollowed) {
  Serve("real.txt", "moved here");
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("redirect/real.txt"), target_));
  EXPECT_EQ(ReadFile(target_ + "real.txt"), "moved here");
}

TEST_F(TransferTest, ABrokenTransferLeavesTheOldFileAndWhatCameToBeContinued) {
  Serve("big.bin", Pattern(200000));
  WriteFile(target_ + "big.bin", "the old file");
  int blocks = 0;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int) {
    ++blocks;
    // The temporary file sits in the temporary folder while the data comes.
    EXPECT_EQ(Temporaries(TempFolder()).size(), 1u);
  };
  updater_.OpenConnection();
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("drop/50000/big.bin"), target_));
  EXPECT_GE(blocks, 1);
  EXPECT_EQ(ReadFile(target_ + "big.bin"), "the old file");
  const auto kept = Temporaries(TempFolder());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with(".partial"));
  EXPECT_EQ(ReadFile(TempFolder() + kept[0]), Pattern(200000).substr(0, 50000));
  // A read error is no report of its own.
  EXPECT_EQ(updater_.Ids(), std::vector<int>{msg::kDownload});
}

TEST_F(TransferTest, CancelStopsWithinOneBlock) {
  Serve("big.bin", Pattern(200000));
  WriteFile(target_ + "big.bin", "the old file");
  int progress = 0;
  int queries = 0;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int) { ++progress; };
  updater_.OnProgressCancel = [&](TUpdater*, bool& cancel) { cancel = ++queries == 3; };
  updater_.OpenConnection();
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("big.bin"), target_));
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(queries, 3);
  EXPECT_TRUE(updater_.Cancelled());
  EXPECT_EQ(updater_.Ids(), (std::vector<int>{msg::kDownload, msg::kUpdaterCancelled}));
  EXPECT_EQ(ReadFile(target_ + "big.bin"), "the old file");
  // What came is kept for the next run to continue.
  EXPECT_EQ(Temporaries(TempFolder()).size(), 1u);

  // A cancelled run reads no further block.
  progress = 0;
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("big.bin"), target_));
  EXPECT_EQ(progress, 0);
}

TEST_F(TransferTest, PendingMessagesRunBetweenBlocks) {
  Serve("slow.bin", Pattern(5 * 4096));
  int block = 0;
  int postedRanInBlock = -1;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int) {
    if (++block == 1) ui::PostCall([&] { postedRanInBlock = block; });
  };
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("slow/50/slow.bin"), target_));
  // Posted during the first block, run before the second one was read.
  EXPECT_EQ(postedRanInBlock, 1);
  EXPECT_GE(block, 5);
}

TEST_F(TransferTest, UnreachableServerReportsTheSystemErrorThenFileNotFound) {
  // A status handler takes the error; no box.
  updater_.OnStatus = [](TUpdater*, const std::string&, int, int) {};
  updater_.OpenConnection();
  // Port 1 on loopback: nobody listens there.
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(),
                                  "http://127.0.0.1:1/x.txt?FileTick=42", target_));
  ASSERT_EQ(updater_.Ids(),
            (std::vector<int>{msg::kDownload, msg::kSystemError, msg::kRemoteFileNotFound}));
  EXPECT_EQ(updater_.reports[1].error, static_cast<int>(inet::ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(updater_.reports[1].status, 1);
  EXPECT_EQ(updater_.reports[1].text,
            "System error : " + inet::FormatMessage(inet::ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(updater_.reports[2].text, "File not found : http://127.0.0.1:1/x.txt");
  EXPECT_EQ(updater_.reports[2].status, 2);
  EXPECT_EQ(updater_.reports[2].error, 1);
  EXPECT_TRUE(backend_->boxes.empty());
}

TEST_F(TransferTest, WithoutStatusHandlerTheSystemErrorIsShownUnlessSilent) {
  updater_.OpenConnection();
  updater_.FetchFile(updater_.ConnectionHandle(), "http://127.0.0.1:1/x", target_);
  ASSERT_EQ(backend_->boxes.size(), 1u);
  EXPECT_EQ(backend_->boxes[0].text, inet::FormatMessage(inet::ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(backend_->boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
  updater_.UpdateUpdate = wuuSilent;
  updater_.FetchFile(updater_.ConnectionHandle(), "http://127.0.0.1:1/x", target_);
  EXPECT_EQ(backend_->boxes.size(), 1u);
}

TEST_F(TransferTest, AReadOnlyOldFileIsReplaced) {
  Serve("ro.txt", "new content");
  WriteFile(target_ + "ro.txt", "old content");
  ASSERT_TRUE(kernel::SetFileAttributes(target_ + "ro.txt", kernel::FILE_ATTRIBUTE_READONLY));
  updater_.OpenConnection();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("ro.txt"), target_));
  EXPECT_EQ(ReadFile(target_ + "ro.txt"), "new content");
  EXPECT_EQ(updater_.Ids(), std::vector<int>{msg::kDownload});
}

TEST_F(TransferTest, AnOldFileThatCannotBeReplacedIsKeptAndReported) {
#ifdef _WIN32
  GTEST_SKIP() << "the folder is locked with POSIX permission bits and capabilities";
#else
  Serve("locked.txt", "new content");
  WriteFile(target_ + "locked.txt", "old content");
  Http();  // started before the privileges go
  ASSERT_EQ(chmod(target_.c_str(), 0555), 0);
  ASSERT_TRUE(DropFilePrivileges());
  updater_.OpenConnection();
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("locked.txt"), target_));
  const Report* report = updater_.Find(msg::kCannotDelete);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->text, "Cannot delete file : " + target_ + "locked.txt");
  EXPECT_EQ(report->status, 19);
  EXPECT_EQ(report->error, 6);
  EXPECT_EQ(ReadFile(target_ + "locked.txt"), "old content");
  EXPECT_NE(ReadFile(LogFilePath()).find("Unable to delete file " + target_ + "locked.txt\r\n"),
            std::string::npos);
  // The download that could not be put in place is not left behind.
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
#endif
}

TEST_F(TransferTest, ATemporaryFileThatCannotBeMovedIsReported) {
  Serve("a.txt", "content");
  const std::string missing = home_.Path("no/such/folder/");
  updater_.OpenConnection();
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.txt"), missing));
  const Report* report = updater_.Find(msg::kCannotRename);
  ASSERT_NE(report, nullptr);
  // The report names the temporary file, which is not left behind.
  // Windows paths hold backslashes, which a pattern must not read as escapes.
  const auto literal = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
  };
  const std::regex named("Cannot rename file : (" + literal(TempFolder()) +
                         "UPD(R[0-9A-F]{8}\\.partial|[0-9A-F]{1,4}\\.tmp)) to " +
                         literal(missing + "a.txt"));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(report->text, match, named)) << report->text;
  const std::string temp = match[1];
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
  EXPECT_EQ(report->status, 19);
  EXPECT_EQ(report->error, 7);
  EXPECT_NE(ReadFile(LogFilePath())
                .find("Unable to rename file " + temp + " to " + missing + "a.txt\r\n"),
            std::string::npos);
}

TEST_F(TransferTest, TemporaryFilesGoToTheChosenFolder) {
  Serve("a.bin", Pattern(10000));
  const std::string own = home_.Path("own-temp/");
  std::filesystem::create_directories(own);
  std::vector<std::string> seen;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int) {
    if (seen.empty()) seen = Temporaries(own);
  };
  updater_.UseWinTempDir = false;
  updater_.TempDirectory = own;
  updater_.OpenConnection();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.bin"), target_));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].substr(0, 3), "UPD");
  EXPECT_TRUE(Temporaries(own).empty());

  // A temporary file that cannot be created is an input/output error.
  updater_.TempDirectory = home_.Path("missing-temp/");
  WriteFile(target_ + "a.bin", "old");
  EXPECT_THROW(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.bin"), target_),
               EInOutError);
  EXPECT_EQ(ReadFile(target_ + "a.bin"), "old");
}

TEST_F(TransferTest, TheProgressWindowFollowsTheBlocks) {
  Serve("a.bin", Pattern(9000));
  ui::Form window("TProgressForm");
  ui::Control label;
  label.kind = ui::ControlKind::Label;
  ui::Control bar;
  bar.kind = ui::ControlKind::ProgressBar;
  ui::Control& shownLabel = window.Add(label);
  ui::Control& shownBar = window.Add(bar);
  updater_.progressWindow_ = &window;
  updater_.OpenConnection();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.bin"), target_));
  EXPECT_EQ(shownLabel.caption, "Downloading: a.bin");
  EXPECT_EQ(shownBar.min, 0);
  EXPECT_EQ(shownBar.max, 9000);
  EXPECT_EQ(shownBar.position, 9000);
  updater_.progressWindow_ = nullptr;
}

TEST_F(TransferTest, ReceiveTimeOutEndsAStalledTransfer) {
  Serve("a.txt", "late");
  updater_.ReceiveTimeOut = 300;
  updater_.OpenConnection();
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("stall/20000/a.txt"), target_));
  EXPECT_FALSE(kernel::FileExists(target_ + "a.txt"));
}

TEST_F(TransferTest, FetchedTextsAndStreamsComeBackAndLeaveNoFile) {
  Serve("whatsnew.txt", "line one\r\nline two\nline three\r\n");
  updater_.OpenConnection();
  auto lines = updater_.FetchTextFile(Http().Url("whatsnew.txt?FileTick=1"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (TStrings{"line one", "line two", "line three"}));
  EXPECT_FALSE(kernel::FileExists(GetTempDir() + "whatsnew.txt"));

  auto stream = updater_.FetchStreamFile(Http().Url("whatsnew.txt"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->str(), "line one\r\nline two\nline three\r\n");
  EXPECT_FALSE(kernel::FileExists(GetTempDir() + "whatsnew.txt"));

  EXPECT_EQ(updater_.FetchTextFile(Http().Url("status/404")), nullptr);
  EXPECT_EQ(updater_.FetchStreamFile(Http().Url("status/404")), nullptr);
}

#ifdef KESTREL_HAVE_ALLOCATOR_STATS
TEST_F(TransferTest, MemoryStaysFlatWhateverTheFileSize) {
  const std::size_t size = 48u << 20;
  {
    std::string content = Pattern(size);
    Serve("huge.bin", content);
  }
  updater_.OpenConnection();
  const std::size_t before = __sanitizer_get_current_allocated_bytes();
  std::size_t peak = before;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int) {
    peak = std::max(peak, __sanitizer_get_current_allocated_bytes());
  };
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("huge.bin"), target_));
  EXPECT_EQ(kernel::GetFileSize(target_ + "huge.bin"), size);
  EXPECT_LT(peak - before, 2u << 20);
}
#endif

// ---- HTTP authentication -----------------------------------------------------------------

TEST_F(TransferTest, WaNeverFailsOn401WithoutAPrompt) {
  Serve("secret.txt", "s");
  updater_.OpenConnection();
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  ASSERT_NE(updater_.Find(msg::kHttpStatus), nullptr);
  EXPECT_EQ(updater_.Find(msg::kHttpStatus)->text, "Http status : 401");
  EXPECT_EQ(updater_.Find(msg::kHttpStatus)->error, 401);
  EXPECT_TRUE(backend_->shownForms.empty());
}

TEST_F(TransferTest, WaAutoPromptsAndRetriesUntilTheServerAccepts) {
  Serve("secret.txt", "secret content");
  std::vector<std::string> captions;
  backend_->onModal = Answer({std::pair{"u", "wrong"}, std::pair{"u", "p"}}, &captions);
  updater_.Authenticate = waAuto;
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  EXPECT_EQ(ReadFile(target_ + "secret.txt"), "secret content");
  const std::string caption = "Connect to 127.0.0.1:" + std::to_string(Http().port());
  EXPECT_EQ(captions, (std::vector<std::string>{caption, caption}));
  EXPECT_EQ(updater_.UserID, "u");
  EXPECT_EQ(updater_.Password, "p");
  const auto requests = Http().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].Has("authorization"));
  EXPECT_EQ(requests[1].headers.at("authorization"), "Basic " + Base64Encode("u:wrong"));
  EXPECT_EQ(requests[2].headers.at("authorization"), "Basic " + Base64Encode("u:p"));
  EXPECT_EQ(updater_.Find(msg::kHttpStatus), nullptr);
}

TEST_F(TransferTest, WaAutoGivesUpWhenTheUserCancels) {
  Serve("secret.txt", "s");
  backend_->onModal = Answer({std::pair{"u", "wrong"}, std::nullopt}, nullptr);
  updater_.Authenticate = waAuto;
  updater_.OpenConnection();
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  EXPECT_EQ(updater_.Ids(), (std::vector<int>{msg::kDownload, msg::kAuthenticationCancelled}));
  EXPECT_EQ(updater_.reports[1].text, "Authentication cancelled");
  EXPECT_EQ(updater_.reports[1].status, 0);
  EXPECT_EQ(updater_.reports[1].error, 0);
  EXPECT_EQ(backend_->shownForms.size(), 2u);
  // The answer of the confirmed prompt was kept, the cancelled one changed nothing.
  EXPECT_EQ(updater_.Password, "wrong");
  EXPECT_FALSE(kernel::FileExists(target_ + "secret.txt"));
}

TEST_F(TransferTest, WaAlwaysPromptsBeforeTheFirstRequest) {
  Serve("secret.txt", "secret content");
  backend_->onModal = Answer({std::pair{"u", "p"}}, nullptr);
  updater_.Authenticate = waAlways;
  updater_.UserID = "someone";
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  const auto requests = Http().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Basic " + Base64Encode("u:p"));

  // With both values set there is no prompt; cancelling sends nothing.
  updater_.reports.clear();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  EXPECT_EQ(backend_->shownForms.size(), 1u);
  updater_.Password.clear();
  backend_->onModal = Answer({std::nullopt}, nullptr);
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  EXPECT_EQ(Http().Requests().size(), 2u);
  EXPECT_NE(updater_.Find(msg::kAuthenticationCancelled), nullptr);
}

TEST_F(TransferTest, KeepAliveAuthenticationRetriesOnTheSameConnection) {
  Serve("secret.txt", "s");
  updater_.Authenticate = waAuto;
  updater_.HTTPKeepAliveAuthentication = true;
  backend_->onModal = Answer({std::pair{"u", "p"}}, nullptr);
  updater_.OpenConnection();
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  auto requests = Http().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].field, requests[1].field);  // the client's port

  // Without it every request has a connection of its own.
  updater_.HTTPKeepAliveAuthentication = false;
  updater_.Password = "wrong";
  backend_->onModal = Answer({std::pair{"u", "p"}}, nullptr);
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("auth/u/p/secret.txt"), target_));
  requests = Http().Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[2].field, requests[3].field);
}

// ---- Proxies -----------------------------------------------------------------------------

TEST_F(TransferTest, ProxyCredentialsAnswerTheProxyAndNeverReachTheServer) {
  Serve("a.txt", "through the proxy");
  updater_.Proxy = Proxy().Address();
  updater_.ProxyUserID = "puser";
  updater_.ProxyPassword = "p@ss:word";
  ASSERT_EQ(updater_.OpenConnection(), 0);
  const std::string url = Http().Url("a.txt?FileTick=7");
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), url, target_));
  EXPECT_EQ(ReadFile(target_ + "a.txt"), "through the proxy");
  // The reports show the URL as passed in.
  EXPECT_EQ(updater_.reports[0].text, "Download : " + url);
  for (const Report& r : updater_.reports) EXPECT_EQ(r.text.find("p@ss"), std::string::npos);

  const auto proxied = Proxy().Requests();
  ASSERT_EQ(proxied.size(), 2u);
  EXPECT_EQ(proxied[0].field, "noauth");  // asked first, answered on the challenge
  EXPECT_EQ(proxied[1].field, "auth");
  EXPECT_EQ(proxied[1].target, url);
  const auto origin = Http().Requests();
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_FALSE(origin[0].Has("authorization"));
  EXPECT_FALSE(origin[0].Has("proxy-authorization"));
}

TEST_F(TransferTest, ProxyWithoutCredentialsRefuses) {
  Serve("a.txt", "x");
  updater_.Proxy = Proxy().Address();
  updater_.OpenConnection();
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.txt"), target_));
  ASSERT_NE(updater_.Find(msg::kHttpStatus), nullptr);
  EXPECT_EQ(updater_.Find(msg::kHttpStatus)->error, 407);
  EXPECT_TRUE(Http().Requests().empty());
}

TEST_F(TransferTest, ProxyCredentialsWithoutProxyAreNotSentToTheServer) {
  Serve("a.txt", "direct");
  updater_.ProxyUserID = "puser";
  updater_.ProxyPassword = "secret";
  updater_.OpenConnection();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.txt"), target_));
  const auto origin = Http().Requests();
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_FALSE(origin[0].Has("authorization"));
  EXPECT_FALSE(origin[0].Has("proxy-authorization"));
  // Even when the server asks, they are not its credentials.
  Serve("secret.txt", "s");
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(),
                                  Http().Url("auth/puser/secret/secret.txt"), target_));
  EXPECT_EQ(updater_.Find(msg::kHttpStatus)->error, 401);
}

TEST_F(TransferTest, TheSystemProxyIsUsedWhenNoneIsSet) {
  Serve("a.txt", "via the system proxy");
  UseSystemProxy(Proxy().Address());
  updater_.ProxyUserID = "puser";
  updater_.ProxyPassword = "p@ss:word";
  updater_.OpenConnection();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), Http().Url("a.txt"), target_));
  EXPECT_EQ(ReadFile(target_ + "a.txt"), "via the system proxy");
  ASSERT_FALSE(Proxy().Requests().empty());
  EXPECT_EQ(Proxy().Requests().back().field, "auth");
}

TEST_F(TransferTest, AProxyThatCannotBeReadFailsTheOpen) {
  updater_.Proxy = "not a proxy:99999";
  EXPECT_EQ(updater_.OpenConnection(), 2);
  ASSERT_EQ(updater_.Ids(), std::vector<int>{msg::kCannotOpenInternet});
  EXPECT_EQ(updater_.reports[0].text, "Cannot open Internet connection");
  EXPECT_EQ(updater_.reports[0].status, 1);
  EXPECT_EQ(updater_.reports[0].error, 2);
  EXPECT_FALSE(updater_.ConnectionOpen());
}

// ---- HTTPS --------------------------------------------------------------------------------

class HttpsTransferTest : public TransferTest {
 protected:
  void Start(const std::string& subjectAltName) {
    ASSERT_TRUE(testing_support::MakeCertificate(cert_, key_, subjectAltName));
    https_.emplace(www_, home_.Path("https.log"), 0, testing_support::HttpServer::Tls{cert_, key_});
  }
  // The server's URL by the name the certificates are made for: Wine's
  // WinINet accepts no certificate made for an address.
  std::string LocalhostUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(https_->port()) + "/" + path;
  }

  // What a fetch came to: whether it succeeded, and the error number of its
  // system error report (0 without one).
  struct Fetched {
    bool ok = false;
    int systemError = 0;
  };
  // Fetches the URL into the target folder with the test's certificate
  // trusted: in this process where the trust reaches it, otherwise (Windows)
  // in a test program started after the certificate went into the store.
  Fetched FetchTrusting(const std::string& url) {
    const testing_support::TrustedRoot trusted(cert_);
    if constexpr (testing_support::TrustedRoot::kTrustedInThisProcess) {
      updater_.reports.clear();
      if (!updater_.ConnectionOpen()) updater_.OpenConnection();
      Fetched fetched;
      fetched.ok = updater_.FetchFile(updater_.ConnectionHandle(), url, target_);
      if (const Report* report = updater_.Find(msg::kSystemError))
        fetched.systemError = report->error;
      return fetched;
    }
    const std::string result = home_.Path("fetched.txt");
    kernel::SetEnvironmentVariable(kFetchUrl, url);
    kernel::SetEnvironmentVariable(kFetchTarget, target_);
    kernel::SetEnvironmentVariable(kFetchResult, result);
    auto child =
        kernel::CreateProcess('"' + kernel::GetModuleFileName() +
                                  "\" --gtest_brief=1 --gtest_also_run_disabled_tests "
                                  "--gtest_filter=HttpsTransferTest.DISABLED_FetchForAnother"
                                  "TestProgram",
                              kernel::ShowWindow::Hidden);
    for (const char* name : {kFetchUrl, kFetchTarget, kFetchResult})
      kernel::SetEnvironmentVariable(name, std::nullopt);
    if (!child) {
      ADD_FAILURE() << "cannot start " << kernel::GetModuleFileName();
      return {};
    }
    EXPECT_TRUE(kernel::WaitForProcess(*child, std::chrono::minutes(1)));
    EXPECT_EQ(kernel::GetExitCodeProcess(*child), 0u);
    Fetched fetched;
    std::istringstream(ReadFile(result)) >> fetched.ok >> fetched.systemError;
    return fetched;
  }
  // The environment that tells the fetch in another test program what to do.
  static constexpr const char* kFetchUrl = "KESTREL_FETCH_URL";
  static constexpr const char* kFetchTarget = "KESTREL_FETCH_TARGET";
  static constexpr const char* kFetchResult = "KESTREL_FETCH_RESULT";

  const std::string cert_ = home_.Path("cert.pem");
  const std::string key_ = home_.Path("key.pem");
  std::optional<testing_support::HttpServer> https_;
};

#ifdef _WIN32
// The other test program's side of FetchTrusting; run only by it.
TEST_F(HttpsTransferTest, DISABLED_FetchForAnotherTestProgram) {
  const auto url = kernel::GetEnvironmentVariable(kFetchUrl);
  const auto target = kernel::GetEnvironmentVariable(kFetchTarget);
  const auto result = kernel::GetEnvironmentVariable(kFetchResult);
  ASSERT_TRUE(url && target && result) << "run by FetchTrusting only";
  // The user's root store, where the other program put the certificate.
  bool ok = false;
  testing_support::WithTheSharedHive([&] {
    updater_.OpenConnection();
    ok = updater_.FetchFile(updater_.ConnectionHandle(), *url, *target);
  });
  const Report* report = updater_.Find(msg::kSystemError);
  WriteFile(*result, std::to_string(ok) + " " + std::to_string(report ? report->error : 0));
}
#endif

TEST_F(HttpsTransferTest, TheCertificateIsChecked) {
  Serve("a.txt", "secure");
  Start("DNS:localhost");
  updater_.OpenConnection();
  // Not issued by a trusted authority.
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), LocalhostUrl("a.txt"), target_));
  ASSERT_NE(updater_.Find(msg::kSystemError), nullptr);
  EXPECT_EQ(updater_.Find(msg::kSystemError)->error,
            static_cast<int>(inet::ERROR_INTERNET_INVALID_CA));
  EXPECT_NE(updater_.Find(msg::kRemoteFileNotFound), nullptr);
  // Trusted, it is fetched.
  const Fetched fetched = FetchTrusting(LocalhostUrl("a.txt"));
  EXPECT_TRUE(fetched.ok);
  EXPECT_EQ(fetched.systemError, 0);
  EXPECT_EQ(ReadFile(target_ + "a.txt"), "secure");
}

TEST_F(HttpsTransferTest, ACertificateForAnotherHostIsRefused) {
  Serve("a.txt", "secure");
  Start("DNS:elsewhere.invalid");
  const Fetched fetched = FetchTrusting(LocalhostUrl("a.txt"));
  EXPECT_FALSE(fetched.ok);
  EXPECT_EQ(fetched.systemError, static_cast<int>(inet::ERROR_INTERNET_SEC_CERT_CN_INVALID));
  EXPECT_FALSE(kernel::FileExists(target_ + "a.txt"));
}

// ---- Connection and close ---------------------------------------------------------------

TEST_F(TransferTest, CloseOfAnHttpRunReportsTwiceAndDeletesTheControlFile) {
  const std::string control = home_.Path("Kestrel.txt");
  WriteFile(control, "[update]");
  updater_.localControlFile_ = control;
  ASSERT_EQ(updater_.OpenConnection(), 0);
  EXPECT_TRUE(updater_.ConnectionOpen());
  EXPECT_NE(updater_.ConnectionHandle(), nullptr);
  EXPECT_EQ(updater_.CloseConnection(), 0);
  EXPECT_EQ(updater_.Ids(), (std::vector<int>{msg::kClosedInternet, msg::kClosedInternet}));
  EXPECT_EQ(updater_.reports[0].text, "Closed Internet connection");
  EXPECT_EQ(updater_.reports[0].status, 3);
  EXPECT_FALSE(updater_.ConnectionOpen());
  EXPECT_EQ(updater_.ConnectionHandle(), nullptr);
  EXPECT_FALSE(kernel::FileExists(control));
  // Closing again still reports once.
  updater_.reports.clear();
  updater_.CloseConnection();
  EXPECT_EQ(updater_.Ids(), std::vector<int>{msg::kClosedInternet});
}

TEST_F(TransferTest, FileRunsOpenAndCloseNothing) {
  updater_.UpdateType = fileUpdate;
  EXPECT_EQ(updater_.OpenConnection(), 0);
  EXPECT_EQ(updater_.ConnectionHandle(), nullptr);
  EXPECT_EQ(updater_.CloseConnection(), 0);
  EXPECT_TRUE(updater_.reports.empty());
}

// ---- FTP ------------------------------------------------------------------------------------

class FtpTransferTest : public TransferTest {
 protected:
  FtpTransferTest() {
    std::filesystem::create_directories(ftpRoot_ + "pub/sub");
    WriteFile(ftpRoot_ + "a.txt", Pattern(30000));
    WriteFile(ftpRoot_ + "pub/sub/b.txt", "in the sub-folder");
    ftp_.emplace(ftpRoot_, home_.Path("ftp.log"), "bob", "secret");
    updater_.UpdateType = ftpUpdate;
    updater_.Host = "127.0.0.1";
    updater_.Port = ftp_->port();
  }
  bool Has(const std::string& prefix) const {
    for (const std::string& line : ftp_->Commands())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  const std::string ftpRoot_ = home_.Path("ftproot/");
  std::optional<testing_support::FtpServer> ftp_;
};

TEST_F(FtpTransferTest, AnonymousRunChangesDirectoryOnceAndClosesInOrder) {
  updater_.FTPDirectory = "pub/sub";
  std::vector<int> sizes;
  updater_.OnFileProgress = [&](TUpdater*, const std::string&, int, int size) {
    sizes.push_back(size);
  };
  ASSERT_EQ(updater_.OpenConnection(), 0);
  ASSERT_EQ(updater_.ConnectHost(), 0);
  EXPECT_TRUE(
      updater_.FetchFile(updater_.ConnectionHandle(), "ftp://server/x/b.txt?FileTick=9", target_));
  EXPECT_EQ(ReadFile(target_ + "b.txt"), "in the sub-folder");
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), 17);  // the size the lookup found
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), "b.txt", target_));
  EXPECT_EQ(updater_.CloseConnection(), 0);

  EXPECT_EQ(updater_.Ids(),
            (std::vector<int>{msg::kConnectToHost, msg::kDownload, msg::kChangeFtpDirectory,
                              msg::kDownload, msg::kClosedFtp, msg::kClosedInternet,
                              msg::kClosedInternet}));
  EXPECT_EQ(updater_.reports[0].text, "Connect to host : 127.0.0.1");
  EXPECT_EQ(updater_.reports[2].text, "Change FTP directory to : pub/sub");
  EXPECT_EQ(updater_.reports[4].text, "Closed FTP connection");
  EXPECT_TRUE(Has("USER anonymous"));
  EXPECT_FALSE(Has("USER bob"));
}

TEST_F(FtpTransferTest, APasswordLoginNeedsBothValues) {
  updater_.UserID = "bob";
  updater_.OpenConnection();
  ASSERT_EQ(updater_.ConnectHost(), 0);  // no password: anonymous
  EXPECT_FALSE(Has("USER bob"));
  updater_.CloseConnection();

  updater_.Password = "secret";
  updater_.OpenConnection();
  ASSERT_EQ(updater_.ConnectHost(), 0);
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), "a.txt", target_));
  EXPECT_EQ(ReadFile(target_ + "a.txt"), Pattern(30000));
  EXPECT_TRUE(Has("USER bob"));
  updater_.CloseConnection();
}

TEST_F(FtpTransferTest, ARefusedLoginReportsTheServersAnswer) {
  updater_.UserID = "bob";
  updater_.Password = "wrong";
  updater_.OpenConnection();
  EXPECT_EQ(updater_.ConnectHost(), -1);
  updater_.ReportInternetError();
  const Report* report = updater_.Find(msg::kSystemError);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->error, static_cast<int>(inet::ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_EQ(report->text.substr(0, 18), "System error : 530");
  // No FTP connection to close, then the root twice.
  updater_.reports.clear();
  updater_.CloseConnection();
  EXPECT_EQ(updater_.Ids(), (std::vector<int>{msg::kClosedInternet, msg::kClosedInternet}));
}

TEST_F(FtpTransferTest, AMissingDirectoryIsReportedAndTheFetchGoesOn) {
  updater_.FTPDirectory = "no/such";
  updater_.OpenConnection();
  updater_.ConnectHost();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), "a.txt", target_));
  const Report* report = updater_.Find(msg::kCannotChangeFtpDirectory);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->text, "Cannot change FTP directory to : no/such");
  EXPECT_EQ(report->status, 3);
  EXPECT_EQ(report->error, 8);
  updater_.CloseConnection();
}

TEST_F(FtpTransferTest, AMissingFileReportsTheServersAnswerThenFileNotFound) {
  WriteFile(target_ + "gone.txt", "old");
  updater_.OpenConnection();
  updater_.ConnectHost();
  EXPECT_FALSE(
      updater_.FetchFile(updater_.ConnectionHandle(), "ftp://server/gone.txt?FileTick=1", target_));
  ASSERT_EQ(updater_.Ids(), (std::vector<int>{msg::kConnectToHost, msg::kDownload,
                                              msg::kSystemError, msg::kRemoteFileNotFound}));
  EXPECT_EQ(updater_.reports[2].text.substr(0, 18), "System error : 550");
  EXPECT_EQ(updater_.reports[3].text, "File not found : ftp://server/gone.txt");
  EXPECT_EQ(ReadFile(target_ + "gone.txt"), "old");
  updater_.CloseConnection();
}

TEST_F(FtpTransferTest, PassiveAndActiveModes) {
  updater_.FTPPassive = true;
  updater_.OpenConnection();
  updater_.ConnectHost();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), "a.txt", target_));
  updater_.CloseConnection();
  EXPECT_TRUE(Has("EPSV") || Has("PASV"));
  EXPECT_FALSE(Has("EPRT") || Has("PORT"));

  std::filesystem::remove(home_.Path("ftp.log"));
  updater_.FTPPassive = false;
  updater_.OpenConnection();
  updater_.ConnectHost();
  EXPECT_TRUE(updater_.FetchFile(updater_.ConnectionHandle(), "a.txt", target_));
  updater_.CloseConnection();
  EXPECT_TRUE(Has("EPRT") || Has("PORT"));
  EXPECT_FALSE(Has("EPSV") || Has("PASV"));
  EXPECT_EQ(ReadFile(target_ + "a.txt"), Pattern(30000));
}

// ---- Local copies ---------------------------------------------------------------------------

class LocalCopyTest : public TransferTest {
 protected:
  LocalCopyTest() { updater_.UpdateType = fileUpdate; }
  const std::string source_ = home_.Path("source.bin");
};

TEST_F(LocalCopyTest, CopiesInBlocksIntoTheFolder) {
  WriteFile(source_, Pattern(40000));
  std::vector<std::pair<int, int>> progress;
  std::string downloaded;
  updater_.OnFileProgress = [&](TUpdater*, const std::string& file, int pos, int size) {
    EXPECT_EQ(file, source_);
    progress.emplace_back(pos, size);
  };
  updater_.OnFileDownloaded = [&](TUpdater*, const std::string& file) { downloaded = file; };
  EXPECT_TRUE(updater_.FetchFile(nullptr, source_ + "?FileTick=5", target_));
  EXPECT_EQ(ReadFile(target_ + "source.bin"), Pattern(40000));
  EXPECT_EQ(downloaded, target_ + "source.bin");
  // 16384-byte blocks, and the final empty read.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{
                          {16384, 40000}, {32768, 40000}, {40000, 40000}, {40000, 40000}}));
  EXPECT_EQ(updater_.Ids(), std::vector<int>{msg::kDownload});
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
}

TEST_F(LocalCopyTest, ATargetWithoutSeparatorNamesTheFile) {
  WriteFile(source_, "content");
  WriteFile(home_.Path("renamed.bin"), "old");
  ASSERT_TRUE(
      kernel::SetFileAttributes(home_.Path("renamed.bin"), kernel::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(updater_.FetchFile(nullptr, source_, home_.Path("renamed.bin")));
  EXPECT_EQ(ReadFile(home_.Path("renamed.bin")), "content");
}

TEST_F(LocalCopyTest, SourceProblemsAreReported) {
  WriteFile(source_, "content");
  EXPECT_FALSE(updater_.FetchFile(nullptr, source_, source_));
  ASSERT_NE(updater_.Find(msg::kEqualSourceAndTarget), nullptr);
  EXPECT_EQ(updater_.Find(msg::kEqualSourceAndTarget)->text,
            "Equal source and target files : " + source_);
  EXPECT_EQ(updater_.Find(msg::kEqualSourceAndTarget)->status, 10);
  EXPECT_EQ(updater_.Find(msg::kEqualSourceAndTarget)->error, 3);

  EXPECT_FALSE(updater_.FetchFile(nullptr, home_.Path("missing.bin"), target_));
  ASSERT_NE(updater_.Find(msg::kSourceNotFound), nullptr);
  EXPECT_EQ(updater_.Find(msg::kSourceNotFound)->text,
            "File not found : " + home_.Path("missing.bin"));
  EXPECT_EQ(updater_.Find(msg::kSourceNotFound)->status, 2);
  EXPECT_EQ(updater_.Find(msg::kSourceNotFound)->error, 1);

#ifndef _WIN32  // /proc is Linux only
  // A kernel status file can be read but not sized by seeking to its end.
  EXPECT_FALSE(updater_.FetchFile(nullptr, "/proc/self/status", target_));
  ASSERT_NE(updater_.Find(msg::kZeroLengthSource), nullptr);
  EXPECT_EQ(updater_.Find(msg::kZeroLengthSource)->text,
            "Zero length source file : /proc/self/status");
  EXPECT_EQ(updater_.Find(msg::kZeroLengthSource)->status, 10);
  EXPECT_EQ(updater_.Find(msg::kZeroLengthSource)->error, 2);
  EXPECT_FALSE(kernel::FileExists(target_ + "status"));
#endif
}

TEST_F(LocalCopyTest, CancelKeepsTheOldFile) {
  WriteFile(source_, Pattern(100000));
  WriteFile(target_ + "source.bin", "old");
  int queries = 0;
  updater_.OnProgressCancel = [&](TUpdater*, bool& cancel) { cancel = ++queries == 2; };
  EXPECT_FALSE(updater_.FetchFile(nullptr, source_, target_));
  EXPECT_EQ(queries, 2);
  EXPECT_TRUE(updater_.Cancelled());
  EXPECT_EQ(ReadFile(target_ + "source.bin"), "old");
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
  EXPECT_NE(updater_.Find(msg::kUpdaterCancelled), nullptr);
}

TEST_F(LocalCopyTest, ATargetThatCannotBeWrittenIsReported) {
  WriteFile(source_, "content");
  EXPECT_FALSE(updater_.FetchFile(nullptr, source_, home_.Path("missing/")));
  ASSERT_NE(updater_.Find(msg::kCannotRename), nullptr);
  EXPECT_EQ(updater_.Find(msg::kCannotRename)->error, 7);
}

// Handles and temporaries have owners: a handler that throws in the middle
// of a copy leaves neither behind, and what a killed run left is gone after
// the next run.
TEST_F(LocalCopyTest, NothingIsLeftBehindByAThrowingHandlerOrAKilledRun) {
  auto openHandles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  WriteFile(source_, Pattern(40000));
  updater_.OnFileProgress = [](TUpdater*, const std::string&, int, int) {
    throw std::runtime_error("handler failed");
  };
  const auto before = openHandles();
  for (int i = 0; i < 5; ++i)
    EXPECT_THROW(updater_.FetchFile(nullptr, source_, target_), std::runtime_error);
  EXPECT_EQ(openHandles(), before);
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
  EXPECT_FALSE(std::filesystem::exists(target_ + "source.bin"));

  WriteFile(TempFolder() + "UPD1234.tmp", "left by a killed run");
  updater_.OnFileProgress = nullptr;
  updater_.RunUpdate();  // no control file: the run ends early
  EXPECT_TRUE(Temporaries(TempFolder()).empty());
}

TEST_F(HttpsTransferTest, HttpsUrlsCarryNoProxyCredentials) {
  Serve("a.txt", "secure");
  Start("IP:127.0.0.1");
  kernel::SetEnvironmentVariable("SSL_CERT_FILE", cert_);
  updater_.Proxy = Proxy().Address();
  updater_.ProxyUserID = "puser";
  updater_.ProxyPassword = "p@ss:word";
  updater_.OpenConnection();
  // The tunnel is asked for without credentials, and the proxy's refusal is
  // the answer.
  EXPECT_FALSE(updater_.FetchFile(updater_.ConnectionHandle(), https_->Url("a.txt"), target_));
  ASSERT_NE(updater_.Find(msg::kHttpStatus), nullptr);
  EXPECT_EQ(updater_.Find(msg::kHttpStatus)->error, 407);
  const auto proxied = Proxy().Requests();
  ASSERT_FALSE(proxied.empty());
  EXPECT_EQ(proxied[0].method, "CONNECT");
  EXPECT_EQ(proxied[0].field, "noauth");
}
