// The HTTP client against peers that misbehave on purpose, over real sockets on loopback:
// every way of sending without end is cut off by a limit, the exchange fails as any other
// failure does, and the program's memory stays flat while the peer keeps sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

#include "uHttpClient.h"
#include "uRawServer.h"

using namespace velmora;
using velmora::test::TRawServer;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The largest growth of the process's working set while fn runs, sampled every few ms from a
// thread of its own (0 where the platform gives no such figure).
std::size_t PeakGrowth(const std::function<void()>& fn) {
#ifdef _WIN32
  auto workingSet = [] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<std::size_t>(counters.WorkingSetSize);
  };
  const std::size_t before = workingSet();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      const std::size_t now = workingSet();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  fn();
  done = true;
  sampler.join();
  const std::size_t after = workingSet();
  const std::size_t top = std::max(peak.load(), after);
  return top > before ? top - before : 0;
#else
  fn();
  return 0;
#endif
}

struct TLimitCase {
  const char* Label;
  std::vector<std::string> Packets;  // what the peer sends first
  std::string Repeat;                // then sends again and again
  bool Ok;
  int Code;
  std::size_t DocumentAtMost;  // what the client may have kept of the body
};

// The limits at their defaults: 8 KiB a line, 100 header lines, 1 MiB of body. Each hostile
// peer offers up to 64 MiB; a client without the limit would hold all of it.
TEST(HttpLimits, HostilePeersTable) {
  const std::string line8k = "X-Long: " + std::string(8192 - 8, 'a');
  std::string headers100, headers101;
  for (int i = 0; i < 100; ++i) headers100 += "X-H" + std::to_string(i) + ": v\r\n";
  headers101 = headers100 + "X-One-More: v\r\n";
  const std::string chunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";
  const std::string mib(1 << 20, 'b');
  const TLimitCase cases[] = {
      // Lines.
      {"header line of 8 KiB", {kOk + line8k + "\r\nContent-Length: 2\r\n\r\nok"}, "", true, 200, 2},
      {"header line of 8 KiB and one byte",
       {kOk + line8k + "a\r\nContent-Length: 2\r\n\r\nok"},
       "",
       false,
       200,
       0},
      {"endless header line", {kOk + "X-Long: "}, std::string(65536, 'a'), false, 200, 0},
      {"endless status line", {"HTTP/1.1 200 "}, std::string(65536, 'a'), false, 0, 2},
      // Line counts.
      {"100 header lines, the length among them",
       {kOk + headers100.substr(headers100.find("X-H1:")) + "Content-Length: 2\r\n\r\nok"},
       "",
       true,
       200,
       2},
      {"101 header lines, the length among them",
       {kOk + headers100 + "Content-Length: 2\r\n\r\nok"},
       "",
       false,
       200,
       0},
      {"101 header lines", {kOk + headers101 + "\r\n"}, "", false, 200, 0},
      {"endless header lines", {kOk}, "X-Again: and again\r\n", false, 200, 0},
      {"endless blank lines before the status", {}, "\r\n", false, 0, 2},
      {"endless interim answers", {}, "HTTP/1.1 100 Continue\r\n", false, 0, 2},
      // Bodies.
      {"body of 1 MiB", {kOk + "Content-Length: 1048576\r\n\r\n" + mib}, "", true, 200, 1 << 20},
      {"Content-Length of 1 MiB and one byte",
       {kOk + "Content-Length: 1048577\r\n\r\n"},
       std::string(65536, 'b'),
       false,
       200,
       0},
      {"Content-Length of 2 GiB",
       {kOk + "Content-Length: 2147483648\r\n\r\n"},
       std::string(65536, 'b'),
       false,
       200,
       1 << 20},
      {"Content-Length just under 2 GiB",
       {kOk + "Content-Length: 2147483647\r\n\r\n"},
       std::string(65536, 'b'),
       false,
       200,
       0},
      {"endless chunks", {kOk + "Transfer-Encoding: chunked\r\n\r\n"}, chunk, false, 200, 1 << 20},
      {"one huge chunk",
       {kOk + "Transfer-Encoding: chunked\r\n\r\n7fffffff\r\n"},
       std::string(65536, 'c'),
       false,
       200,
       0},
      {"endless body without framing",
       {"HTTP/1.0 200 OK\r\n\r\n"},
       std::string(65536, 'b'),
       false,
       200,
       1 << 20},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TRawServer server;
    TRawServer::TPlan plan{c.Packets, TRawServer::TEnd::Close};
    plan.Repeat = c.Repeat;
    plan.RepeatLimit = 64u << 20;
    server.Serve(plan);
    THttpClient client;
    client.Timeout = 10000;  // the check-in's; no single wait runs out here
    bool ok = false;
    const std::size_t growth = PeakGrowth(
        [&] { ok = client.Perform("POST", "http://127.0.0.1:" + std::to_string(server.Port()) + "/in"); });
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(client.ResultCode, c.Code);
    EXPECT_LE(client.Document.Size(), static_cast<std::int64_t>(c.DocumentAtMost));
    EXPECT_FALSE(client.Sock.IsOpen());
    server.Join();
    if (!c.Repeat.empty()) {
      // The peer was cut off long before it ran out of things to send.
      EXPECT_LT(server.Repeated, plan.RepeatLimit);
    }
    // The client kept at most the 1 MiB body (held twice while it grows) and a few buffers.
    EXPECT_LT(growth, std::size_t{12} << 20) << "working set grew by " << growth;
    RecordProperty(std::string("growth_kib ") + c.Label, static_cast<int>(growth >> 10));
  }
}

