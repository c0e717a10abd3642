// The dcef:// scheme handler's work: finding what a URL names and preparing the response.
#include "ceffilescheme.h"

#include <algorithm>

namespace velmora {

namespace {
constexpr DWORD kFileAttributeVolume = 0x8;

AnsiString AsciiLower(AnsiString s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

TFileReadStream::TFileReadStream(const AnsiString& path)
    // Delete sharing too: a page that is being served must not keep the user from removing
    // or renaming the file.
    : FFile(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (!FFile) RaiseLastError("CreateFile " + path);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FFile.Get(), &size)) RaiseLastError("GetFileSizeEx " + path);
  FSize = size.QuadPart;
}

int32_t TFileReadStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  DWORD done = 0;
  if (!ReadFile(FFile.Get(), buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

AnsiString MimeTypeForPath(const AnsiString& path, HKEY classesRoot) {
  const AnsiString ext = ExtractFileExtension(path);
  AnsiString mime;
  HKEY raw = nullptr;
  // Reading is all that is needed; asking for more would fail for ordinary users.
  if (!ext.empty() && RegOpenKeyExA(classesRoot, ext.c_str(), 0, KEY_READ, &raw) == ERROR_SUCCESS) {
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
  } else if (AsciiLower(ext) == ".pdf") {
    mime = "application/pdf";
  }
  return mime.empty() ? "application/octet-stream" : mime;
}

TFileScheme::TFileScheme(bool runOnMainThread, const UString& schemeName, const ICefBrowser& browser,
                         const ICefRequest& request)
    : TCefSchemeHandlerOwn(runOnMainThread, schemeName, browser, request) {}

bool TFileScheme::ProcessRequest(const ICefRequest& request, const ICefSchemeHandlerCallback& callback) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  Prepare(request.GetUrl());
  callback.HeadersAvailable();
  callback.BytesAvailable();
  return true;
}

void TFileScheme::GetResponseHeaders(const ICefResponse& response, int64_t& responseLength,
                                     UString& redirectUrl) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  response.SetStatus(FStatus);
  response.SetStatusText(AnsiToUtf16(FStatusText));
  response.SetMimeType(AnsiToUtf16(FMimeType));
  responseLength = ResponseLength();
  redirectUrl.clear();
}

bool TFileScheme::ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                               const ICefSchemeHandlerCallback& callback) {
  if (RunOnMainThreadMode()) VELMORA_REQUIRE_MAIN_THREAD();
  bytesRead = Read(dataOut, bytesToRead);
  // Every byte the body will ever have is there when the headers go out, so a read that
  // finds none is the end: the end of the body, a read error, a shrunk file or a cancel.
  // Answering true would promise a bytes-available signal that never comes.
  return bytesRead > 0;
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
  FPath = Utf16ToAnsi(UrlToPath(url));
  // Cut after decoding, so an escaped "%3F" ends the path as well. A NUL ends it too: every
  // file-system call stops there, and the page should name what was looked up.
  const size_t cut = FPath.find_first_of(AnsiString("?\0", 2));
  if (cut != AnsiString::npos) FPath.resize(cut);

  // A wildcard would let the search match some entry whose name is not the path, which the
  // file could then not be opened by.
  if (!FPath.empty() && FPath.find('*') == AnsiString::npos) {
    WIN32_FIND_DATAA fd;
    TFindHandle find(FindFirstFileA(FPath.c_str(), &fd));
    if (find) {
      const DWORD skip =
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kFileAttributeVolume | FILE_ATTRIBUTE_DIRECTORY;
      do {
        if ((fd.dwFileAttributes & skip) == 0) {
          find.Reset();
          PrepareFile();
          return;
        }
      } while (FindNextFileA(find.Get(), &fd));
    }
    const DWORD attrs = GetFileAttributesA(FPath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      PrepareDirectory();
      return;
    }
  }
  PrepareErrorPage(404, "Not found", "not found");
}

void TFileScheme::PrepareFile() {
  std::unique_ptr<TStream> stream;
  try {
    stream = std::make_unique<TFileReadStream>(FPath);
  } catch (const TWin32Error& e) {
    // Found but not readable (locked, access denied): say so instead of an empty answer.
    PrepareErrorPage(403, "Forbidden", e.Message());
    return;
  }
  FStatus = 200;
  FStatusText = "OK";
  FMimeType = MimeTypeForPath(FPath);
  SetBody(std::move(stream));
}

void TFileScheme::PrepareDirectory() {
  if (FPath.back() != '\\') FPath += '\\';
  auto stream = std::make_unique<TMemoryStream>();
  if (!WriteListing(FPath, *stream)) {
    PrepareErrorPage(500, "Internal Server Error", "listing page missing");
    return;
  }
  stream->Seek(0);
  FStatus = 200;
  FStatusText = "OK";
  FMimeType = "text/html";
  SetBody(std::move(stream));
}

void TFileScheme::PrepareErrorPage(int status, const AnsiString& statusText, const AnsiString& detail) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(ErrorPage(AnsiToUtf16(FPath), AnsiToUtf16(detail)));
  stream->Seek(0);
  FStatus = status;
  FStatusText = statusText;
  FMimeType = "text/html";
  SetBody(std::move(stream));
}

void TFileScheme::SetBody(std::unique_ptr<TStream> stream) {
  std::lock_guard<std::mutex> guard(FLock);
  // A request cancelled meanwhile keeps nothing open; the stream is released here.
  if (!FCancelled) FDataStream = std::move(stream);
}

int64_t TFileScheme::ResponseLength() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDataStream ? FDataStream->Size() : 0;
}

int32_t TFileScheme::Read(void* buffer, int32_t count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FCancelled || !FDataStream) return 0;
  return FDataStream->Read(buffer, count);
}

void TFileScheme::CancelRequest() {
  std::unique_ptr<TStream> released;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled = true;
    released = std::move(FDataStream);
  }
}

}  // namespace velmora
