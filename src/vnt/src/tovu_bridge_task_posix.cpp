/*
 * Runs a callback on a new POSIX thread and joins it; the job record sits on the caller's stack,
 * which stays valid because the join returns only after threadMain does.
 */
#include <pthread.h>

#include "tovu_bridge_task.h"

namespace velmo {
namespace tovu {
namespace bridge {

namespace {

struct Job {
  void (*fn)(void*);
  void* arg;
};

void* threadMain(void* p) {
  Job* job = static_cast<Job*>(p);
  job->fn(job->arg);
  return nullptr;
}

}  // namespace

bool runOnNewThreadAndJoin(void (*fn)(void*), void* arg) {
  Job job{fn, arg};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, threadMain, &job) != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace bridge
}  // namespace tovu
}  // namespace velmo
