// The main-thread hand-off, the worker threads and the program's hidden windows.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "uForms.h"
#include "uMainThread.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Runs body on a worker and pumps the main thread until it has finished.
void OnWorker(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
}

// Waits, without pumping, until n calls wait for the main thread.
bool WaitUntilQueued(int n, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (TMainThread::Waiting() < n) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace

TEST(HandOff, WorkerWaitsWhileTheCallRunsOnTheMainThread) {
  const DWORD mainId = GetCurrentThreadId();
  DWORD ranOn = 0;
  std::atomic<bool> callFinished{false};
  bool finishedBeforeReturn = false;
  bool ok = false;
  OnWorker([&] {
    ok = RunOnMainThread([&] {
      ranOn = GetCurrentThreadId();
      Sleep(50);  // the worker must still be waiting when this ends
      callFinished = true;
    });
    finishedBeforeReturn = callFinished.load();
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(finishedBeforeReturn);
}

TEST(HandOff, OnTheMainThreadItRunsDirectly) {
  int calls = 0;
  EXPECT_TRUE(RunOnMainThread([&] { ++calls; }));
  EXPECT_EQ(calls, 1);
}

TEST(HandOff, ServedInsideAModalLoop) {
  // The main thread sits in a message box; a worker's hand-off still runs, inside it.
  std::atomic<bool> ranWhileBoxOpen{false};
  std::atomic<DWORD> ranOn{0};
  TBoxWatcher watcher;
  watcher.OnBox = [&](HWND box) {
    bool ok = RunOnMainThread([&] {
      ranOn = GetCurrentThreadId();
      ranWhileBoxOpen = IsWindowVisible(box) != FALSE;
    });
    EXPECT_TRUE(ok);
  };
  MessageBoxA(Application.Handle(), "waiting", "modal", MB_OK);
  EXPECT_EQ(watcher.Count(), 1u);
  EXPECT_TRUE(ranWhileBoxOpen.load());
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
}

TEST(HandOff, ErrorsComeBackToTheCaller) {
  std::exception_ptr error;
  bool ok = true;
  OnWorker([&] { ok = RunOnMainThread([] { throw std::runtime_error("boom"); }, &error); });
  EXPECT_FALSE(ok);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

TEST(HandOff, FailsCleanlyOnceTheWindowIsGone) {
  TMainThread::Shutdown();
  EXPECT_FALSE(TMainThread::Available());
  std::atomic<int> calls{0};
  bool ok = true;
  OnWorker([&] { ok = RunOnMainThread([&] { ++calls; }); });
  TMainThread::Initialize();
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls.load(), 0);
  PumpFor(50);
  EXPECT_EQ(calls.load(), 0);  // nor does it run later
}

TEST(HandOff, CallsFromSeveralWorkersAllRunOnTheMainThreadEachInItsOrder) {
  // Several engine threads reading at once: every call runs on the main thread, none is lost
  // or run twice, and each thread's calls run in the order it made them.
  constexpr int kWorkers = 3, kCalls = 400;
  const DWORD mainId = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kWorkers);  // touched on the main thread only
  std::atomic<int> offMain{0}, failed{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i) {
        bool ok = RunOnMainThread([&, w, i] {
          if (GetCurrentThreadId() != mainId) ++offMain;
          seen[w].push_back(i);
        });
        if (!ok) ++failed;
        // Now and then a caller pauses long enough for the main thread to stop looking.
        if (i % 97 == 0) Sleep(2);
      }
      ++finished;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == kWorkers; }, 30000));
  for (auto& t : workers) t.join();
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kCalls)) << "worker " << w;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

TEST(HandOff, ASlowCallKeepsItsCallerWaitingUntilItEnds) {
  // Calls short and long: the caller must wake for the end of its call, not before.
  for (DWORD ms : {0u, 1u, 30u}) {
    SCOPED_TRACE(ms);
    std::atomic<bool> ended{false};
    bool endedBeforeReturn = false;
    OnWorker([&] {
      RunOnMainThread([&] {
        Sleep(ms);
        ended = true;
      });
      endedBeforeReturn = ended.load();
    });
    EXPECT_TRUE(endedBeforeReturn);
  }
}

