// Benchmark of the check-in round trip: from building the request to the answer handled on
// the main thread (request values, JSON, worker thread, HTTP POST, hand-back, parsing), N
// times against the loopback service given on the command line. Prints the mean and median
// in ms; bench/bench_checkin.sh compares them with curl posting the same body in the same run.
// With PROXY ("host:port"), every request goes through that proxy, as when the user's settings
// name it. Runs under Wine: checkin_bench.exe URL [N [PROXY]]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "uCheckIn.h"
#include "uDelayFunc.h"
#include "uForms.h"
#include "uInstance.h"
#include "uMainThread.h"
#include "uNetFunc.h"
#include "uNetIntf.h"
#include "uNetParam.h"
#include "uProxyResolver.h"
#include "uPubFunc.h"
#include "uSocketLib.h"
#include "uWebFunc.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: checkin_bench URL [N [PROXY]]\n");
    return 2;
  }
  const int n = argc > 2 ? std::atoi(argv[2]) : 200;
  if (argc > 3) {
    // The user's settings as they would read with a fixed proxy.
    class TFixedProxy : public TProxySource {
     public:
      explicit TFixedProxy(std::string proxy) : FProxy(std::move(proxy)) {}
      bool ReadSettings(TProxySettings& settings) override {
        settings.Proxy = FProxy;
        return true;
      }
      TAutoProxyAnswer AutoProxy(const std::string&, bool, const std::string&, std::int32_t) override {
        return {};
      }

     private:
      std::string FProxy;
    };
    SetProxySourceFactory([proxy = std::string(argv[3])] { return std::make_unique<TFixedProxy>(proxy); });
  }
  SetMainThread();
  Application.Initialize();
  TMainThread::Initialize();
  TSocketLibrary sockets;
  auto scheduler = std::make_unique<TProcessObject<TDelayProcManager>>(std::make_unique<TDelayProcManager>());
  auto notifications = std::make_unique<TProcessObject<TPubFunc>>(std::make_unique<TPubFunc>());
  auto requests = std::make_unique<TProcessObject<TNetParamForm>>(TForm::New<TNetParamForm>());
  TNetIntf intf;
  TWebFunc web;
  TCheckIn checkIn(NetParamForm(), &intf, &web, argv[1]);
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    bool done = false;
    const auto start = Clock::now();
    // What Start does, with the answer handler wrapped so that its end can be seen.
    const AnsiString body = intf.BuildLoginReq(MakeLoginReq());
    NetParamForm()->SendRequest("appmakelogin", argv[1], body,
                                [&](const AnsiString& name, int32_t code, const AnsiString& answer) {
                                  checkIn.AnswerReceived(name, code, answer);
                                  failures += code != 200;
                                  done = true;
                                });
    while (!done) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      Application.ProcessMessages();
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The HTTP exchange alone (PostJson on this thread), to show where the round trip goes.
  std::vector<double> post;
  const AnsiString body = intf.BuildLoginReq(MakeLoginReq());
  for (int i = 0; i < n; ++i) {
    AnsiString answer;
    const auto start = Clock::now();
    failures += PostJson(argv[1], body, answer, 10000) != 200;
    post.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The request values alone (machine id through the registry and the system's hash).
  std::vector<double> values;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    const TAppLoginReq req = MakeLoginReq();
    values.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The proxy's choice alone (the user's settings through the system's calls), which every
  // POST makes before it connects.
  std::vector<double> resolve;
  for (int i = 0; argc <= 3 && i < n; ++i) {
    const auto start = Clock::now();
    ResolveProxy(argv[1], *SystemProxySource(), kProxyResolveMs);
    resolve.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  auto report = [](const char* name, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    std::printf("%s_mean_ms %.3f\n%s_median_ms %.3f\n", name, sum / v.size(), name, v[v.size() / 2]);
  };
  report("checkin", ms);
  report("postjson", post);
  report("loginreq", values);
  if (argc <= 3) report("proxychoice", resolve);
  std::printf("failures %d\n", failures);
  requests.reset();
  notifications.reset();
  scheduler.reset();
  TMainThread::Shutdown();
  return failures ? 1 : 0;
}
