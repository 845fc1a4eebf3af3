/*
 * Runs a callback on a new Windows thread, waits without timeout for it to end, then closes the
 * handle; the stack job record outlives the thread.
 */
#include <windows.h>

#include "tovu_bridge_task.h"

namespace velmo {
namespace tovu {
namespace bridge {

namespace {

struct Job {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI threadMain(LPVOID p) {
  Job* job = static_cast<Job*>(p);
  job->fn(job->arg);
  return 0;
}

}  // namespace

bool runOnNewThreadAndJoin(void (*fn)(void*), void* arg) {
  Job job{fn, arg};
  HANDLE thread = CreateThread(nullptr, 0, threadMain, &job, 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace bridge
}  // namespace tovu
}  // namespace velmo
