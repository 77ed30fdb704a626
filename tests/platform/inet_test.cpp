// The Internet client service against the loopback servers: handles, the
// pulled body, proxy lists, FTP directories and errors.
#include "platform/inet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/servers.h"
#include "support/test_support.h"

using namespace inet;
using testing_support::WriteFile;

namespace {

class InetTest : public ::testing::Test {
 protected:
  InetTest() {
#ifndef _WIN32
    // The system's proxy settings, which these variables are here, must not
    // reach the loopback servers.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
#endif
    std::filesystem::create_directories(home_.Path("www"));
    root_ = InternetOpen("InetTest", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  }
  ~InetTest() override {
    if (root_) InternetCloseHandle(root_);
  }
  testing_support::HttpServer& Http() {
    if (!http_) http_.emplace(home_.Path("www/"), home_.Path("http.log"));
    return *http_;
  }
  // Reads a body to its end in pieces of at most `piece` bytes.
  static std::string ReadAll(HINTERNET request, std::uint32_t piece = 4096) {
    std::string body;
    std::vector<char> buffer(piece);
    std::uint32_t read = 0;
    while (InternetReadFile(request, buffer.data(), piece, read) && read > 0) {
      EXPECT_LE(read, piece);
      body.append(buffer.data(), read);
    }
    return body;
  }

  testing_support::TempHome home_;
  std::optional<testing_support::HttpServer> http_;
  HINTERNET root_ = nullptr;
};

}  // namespace

TEST_F(InetTest, HandlesAreCheckedForExistenceAndKind) {
  char buffer[16];
  std::uint32_t read = 7;
  EXPECT_FALSE(InternetReadFile(nullptr, buffer, sizeof buffer, read));
  EXPECT_EQ(kernel::GetLastError(), kernel::ERROR_INVALID_HANDLE);
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(InternetReadFile(root_, buffer, sizeof buffer, read));
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(InternetSetOption(root_, 12345, 1));
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  EXPECT_TRUE(InternetCloseHandle(root_));
  EXPECT_FALSE(InternetCloseHandle(root_));
  EXPECT_EQ(kernel::GetLastError(), kernel::ERROR_INVALID_HANDLE);
  root_ = nullptr;
}

TEST_F(InetTest, TheBodyIsPulledInPiecesAfterStatusAndLength) {
  const std::string content(50000, 'x');
  WriteFile(home_.Path("www/a.bin"), content);
  HINTERNET request = InternetOpenUrl(root_, Http().Url("a.bin"), "", 0, 0);
  ASSERT_NE(request, nullptr);
  std::uint32_t status = 0, length = 0;
  EXPECT_TRUE(HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, status));
  EXPECT_TRUE(HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(length, 50000u);
  // The root may go first; its requests stay usable.
  InternetCloseHandle(root_);
  root_ = nullptr;
  EXPECT_EQ(ReadAll(request, 1000), content);
  char byte;
  std::uint32_t read = 1;
  EXPECT_TRUE(InternetReadFile(request, &byte, 1, read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(InternetCloseHandle(request));
}

TEST_F(InetTest, AMissingLengthLeavesTheValueUnchanged) {
  WriteFile(home_.Path("www/a.bin"), "abc");
  HINTERNET request = InternetOpenUrl(root_, Http().Url("nolength/a.bin"), "", 0, 0);
  ASSERT_NE(request, nullptr);
  std::uint32_t length = 99;
  EXPECT_FALSE(HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length));
  EXPECT_EQ(kernel::GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(ReadAll(request), "abc");
  InternetCloseHandle(request);
}

// What a continued download needs: the validators of an answer, a range
// asked for in the request headers, and the range the answer holds.
TEST_F(InetTest, APartOfAFileIsAskedForAndDescribed) {
  WriteFile(home_.Path("www/a.bin"), "0123456789");
  HINTERNET request = InternetOpenUrl(root_, Http().Url("a.bin"), "", 0, 0);
  ASSERT_NE(request, nullptr);
  std::string etag, date, range = "unchanged";
  EXPECT_TRUE(HttpQueryInfo(request, HTTP_QUERY_ETAG, etag));
  EXPECT_TRUE(HttpQueryInfo(request, HTTP_QUERY_LAST_MODIFIED, date));
  EXPECT_FALSE(HttpQueryInfo(request, HTTP_QUERY_CONTENT_RANGE, range));
  EXPECT_EQ(kernel::GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(range, "unchanged");
  EXPECT_EQ(etag.front(), '"');
  EXPECT_NE(date.find("GMT"), std::string::npos);
  InternetCloseHandle(request);

  request = InternetOpenUrl(root_, Http().Url("a.bin"),
                            "Range: bytes=4-\r\nIf-Range: " + etag + "\r\n", 0, 0);
  ASSERT_NE(request, nullptr);
  std::uint32_t status = 0, length = 0;
  HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, status);
  HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, length);
  EXPECT_EQ(status, 206u);
  EXPECT_EQ(length, 6u);
  EXPECT_TRUE(HttpQueryInfo(request, HTTP_QUERY_CONTENT_RANGE, range));
  EXPECT_EQ(range, "bytes 4-9/10");
  EXPECT_EQ(ReadAll(request), "456789");
  InternetCloseHandle(request);

  std::filesystem::create_directories(home_.Path("ftp"));
  WriteFile(home_.Path("ftp/a.bin"), "0123456789");
  testing_support::FtpServer ftp(home_.Path("ftp/"), home_.Path("ftp.log"));
  HINTERNET connection = InternetConnect(root_, "127.0.0.1", static_cast<INTERNET_PORT>(ftp.port()),
                                         "", "", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(FtpCommand(connection, true, FTP_TRANSFER_TYPE_BINARY, "DELE a.bin", 0, nullptr));
  EXPECT_EQ(kernel::GetLastError(), kernel::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(FtpCommand(connection, false, FTP_TRANSFER_TYPE_BINARY, "REST 7", 0, nullptr));
  HINTERNET file = FtpOpenFile(connection, "a.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "789");
  InternetCloseHandle(file);
  // The restart point is for one file only.
  file = FtpOpenFile(connection, "a.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "0123456789");
  InternetCloseHandle(file);
  InternetCloseHandle(connection);
}

TEST_F(InetTest, UrlsThatCannotBeOpened) {
  EXPECT_EQ(InternetOpenUrl(root_, "gopher://host/x", "", 0, 0), nullptr);
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(InternetOpenUrl(root_, "no scheme at all", "", 0, 0), nullptr);
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(InternetOpenUrl(root_, "http://[::1/x", "", 0, 0), nullptr);
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_INVALID_URL);
}

TEST_F(InetTest, ProxyTextsThatCannotBeRead) {
  for (const char* proxy :
       {"", "http=", "host:0", "host:70000", "host:port", "ftp://host:21", "a b c:1:2"}) {
    SCOPED_TRACE(proxy);
    EXPECT_EQ(InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, proxy, "", 0), nullptr);
    EXPECT_EQ(kernel::GetLastError(), kernel::ERROR_INVALID_PARAMETER);
  }
  HINTERNET ok = InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, "http://proxy.example:8080/", "", 0);
  EXPECT_NE(ok, nullptr);
  InternetCloseHandle(ok);
}

TEST_F(InetTest, APerSchemeProxyListAndTheLocalBypass) {
  WriteFile(home_.Path("www/a.txt"), "hello");
  testing_support::ProxyServer proxy("u", "p", home_.Path("proxy.log"));
  // http goes through the proxy, https (to a closed port) would not.
  HINTERNET root = InternetOpen("a", INTERNET_OPEN_TYPE_PROXY,
                                "https=127.0.0.1:1; http=" + proxy.Address(), "", 0);
  ASSERT_NE(root, nullptr);
  const std::string url = "http://u:p@127.0.0.1:" + std::to_string(Http().port()) + "/a.txt";
  HINTERNET request = InternetOpenUrl(root, url, "", 0, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(ReadAll(request), "hello");
  InternetCloseHandle(request);
  InternetCloseHandle(root);
  const auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.front().field, "noauth");
  EXPECT_EQ(seen.back().field, "auth");

  // A name without a dot bypasses the proxy when the list holds <local>.
  root = InternetOpen("a", INTERNET_OPEN_TYPE_PROXY, "127.0.0.1:1", "<local>", 0);
  request = InternetOpenUrl(root, "http://localhost:" + std::to_string(Http().port()) + "/a.txt",
                            "", 0, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(ReadAll(request), "hello");
  InternetCloseHandle(request);
  InternetCloseHandle(root);
}

TEST_F(InetTest, FtpDirectoriesAreTrackedAndChecked) {
  const std::string ftpRoot = home_.Path("ftp/");
  std::filesystem::create_directories(ftpRoot + "pub/sub");
  WriteFile(ftpRoot + "pub/sub/b.txt", "bee");
  testing_support::FtpServer ftp(ftpRoot, home_.Path("ftp.log"), "bob", "secret");
  const auto port = static_cast<INTERNET_PORT>(ftp.port());

  HINTERNET connection =
      InternetConnect(root_, "127.0.0.1", port, "bob", "secret", INTERNET_SERVICE_FTP, 0, 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(FtpSetCurrentDirectory(connection, "pub"));
  EXPECT_TRUE(FtpSetCurrentDirectory(connection, "sub"));
  EXPECT_EQ(FtpCurrentDirectory(connection), "pub/sub");
  EXPECT_TRUE(FtpSetCurrentDirectory(connection, ".."));
  EXPECT_EQ(FtpCurrentDirectory(connection), "pub");
  EXPECT_TRUE(FtpSetCurrentDirectory(connection, "\\pub\\sub"));
  EXPECT_EQ(FtpCurrentDirectory(connection), "/pub/sub");

  EXPECT_FALSE(FtpSetCurrentDirectory(connection, "nope"));
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  std::uint32_t error = 0;
  std::string response;
  InternetGetLastResponseInfo(error, response);
  EXPECT_EQ(response.substr(0, 3), "550");
  EXPECT_EQ(FtpCurrentDirectory(connection), "/pub/sub");

  WIN32_FIND_DATA found;
  HINTERNET search = FtpFindFirstFile(connection, "b.txt", found, 0, 0);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(found.nFileSizeLow, 3u);
  EXPECT_EQ(found.cFileName, "b.txt");
  InternetCloseHandle(search);
  EXPECT_EQ(FtpFindFirstFile(connection, "c.txt", found, 0, 0), nullptr);
  EXPECT_EQ(kernel::GetLastError(), kernel::ERROR_NO_MORE_FILES);

  HINTERNET file = FtpOpenFile(connection, "b.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(file, nullptr);
  std::uint32_t number = 0;
  EXPECT_FALSE(HttpQueryInfo(file, HTTP_QUERY_STATUS_CODE, number));
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(ReadAll(file), "bee");
  InternetCloseHandle(file);
  InternetCloseHandle(connection);

  // An ftp URL carries its own login.
  HINTERNET request = InternetOpenUrl(
      root_, "ftp://bob:secret@127.0.0.1:" + std::to_string(port) + "/pub/sub/b.txt", "", 0, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(ReadAll(request), "bee");
  InternetCloseHandle(request);
}

TEST_F(InetTest, EveryErrorOfTheServiceHasAText) {
  for (std::uint32_t error :
       {ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_EXTENDED_ERROR, ERROR_INTERNET_CANNOT_CONNECT,
        ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_CN_INVALID,
        ERROR_INTERNET_CONNECTION_ABORTED, ERROR_HTTP_HEADER_NOT_FOUND})
    EXPECT_FALSE(inet::FormatMessage(error).empty()) << error;
  EXPECT_EQ(inet::FormatMessage(kernel::ERROR_FILE_NOT_FOUND), "");
  // Looking a text up leaves the error the caller reports (wininet.dll of
  // Wine has no texts, and its lookup sets an error of its own).
  kernel::SetLastError(ERROR_INTERNET_INVALID_CA);
  EXPECT_FALSE(inet::FormatMessage(ERROR_INTERNET_INVALID_CA).empty());
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_INVALID_CA);
}

TEST_F(InetTest, TheReceiveTimeOutEndsASilentBody) {
  WriteFile(home_.Path("www/a.bin"), std::string(3 * 4096, 'z'));
  ASSERT_TRUE(InternetSetOption(root_, INTERNET_OPTION_RECEIVE_TIMEOUT, 300));
  HINTERNET request = InternetOpenUrl(root_, Http().Url("slow/5000/a.bin"), "", 0, 0);
  ASSERT_NE(request, nullptr);
  // The first piece comes, then the server stays silent past the time-out.
  char buffer[4096];
  std::uint32_t read = 0, total = 0;
  while (InternetReadFile(request, buffer, sizeof buffer, read) && read > 0) total += read;
  EXPECT_EQ(kernel::GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(total, 4096u);
  InternetCloseHandle(request);
}
