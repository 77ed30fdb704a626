// The texts both Internet client backends read alike: URLs, hosts, proxy
// lists, header blocks, Basic credentials and FTP directory changes.
#include "platform/inet_url.h"

#include <gtest/gtest.h>

#include "platform/inet.h"

using namespace inet;
using namespace inet::detail;

TEST(InetUrlTest, CredentialsAreTakenOutOfTheUrlAndDecoded) {
  std::uint32_t error = 1;
  auto url = ParseUrl("HTTP://us%40er:p%3Ass@Example.com:8080/a%20b?x=1#top", error);
  ASSERT_TRUE(url);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_EQ(url->user, "us@er");
  EXPECT_EQ(url->password, "p:ss");
  EXPECT_EQ(url->url, "http://Example.com:8080/a%20b?x=1");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path, "/a%20b?x=1");

  url = ParseUrl("ftp://[::1]", error);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url, "ftp://[::1]/");
  EXPECT_EQ(url->user, "");
  EXPECT_EQ(url->port, 0);
  EXPECT_EQ(url->path, "/");

  url = ParseUrl("https://host?q", error);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/?q");
}

TEST(InetUrlTest, UrlsThatCannotBeRead) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"no scheme at all", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"gopher://host/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"http://[::1/x", ERROR_INTERNET_INVALID_URL},
      {"http://::1/x", ERROR_INTERNET_INVALID_URL},
      {"http://host:0/", ERROR_INTERNET_INVALID_URL},
      {"http://host:65536/", ERROR_INTERNET_INVALID_URL},
      {"http://ho st/", ERROR_INTERNET_INVALID_URL},
      {"http://host/a b", ERROR_INTERNET_INVALID_URL},
      {"http:///path", ERROR_INTERNET_INVALID_URL},
      {"1http://host/", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& [text, expected] : cases) {
    std::uint32_t error = 0;
    EXPECT_FALSE(ParseUrl(text, error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
}

TEST(InetUrlTest, HostsAndAddresses) {
  EXPECT_EQ(UrlHost("example.com"), "example.com");
  EXPECT_EQ(UrlHost("::1"), "[::1]");
  EXPECT_EQ(UrlHost("[fe80::1:2]"), "[fe80::1:2]");
  EXPECT_EQ(UrlHost("::ffff:127.0.0.1"), "[::ffff:127.0.0.1]");
  EXPECT_EQ(UrlHost("1:2:3:4:5:6:7:8"), "[1:2:3:4:5:6:7:8]");
  for (const char* bad : {"", "a b", "host/x", "1:2:3", "1::2::3", "12345::1", "1:2:3:4:5:6:7:8:9",
                          "::1:", "host:80"})
    EXPECT_FALSE(UrlHost(bad)) << bad;
}

TEST(InetUrlTest, EscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(Escape("a-z_0.9~"), "a-z_0.9~");
  EXPECT_EQ(Escape("a b/%\xE4"), "a%20b%2F%25%E4");
}

TEST(InetUrlTest, ProxyLists) {
  auto list = ParseProxyList("HTTP=proxy:8080; https=https://[::1]:3128/ socks5://s:1080");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].scheme, "http");
  EXPECT_EQ((*list)[0].proxy, "proxy:8080");
  EXPECT_EQ((*list)[1].scheme, "https");
  EXPECT_EQ((*list)[1].proxy, "https://[::1]:3128/");
  EXPECT_EQ((*list)[2].scheme, "");
  for (const char* bad :
       {"", " ; ", "http=", "host:0", "host:70000", "host:port", "ftp://host:21", "a b c:1:2"})
    EXPECT_FALSE(ParseProxyList(bad)) << bad;
}

TEST(InetUrlTest, HeaderBlocksLoseTheirBlankLines) {
  EXPECT_EQ(HeaderLines("A: 1\r\n\r\nB: 2\nC: 3\r\n\r\n"),
            (std::vector<std::string>{"A: 1", "B: 2", "C: 3"}));
  EXPECT_TRUE(HeaderLines("\r\n").empty());
}

TEST(InetUrlTest, FtpDirectoryChanges) {
  FtpDirectory directory = ChangeFtpDirectory({}, "pub/./sub/");
  EXPECT_EQ(FtpDirectoryText(directory), "pub/sub");
  EXPECT_EQ(FtpDirectoryText(ChangeFtpDirectory(directory, "..")), "pub");
  EXPECT_EQ(FtpDirectoryText(ChangeFtpDirectory(directory, "\\etc\\x")), "/etc/x");
  // Above the login directory only the server knows where ".." leads.
  EXPECT_EQ(FtpDirectoryText(ChangeFtpDirectory({}, "../../a")), "../../a");
  EXPECT_EQ(FtpDirectoryText({}), "");
}
