// The dcef:// scheme handler: maps a request URL to a local path and answers with the
// file's bytes, the directory's listing page, or an error page.
#pragma once
#ifdef _WIN32

#include <windows.h>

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

// The handler of one dcef:// request. The engine's factory creates one per request and
// releases it when the request is over. Registered without runOnMainThread: ProcessRequest,
// GetResponseHeaders, ReadResponse and Cancel run on the engine's I/O thread and never wait
// for the main thread (the page engine there may be waiting for the I/O thread).
class TFileScheme : public TCefSchemeHandlerOwn {
 public:
  TFileScheme(bool runOnMainThread, const UString& schemeName, const ICefBrowser& browser,
              const ICefRequest& request);

  // Prepares the whole response for the request's URL, then announces headers and bytes.
  // Always takes the request.
  bool ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) override;
  // Status, status text and MIME type; the body's full length; never a redirect.
  void GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                          UString& redirectUrl) override;
  // Copies the next bytes of the body. True while bytes were copied; false with bytesRead 0
  // at the end of the body, after a read error and after Cancel, so the engine ends the
  // response (short of the announced length if the file shrank) instead of waiting for more.
  bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                    const ICefSchemeHandlerCallback& callback) override;
  // Ends the body at once and closes the file. Engine thread.
  void Cancel() override;

  // The work behind the engine calls, usable without an engine, on any thread (one thread at
  // a time per handler; handlers of different requests may run at once).
  // Builds the whole response for url: 200 with a file or a listing page; 403 with an error
  // page when a file found by the search cannot be opened or a directory cannot be read to
  // its end; 404 with a not-found page otherwise, also for a host that is not a drive letter
  // and for paths holding a wildcard; 500 when the listing template is missing. The path goes
  // from the URL to the wide file-system calls without passing through the code page.
  void Prepare(const UString& url);
  // The body's size in bytes (0 before Prepare and after Cancel).
  int64_t ResponseLength() const;
  // Copies up to count bytes of the body; 0 at its end, after a read error, after Cancel, or
  // for count <= 0.
  int32_t Read(void* buffer, int32_t count);
  // Marks the request cancelled and releases the body (closing the file) at once.
  void CancelRequest();

  // The local path the URL names; for a directory it ends in '\' once the listing is built.
  const UString& Path() const { return FPath; }
  int Status() const { return FStatus; }
  const AnsiString& StatusText() const { return FStatusText; }
  const AnsiString& MimeType() const { return FMimeType; }

 private:
  void PrepareFile(const UString& systemPath);
  void PrepareDirectory();
  void PrepareErrorPage(int status, const AnsiString& statusText, const AnsiString& detail);
  void SetBody(std::unique_ptr<TStream> stream);

  UString FPath;
  std::unique_ptr<TStream> FDataStream;
  int32_t FStatus = 0;
  AnsiString FStatusText;
  AnsiString FMimeType;
  // Guards FDataStream and FCancelled against Cancel from the engine's thread.
  mutable std::mutex FLock;
  bool FCancelled = false;
};

// Registers TFileScheme for every dcef:// URL (any host), run on the I/O thread. True when
// the engine accepted it. Loads the engine first. Main thread.
bool RegisterFileScheme();

}  // namespace velmora

#endif  // _WIN32
