// The engine's one I/O thread (journal tag "io"), as the real engine has it: every network
// and scheme job, and every call of the program's I/O-thread methods, runs here one task at a
// time, so a program method that blocks holds up all loading. The main thread's page work
// that waits on this thread (a synchronous load, a cookie read from script) goes through
// RunOnIoThreadAndWait.
#pragma once

#include <windows.h>

#include <functional>

namespace velmora {

// Queues a task for the I/O thread (any thread). Tasks run in the order queued; a task
// queued while the thread is stopped is dropped unrun.
void PostToIoThread(std::function<void()> task);
// Queues a task to run once ms have passed (time-outs of waits on the program).
void PostToIoThreadAfter(DWORD ms, std::function<void()> task);
bool OnIoThread();

// The main thread's page work that waits on the I/O thread: queues fn and blocks (no
// messages served, as the page engine blocks) until it has run. The real engine waits without
// limit; the stand-in gives up after ms, journals "[error] main thread waited ... for the I/O
// thread (<what>)" and answers false, so a test sees the hang instead of timing out.
bool RunOnIoThreadAndWait(const std::function<void()>& fn, DWORD ms, const char* what);

// --- used by the core only ---
void StartIoTaskThread();
// Runs what is queued now and stops the thread; waits up to ms for a task still inside the
// program (serving sent messages meanwhile) and leaves the thread behind after that.
void StopIoTaskThread(DWORD ms);

}  // namespace velmora
