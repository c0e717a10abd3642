// The dcef:// scheme handler's work: finding what a URL names and preparing the response.
#include "ceffilescheme.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "uFileWork.h"

namespace velmora {

namespace {
constexpr DWORD kFileAttributeVolume = 0x8;

UString AsciiLower(UString s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The part of path from its last '.', provided no '\' or ':' comes after that dot.
UString ExtensionOf(std::u16string_view path) {
  const size_t at = path.find_last_of(u".\\:");
  if (at == std::u16string_view::npos || path[at] != u'.') return {};
  return UString(path.substr(at));
}
}  // namespace

TFileReadStream::TFileReadStream(const UString& path)
    // Delete sharing too: a page that is being served must not keep the user from removing
    // or renaming the file.
    : FFile(CreateFileW(WStr(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (!FFile) RaiseLastError("CreateFile " + Utf16ToUtf8Path(path));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FFile.Get(), &size)) RaiseLastError("GetFileSizeEx " + Utf16ToUtf8Path(path));
  FSize = size.QuadPart;
}

int32_t TFileReadStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  DWORD done = 0;
  if (!ReadFile(FFile.Get(), buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

AnsiString MimeTypeForPath(std::u16string_view path, HKEY classesRoot) {
  const UString ext = ExtensionOf(path);
  AnsiString mime;
  HKEY raw = nullptr;
  // Reading is all that is needed; asking for more would fail for ordinary users. The key is
  // opened by its wide name: an extension with letters the code page lacks must not reach the
  // key of some other extension.
  if (!ext.empty() && RegOpenKeyExW(classesRoot, WStr(ext), 0, KEY_READ, &raw) == ERROR_SUCCESS) {
    TRegKey key(raw);
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key.Get(), "Content Type", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
      AnsiString value(size, '\0');
      if (RegQueryValueExA(key.Get(), "Content Type", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &size) == ERROR_SUCCESS) {
        // The stored text may or may not carry its terminating NUL.
        value.resize(std::min<size_t>(size, value.size()));
        const size_t nul = value.find('\0');
        if (nul != AnsiString::npos) value.resize(nul);
        mime = value;
      }
    }
  } else if (AsciiLower(ext) == u".pdf") {
    mime = "application/pdf";
  }
  return mime.empty() ? "application/octet-stream" : mime;
}

// ---- the response ----------------------------------------------------------------------

namespace {

void SetErrorPage(TFileResponse& r, int status, const AnsiString& statusText, const AnsiString& detail) {
  auto stream = std::make_shared<TMemoryStream>();
  stream->Write(ErrorPage(r.Path, AnsiToUtf16(detail)));
  stream->Seek(0);
  r.Status = status;
  r.StatusText = statusText;
  r.MimeType = "text/html";
  r.Body = std::move(stream);
  r.OnDisk = false;
}

void SetFile(TFileResponse& r, const UString& systemPath) {
  std::shared_ptr<TStream> stream;
  try {
    stream = std::make_shared<TFileReadStream>(systemPath);
  } catch (const TWin32Error& e) {
    // Found but not readable (locked, access denied): say so instead of an empty answer.
    SetErrorPage(r, 403, "Forbidden", e.Message());
    return;
  }
  r.Status = 200;
  r.StatusText = "OK";
  r.MimeType = MimeTypeForPath(r.Path);
  r.Body = std::move(stream);
  r.OnDisk = true;
}

void SetDirectory(TFileResponse& r, const std::atomic<bool>* stop) {
  // The last character, not the last byte: in a double-byte code page 118 letters end in
  // the byte of '\'.
  if (r.Path.back() != u'\\') r.Path += u'\\';
  auto stream = std::make_shared<TMemoryStream>();
  DWORD error = ERROR_SUCCESS;
  switch (WriteListing(r.Path, *stream, error, LoadListingTemplate(), stop)) {
    case TListingStatus::Written:
      break;
    case TListingStatus::NoTemplate:
      SetErrorPage(r, 500, "Internal Server Error", "listing page missing");
      return;
    case TListingStatus::Unreadable:
      // Like a file that cannot be opened: an empty or cut-short listing would hide entries.
      SetErrorPage(r, 403, "Forbidden", SystemErrorText(error));
      return;
  }
  stream->Seek(0);
  r.Status = 200;
  r.StatusText = "OK";
  r.MimeType = "text/html";
  r.Body = std::move(stream);
  r.OnDisk = false;
}

}  // namespace

TFileResponse PrepareFileResponse(const UString& url, const std::atomic<bool>* stop) {
  TFileResponse r;
  r.Path = UrlToPath(url);
  // Cut after decoding, so an escaped "%3F" ends the path as well. A NUL ends it too: every
  // file-system call stops there, and the page should name what was looked up.
  const size_t cut = r.Path.find_first_of(UString(u"?\0", 2));
  if (cut != UString::npos) r.Path.resize(cut);

  // An empty removable drive fails quietly instead of asking the user for a disk.
  const TQuietDriveErrors quiet;
  // No value for a host that is not a drive letter (the scheme serves local drives, never a
  // server share) and for a wildcard, which would let the search match some entry whose name
  // is not the path.
  if (const std::optional<UString> systemPath = FileSystemPath(r.Path)) {
    WIN32_FIND_DATAW fd;
    TFindHandle find(
        FindFirstFileExW(WStr(*systemPath), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (find) {
      const DWORD skip =
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kFileAttributeVolume | FILE_ATTRIBUTE_DIRECTORY;
      do {
        if ((fd.dwFileAttributes & skip) == 0) {
          find.Reset();
          SetFile(r, *systemPath);
          return r;
        }
      } while (FindNextFileW(find.Get(), &fd));
    }
    const DWORD attrs = GetFileAttributesW(WStr(WithoutTrailingSeparator(*systemPath)));
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      SetDirectory(r, stop);
      return r;
    }
  }
  SetErrorPage(r, 404, "Not found", "not found");
  return r;
}

// ---- one request's state, shared with the file-work threads -----------------------------

namespace {

using TBlockData = std::unique_ptr<char[]>;

// Blocks of ReadBlockBytes that requests are done with, kept for the next request: the first
// touch of a fresh mebibyte costs the system more than reading a cached mebibyte into it, and
// the heap hands large blocks back to the system at once. At most one request's worth is kept.
class TBlockCache {
 public:
  TBlockData Take() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FBlocks.empty()) return nullptr;
    TBlockData block = std::move(FBlocks.back());
    FBlocks.pop_back();
    return block;
  }
  // Keeps what fits, frees the rest (outside the lock).
  void Give(std::vector<TBlockData>& blocks) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      while (!blocks.empty() && FBlocks.size() < static_cast<size_t>(kKept)) {
        FBlocks.push_back(std::move(blocks.back()));
        blocks.pop_back();
      }
    }
    blocks.clear();
  }