// One byte every 9 s keeps every single wait of the check-in (10 s) alive; the deadline for
// the whole exchange (30 s, the client's default) ends it all the same. The peer would go on
// for a minute.
TEST(HttpLimits, TricklingPeerMeetsTheDeadline) {
  TRawServer server;
  TRawServer::TPlan plan{{kOk + "X-Slow: "}, TRawServer::TEnd::Close};
  plan.Repeat = "a";
  plan.RepeatGapMs = 9000;
  plan.RepeatForMs = 60000;
  server.Serve(plan);
  THttpClient client;
  client.Timeout = 10000;
  ASSERT_EQ(client.ExchangeTimeout, 30000);
  const auto started = std::chrono::steady_clock::now();
  const bool ok = client.Perform("POST", "http://127.0.0.1:" + std::to_string(server.Port()) + "/in");
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.ResultCode, 200);
  EXPECT_EQ(client.Sock.LastError(), WSA_ERR_TIMEDOUT);
  // Not before the deadline, and well before the peer would have stopped on its own.
  EXPECT_GE(took, 29900);
  EXPECT_LT(took, 55000);
  RecordProperty("ended_after_ms", static_cast<int>(took));
  server.Join();
}

}  // namespace

namespace {

// A hostile proxy: the same limits hold for its answers, to a tunnel request (https) and to a
// request for a whole URL (http), and the program's memory stays flat.
TEST(HttpLimits, HostileProxiesTable) {
  const std::string established = "HTTP/1.0 200 Connection established\r\n";
  struct TProxyCase {
    const char* Label;
    const char* Url;
    std::vector<std::string> Packets;
    std::string Repeat;
    int Code;
    int Error;
  } cases[] = {
      {"tunnel answer with endless header lines",
       "https://svc.example/in",
       {established},
       "X-Again: more\r\n",
       500,
       WSA_ERR_MSGSIZE},
      {"tunnel answer with an endless line",
       "https://svc.example/in",
       {established + "X-Long: "},
       std::string(65536, 'a'),
       500,
       WSA_ERR_MSGSIZE},
      {"endless blank lines before the tunnel's status",
       "https://svc.example/in",
       {},
       "\r\n",
       500,
       WSA_ERR_MSGSIZE},
      {"login wanted, with a huge body",
       "https://svc.example/in",
       {"HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 2147483648\r\n\r\n"},
       std::string(65536, 'b'),
       407,
       0},
      {"whole-URL answer with a huge body",
       "http://svc.example/in",
       {"HTTP/1.0 200 OK\r\n\r\n"},
       std::string(65536, 'b'),
       200,
       WSA_ERR_MSGSIZE},
  };
  for (const TProxyCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TRawServer proxy;
    TRawServer::TPlan plan{c.Packets, TRawServer::TEnd::Close};
    plan.Repeat = c.Repeat;
    plan.RepeatLimit = 64u << 20;
    proxy.Serve(plan);
    THttpClient client;
    client.Timeout = 10000;
    client.ProxyHost = "127.0.0.1";
    client.ProxyPort = std::to_string(proxy.Port());
    client.Document.Write("{}");
    bool ok = true;
    const std::size_t growth = PeakGrowth([&] { ok = client.Perform("POST", c.Url); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.ResultCode, c.Code);
    if (c.Error != 0) {
      EXPECT_EQ(client.Sock.LastError(), c.Error);
    }
    EXPECT_LE(client.Document.Size(), std::int64_t{1} << 20);
    EXPECT_FALSE(client.Sock.IsOpen());
    proxy.Join();
    EXPECT_EQ(proxy.Request.substr(0, 8),
              std::string(c.Url).rfind("https", 0) == 0 ? "CONNECT " : "POST htt");
    EXPECT_LT(proxy.Repeated, plan.RepeatLimit);
    EXPECT_LT(growth, std::size_t{12} << 20) << "working set grew by " << growth;
    RecordProperty(std::string("growth_kib ") + c.Label, static_cast<int>(growth >> 10));
  }
}

// A proxy that takes the tunnel request and answers one byte every 9 s: every single wait
// (10 s) is kept alive, and the exchange's deadline (30 s) ends it all the same.
TEST(HttpLimits, StalledTunnelMeetsTheDeadline) {
  TRawServer proxy;
  TRawServer::TPlan plan{{"HTTP/1.0 200 Connection established\r\nX-Slow: "}, TRawServer::TEnd::Close};
  plan.Repeat = "a";
  plan.RepeatGapMs = 9000;
  plan.RepeatForMs = 60000;
  proxy.Serve(plan);
  THttpClient client;
  client.Timeout = 10000;
  client.ProxyHost = "127.0.0.1";
  client.ProxyPort = std::to_string(proxy.Port());
  const auto started = std::chrono::steady_clock::now();
  const bool ok = client.Perform("POST", "https://svc.example/admin/Public/appmakelogin");
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.ResultCode, 500);
  EXPECT_EQ(client.Sock.LastError(), WSA_ERR_TIMEDOUT);
  EXPECT_GE(took, 29900);
  EXPECT_LT(took, 55000);
  RecordProperty("ended_after_ms", static_cast<int>(took));
  proxy.Join();
}

}  // namespace
