// The program's tear-down with scheme requests in flight: a request stalled inside a handler
// that runs on the main thread, the control destroyed, the hand-off window gone, and the
// engine shut down; everything must end without hanging and without references left.
#include <gtest/gtest.h>

#include <memory>

#include "../support/TestSupport.h"
#include "BrowserTestKit.h"
#include "uCefLib.h"
#include "uChromium.h"
#include "uForms.h"
#include "uMainThread.h"

using namespace velmora;
using namespace velmora::test;

namespace {
TSchemeRecord GRecord;

bool HasCall(const std::string& op) {
  for (auto& [name, thread] : GRecord.Snapshot())
    if (name == op) return true;
  return false;
}
}  // namespace

TEST(BrowserShutdown, RequestsInFlightEndCleanly) {
  TJournal::Start("journal-shutdown.txt");
  ASSERT_TRUE(RegisterSchemeHandlerFactory(
      u"vslow", u"", true,
      [](bool onMain, const UString& scheme, const ICefBrowser& b, const ICefRequest& r) {
        return new TRecordingSchemeHandler(onMain, scheme, b, r, GRecord, "<html><body>partial", true);
      }));

  // 1. A request that stalls after its first bytes, then its control goes.
  {
    auto form = TForm::New<TForm>();
    auto* crm = new TChromium(form.get());
    crm->SetAlign(TAlign::Client);
    form->Show();
    crm->Load(u"vslow://one/");
    ASSERT_TRUE(PumpUntil([] { return TJournal::Count("scheme read_response bytes=0 result=1") > 0; }, 10000))
        << "the request did not reach its stall";
    long mark = static_cast<long>(TJournal::Lines().size());
    delete crm;
    EXPECT_GE(TJournal::Find("parent_window_will_close", mark), 0);
    // The engine cancels the load; cancel runs on its thread with the mark already set.
    ASSERT_TRUE(PumpUntil([] { return GRecord.CancelledSeen.load(); }, 10000));
    EXPECT_TRUE(HasCall("Cancel(marked)"));
    for (auto& [name, thread] : GRecord.Snapshot())
      if (name.rfind("Cancel", 0) == 0) {
        EXPECT_NE(thread, GetCurrentThreadId());
      }
    EXPECT_TRUE(PumpUntil([] { return GRecord.Live.load() == 0; }, 5000)) << "the handler was not released";
  }

  // 2. The hand-off window is gone (tear-down has begun): a new request gets a clean refusal
  //    instead of running its handler.
  TMainThread::Shutdown();
  {
    auto form = TForm::New<TForm>();
    auto* crm = new TChromium(form.get());
    crm->SetAlign(TAlign::Client);
    form->Show();
    int before = GRecord.Created.load();
    size_t processed = GRecord.Snapshot().size();
    crm->Load(u"vslow://two/");
    ASSERT_TRUE(PumpUntil([] { return TJournal::Count("scheme process_request result=0") > 0; }, 10000));
    EXPECT_EQ(GRecord.Created.load(), before + 1);
    EXPECT_EQ(GRecord.Snapshot().size(), processed) << "the handler ran without the main thread";
  }
  EXPECT_TRUE(PumpUntil([] { return CefLiveClientCount() == 0 && GRecord.Live.load() == 0; }, 5000));

  // 3. The engine goes last, with nothing of ours or its own still held. A client object
  //    still alive keeps the pump timer running up to then: it is killed before cef_shutdown,
  //    which dispatches the program's messages, and no request reaches a scheme handler
  //    factory of ours while the engine goes.
  TCefRef<TCustomClientHandler> lateClient =
      TCefRef<TCustomClientHandler>::Share(new TCustomClientHandler(nullptr));
  EXPECT_TRUE(CefPumpTimerRunning());
  long mark = static_cast<long>(TJournal::Lines().size());
  ShutdownBrowserEngine();
  EXPECT_FALSE(CefPumpTimerRunning());
  EXPECT_FALSE(BrowserEngineLoaded());
  const long shutdown = TJournal::Find("cef_shutdown", mark);
  EXPECT_GE(shutdown, 0);
  const long cleared = TJournal::Find("cef_clear_scheme_handler_factories", mark);
  EXPECT_GE(cleared, 0);
  EXPECT_LT(cleared, shutdown);
  EXPECT_EQ(TJournal::Count("inside cef_shutdown"), 0u) << "the engine was pumped inside its shut-down";
  lateClient.Reset();
  EXPECT_EQ(TCefBaseOwnCommon::LiveCount(), 0) << "objects of ours outlived the engine";
  EXPECT_EQ(TJournal::Count("[ref] still held"), 0u) << "the engine reports references left at shut-down";
  EXPECT_EQ(TJournal::Count("[ref] none held"), 1u);
  // The library was unloaded after shut-down.
  EXPECT_GT(TJournal::Find("library unloaded", mark), TJournal::Find("cef_shutdown", mark));
  EXPECT_EQ(GetModuleHandleA("libcef.dll"), nullptr);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  SetMainThread();
  Application.Initialize();
  TMainThread::Initialize();
  int result = RUN_ALL_TESTS();
  TMainThread::Shutdown();
  return result;
}