 private:
  static constexpr int kKept = TFileScheme::ReadAheadBytes / TFileScheme::ReadBlockBytes;
  std::mutex FLock;
  std::vector<TBlockData> FBlocks;
};

// Never destroyed: a fill task still reading at exit gives its block back to it.
TBlockCache& BlockCache() {
  static auto* cache = new TBlockCache();  // NOLINT(cppcoreguidelines-owning-memory): see above
  return *cache;
}

}  // namespace

struct TFileSchemeWork {
  // Set first by Cancel; every task looks at it before it starts and a listing while it runs.
  std::atomic<bool> Cancelled{false};

  // Guards everything below up to the callback.
  mutable std::mutex Lock;
  TFileResponse Response;
  int64_t Length = 0;
  // A body on disk is read ahead into a ring of at most RingBlocks blocks, made when first
  // needed and reused until the request ends: each is read ahead (Blocks, in the order of the
  // file), emptied (Free), or in a fill task's hands.
  static constexpr int RingBlocks = TFileScheme::ReadAheadBytes / TFileScheme::ReadBlockBytes;
  struct TBlock {
    TBlockData Data;
    int32_t Size = 0;
  };
  std::deque<TBlock> Blocks;
  std::vector<TBlockData> Free;
  int Owned = 0;           // blocks of the ring made so far
  int32_t FrontTaken = 0;  // bytes of Blocks.front() copied out already
  int64_t Buffered = 0;    // bytes in Blocks not copied out yet
  int64_t ReadSoFar = 0;   // bytes read from the file
  bool Filling = false;    // a fill task is queued or running
  bool AtEnd = false;      // nothing more comes from the file
  bool Waiting = false;    // the engine was told bytes_available will come

  // The engine's callback, used and let go under a lock of its own: no signal goes out once
  // Cancel has returned, and the last release is on the engine's thread (Cancel or the
  // handler's end), never on ours.
  std::mutex SignalLock;
  ICefSchemeHandlerCallback Callback;

  void Publish(TFileResponse r) {
    std::shared_ptr<TStream> dropped;
    std::lock_guard<std::mutex> guard(Lock);
    Length = r.Body ? r.Body->Size() : 0;
    AtEnd = Length <= 0;
    Response = std::move(r);
    // A request cancelled meanwhile keeps nothing open; the body goes when this returns.
    if (Cancelled) dropped = std::move(Response.Body);
  }

  void Signal(bool headers) {
    std::lock_guard<std::mutex> guard(SignalLock);
    if (Cancelled || !Callback) return;
    if (headers) Callback.HeadersAvailable();
    Callback.BytesAvailable();
  }

