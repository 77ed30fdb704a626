// The Internet client service in the shape of the Windows Internet client
// library: a root handle opened with agent, proxy and time-outs; request
// handles for URLs; HTTP status and length queries before the body is read;
// bodies pulled by the caller block by block; FTP connections with a current
// directory, file lookup and file reads; an HTTP request with a body (POST).
//
// Every function is synchronous and returns a handle (nullptr on failure) or
// a Boolean. A failure leaves its error number (ERROR_INTERNET_* below, or a
// kernel error number) in kernel::GetLastError() of the calling thread; after
// ERROR_INTERNET_EXTENDED_ERROR the server's own answer is available from
// InternetGetLastResponseInfo.
//
// Memory: a request never holds more than one network chunk of its body
// (tens of kilobytes) however large the body is; the caller pulls the rest.
//
// Credentials in http and https URLs ("http://user:password@host/...") are
// taken as the credentials of the proxy: they answer the proxy's challenge
// (407) when the request goes through a proxy, and are never sent to the
// server the URL names. Credentials in ftp URLs are the FTP login.
//
// Certificates of https servers are checked against the system's trusted
// authorities (or the bundle named by the SSL_CERT_FILE environment
// variable), including the host name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel.h"

namespace inet {

struct InternetHandle;  // a root, connection, request or search handle
using HINTERNET = InternetHandle*;
using INTERNET_PORT = std::uint16_t;

// ---- Values, as the Windows library defines them ----------------------------------

enum : std::uint32_t {
  INTERNET_OPEN_TYPE_PRECONFIG = 0,  // the system's proxy settings
  INTERNET_OPEN_TYPE_DIRECT = 1,
  INTERNET_OPEN_TYPE_PROXY = 3,
};

enum : std::uint32_t {
  INTERNET_SERVICE_FTP = 1,
  INTERNET_SERVICE_HTTP = 3,
};

inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;

enum : std::uint32_t {
  INTERNET_FLAG_RELOAD = 0x80000000,
  INTERNET_FLAG_EXISTING_CONNECT = 0x20000000,
  INTERNET_FLAG_PASSIVE = 0x08000000,
  INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000,
  INTERNET_FLAG_KEEP_CONNECTION = 0x00400000,
  INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100,
};

enum : std::uint32_t {
  INTERNET_OPTION_CONNECT_TIMEOUT = 2,
  INTERNET_OPTION_RECEIVE_TIMEOUT = 6,
};

enum : std::uint32_t {
  HTTP_QUERY_CONTENT_LENGTH = 5,
  HTTP_QUERY_LAST_MODIFIED = 11,
  HTTP_QUERY_STATUS_CODE = 19,
  HTTP_QUERY_CONTENT_RANGE = 53,
  HTTP_QUERY_ETAG = 54,
  HTTP_QUERY_FLAG_NUMBER = 0x20000000,
};

enum : std::uint32_t {
  GENERIC_READ = 0x80000000,
  FTP_TRANSFER_TYPE_ASCII = 0x1,
  FTP_TRANSFER_TYPE_BINARY = 0x2,
};

// Error numbers.
enum : std::uint32_t {
  ERROR_INTERNET_OUT_OF_HANDLES = 12001,
  ERROR_INTERNET_TIMEOUT = 12002,
  ERROR_INTERNET_EXTENDED_ERROR = 12003,
  ERROR_INTERNET_INTERNAL_ERROR = 12004,
  ERROR_INTERNET_INVALID_URL = 12005,
  ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
  ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
  ERROR_INTERNET_INVALID_OPTION = 12009,
  ERROR_INTERNET_LOGIN_FAILURE = 12015,
  ERROR_INTERNET_OPERATION_CANCELLED = 12017,
  ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
  ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,
  ERROR_INTERNET_CANNOT_CONNECT = 12029,
  ERROR_INTERNET_CONNECTION_ABORTED = 12030,
  ERROR_INTERNET_CONNECTION_RESET = 12031,
  ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037,
  ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
  ERROR_INTERNET_INVALID_CA = 12045,
  ERROR_INTERNET_SEC_CERT_ERRORS = 12055,
  ERROR_FTP_TRANSFER_IN_PROGRESS = 12110,
  ERROR_HTTP_HEADER_NOT_FOUND = 12150,
  ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
  ERROR_HTTP_REDIRECT_FAILED = 12156,
  ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,
};

// What FtpFindFirstFile tells of a remote file.
struct WIN32_FIND_DATA {
  std::uint32_t dwFileAttributes = 0;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  kernel::FileTime ftLastWriteTime{};
  std::string cFileName;
};

// ---- Root handle --------------------------------------------------------------------

// Opens the library for one agent. accessType PROXY takes proxy as
// "host:port", "scheme://host:port" or a per-scheme list
// "http=host:port https=host:port" (blanks or ";" between the entries; a
// scheme without an entry goes direct); bypass lists the host names that go
// direct ("<local>": names without a dot). PRECONFIG follows the system's
// settings: on POSIX the http_proxy, https_proxy, all_proxy and no_proxy
// environment variables. A proxy text that cannot be read fails with
// ERROR_INVALID_PARAMETER.
HINTERNET InternetOpen(const std::string& agent, std::uint32_t accessType, const std::string& proxy,
                       const std::string& bypass, std::uint32_t flags);

// Sets a time-out of a root handle in milliseconds (values of 0 keep the
// default: 60 s to connect, 60 s without any received byte). Requests take
// the values their root handle has when they are opened.
bool InternetSetOption(HINTERNET root, std::uint32_t option, std::uint32_t value);

// ---- URLs ---------------------------------------------------------------------------------

// Opens an http, https or ftp URL and waits for the answer to begin: for http
// the final status and headers (redirects are followed, at most ten) and, when
// there is one, the first part of the body. A proxy that refuses to open a
// tunnel for https gives a request with its status (407, 502...) and no body. headers are extra
// request header lines separated by CR LF (blank lines are ignored). A status of 300 or more is not
// a failure; query it with HttpQueryInfo. Fails when the server cannot be reached, the connection
// breaks before an answer, or an ftp file cannot be opened.
HINTERNET InternetOpenUrl(HINTERNET root, const std::string& url, const std::string& headers,
                          std::uint32_t flags, std::uintptr_t context);

// The status code or content length of an http request as a number; false
// (ERROR_HTTP_HEADER_NOT_FOUND) with the value unchanged when the answer has
// none, ERROR_INTERNET_INCORRECT_HANDLE_TYPE for handles that are no http
// requests.
bool HttpQueryInfo(HINTERNET request, std::uint32_t infoLevel, std::uint32_t& number);
// The text of a header of an http answer (ETag, Last-Modified,
// Content-Range) as the server sent it; false (ERROR_HTTP_HEADER_NOT_FOUND)
// with the text unchanged when the answer has none.
bool HttpQueryInfo(HINTERNET request, std::uint32_t infoLevel, std::string& text);

// Reads the next part of a body: blocks until at least one byte is there or
// the body has ended, then gives at most toRead bytes. read is 0 at the end
// of the body. Fails when the transfer broke (for example the connection
// closed before the announced length) or no byte came within the receive
// time-out.
bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t toRead, std::uint32_t& read);

