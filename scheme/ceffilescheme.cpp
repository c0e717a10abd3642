// The dcef:// scheme handler's work: finding what a URL names and preparing the response.
#include "ceffilescheme.h"

#include <algorithm>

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
  FPath = UrlToPath(url);
  // Cut after decoding, so an escaped "%3F" ends the path as well. A NUL ends it too: every
  // file-system call stops there, and the page should name what was looked up.
  const size_t cut = FPath.find_first_of(UString(u"?\0", 2));
  if (cut != UString::npos) FPath.resize(cut);

  // An empty removable drive fails quietly instead of asking the user for a disk.
  const TQuietDriveErrors quiet;
  // No value for a host that is not a drive letter (the scheme serves local drives, never a
  // server share) and for a wildcard, which would let the search match some entry whose name
  // is not the path.
  if (const std::optional<UString> systemPath = FileSystemPath(FPath)) {
    WIN32_FIND_DATAW fd;
    TFindHandle find(
        FindFirstFileExW(WStr(*systemPath), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (find) {
      const DWORD skip =
          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kFileAttributeVolume | FILE_ATTRIBUTE_DIRECTORY;
      do {
        if ((fd.dwFileAttributes & skip) == 0) {
          find.Reset();
          PrepareFile(*systemPath);
          return;
        }
      } while (FindNextFileW(find.Get(), &fd));
    }
    const DWORD attrs = GetFileAttributesW(WStr(WithoutTrailingSeparator(*systemPath)));
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      PrepareDirectory();
      return;
    }
  }
  PrepareErrorPage(404, "Not found", "not found");
}

void TFileScheme::PrepareFile(const UString& systemPath) {
  std::unique_ptr<TStream> stream;
  try {
    stream = std::make_unique<TFileReadStream>(systemPath);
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
  // The last character, not the last byte: in a double-byte code page 118 letters end in
  // the byte of '\'.
  if (FPath.back() != u'\\') FPath += u'\\';
  auto stream = std::make_unique<TMemoryStream>();
  DWORD error = ERROR_SUCCESS;
  switch (WriteListing(FPath, *stream, error)) {
    case TListingStatus::Written:
      break;
    case TListingStatus::NoTemplate:
      PrepareErrorPage(500, "Internal Server Error", "listing page missing");
      return;
    case TListingStatus::Unreadable:
      // Like a file that cannot be opened: an empty or cut-short listing would hide entries.
      PrepareErrorPage(403, "Forbidden", SystemErrorText(error));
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
  stream->Write(ErrorPage(FPath, AnsiToUtf16(detail)));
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