  // File-work thread: the search, the listing or the file, then the engine hears of it.
  void Prepare(const UString& url) {
    if (Cancelled) return;
    TFileResponse r;
    try {
      r = PrepareFileResponse(url, &Cancelled);
    } catch (...) {
      // Out of memory, most likely: an answer without a body still ends the request.
      r = TFileResponse();
      r.Status = 500;
    }
    Publish(std::move(r));
    Signal(true);
    // A file is read ahead from here on, so that the engine's first reads find bytes waiting.
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Cancelled || !Response.OnDisk || AtEnd || Filling) return;
      Filling = true;
    }
    Fill();
  }

  // Whether the ring has a block to read into. Caller holds Lock.
  bool RoomLocked() const { return !Free.empty() || Owned < RingBlocks; }
  static constexpr int64_t WakeBytes = TFileScheme::ReadAheadBytes / 2;

  // File-work thread: reads blocks ahead until the ring is full, the file ends or the request
  // is cancelled. Only one runs per request (Filling).
  void Fill() {
    for (;;) {
      std::shared_ptr<TStream> body;
      TBlockData block;
      int32_t want = 0;
      {
        std::lock_guard<std::mutex> guard(Lock);
        if (Cancelled || !Response.Body || AtEnd || !RoomLocked()) {
          Filling = false;
          return;
        }
        body = Response.Body;  // the file stays open until this read returns, even after Cancel
        want = static_cast<int32_t>(std::min<int64_t>(TFileScheme::ReadBlockBytes, Length - ReadSoFar));
        if (!Free.empty()) {
          block = std::move(Free.back());
          Free.pop_back();
        } else {
          ++Owned;
        }
      }
      int32_t got = 0;
      try {
        if (!block) block = BlockCache().Take();
        if (!block) block.reset(new char[TFileScheme::ReadBlockBytes]);
        // A block is filled whole unless the file ends first, even when the system hands a
        // read less than asked: the engine then gets whole blocks per read.
        while (got < want && !Cancelled) {
          const int32_t n = body->Read(block.get() + got, want - got);
          if (n <= 0) break;
          got += n;
        }
      } catch (...) {
        // Out of memory: the body ends here, as after a read error, rather than never.
        got = 0;
      }
      bool wake = false, done = false;
      {
        std::unique_lock<std::mutex> guard(Lock);
        if (Cancelled) {
          // Cancel came during the read: the block goes with this task, not with the handler.
          Filling = false;
          guard.unlock();
          std::vector<TBlockData> back;
          if (block) back.push_back(std::move(block));
          BlockCache().Give(back);
          return;
        }
        if (got > 0) {
          Blocks.push_back({std::move(block), got});
          Buffered += got;
          ReadSoFar += got;
        } else if (block) {
          Free.push_back(std::move(block));
        }
        // The announced length is all the engine takes; a read error or a file cut short ends
        // the body where it is.
        if (got < want || ReadSoFar >= Length) AtEnd = true;
        // An engine waiting for bytes hears of them once a good part of the ring is ready (or
        // the ring is full, or the body is over), not after every block: it copies a block
        // much faster than a block is read, so woken at once it would find the ring empty
        // again after one read and wait again, a round trip per block. The body's first bytes
        // go at once: the engine has its own start to make meanwhile.
        const bool first = Buffered == ReadSoFar;
        wake = Waiting && (AtEnd || !RoomLocked() || Buffered >= WakeBytes || first);
        if (wake) Waiting = false;
        done = AtEnd;
        if (done) Filling = false;
      }
      if (wake) Signal(false);
      if (done) return;
    }
  }

  // Copies what was read ahead into out; the count. An emptied block goes back to the ring.
  // Caller holds Lock.
  int32_t TakeLocked(char* out, int32_t count) {
    int32_t taken = 0;
    while (taken < count && !Blocks.empty()) {
      TBlock& front = Blocks.front();
      const int32_t n = std::min(count - taken, front.Size - FrontTaken);
      memcpy(out + taken, front.Data.get() + FrontTaken, static_cast<size_t>(n));
      taken += n;
      FrontTaken += n;
      if (FrontTaken == front.Size) {
        Free.push_back(std::move(front.Data));
        Blocks.pop_front();
        FrontTaken = 0;
      }
    }
    Buffered -= taken;
    return taken;
  }

  void Cancel() {
    Cancelled = true;
    std::shared_ptr<TStream> body;
    std::vector<TBlockData> blocks;
    {
      std::lock_guard<std::mutex> guard(Lock);
      body = std::move(Response.Body);
      blocks.swap(Free);
      for (TBlock& b : Blocks) blocks.push_back(std::move(b.Data));
      Blocks.clear();
      Buffered = 0;
      FrontTaken = 0;
      Waiting = false;
    }
    ICefSchemeHandlerCallback callback;
    {
      std::lock_guard<std::mutex> guard(SignalLock);
      std::swap(callback, Callback);
    }
    // The file (unless a read holds it a moment longer), the blocks and the engine's callback
    // go here, outside the locks.
    BlockCache().Give(blocks);
  }
};

