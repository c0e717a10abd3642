// The main-thread hand-off and the worker thread base class.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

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