// ---- Connections -------------------------------------------------------------------------------

// For FTP: connects and logs in (user and password empty: anonymous) and
// returns the connection, or fails (a refused login with
// ERROR_INTERNET_EXTENDED_ERROR and the server's answer). FTP connections
// never go through a proxy. INTERNET_FLAG_PASSIVE asks for passive data
// connections; without it the server connects back (active mode).
// For HTTP: checks the server name (a host name or address, nothing else;
// ERROR_INTERNET_INVALID_URL otherwise) and returns a handle for
// HttpOpenRequest; nothing is sent yet.
HINTERNET InternetConnect(HINTERNET root, const std::string& server, INTERNET_PORT port,
                          const std::string& user, const std::string& password,
                          std::uint32_t service, std::uint32_t flags, std::uintptr_t context);

// ---- HTTP requests with a body -------------------------------------------------------------

// Prepares a request for objectName (a path; a missing leading "/" is added)
// on an HTTP connection. Fails with ERROR_INTERNET_INVALID_URL when the name
// holds control characters or blanks.
HINTERNET HttpOpenRequest(HINTERNET connection, const std::string& verb,
                          const std::string& objectName, const std::string& version,
                          const std::string& referrer, std::uint32_t flags, std::uintptr_t context);
// Sends it with extra header lines and the body, and waits for the answer to
// begin as InternetOpenUrl does. The body is sent as it is.
bool HttpSendRequest(HINTERNET request, const std::string& headers, std::string_view body);

