// Deferred calls: procedures run on the main thread after a delay in seconds, once or a
// given number of times, on thread timers (no window).
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "uText.h"

namespace velmora {

// Callbacks receive the Param text given when the call was scheduled. "Set" = non-empty.
using TDelayProcEvent = std::function<void(const AnsiString& param)>;                  // kind 1
using TDelayPlainProc = void (*)(const AnsiString& param);                             // kind 2
using TDelayProcStopEvent = std::function<void(const AnsiString& param, bool& stop)>;  // kind 3

// One scheduled call; owned by the manager while pending or running.
struct TDelayProc {
  UINT_PTR TimerId = 0;  // the entry's current system timer
  TDelayProcEvent OnProc;
  TDelayPlainProc Proc = nullptr;
  TDelayProcStopEvent OnProcStop;
  int32_t Kind = 1;  // which callback: 1, 2 or 3
  AnsiString Param;
  bool Repeating = false;
  int32_t Count = 1;    // calls still allowed; lowered by one before each call
  double Interval = 0;  // seconds before each call
};

// The scheduler. Main thread only: scheduling, firing and tear-down all happen there (thread
// timers fire in the creating thread's message loops, modal ones included). A callback may
// schedule more calls or pump messages; the entry it runs from is out of the list while it
// runs. It works as the process-wide instance (TProcessObject) only: scheduling and the
// timers reach that one. Destroying it drops pending calls without calling them.
class TDelayProcManager {
 public:
  TDelayProcManager();
  ~TDelayProcManager();
  TDelayProcManager(const TDelayProcManager&) = delete;
  TDelayProcManager& operator=(const TDelayProcManager&) = delete;

  // Schedules OnProc(Param) after Interval seconds on the process-wide manager, which must
  // exist. Repeating with Count n >= 1 runs n times, each a full interval after the previous
  // call ended; otherwise it runs once. Nothing withdraws a scheduled call.
  static void AddDelayProc(const AnsiString& param, bool repeating, int32_t count, double interval,
                           TDelayProcEvent onProc);
  // The same for a plain procedure (kind 2) and for a procedure that can stop its own
  // repetition (kind 3).
  static void AddDelayPlainProc(const AnsiString& param, bool repeating, int32_t count, double interval,
                                TDelayPlainProc proc);
  static void AddDelayStopProc(const AnsiString& param, bool repeating, int32_t count, double interval,
                               TDelayProcStopEvent onProcStop);

  // The timer period for an interval: milliseconds rounded to nearest, halves to even,
  // kept within what SetTimer accepts.
  static UINT PeriodMs(double interval);

  // The system timer procedure of every entry; routes to the process-wide manager (a plain
  // TIMERPROC cannot carry an object). Only the timer id is used.
  static void CALLBACK TimerProc(HWND wnd, UINT msg, UINT_PTR timerId, DWORD time);

  // What is pending, in arming order, and the entry whose callback runs now (or null).
  const std::vector<TDelayProc*>& Entries() const { return FEntries; }
  const TDelayProc* Running() const { return FRunning; }
  bool Enabled() const { return FEnabled; }

  // The SetTimer the manager arms with; tests swap it to watch the periods. Default ::SetTimer.
  using TSetTimer = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
  static TSetTimer SetTimerHook;

 private:
  void Add(TDelayProc* entry);
  void Arm(TDelayProc* entry);
  void Fire(UINT_PTR timerId);

  std::vector<TDelayProc*> FEntries;
  TIMERPROC FTimerProc;
  bool FEnabled = false;
  TDelayProc* FRunning = nullptr;
};

// The process-wide instance, registered by its owner (the program's start-up); null before
// it is made and after it is destroyed. Main thread.
TDelayProcManager* DelayProcManager();

// The program's way to schedule (kind 1 on the process-wide manager).
inline void AddDelayProc(const AnsiString& param, bool repeating, int32_t count, double interval,
                         TDelayProcEvent onProc) {
  TDelayProcManager::AddDelayProc(param, repeating, count, interval, std::move(onProc));
}

}  // namespace velmora

#endif  // _WIN32
