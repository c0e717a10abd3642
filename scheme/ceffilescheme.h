// The dcef:// scheme handler: maps a request URL to a local path and answers with the
// file's bytes, the directory's listing page, or an error page.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "uByteStream.h"
#include "uCefSchemeHandler.h"
#include "uListing.h"
#include "uListingWin.h"
#include "uLocalPath.h"
#include "uUrlPath.h"
#include "uWin32.h"

namespace velmora {

// A read-only body over an open file, with its full 64-bit size. Others may read, write,
// rename and delete the file meanwhile; a file that shrinks then gives a shorter body.
class TFileReadStream : public TStream {
 public:
  // path: the form FileSystemPath gives. Raises TWin32Error when the file cannot be opened.
  explicit TFileReadStream(const UString& path);
  int64_t Size() const override { return FSize; }
  int32_t Read(void* buffer, int32_t count) override;

 private:
  TFileHandle FFile;
  int64_t FSize = 0;
};

// The MIME type of a file from the extension keys under HKEY_CLASSES_ROOT: the key's string
// value "Content Type"; "application/pdf" for ".pdf" when there is no key; otherwise
// "application/octet-stream". The extension is the part of path from its last '.' after the
// last '\' or ':'. classesRoot is the key the extension keys are looked up under. Any thread.
AnsiString MimeTypeForPath(std::u16string_view path, HKEY classesRoot = HKEY_CLASSES_ROOT);

// What a dcef:// URL is answered with: the whole response, ready before its headers go out.
struct TFileResponse {
  // The local path the URL names; for a directory it ends in '\' once the listing is built.
  UString Path;
  int32_t Status = 0;
  AnsiString StatusText;
  AnsiString MimeType;
  // The body: an open file (OnDisk), or a page in memory.
  std::shared_ptr<TStream> Body;
  bool OnDisk = false;
};

// Builds the whole response for url: 200 with a file or a listing page; 403 with an error page
// when a file found by the search cannot be opened or a directory cannot be read to its end;
// 404 with a not-found page otherwise, also for a host that is not a drive letter and for
// paths holding a wildcard; 500 when the listing template is missing. The path goes from the
// URL to the wide file-system calls without passing through the code page. stop, when given,
// cuts a listing short once it turns true (the answer is then of no use). Any thread; it
// touches the disk and the registry, and a listing of a large folder takes a while.
TFileResponse PrepareFileResponse(const UString& url, const std::atomic<bool>* stop = nullptr);

struct TFileSchemeWork;

// The handler of one dcef:// request. The engine's factory creates one per request and
// releases it when the request is over. Registered without runOnMainThread, so the engine
// calls it on its one I/O thread, which serves every load of every page. That thread never
// waits here for a disk: the search, the listing, opening the file, the MIME lookup and every
// read run on the file-work threads (PostFileWork), which signal the engine when they are
// done. Nothing here waits for the main thread either (the page engine there may be waiting
// for the I/O thread).
class TFileScheme : public TCefSchemeHandlerOwn {
 public:
  TFileScheme(bool runOnMainThread, const UString& schemeName, const ICefBrowser& browser,
              const ICefRequest& request);
  ~TFileScheme() override;
  TFileScheme(const TFileScheme&) = delete;
  TFileScheme& operator=(const TFileScheme&) = delete;

  // Hands the request to a file-work thread and takes it at once. That thread prepares the
  // whole response, then calls callback's headers_available and bytes_available. False only
  // when no thread could be had.
  bool ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) override;
  // Status, status text and MIME type; the body's full length; never a redirect.
  void GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                          UString& redirectUrl) override;
  // Copies the next bytes of the body without touching the disk: a page from memory, a file
  // from what a file-work thread has read ahead (from the headers on, at most ReadAheadBytes).
  // True while bytes were copied; true with bytesRead 0 when the thread is still reading,
  // which then calls bytes_available; false with bytesRead 0 at the end of the body, after a
  // read error and after Cancel, so the engine ends the response (short of the announced
  // length if the file shrank) instead of waiting for more. A read that takes a block starts
  // the refill at once if none is running.
  bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                    const ICefSchemeHandlerCallback& callback) override;
  // Ends the request's work: a listing being written gives up, no more reads are started, the
  // file is closed (once a read in progress has returned) and the engine's callback is let go;
  // nothing is signalled after it. Any number of times, at any point, engine's thread.
  void Cancel() override;

  // A body on disk is read ahead into a ring of ReadAheadBytes / ReadBlockBytes blocks of
  // ReadBlockBytes (the engine's largest read), made when first needed and reused until the
  // request ends: ReadAheadBytes is all a request holds for its body however slowly it is
  // read. An engine that had to wait is woken once half the ring is ready (or the ring is
  // full, or the body is over; its first bytes at once), so that it takes several blocks per
  // wake-up instead of one. The blocks of a request that is over are kept for the next, one
  // ring's worth for the process.
  static constexpr int32_t ReadBlockBytes = 1024 * 1024;
  static constexpr int32_t ReadAheadBytes = 4 * 1024 * 1024;

  // The work behind the engine calls, usable without an engine on one thread: Prepare builds
  // the response on the calling thread (PrepareFileResponse), Read reads the body directly.
  void Prepare(const UString& url);
  // The body's size in bytes (0 before the response is ready and after Cancel).
  int64_t ResponseLength() const;
  // Copies up to count bytes of the body; 0 at its end, after a read error, after Cancel, or
  // for count <= 0.
  int32_t Read(void* buffer, int32_t count);
  // Marks the request cancelled and releases the body (closing the file) at once.
  void CancelRequest();

  // Bytes a file-work thread has read ahead and the engine has not taken yet.
  int64_t ReadAheadBuffered() const;

  UString Path() const;
  int Status() const;
  AnsiString StatusText() const;
  AnsiString MimeType() const;

 private:
  // Shared with the file-work threads, which may outlive the handler by a task.
  std::shared_ptr<TFileSchemeWork> FWork;
};

// Registers TFileScheme for every dcef:// URL (any host), run on the I/O thread. True when
// the engine accepted it. Loads the engine first. Main thread.
bool RegisterFileScheme();

}  // namespace velmora

#endif  // _WIN32
