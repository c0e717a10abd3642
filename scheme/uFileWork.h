// Threads of our own for the dcef:// scheme's disk and registry work, so that the engine's one
// I/O thread, which serves every load of every page, never waits for a disk.
#pragma once
#ifdef _WIN32

#include <functional>

namespace velmora {

// Queues task for one of a few worker threads (any thread) and returns at once. Tasks start in
// the order queued; up to FileWorkThreads run at the same time, so one slow drive holds up
// only the tasks behind it, never the caller. A thread is made when work comes and none is
// free, and ends after a while without work. The threads are never waited for: a task still on
// a hung drive at exit ends with the process. A task must catch its own exceptions (one that
// escapes is dropped) and must not wait for the main thread or the engine's threads.
// Raises TWin32Error when a thread was needed and could not be made; the task then stays
// queued for a thread that runs or comes later, so the caller must make it do nothing.
void PostFileWork(std::function<void()> task);

constexpr int FileWorkThreads = 4;

// Threads running or waiting for work now (tests).
int FileWorkThreadCount();
// Tasks queued or running now (tests: 0 once every task posted so far is over).
int FileWorkBusy();

}  // namespace velmora

#endif  // _WIN32
