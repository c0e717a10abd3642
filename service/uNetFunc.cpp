// The background JSON request: the POST on the worker thread and its hand-back.
#include "uNetFunc.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "uForms.h"
#include "uHttpClient.h"
#include "uMainThread.h"
#include "uProxyResolver.h"

namespace velmora {

namespace {

std::mutex& ProxySourceLock() {
  static std::mutex lock;
  return lock;
}

TProxySourceFactory& ProxySourceSlot() {
  static TProxySourceFactory factory;
  return factory;
}

std::unique_ptr<TProxySource> MakeProxySource() {
  TProxySourceFactory factory;
  {
    const std::lock_guard<std::mutex> hold(ProxySourceLock());
    factory = ProxySourceSlot();
  }
  return factory ? factory() : SystemProxySource();
}

}  // namespace

void SetProxySourceFactory(TProxySourceFactory factory) {
  const std::lock_guard<std::mutex> hold(ProxySourceLock());
  ProxySourceSlot() = std::move(factory);
}

AnsiString CleanResponse(const AnsiString& text) {
  AnsiString s = text;
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  if (s.size() >= 3 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.erase(s.size() - 2);
  return s;
}

AnsiString NormaliseAnswer(const std::string& body) {
  const std::string text = body.substr(0, body.find('\0'));
  std::string lines;
  lines.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      lines.append(text, i, std::string::npos);
      lines += "\r\n";
      break;
    }
    lines.append(text, i, end - i);
    lines += "\r\n";
    i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  const AnsiString cleaned = CleanResponse(lines);
  const AnsiString converted = Utf8ToAnsi(cleaned);
  // Malformed UTF-8 decodes to nothing; the service's bytes are then passed on as they came.
  if (converted.empty() && !cleaned.empty()) return cleaned;
  return converted;
}

int32_t PostJson(const AnsiString& Url, const AnsiString& Body, AnsiString& Answer, int32_t Timeout) {
  auto http = std::make_unique<THttpClient>();
  if (Timeout > 0) http->Timeout = Timeout;
  // The proxy's choice is part of the exchange: what it takes comes off the exchange's limit.
  const auto start = std::chrono::steady_clock::now();
  const int32_t resolveLimit =
      http->ExchangeTimeout >= 0 ? std::min(kProxyResolveMs, http->ExchangeTimeout) : kProxyResolveMs;
  const TProxyServer proxy = ResolveProxy(Url, *MakeProxySource(), resolveLimit);
  http->ProxyHost = proxy.Host;
  http->ProxyPort = proxy.Port;
  if (http->ExchangeTimeout >= 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    http->ExchangeTimeout = static_cast<int32_t>(std::max<int64_t>(1, http->ExchangeTimeout - spent));
  }
  http->Document.Write(Body);
  http->MimeType = "application/json;charset=utf-8";
  const bool completed = http->Perform("POST", Url);
  const int32_t code = http->ResultCode;
  if (completed)
    Answer = NormaliseAnswer(http->Document.Bytes());
  else
    Answer = http->ResultString;
  return code;
}

DWORD WINAPI AsynReqThreadProc(void* param) {
  // The record is ours until it has been posted; anything that stops it from being posted
  // leaves it here to be released.
  std::unique_ptr<TAsynReq> req(static_cast<TAsynReq*>(param));
  try {
    req->ResultCode = PostJson(req->Url, req->Body, req->Answer, req->Timeout);
  } catch (...) {
    // Out of memory is the only thing that can get here; the request then reports nothing.
    return 0;
  }
  if (reinterpret_cast<intptr_t>(req->Wnd) > 0 && req->OnDone) {
    // NOLINTNEXTLINE(bugprone-unused-return-value): once posted, the window's handler owns it
    if (PostAsynReq(req.get())) req.release();
  }
  return 0;
}

void StartAsynReq(const TAsynReq& Req) {
  auto copy = std::make_unique<TAsynReq>(Req);
  // Nothing waits for the worker or stops it: the request ends by its own time-out. When no
  // thread can be made the request is dropped, as quietly as every other failure of it.
  try {
    StartWorker([req = copy.get()](const TWorkerStop&) { AsynReqThreadProc(req); });
    copy.release();  // NOLINT(bugprone-unused-return-value): the worker owns it now
  } catch (const TWin32Error&) {
  }
  Sleep(10);
  Application.ProcessMessages();
}

}  // namespace velmora
