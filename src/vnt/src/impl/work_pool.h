// A pool of threads for the library's own work: the engine destroys that
// handlers hand off (api_engine_teardowns.h), and the SDK calls that
// handlers leave to the engines' queues (deferred_sdk_calls.h). No engine
// keeps a thread of its own for either: a pool's threads run its jobs one
// after another, in line, and end once they find the line empty.
//
// The rules of a pool's size (its Bounds):
// - up to `few` threads, one for each job in line that no starting thread
//   will take;
// - beyond, up to `max` (counting the threads that have ended and are not
//   joined yet, which are joined first once they fill it), one more while
//   more than `perThread` jobs wait in line for each thread at work. Work
//   that comes faster than a few threads do it, on a core that the threads
//   making it share with the pool, so gets threads enough to take its share
//   of the core and keep pace; one thread for each job grew into thousands,
//   and a fixed few let the line, and what its jobs hold, grow without end;
// - past `max`, one more whenever every thread the pool has waits for a
//   handler (BlockingWait, tovu_blocking_wait.h; a thread that runs a
//   handler itself does not wait) while a job waits in line: no job that
//   can run waits for a thread while the threads wait for handlers, whose
//   hosts may be waiting for that very job. For a paced job (below) that is
//   one more for each such job, which the thread takes first; the feeders'
//   pause bounds those. For other jobs (in the destroys' pool, those of the
//   library's own work: an SDK that destroys engines from inside the
//   library's calls) only while fewer than `line` threads are past `max`
//   (none when `line` is 0); a thread beyond that allowance takes paced
//   jobs only, and ends when none waits. So an SDK that waits in its calls,
//   slowly or for the destroys it makes, gets `line` threads more at most:
//   its destroys past those wait in line, and a chain of such calls, each
//   waiting for the next, deeper than `max` and `line` together waits for
//   the SDK's own way out (a limit of its wait);
// - the line itself is bounded (`line`; none when 0) by those that feed
//   it, not by the threads: a feeder that asks to be paced (a handler
//   handing off a destroy) while the jobs in line and those that threads
//   past `max` run are `line` or more, or while other feeders are held, is
//   held, first come first, and gives up its core. Its turn comes once the
//   feeders before it have gone on and there is room (a job leaves the line
//   or ends), or once `line` jobs have ended, or `stillMost` has passed,
//   since it became the first (jobs that are not paced, which hold no
//   feeder back, may fill the line again meanwhile, and a slow pool moves
//   slowly). It waits for no job to end: once the pool has stood still (no
//   job has ended since it came, or since one did) for `still` while no
//   thread takes the line nor will (every thread waits for a handler while
//   the system refused a thread or no more may start, or a start does not
//   come), or for `stillMost` in any case (the handlers that the pool's
//   threads wait for may be held feeders themselves, a circle that this
//   breaks; threads that wait for slow handlers look the same, and hold the
//   feeders up to that while), every feeder held at that moment goes on at
//   once. A job taken off the line is no progress (the thread may at once
//   wait for a held feeder), so the threads that take the jobs of those let
//   go delay no way out. A feeder that comes later is held again, and waits
//   for its own turn or way out. More threads for more feeders would
//   only share the same cores, and what each job holds (an engine waiting
//   for its destroy) would grow with the line. A slow job that waits for a
//   handler (an SDK's removal waiting for its callbacks) so holds feeders
//   back instead of starting threads without end. Feeders that come now and
//   then, with room in line, are not held at all.
// The bounds this gives, and their exceptions: the jobs in line and those
// of the threads past `max` reach `line` through paced feeders only while
// none of them goes on without room; past it, one job more for each feeder
// let go at a way out (those held then) or on the turn that `line` ended
// jobs or `stillMost` give (one at a time), for each job put back first, and any number of
// jobs that are not paced. The threads past `max` stay within `line` and
// one for each paced job beyond the line's room (those same exceptions).
// The decision to start a thread is taken under the pool's lock; the thread
// is started once it is released. No thread is started or joined under a
// lock. Before a thread ends, it joins the threads that ended before it and
// looks at the line again, so that a thread marked ended has only its
// return left; work that comes now and then leaves at most one ended thread
// unjoined.
//
// Lock. The pool's mutex is its owner's (passed in), so that the owner's
// own state (the destroys under way) and the pool's are read in one hold; it
// is a leaf: nothing is called and nobody waits while it is held (but the
// joins of ended threads, and a paced feeder's wait, which release it).
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "tovu_blocking_wait.h"