// ---- FTP ----------------------------------------------------------------------------------

// Changes the connection's current directory (relative to the current one;
// "/" at the start: from the server's root). Fails with
// ERROR_INTERNET_EXTENDED_ERROR and the server's answer when the server has
// no such directory; the current directory then stays.
bool FtpSetCurrentDirectory(HINTERNET connection, const std::string& directory);
// The current directory as this connection tracks it ("" is the login
// directory).
std::string FtpCurrentDirectory(HINTERNET connection);
// Looks one file up in the current directory (a plain name, no patterns) and
// returns a search handle with its size and time; fails with
// kernel::ERROR_NO_MORE_FILES when there is no such file.
HINTERNET FtpFindFirstFile(HINTERNET connection, const std::string& name, WIN32_FIND_DATA& data,
                           std::uint32_t flags, std::uintptr_t context);
// Sends a command on an FTP connection; expectResponse asks for a data
// connection, which no supported command has (pass false). Only "REST n" is
// supported: the next FtpOpenFile of the connection then reads from byte n
// on (a server that cannot do that fails the open). Anything else fails
// with ERROR_INVALID_PARAMETER.
bool FtpCommand(HINTERNET connection, bool expectResponse, std::uint32_t flags,
                const std::string& command, std::uintptr_t context, HINTERNET* ftpCommand);
// Opens a file of the current directory for reading with InternetReadFile.
// Only GENERIC_READ is supported; a file that cannot be read fails with
// ERROR_INTERNET_EXTENDED_ERROR and the server's answer.
HINTERNET FtpOpenFile(HINTERNET connection, const std::string& name, std::uint32_t access,
                      std::uint32_t flags, std::uintptr_t context);

// ---- Handles and errors ----------------------------------------------------------------

// Releases any handle; a transfer still running is abandoned. Handles opened
// from a root stay usable after the root is closed, until closed themselves.
bool InternetCloseHandle(HINTERNET handle);

// The last answer of a server that ended an operation of the calling thread
// with ERROR_INTERNET_EXTENDED_ERROR (for FTP the whole reply, for example
// "550 No such file."); empty when there is none.
bool InternetGetLastResponseInfo(std::uint32_t& error, std::string& text);

// The text of an error number of this service, without a trailing line
// break; empty for a number it does not know. The last error stays as it was.
std::string FormatMessage(std::uint32_t error);

// ---- Connection state ------------------------------------------------------------------

inline constexpr std::uint32_t INTERNET_CONNECTION_LAN = 0x02;
inline constexpr std::uint32_t INTERNET_AUTODIAL_FORCE_ONLINE = 0x01;

// True when the machine has a way out: a default route, or a network
// interface other than loopback that is up, running and has an address.
// flags receives INTERNET_CONNECTION_LAN then.
bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved);
// Dials the default connection. A desktop here has no dialler: whatever
// brings a link up (a network manager) is outside the program, so this
// answers whether a connection exists now.
bool InternetAutodial(std::uint32_t flags, std::uintptr_t parentWindow);

}  // namespace inet
