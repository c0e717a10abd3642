// The dcef:// scheme's worker threads: a queue served by up to FileWorkThreads threads.
#include "uFileWork.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "uMainThread.h"

namespace velmora {

namespace {

// A thread that has had nothing to do for this long ends; the next task makes a new one.
constexpr auto kIdleEnd = std::chrono::seconds(10);

// Never destroyed: threads still inside a task at exit (a hung drive) must find the queue
// where it was rather than a destroyed one.
struct TFileWorkQueue {
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<std::function<void()>> Tasks;
  int Threads = 0;
  int Idle = 0;
  int Running = 0;  // tasks started and not yet over
};

TFileWorkQueue& Queue() {
  static auto* queue = new TFileWorkQueue();  // NOLINT(cppcoreguidelines-owning-memory): see above
  return *queue;
}

void Serve(TFileWorkQueue& q) {
  std::unique_lock<std::mutex> lock(q.Lock);
  for (;;) {
    ++q.Idle;
    const bool woken = q.Ready.wait_for(lock, kIdleEnd, [&] { return !q.Tasks.empty(); });
    --q.Idle;
    if (!woken) break;
    std::function<void()> task = std::move(q.Tasks.front());
    q.Tasks.pop_front();
    ++q.Running;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; nothing may end the thread that serves the others.
    }
    task = nullptr;  // its captures go before the next wait, outside the lock
    lock.lock();
    --q.Running;
  }
  --q.Threads;
}

}  // namespace

void PostFileWork(std::function<void()> task) {
  TFileWorkQueue& q = Queue();
  bool grow = false;
  {
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Tasks.push_back(std::move(task));
    // An idle thread takes one queued task; more tasks than idle threads need another.
    if (q.Tasks.size() > static_cast<size_t>(q.Idle) && q.Threads < FileWorkThreads) {
      ++q.Threads;
      grow = true;
    }
  }
  q.Ready.notify_one();
  if (!grow) return;
  try {
    StartWorker([&q](const TWorkerStop&) { Serve(q); });
  } catch (...) {
    // The task stays queued for a thread that exists or comes later; the caller hears of it
    // and gives up waiting for it.
    std::lock_guard<std::mutex> lock(q.Lock);
    --q.Threads;
    throw;
  }
}

int FileWorkThreadCount() {
  TFileWorkQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Lock);
  return q.Threads;
}

int FileWorkBusy() {
  TFileWorkQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.Lock);
  return q.Running + static_cast<int>(q.Tasks.size());
}

}  // namespace velmora