namespace velmo {
namespace tovu {

// How a pool's thread is started: true when `entry(arg)` runs on a new
// thread. Tests put one that refuses, or one that starts a thread of their
// own (not joined by the pool: it leaves the pool as it ends); null puts the
// system's back.
using PoolThreadStart = bool (*)(void* (*entry)(void*), void* arg);

class WorkPool {
 public:
  struct Bounds {
    size_t few;
    size_t perThread;
    size_t max;
    // The jobs past which paced feeders are held (0: none are), and how long
    // the pool may stand still before they go on: while nobody takes the
    // line nor will, and in any case.
    size_t line = 0;
    std::chrono::milliseconds still{50};
    std::chrono::milliseconds stillMost{1000};
  };
  // One job. `tag` names it to the owner (a destroy's ticket, from 1): while
  // it runs, its thread is past every job tagged below it
  // (threadsPastLocked).
  struct Job {
    uint64_t tag = 0;
    std::function<void()> run;
    // Made by a paced feeder, or put back for one. The feeders' pause bounds
    // those, so while every thread waits such a job gets a thread past
    // `max` whatever the threads past it; other jobs get no more than
    // `line` of those threads (all of them, when `line` is 0).
    bool paced = false;
    uint64_t id = 0;  // the pool's, set by queue()
  };

