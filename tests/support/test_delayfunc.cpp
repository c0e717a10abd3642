// The deferred call scheduler: periods, once/repeating runs, stopping, failures, tear-down.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "uDelayFunc.h"
#include "uForms.h"
#include "uInstance.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Every period passed to SetTimer through the hook, in order; the tests count armings with it.
std::vector<UINT> GArmedPeriods;

// Forwards to the real SetTimer, so the recorded timers still fire.
UINT_PTR WINAPI RecordingSetTimer(HWND wnd, UINT_PTR id, UINT period, TIMERPROC proc) {
  GArmedPeriods.push_back(period);
  return ::SetTimer(wnd, id, period, proc);
}

class DelayProc : public testing::Test {
 protected:
  // The hook is installed before the scheduler is made, so its first armings are recorded. The
  // scheduler then becomes the one that DelayProcManager() returns.
  void SetUp() override {
    GArmedPeriods.clear();
    TDelayProcManager::SetTimerHook = &RecordingSetTimer;
    Scheduler.emplace(std::make_unique<TDelayProcManager>());
  }
  // The scheduler is released first, then the real SetTimer is restored. Clearing OnException lets
  // later tests see the error box again.
  void TearDown() override {
    Scheduler.reset();
    TDelayProcManager::SetTimerHook = &::SetTimer;
    Application.OnException = nullptr;
  }
  std::optional<TProcessObject<TDelayProcManager>> Scheduler;
};

}  // namespace

// Seconds become milliseconds rounded half to even. For example, 0.0105 s is 10.5 ms and gives 10,
// while 0.0115 s is 11.5 ms and gives 12. Zero, negatives and values under half a millisecond give
// 0, and huge values clamp to USER_TIMER_MAXIMUM.
TEST(DelayPeriod, RoundsToNearestWithHalvesToEven) {
  struct Case {
    double interval;
    UINT ms;
  } cases[] = {
      {1.5, 1500},    {10.0, 10000},
      {0.0104, 10},   {0.0106, 11},
      {0.0105, 10},   {0.0115, 12},
      {0.0125, 12},   {1.0005, 1000},
      {1.0015, 1002}, {2.0025, 2002},
      {0.0005, 0},    {0.0, 0},
      {-3.0, 0},      {1e12, USER_TIMER_MAXIMUM},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDelayProcManager::PeriodMs(c.interval), c.ms) << "interval " << c.interval;
}

TEST_F(DelayProc, TheProgramsTwoDelaysArmTheirPeriods) {
  // Each AddDelayProc arms its timer at once, so two calls record two periods in the order added.
  AddDelayProc("", false, 1, 1.5, [](const AnsiString&) {});
  AddDelayProc("", false, 1, 10.0, [](const AnsiString&) {});
  EXPECT_EQ(GArmedPeriods, (std::vector<UINT>{1500, 10000}));
  ASSERT_EQ(DelayProcManager()->Entries().size(), 2u);
  EXPECT_NE(DelayProcManager()->Entries()[0]->TimerId, 0u);
}

TEST_F(DelayProc, NonRepeatingRunsOnceWhateverItsCount) {
  std::vector<AnsiString> calls;
  // A non-repeating entry ignores its count of 5: one call, then the entry is removed.
  AddDelayProc("p1", false, 5, 0.02, [&](const AnsiString& p) { calls.push_back(p); });
  ASSERT_TRUE(PumpUntil([&] { return !calls.empty(); }));
  PumpFor(150);
  EXPECT_EQ(calls, (std::vector<AnsiString>{"p1"}));
  EXPECT_TRUE(DelayProcManager()->Entries().empty());
}

// The count drops before each call, and the call that sees 0 or less is the last. A count of 3 is
// seen as 2, 1, 0, while 0 and -2 still give one call, seeing -1 and -3. The timer is re-armed
// once per call.
TEST_F(DelayProc, RepeatingCountsDownBeforeEachCall) {
  struct Case {
    const char* label;
    int32_t count;
    std::vector<int32_t> seen;
  } cases[] = {
      {"count 3", 3, {2, 1, 0}},
      {"count 1", 1, {0}},
      {"count 0 runs once", 0, {-1}},
      {"negative runs once", -2, {-3}},
  };
  for (const auto& c : cases) {
    GArmedPeriods.clear();
    std::vector<int32_t> seen;
    AddDelayProc("r", true, c.count, 0.02,
                 [&](const AnsiString&) { seen.push_back(DelayProcManager()->Running()->Count); });
    // The result is not asserted; the comparison below reports any shortfall.
    PumpUntil([&] { return seen.size() >= c.seen.size(); });
    PumpFor(150);  // and no more calls after the last
    EXPECT_EQ(seen, c.seen) << c.label;
    EXPECT_EQ(GArmedPeriods.size(), c.seen.size()) << c.label;  // one arming per call
    EXPECT_TRUE(DelayProcManager()->Entries().empty()) << c.label;
  }
}

