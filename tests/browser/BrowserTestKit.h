// Helpers for the browser tests: the stand-in engine's journal, a small loopback HTTP server
// with fixed pages, and a recording scheme handler.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uCefSchemeHandler.h"

namespace velmora::test {

// The journal file the stand-in engine writes (VELMORA_ENGINE_JOURNAL). Start() points the
// engine at a fresh file in the working directory.
class TJournal {
 public:
  static void Start(const std::string& fileName);
  static std::string Path();
  static std::vector<std::string> Lines();
  // Lines containing `part`.
  static std::vector<std::string> Matching(const std::string& part);
  static size_t Count(const std::string& part);
  // Index of the first line at or after `from` containing `part`, or -1.
  static long Find(const std::string& part, long from = 0);
  // Appends a line of the test's own, in the engine's format, from the calling thread.
  static void Note(const std::string& text);
  // "main" / "io" / "other" and the thread id of a journal line.
  static std::string ThreadTag(const std::string& line);
  static DWORD ThreadId(const std::string& line);
};

// A page the server answers with.
struct TPage {
  int Status = 200;
  std::string ContentType = "text/html";
  std::string Body;
  std::vector<std::string> Headers;  // extra header lines
  DWORD DelayMs = 0;                 // wait before answering
  // When set, answers this instead, given the request's Authorization header ("" if none).
  std::function<TPage(const std::string& authorization)> Dynamic;
};

// HTTP/1.0-style server on 127.0.0.1 (any free port), one thread, one request per connection.
class THttpServer {
 public:
  explicit THttpServer(std::map<std::string, TPage> pages);
  ~THttpServer();
  std::u16string Url(const std::string& path) const;
  std::vector<std::string> Requests();  // request lines seen

 private:
  void Serve();
  std::map<std::string, TPage> FPages;
  SOCKET FListen = INVALID_SOCKET;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

// What a recording scheme handler saw, shared by all its instances.
struct TSchemeRecord {
  std::mutex Lock;
  std::vector<std::pair<std::string, DWORD>> Calls;  // operation and thread id
  std::atomic<int> Live{0};
  std::atomic<int> Created{0};
  std::atomic<bool> CancelledSeen{false};
  void Add(const std::string& op);
  std::vector<std::pair<std::string, DWORD>> Snapshot();
};

// Serves `Body` as text/html. With Stall, announces more bytes than it has and, after the
// body, answers "more later" without ever calling bytes-available: the request stays in
// flight until it is cancelled. Each operation is recorded and noted in the journal.
class TRecordingSchemeHandler : public TCefSchemeHandlerOwn {
 public:
  TRecordingSchemeHandler(bool runOnMainThread, const UString& scheme, const ICefBrowser& browser,
                          const ICefRequest& request, TSchemeRecord& record, std::string body, bool stall);
  ~TRecordingSchemeHandler() override;
  bool ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) override;
  void GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                          UString& redirectUrl) override;
  bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                    const ICefSchemeHandlerCallback& callback) override;
  void Cancel() override;

 private:
  TSchemeRecord& FRecord;
  std::string FBody;
  bool FStall;
  size_t FOffset = 0;
};

std::string Utf8(const std::u16string& s);

}  // namespace velmora::test