  WorkPool(std::mutex& mutex, std::condition_variable& changed, Bounds bounds);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`, last or (`first`) first in line, and starts a thread when
  // the line needs one, with no lock held. When the system refuses a thread
  // and none is at work, the job stays in line for runHere() when `keep`, and
  // is dropped otherwise; false then. With `paced`, first waits for room in
  // line as the rules above say (with no lock of the caller's held).
  bool queue(Job job, bool first, bool keep, bool paced = false);

  // Runs the jobs in line tagged up to `upTo` on the calling thread while
  // no thread will take them, or the system refused the last thread the
  // pool asked for (runnableHereLocked). Without the lock.
  void runHere(uint64_t upTo = UINT64_MAX);
  // Runs one such job, the first in line; false when there was none.
  bool runOneHere(uint64_t upTo = UINT64_MAX);

  // With the lock held: whether jobs wait that no thread will take (every
  // thread waits for a handler, and none is starting: the system refused
  // it); whether the calling thread may run jobs tagged up to `upTo` (the
  // same, or the system refused the last thread the pool asked for: a thread
  // at work may yet wait for a handler that waits for them); whether every
  // thread of the pool has ended (and, ours, is not being joined by another
  // caller), or runs a job tagged above `tag`, or, between jobs, finds such a
  // job waiting in line; whether the pool has nothing in line and no thread.
  bool nobodyTakesLocked() const;
  bool runnableHereLocked(uint64_t upTo = UINT64_MAX) const;
  bool threadsPastLocked(uint64_t tag) const;
  bool idleLocked() const { return jobs_.empty() && threads_.empty(); }
  // With the lock held: the paced feeders held now.
  size_t pacedLocked() const { return pacers_.size(); }
  // The feeders held so far, those that went on at their turn without room
  // (`line` jobs ended, or `stillMost` passed, since they became the first),
  // how often the held feeders were let go as the pool stood still, and how
  // many went so: while nobody took the line nor would (`stuck`), and for
  // `stillMost` (`longest`).
  struct WayOut {
    uint64_t times = 0;
    uint64_t feeders = 0;
  };
  struct Pauses {
    uint64_t held = 0;
    uint64_t turnsWithoutRoom = 0;
    WayOut stuck;
    WayOut longest;
    // The feeders that went on without room: each may add a job past `line`.
    uint64_t withoutRoom() const { return turnsWithoutRoom + stuck.feeders + longest.feeders; }
  };
  Pauses pausesLocked() const { return pauses_; }
  // With the lock held: the most jobs that waited in line at once since the
  // last call (which starts the count again from the line now).
  size_t takePeakLineLocked();

  // With the lock held: joins, with it released, the threads that have
  // ended; false when there were none (it was not released).
  bool joinEndedUnlocked(std::unique_lock<std::mutex>& lock);
  // The same, taking the lock.
  void joinEnded();

  // At the process's exit from inside a handler, where nothing waits: the
  // ended threads are joined and the others detached (their jobs go on as
  // the process ends). With the lock held.
  std::vector<pthread_t> detachAllLocked();

  // Whether the pool may have jobs or threads (the common case, none, is
  // told without the lock).
  bool mayBeBusy() const { return busy_.load() != 0; }

  void setStart(PoolThreadStart start) { start_.store(start); }

 private:
  struct Thread {
    WorkPool* pool = nullptr;
    pthread_t thread{};
    bool ours = false;      // the system's thread, joined here once it has ended
    bool known = false;     // `thread` is set: its start has returned
    bool starting = true;   // has not looked at the line yet
    bool ended = false;     // has only its return left
    bool joining = false;   // a caller is joining it (it leaves the list after)
    bool blocked = false;   // waits for a handler (BlockingWait) in a job
    uint64_t tag = 0;       // the job it runs; 0 between jobs
    BlockingWaitListener listener{};
  };

  static void* entry(void* arg);
  static void blockedBegan(void* arg);
  static void blockedEnded(void* arg);

  size_t liveLocked() const;
  size_t startingLocked() const;
  size_t workingLocked() const;
  Thread* placeLocked(std::unique_lock<std::mutex>& lock, PoolThreadStart& start);
  void launch(Thread* place, PoolThreadStart start);
  std::vector<pthread_t> takeEndedLocked();
  void endLocked(Thread* self);
  void publishLocked() { busy_.store(jobs_.size() + threads_.size()); }
  void paceLocked(std::unique_lock<std::mutex>& lock);
  size_t pastMaxLocked() const;
  bool pastMaxAllowedLocked() const;
  Job takeLocked(std::deque<Job>::iterator it);
  void releaseAllLocked(bool longest);
  bool roomLocked() const;
  bool stuckLocked() const;
  void movedLocked(bool ended);

  std::mutex& mutex_;
  std::condition_variable& changed_;
  const Bounds bounds_;
  std::atomic<PoolThreadStart> start_{nullptr};
  std::atomic<size_t> busy_{0};
  bool refused_ = false;  // the last start the pool asked for was refused
  uint64_t issued_ = 0;         // the newest job's id, under the lock
  std::deque<Job> jobs_;        // in line, under the lock
  size_t pacedInLine_ = 0;      // of those, the paced ones
  size_t peakLine_ = 0;         // the most of them since takePeakLineLocked
  size_t atWork_ = 0;            // the pool's threads running a job, under the lock
  // A paced feeder, waiting on its own.
  struct Pacer {
    std::condition_variable turn;
    bool released = false;  // let go with every feeder held as the pool stood still
  };
  // The paced feeders, first come first, how many jobs have ended (the
  // pool's stillness is measured by those), and the pauses: all under the
  // lock.
  std::deque<Pacer*> pacers_;
  uint64_t moves_ = 0;  // the jobs ended so far, by the pool's threads or a caller's
  uint64_t ends_ = 0;  // the jobs that the pool's threads have ended so far
  Pauses pauses_;
  bool detached_ = false;  // detachAllLocked: the process ends, nobody joins
  std::list<Thread> threads_;   // under the lock (a list: each holds its entry)
};

}  // namespace tovu
}  // namespace velmo
