// The deferred call scheduler on thread timers.
#include "uDelayFunc.h"

#include <cmath>
#include <stdexcept>

#include "uForms.h"
#include "uInstance.h"
#include "uWin32.h"

namespace velmora {

namespace {
TDelayProcManager& RequireManager() {
  TDelayProcManager* manager = DelayProcManager();
  if (!manager) throw std::logic_error("AddDelayProc: the scheduler does not exist");
  return *manager;
}
}  // namespace

TDelayProcManager::TSetTimer TDelayProcManager::SetTimerHook = &::SetTimer;

TDelayProcManager* DelayProcManager() {
  return TProcessInstance<TDelayProcManager>::Get();
}

TDelayProcManager::TDelayProcManager() : FTimerProc(&TDelayProcManager::TimerProc) {
  VELMORA_REQUIRE_MAIN_THREAD();
  FEnabled = true;
}

TDelayProcManager::~TDelayProcManager() {
  VELMORA_REQUIRE_MAIN_THREAD();
  FEnabled = false;
  while (!FEntries.empty()) {
    TDelayProc* entry = FEntries.back();
    FEntries.pop_back();
    if (entry->TimerId) KillTimer(nullptr, entry->TimerId);
    delete entry;
  }
}

UINT TDelayProcManager::PeriodMs(double interval) {
  double ms = interval * 1000.0;
  if (!(ms > 0)) return 0;  // also NaN; SetTimer raises 0 to its minimum
  if (ms >= static_cast<double>(USER_TIMER_MAXIMUM)) return USER_TIMER_MAXIMUM;
  // nearbyint in the default rounding mode: to nearest, an exact half to the even neighbour.
  return static_cast<UINT>(std::nearbyint(ms));
}

namespace {
// A new entry with what every kind shares; the caller sets its callback and kind.
TDelayProc* NewEntry(const AnsiString& param, bool repeating, int32_t count, double interval) {
  auto* entry = new TDelayProc;
  entry->Param = param;
  entry->Repeating = repeating;
  entry->Count = count;
  entry->Interval = interval;
  return entry;
}
}  // namespace

void TDelayProcManager::AddDelayProc(const AnsiString& param, bool repeating, int32_t count, double interval,
                                     TDelayProcEvent onProc) {
  TDelayProcManager& manager = RequireManager();
  TDelayProc* entry = NewEntry(param, repeating, count, interval);
  entry->OnProc = std::move(onProc);
  entry->Kind = 1;
  manager.Add(entry);
}

void TDelayProcManager::AddDelayPlainProc(const AnsiString& param, bool repeating, int32_t count,
                                          double interval, TDelayPlainProc proc) {
  TDelayProcManager& manager = RequireManager();
  TDelayProc* entry = NewEntry(param, repeating, count, interval);
  entry->Proc = proc;
  entry->Kind = 2;
  manager.Add(entry);
}

void TDelayProcManager::AddDelayStopProc(const AnsiString& param, bool repeating, int32_t count,
                                         double interval, TDelayProcStopEvent onProcStop) {
  TDelayProcManager& manager = RequireManager();
  TDelayProc* entry = NewEntry(param, repeating, count, interval);
  entry->OnProcStop = std::move(onProcStop);
  entry->Kind = 3;
  manager.Add(entry);
}

void TDelayProcManager::Add(TDelayProc* entry) {
  VELMORA_REQUIRE_MAIN_THREAD();
  Arm(entry);
  FEntries.push_back(entry);
}

void TDelayProcManager::Arm(TDelayProc* entry) {
  // A refused timer (id 0) leaves the entry pending for good; tear-down releases it.
  entry->TimerId = SetTimerHook(nullptr, 0, PeriodMs(entry->Interval), FTimerProc);
}

void CALLBACK TDelayProcManager::TimerProc(HWND, UINT, UINT_PTR timerId, DWORD) {
  TDelayProcManager* manager = DelayProcManager();
  if (!manager || !manager->FEnabled) return;
  manager->Fire(timerId);
}

void TDelayProcManager::Fire(UINT_PTR timerId) {
  if (timerId == 0) return;
  // Newest first: a re-armed entry sits at the end.
  TDelayProc* entry = nullptr;
  for (size_t i = FEntries.size(); i-- > 0;) {
    if (FEntries[i]->TimerId == timerId) {
      entry = FEntries[i];
      FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (!entry) return;
  // From here the entry belongs to this call alone: a failing callback is never called again.
  KillTimer(nullptr, timerId);
  entry->TimerId = 0;
  --entry->Count;
  bool stop = false;
  TDelayProc* outer = FRunning;
  FRunning = entry;
  bool failed = false;
  // Timer procedures are called by the system's dispatch: nothing may unwind into it.
  try {
    switch (entry->Kind) {
      case 1:
        if (entry->OnProc) entry->OnProc(entry->Param);
        break;
      case 2:
        if (entry->Proc) entry->Proc(entry->Param);
        break;
      case 3:
        if (entry->OnProcStop) entry->OnProcStop(entry->Param, stop);
        break;
      default:
        break;
    }
  } catch (...) {
    failed = true;
    Application.HandleCurrentException();
  }
  // The callback may have ended the program's scheduling (tear-down from inside a call).
  if (DelayProcManager() != this) {
    delete entry;
    return;
  }
  FRunning = outer;
  if (!failed && FEnabled && entry->Repeating && entry->Count >= 1 && !stop) {
    Arm(entry);
    FEntries.push_back(entry);
  } else {
    delete entry;
  }
}

}  // namespace velmora
