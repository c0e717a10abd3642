// The I/O thread: a task queue with delayed tasks, served by one thread.
#include "eIoThread.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "eJournal.h"
#include "eMainQueue.h"

namespace velmora {
namespace {

std::mutex GLock;  // guards everything below; never held while a task runs
std::deque<std::function<void()>> GTasks;
std::multimap<DWORD, std::function<void()>> GDelayed;  // by due tick (wrap-around ignored: tests are short)
HANDLE GThread = nullptr;
DWORD GThreadId = 0;
bool GStopping = false;

HANDLE WakeEvent() {
  static HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return h;
}

DWORD WINAPI IoThreadProc(void*) {
  SetEngineIoThread();
  for (;;) {
    std::function<void()> task;
    DWORD wait = INFINITE;
    {
      std::lock_guard<std::mutex> lock(GLock);
      // A thread given up at shut-down (it was inside the program too long) ends here instead
      // of serving a later start's tasks.
      if (GThreadId != GetCurrentThreadId()) break;
      const DWORD now = GetTickCount();
      auto due = GDelayed.begin();
      if (due != GDelayed.end() && static_cast<LONG>(due->first - now) <= 0) {
        task = std::move(due->second);
        GDelayed.erase(due);
      } else if (!GTasks.empty()) {
        task = std::move(GTasks.front());
        GTasks.pop_front();
      } else if (GStopping) {
        break;
      } else if (due != GDelayed.end()) {
        wait = due->first - now;
      }
    }
    if (!task) {
      WaitForSingleObject(WakeEvent(), wait);
      continue;
    }
    // Nothing escapes into the thread's start; a failing task is journaled like main-thread work.
    try {
      task();
    } catch (const std::exception& e) {
      Journal(std::string("[error] I/O thread task failed: ") + e.what());
    } catch (...) {
      Journal("[error] I/O thread task failed");
    }
  }
  return 0;
}

}  // namespace

void PostToIoThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(GLock);
    if (!GThread || GStopping) return;
    GTasks.push_back(std::move(task));
  }
  SetEvent(WakeEvent());
}

void PostToIoThreadAfter(DWORD ms, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(GLock);
    if (!GThread || GStopping) return;
    GDelayed.emplace(GetTickCount() + ms, std::move(task));
  }
  SetEvent(WakeEvent());
}

bool OnIoThread() {
  std::lock_guard<std::mutex> lock(GLock);
  return GThread && GThreadId == GetCurrentThreadId();
}

bool RunOnIoThreadAndWait(const std::function<void()>& fn, DWORD ms, const char* what) {
  struct TWait {
    HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~TWait() { CloseHandle(Done); }
  };
  auto wait = std::make_shared<TWait>();
  auto work = std::make_shared<std::function<void()>>(fn);
  PostToIoThread([wait, work] {
    (*work)();
    SetEvent(wait->Done);
  });
  if (WaitForSingleObject(wait->Done, ms) == WAIT_OBJECT_0) return true;
  Journal("[error] main thread waited " + std::to_string(ms / 1000) + " s for the I/O thread (" + what +
          "): the real engine would wait for ever");
  return false;
}

void StartIoTaskThread() {
  std::lock_guard<std::mutex> lock(GLock);
  if (GThread) return;
  GStopping = false;
  GThread = CreateThread(nullptr, 0, &IoThreadProc, nullptr, 0, &GThreadId);
}

void StopIoTaskThread(DWORD ms) {
  HANDLE thread;
  {
    std::lock_guard<std::mutex> lock(GLock);
    thread = GThread;
    if (!thread) return;
    GStopping = true;
    GDelayed.clear();  // time-outs of waits that shut-down ends anyway
  }
  SetEvent(WakeEvent());
  // A task may be inside a program method that waits for this (main) thread: keep handling
  // sent messages while waiting, and leave a thread behind that does not stop in time.
  DWORD deadline = GetTickCount() + ms;
  for (;;) {
    DWORD now = GetTickCount();
    DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    DWORD w = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
    if (w != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(GLock);
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
      Journal("[error] the I/O thread did not stop");
      left.swap(GTasks);
    }
    CloseHandle(thread);
    GThread = nullptr;
    GThreadId = 0;
    GStopping = false;
  }
}

}  // namespace velmora