TEST_F(DelayProc, StopEndsARepeatingEntry) {
  int calls = 0;
  TDelayProcManager::AddDelayStopProc("s", true, 10, 0.02, [&](const AnsiString& p, bool& stop) {
    EXPECT_EQ(p, "s");
    // Setting stop on the second call ends the entry although 8 of its count of 10 remain.
    if (++calls == 2) stop = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return calls >= 2; }));
  PumpFor(150);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(DelayProcManager()->Entries().empty());
}

namespace {
std::vector<AnsiString> GPlainCalls;
void PlainProc(const AnsiString& param) {
  GPlainCalls.push_back(param);
}
}  // namespace

TEST_F(DelayProc, PlainProcedureGetsItsParam) {
  GPlainCalls.clear();
  TDelayProcManager::AddDelayPlainProc("plain", true, 2, 0.02, &PlainProc);
  ASSERT_TRUE(PumpUntil([&] { return GPlainCalls.size() == 2; }));
  EXPECT_EQ(GPlainCalls, (std::vector<AnsiString>{"plain", "plain"}));
}

// The exception's message reaches Application.OnException, and the entry is dropped despite its
// count of 5.
TEST_F(DelayProc, AFailingCallbackIsNotCalledAgain) {
  std::vector<AnsiString> errors;
  Application.OnException = [&](const AnsiString& text) { errors.push_back(text); };
  int calls = 0;
  AddDelayProc("", true, 5, 0.02, [&](const AnsiString&) {
    ++calls;
    throw std::runtime_error("callback failed");
  });
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  PumpFor(150);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errors, (std::vector<AnsiString>{"callback failed"}));
  EXPECT_TRUE(DelayProcManager()->Entries().empty());
}

TEST_F(DelayProc, OtherEntriesFireWhileACallbackPumps) {
  // The first call opens a message box (a modal loop); the second fires inside it.
  TBoxWatcher watcher(300);
  bool insideBox = false, secondRan = false, secondInside = false;
  AddDelayProc("", false, 1, 0.01, [&](const AnsiString&) {
    insideBox = true;
    AddDelayProc("", false, 1, 0.02, [&](const AnsiString&) {
      secondRan = true;
      secondInside = insideBox;
    });
    MessageBoxA(Application.Handle(), "pumping", "delay", MB_OK);
    insideBox = false;
  });
  ASSERT_TRUE(PumpUntil([&] { return secondRan && !insideBox; }));
  EXPECT_TRUE(secondInside);
  EXPECT_EQ(watcher.Count(), 1u);
}

TEST_F(DelayProc, LateTimerMessagesDoNothing) {
  int calls = 0;
  AddDelayProc("", false, 1, 10.0, [&](const AnsiString&) { ++calls; });
  UINT_PTR id = DelayProcManager()->Entries()[0]->TimerId;
  // A message for an id no entry has is ignored.
  TDelayProcManager::TimerProc(nullptr, WM_TIMER, id + 12345, 0);
  EXPECT_EQ(DelayProcManager()->Entries().size(), 1u);
  // After tear-down, the entry's own timer message reaches nothing.
  Scheduler.reset();
  EXPECT_EQ(DelayProcManager(), nullptr);
  TDelayProcManager::TimerProc(nullptr, WM_TIMER, id, 0);
  Scheduler.emplace(std::make_unique<TDelayProcManager>());
  // A new scheduler does not know the old id either, so the late message still calls nothing.
  TDelayProcManager::TimerProc(nullptr, WM_TIMER, id, 0);
  PumpFor(50);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(DelayProcManager()->Entries().empty());
}

TEST(DelayProcWithoutManager, SchedulingRefusesLoudly) {
  ASSERT_EQ(DelayProcManager(), nullptr);
  // No fixture runs here, so no scheduler exists and scheduling throws std::logic_error.
  EXPECT_THROW(AddDelayProc("", false, 1, 1.0, [](const AnsiString&) {}), std::logic_error);
}

TEST_F(DelayProc, OneSchedulerAtATime) {
  TDelayProcManager* first = DelayProcManager();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, Scheduler->Get());
  AddDelayProc("", false, 1, 10.0, [](const AnsiString&) {});
  // A second one is refused and leaves the first in place with what it holds.
  EXPECT_THROW(TProcessObject<TDelayProcManager> second(std::make_unique<TDelayProcManager>()),
               std::logic_error);
  EXPECT_EQ(DelayProcManager(), first);
  EXPECT_EQ(first->Entries().size(), 1u);
}