TEST(HandOff, BackToBackCallsLeaveTheMessageLoopItsTurns) {
  // A worker that hands over call after call (an engine reading a large file) must not hold
  // the main thread's loop: its timer keeps firing meanwhile. The worker calls until the
  // timer has fired ten times, so a busy machine only makes the test longer; a starved loop
  // runs into the generous limit.
  static std::atomic<int> ticks{0};
  ticks = 0;
  UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { ++ticks; });
  ASSERT_NE(timer, 0u);
  std::atomic<bool> done{false};
  std::atomic<long> calls{0};
  int ticksWhileCalling = 0;
  const int before = ticks.load();
  std::thread worker([&] {
    const DWORD start = GetTickCount();
    while (ticks.load() - before < 10 && GetTickCount() - start < 20000) {
      RunOnMainThread([&] { ++calls; });
    }
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 30000));
  ticksWhileCalling = ticks.load() - before;
  worker.join();
  KillTimer(nullptr, timer);
  EXPECT_GE(ticksWhileCalling, 10) << calls.load() << " calls";
}

TEST(HandOff, ACallQueuedWhenTheWindowGoesEndsUnrun) {
  // The main thread is busy when a worker hands over a call and then shuts the hand-off down
  // without pumping: the call must end, un-run, instead of waiting for ever.
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  std::thread worker([&] { result = RunOnMainThread([&] { ++calls; }) ? 1 : 0; });
  ASSERT_TRUE(WaitUntilQueued(1, 5000));
  // The caller's notification waits in this thread's queue too, so that a shutdown that served
  // it (a peek that serves sent messages) would run the call.
  const DWORD start = GetTickCount();
  while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) && GetTickCount() - start < 5000)
    Sleep(1);
  EXPECT_TRUE(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE);
  TMainThread::Shutdown();
  worker.join();
  TMainThread::Initialize();
  EXPECT_EQ(result.load(), 0);
  PumpFor(50);
  EXPECT_EQ(calls.load(), 0);
}

TEST(HandOff, AQueuedCallRunsLaterOnTheMainThreadOrIsFreedUnrunAtShutdown) {
  // Run: from a worker, the call waits for the main thread's loop and runs there, once.
  DWORD ranOn = 0;
  int runs = 0;
  std::thread([&] { EXPECT_TRUE(QueueOnMainThread([&] { ranOn = GetCurrentThreadId(), ++runs; })); }).join();
  EXPECT_EQ(runs, 0) << "ran before the loop had its turn";
  PumpFor(50);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, GetCurrentThreadId());

  // Freed: the hand-off goes before the loop runs again; the call's state is released, unrun.
  auto token = std::make_shared<int>(0);
  std::thread([&, held = token] { EXPECT_TRUE(QueueOnMainThread([held] { ++*held; })); }).join();
  EXPECT_EQ(token.use_count(), 2);
  TMainThread::Shutdown();
  EXPECT_EQ(token.use_count(), 1) << "the queued call was not freed";
  EXPECT_FALSE(QueueOnMainThread([] {}));
  TMainThread::Initialize();
  PumpFor(50);
  EXPECT_EQ(*token, 0) << "a call queued before the shutdown ran after it";
}

namespace {

class TTestWorker : public TWorkerThread {
 public:
  std::atomic<int> Rounds{0};
  std::atomic<DWORD> SyncThread{0};
  HANDLE Destroyed = nullptr;
  ~TTestWorker() override {
    Terminate();
    WaitFor();
    if (Destroyed) SetEvent(Destroyed);
  }

 protected:
  void Execute() override {
    Synchronize([this] { SyncThread = GetCurrentThreadId(); });
    // Waits of a minute each; a stop request cuts them short.
    while (!WaitForTerminate(60000)) ++Rounds;
  }
};

}  // namespace

TEST(Worker, TerminateCutsWaitsShortAndSynchronizeReachesTheMainThread) {
  auto worker = std::make_unique<TTestWorker>();
  worker->Start();
  ASSERT_TRUE(PumpUntil([&] { return worker->SyncThread.load() != 0; }));
  EXPECT_EQ(worker->SyncThread.load(), GetCurrentThreadId());
  DWORD start = GetTickCount();
  worker->Terminate();
  worker->WaitFor();
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_TRUE(worker->Finished());
  EXPECT_EQ(worker->Rounds.load(), 0);
}

TEST(Worker, DestructorStopsARunningWorker) {
  // The worker is in Synchronize when the owner deletes it on the main thread: the wait
  // serves the hand-off instead of dead-locking.
  auto worker = std::make_unique<TTestWorker>();
  worker->Start();
  Sleep(20);
  worker.reset();
  SUCCEED();
}

namespace {
class TSelfFreeing : public TWorkerThread {
 public:
  explicit TSelfFreeing(HANDLE done) : FDone(done) { FreeOnTerminate = true; }
  ~TSelfFreeing() override { SetEvent(FDone); }

 protected:
  void Execute() override { throw std::runtime_error("escapes Execute"); }

 private:
  HANDLE FDone;
};
}  // namespace