// ---- the handler --------------------------------------------------------------------------

TFileScheme::TFileScheme(bool runOnMainThread, const UString& schemeName, const ICefBrowser& browser,
                         const ICefRequest& request)
    : TCefSchemeHandlerOwn(runOnMainThread, schemeName, browser, request),
      FWork(std::make_shared<TFileSchemeWork>()) {}

TFileScheme::~TFileScheme() {
  // Whatever the engine did not cancel stops here; a task still queued finds nothing to do.
  FWork->Cancel();
}

bool TFileScheme::ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  const UString url = request.GetUrl();
  {
    std::lock_guard<std::mutex> guard(FWork->SignalLock);
    FWork->Callback = callback;
  }
  std::shared_ptr<TFileSchemeWork> work = FWork;
  try {
    PostFileWork([work, url] { work->Prepare(url); });
  } catch (...) {
    // No thread to do the work: the request is refused rather than left waiting for ever.
    work->Cancel();
    return false;
  }
  return true;
}

void TFileScheme::GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                                     UString& redirectUrl) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  int32_t status = 0;
  AnsiString statusText, mimeType;
  {
    std::lock_guard<std::mutex> guard(FWork->Lock);
    status = FWork->Response.Status;
    statusText = FWork->Response.StatusText;
    mimeType = FWork->Response.MimeType;
    responseLength = FWork->Response.Body ? FWork->Length : 0;
  }
  response.SetStatus(status);
  response.SetStatusText(AnsiToUtf16(statusText));
  response.SetMimeType(AnsiToUtf16(mimeType));
  redirectUrl.clear();
}

bool TFileScheme::ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                               const ICefSchemeHandlerCallback& /*callback*/) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  bytesRead = 0;
  TFileSchemeWork& w = *FWork;
  {
    std::lock_guard<std::mutex> guard(w.Lock);
    if (w.Cancelled || !w.Response.Body || bytesToRead <= 0 || dataOut == nullptr) return false;
    if (!w.Response.OnDisk) {
      // A page in memory: every byte it will have is there, so a read that finds none is the end.
      bytesRead = w.Response.Body->Read(dataOut, bytesToRead);
      return bytesRead > 0;
    }
    bytesRead = w.TakeLocked(static_cast<char*>(dataOut), bytesToRead);
    if (bytesRead == 0 && w.AtEnd) return false;
    if (bytesRead == 0) w.Waiting = true;
    if (w.AtEnd || w.Filling || !w.RoomLocked()) return true;
    w.Filling = true;
  }
  std::shared_ptr<TFileSchemeWork> work = FWork;
  try {
    PostFileWork([work] { work->Fill(); });
  } catch (...) {
    // No thread to read with: the body ends here instead of waiting for bytes that never come.
    std::lock_guard<std::mutex> guard(w.Lock);
    w.Filling = false;
    w.AtEnd = true;
    w.Waiting = false;
    return bytesRead > 0;
  }
  // With nothing copied, the fill just queued (or one running) calls bytes_available.
  return true;
}

void TFileScheme::Cancel() {
  CancelRequest();
}

bool RegisterFileScheme() {
  return RegisterSchemeHandlerFactory(
      u"dcef", u"", false,
      [](bool runOnMainThread, const UString& scheme, const ICefBrowser& browser, const ICefRequest& request)
          -> TCefSchemeHandlerOwn* { return new TFileScheme(runOnMainThread, scheme, browser, request); });
}

void TFileScheme::Prepare(const UString& url) {
  FWork->Publish(PrepareFileResponse(url, &FWork->Cancelled));
}

int64_t TFileScheme::ResponseLength() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Response.Body ? FWork->Length : 0;
}

int32_t TFileScheme::Read(void* buffer, int32_t count) {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  if (FWork->Cancelled || !FWork->Response.Body) return 0;
  const int32_t got = FWork->Response.Body->Read(buffer, count);
  // Read straight from the body: ReadResponse then knows where it stands.
  if (got > 0) FWork->ReadSoFar += got;
  if (FWork->Response.OnDisk && count > 0 && (got <= 0 || FWork->ReadSoFar >= FWork->Length))
    FWork->AtEnd = true;
  return got;
}

void TFileScheme::CancelRequest() {
  FWork->Cancel();
}

int64_t TFileScheme::ReadAheadBuffered() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Buffered;
}

UString TFileScheme::Path() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Response.Path;
}

int TFileScheme::Status() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Response.Status;
}

AnsiString TFileScheme::StatusText() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Response.StatusText;
}

AnsiString TFileScheme::MimeType() const {
  std::lock_guard<std::mutex> guard(FWork->Lock);
  return FWork->Response.MimeType;
}

}  // namespace velmora