TEST(Worker, FreeOnTerminateDeletesTheObjectEvenAfterAnError) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  (new TSelfFreeing(done))->Start();
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST(Worker, WaitForGivesUpAfterItsBound) {
  // A worker that waits for its stop request: a bounded wait on it ends, un-finished, and
  // the same wait after the request ends with the worker finished.
  auto worker = std::make_unique<TTestWorker>();
  worker->Start();
  EXPECT_FALSE(worker->WaitFor(50));
  EXPECT_FALSE(worker->Finished());
  EXPECT_FALSE(worker->Stop()->Finished());
  worker->Terminate();
  EXPECT_TRUE(worker->WaitFor(10000));
  EXPECT_TRUE(worker->Finished());
  EXPECT_TRUE(worker->Stop()->WaitFinished(10000));
}

TEST(Worker, StartWorkerRunsTheBodyOnItsOwnThreadUntilAskedToStop) {
  const DWORD mainId = GetCurrentThreadId();
  std::atomic<DWORD> ranOn{0};
  auto kept = std::make_shared<int>(0);  // held by the body: gone with the worker's object
  std::shared_ptr<TWorkerStop> stop = StartWorker([&ranOn, kept](const TWorkerStop& own) {
    ranOn = GetCurrentThreadId();
    while (!own.Wait(60000)) {
    }
  });
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->WaitFinished(50));
  stop->Request();
  ASSERT_TRUE(stop->WaitFinished(10000));
  EXPECT_TRUE(stop->Finished());
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), mainId);
  EXPECT_EQ(kept.use_count(), 1);
}

TEST(Worker, StopActionRunsOnceAndOnlyWhileSet) {
  // The action a worker sets to cut a blocking call short: run by a stop that comes while it
  // is set, never by one that comes before it is set or after it is taken back.
  enum TWhen { Before, While, After, Never };
  struct {
    const char* Label;
    TWhen StopAt;
    bool SetResult;
    int Runs;
    bool ClearResult;
  } cases[] = {
      {"stop before set", Before, false, 0, true},
      {"stop while set", While, true, 1, false},
      {"stop after clear", After, true, 0, true},
      {"no stop", Never, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TWorkerStop stop;
    int runs = 0;
    if (c.StopAt == Before) stop.Request();
    EXPECT_EQ(stop.SetAction([&runs] { ++runs; }), c.SetResult);
    if (c.StopAt == While) {
      stop.Request();
      stop.Request();  // a second request runs nothing more
    }
    EXPECT_EQ(stop.ClearAction(), c.ClearResult);
    if (c.StopAt == After) stop.Request();
    EXPECT_EQ(runs, c.Runs);
    EXPECT_EQ(stop.Requested(), c.StopAt != Never);
    EXPECT_EQ(stop.Wait(0), c.StopAt != Never);
  }
}

namespace {
struct TWindowSeen {
  static inline std::atomic<int> Messages{0};
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APP + 7) ++Messages;
    return DefWindowProcA(wnd, msg, wParam, lParam);
  }
};
}  // namespace

TEST(HiddenWindow, MessageOnlyByDefaultTheClassRegisteredOnce) {
  // Two windows of one class (the class is registered by the first), a message-only one and
  // a hidden top-level one; both get their messages through the given procedure.
  TWindowSeen::Messages = 0;
  HWND messageOnly = CreateHiddenWindow("VelmoraTestHidden", &TWindowSeen::Proc);
  HWND topLevel = CreateHiddenWindow("VelmoraTestHidden", &TWindowSeen::Proc, nullptr, WS_POPUP, "top");
  ASSERT_TRUE(messageOnly);
  ASSERT_TRUE(topLevel);
  EXPECT_FALSE(IsWindowVisible(messageOnly));
  EXPECT_FALSE(IsWindowVisible(topLevel));
  // A message-only window is not found among the top-level windows; the other one is.
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "VelmoraTestHidden", nullptr), topLevel);
  EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, "VelmoraTestHidden", nullptr), messageOnly);
  char text[16] = {};
  GetWindowTextA(topLevel, text, sizeof(text));
  EXPECT_STREQ(text, "top");
  SendMessageA(messageOnly, WM_APP + 7, 0, 0);
  SendMessageA(topLevel, WM_APP + 7, 0, 0);
  EXPECT_EQ(TWindowSeen::Messages.load(), 2);
  DestroyWindow(messageOnly);
  DestroyWindow(topLevel);
  // A class the system refuses to make a window of is an error with its name.
  try {
    CreateHiddenWindow("VelmoraTestHidden", &TWindowSeen::Proc, reinterpret_cast<HWND>(0x1234));
    ADD_FAILURE() << "no error";
  } catch (const TWin32Error& e) {
    EXPECT_NE(std::string(e.what()).find("VelmoraTestHidden"), std::string::npos) << e.what();
  }
}
