// A pool of threads for the library's own work: the engine destroys that
// handlers hand off (api_engine_teardowns.h), and the SDK calls that
// handlers leave to the engines' queues (deferred_sdk_calls.h). No engine
// keeps a thread of its own for either: a pool's threads run its jobs one
// after another, in line, and end once they find the line empty.
//
// The rules. "Waits" means waits for a handler (BlockingWait,
// tovu_blocking_wait.h; a thread that runs a handler itself does not wait,
// until that handler hands off an engine's destroy). "Past `max`": the
// threads running a job beyond `max` (while every thread waits, every
// thread runs one).
// 1. Order. The line is kept by tag (a destroy's ticket), jobs of one tag
//    in the order they came; every thread takes the first, but one started
//    for a paced job past the line's threads (rule 4), which takes only
//    paced jobs, the first of them, while it is past those threads.
// 2. Few. Up to `few` threads: one for each job in line that no starting
//    thread will take.
// 3. Backlog. Up to `max` (counting ended threads not joined yet, joined
//    first once they fill it): one more while more than `perThread` jobs
//    wait for each thread at work. One thread for each job grew into
//    thousands; a fixed few let the line, and what its jobs hold, grow.
// 4. Past `max`. While every thread waits and a job waits in line, one more:
//    while fewer than `line` threads are past `max` (any number when `line`
//    is 0), for any job; past those, for a paced job (its feeder, a handler,
//    may wait for it). The jobs in line may be what those handlers wait for.
// 5. Starts. The newest start asked for tells whether the system refuses
//    the pool's threads, whatever order the answers come in. A refused
//    start's place goes. As a start is answered, where the pool does not
//    count as refused (a newer start is under way or started a thread, its
//    answer coming before the refusal or after it) and nobody takes the line
//    (every thread waits for a handler), it asks again as rules 2 to 4 say:
//    the line may need a thread that nothing else will ask for. While a
//    start is under way it asks for none: that thread takes the line (asking
//    at each older refusal, callers whose starts the system refuses would
//    ask on and on).
//    So jobs wait in line with no thread at work or starting only while the
//    system refused the last start or rule 4 allows none ("nobody takes the
//    line").
// 6. Giving up. When a caller of queue() finds that the system refused the
//    newest start and nobody takes the line, or a thread that begins to wait
//    asks for a thread (rule 4 allows one) and the system refuses it, the
//    jobs queued without `keep` leave the line, their owners told (a start
//    under way for another job may have been all they counted on). A thread
//    that begins to wait where rule 4 allows none gives nothing up: the jobs
//    wait for a thread to end its job.
// 7. Room. A paced feeder (a handler handing off a destroy) is held while
//    other feeders are held, or while the jobs ahead of it (in line with a
//    tag up to its own, or at work with such a tag on the threads past
//    `max`) are `line` or more (never when `line` is 0). Those at work count
//    as far as the threads at work pass `max`: jobs tagged after it that take
//    threads within `max` count up to `max` of them. Held feeders go on in
//    tag order, each as it finds room; a held feeder gives up its core and
//    waits for no job.
// 8. Way out. The pool stands still from the later of the last end of a job
//    (on a thread of the pool's or in runHere) and the hold of a feeder that
//    found none held. Once it has stood still for `still` while nobody takes
//    the line (a caller that runs it in runHere is nobody), or for
//    `stillMost` in any case, every feeder held at that
//    moment goes on at once. The handlers that the threads wait for may be
//    held feeders: a circle that this breaks; threads that wait for slow
//    handlers look the same. A job that leaves the line without ending is
//    no progress.
// 9. End. A thread ends once it finds no job for it in line (none; past
//    the line's threads, no paced one), after joining the threads that ended
//    before it. After detachAllLocked (the process ends
//    from inside a handler) every thread is detached, those started later
//    too.
// 10. Looks from outside. A caller outside the pool that sleeps until the
//    work of its jobs sends it a word (a wait for the tasks of an engine's
//    queue) sleeps `still` at most before it looks again (lookAgainAtLocked):
//    a refusal that comes after it looked may leave those jobs in line for a
//    thread at work on another job, and send it no word, and every thread
//    may be at work on other jobs. A word that comes only shortens the
//    sleep.
// The bounds, and their exceptions:
// - no job is taken before one with a lower tag, nor one of its tag that
//   came earlier, but by a thread started for a paced job past the line's
//   threads; a job so passed is taken by the next of the other threads that
//   ends a job;
// - the jobs ahead of a feeder as it goes on stay under `line`, but for one
//   job for each feeder let go at a way out; jobs that are not paced
//   (the library's own work) and jobs queued again (a destroy put back after
//   its delivery, paced as its feeder was) are never held;
// - the threads past `max` stay within `line` for any jobs, and `line` more
//   for paced jobs (only while jobs that are not paced, tagged after them,
//   hold the first `line`), but one for each paced job let go at a way out
//   or queued again;
// - a held feeder waits for the jobs ahead of it to leave the line or end,
//   for `line` of them at most however slowly the threads do that (the k-th
//   held waits for k more), or for a way out; jobs tagged after it hold it
//   back only as they take threads within `max` (rule 7: `max` of the jobs
//   ahead of it at most), however many they are. A feeder held after others
//   waits for the stillness they began, not a whole while of its own.
// The decision to start a thread is taken under the pool's lock; the thread
// is started once it is released. No thread is started or joined under a
// lock. A thread marked ended has only its return left; work that comes
// now and then leaves at most one ended thread unjoined.
//
// Lock. The pool's mutex is its owner's (passed in), so that the owner's
// own state (the destroys under way) and the pool's are read in one hold; it
// is a leaf: nothing is called and nobody waits while it is held (but the
// joins of ended threads, a paced feeder's wait, and a thread's start in
// queue(), which release it).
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
    // The line of paced feeders (0: none are held), and how long the pool
    // may stand still before they go on: while nobody takes the line, and
    // in any case (rules 7 and 8).
    size_t line = 0;
    std::chrono::milliseconds still{50};
    std::chrono::milliseconds stillMost{1000};
    // Logged when the system refuses a thread that the pool asked for as
    // one of its threads began to wait, and nobody takes the line: the kept
    // jobs wait for runHere. (A refusal met in queue() is the caller's to
    // tell, a job given up its owner's.)
    const char* refusedLine = nullptr;
  };
  // One job. `tag` orders the line (rule 1) and names the job to the owner
  // (a destroy's ticket, from 1): while it runs, its thread is past every
  // job tagged below it (threadsPastLocked).
  struct Job {
    uint64_t tag = 0;
    std::function<void()> run;
    // Made by a paced feeder, or queued again for one (rule 4).
    bool paced = false;
    uint64_t id = 0;  // the pool's, set by queue()
    bool keep = true;  // set by queue()
    // Told when the pool gives the job up (rule 6), outside the lock, by
    // whoever met the refusal; not when that is the queue() that queues it,
    // which returns false instead.
    std::function<void()> dropped = nullptr;
  };

  WorkPool(std::mutex& mutex, std::condition_variable& changed, Bounds bounds);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job` in its place in line, and starts a thread when the line
  // needs one, with no lock held. With `pace`, its feeder is held first
  // while rule 7 says (with no lock of the caller's held); `stamp`, when
  // set, runs under the pool's lock first and may set the job's tag and
  // run (a ticket taken in the same hold as the feeder's place among the
  // held ones). When the system refused its thread and nobody takes the
  // line, the job stays in line for runHere() when `keep`, and is given up
  // otherwise (rule 6); false then (not when another caller gave it up
  // meanwhile: its `dropped` told). Others' jobs given up here are told by
  // their `dropped`, from this call.
  bool queue(Job job, bool keep, bool pace = false, const std::function<void(Job&)>& stamp = nullptr);

  // Runs the jobs in line tagged up to `upTo` on the calling thread while
  // no thread will take them, or the system refused the last thread the
  // pool asked for (runnableHereLocked); with `refusedOnly`, only while the
  // system refused it. Without the lock.
  void runHere(uint64_t upTo = UINT64_MAX, bool refusedOnly = false);
  // Runs one such job, the first in line; false when there was none.
  bool runOneHere(uint64_t upTo = UINT64_MAX, bool refusedOnly = false);

  // With the lock held: whether nobody takes the line (jobs wait, every
  // thread waits for a handler and none is starting: the system refused the
  // last start, or rule 4 allows none); whether the calling thread may run
  // jobs tagged up to `upTo` (the same, or the system refused the last
  // thread the pool asked for: a thread at work may yet wait for a handler
  // that waits for them); whether every
  // thread of the pool has ended (and, ours, is not being joined by another
  // caller), or runs a job tagged above `tag`, or, between jobs, finds such a
  // job waiting in line; whether the pool has nothing in line and no thread.
  bool nobodyTakesLocked() const;
  bool runnableHereLocked(uint64_t upTo = UINT64_MAX) const;
  bool threadsPastLocked(uint64_t tag) const;
  bool idleLocked() const { return jobs_.empty() && threads_.empty(); }
  // With the lock held: the pool's threads, ended ones not joined yet among
  // them.
  size_t threadsLocked() const { return threads_.size(); }
  // With the lock held: the paced feeders held now.
  size_t pacedLocked() const { return pacers_.size(); }
  // With the lock held: whether the system refused the newest start the
  // pool asked for (rule 5).
  bool refusedLocked() const { return refused_; }

  using Clock = std::chrono::steady_clock;
  // Rule 10, with the lock held: when a caller outside the pool, about to
  // sleep, looks again: `still` from now. On the tests' frozen clock, never
  // (Clock::time_point::max()): `wake` is called instead, once, with no lock
  // held, by the advanceClock that reaches that time (or thawClock). One
  // wake a `caller`: the newest takes the place of the one before, at the
  // earlier of their times.
  Clock::time_point lookAgainAtLocked(const void* caller, std::function<void()> wake);
  // The feeders held so far, how often the held feeders were let go as the
  // pool stood still, and how many went so: while nobody took the line nor
  // would (`stuck`), and for `stillMost` (`longest`).
  struct WayOut {
    uint64_t times = 0;
    uint64_t feeders = 0;
  };
  struct Pauses {
    uint64_t held = 0;
    WayOut stuck;
    WayOut longest;
    // The feeders that went on without room: each may add a job past `line`.
    uint64_t withoutRoom() const { return stuck.feeders + longest.feeders; }
  };
  Pauses pausesLocked() const { return pauses_; }
  // With the lock held: the most jobs that waited in line at once since the
  // last call (which starts the count again from the line now).
  size_t takePeakLineLocked();
  // For tests: how long the pool may stand still before the held feeders go
  // on (rule 8), from now on.
  void setStillness(std::chrono::milliseconds still, std::chrono::milliseconds stillMost);
  // For tests: the clock that the pool's stillness is read from stops, and
  // moves only by advanceClock, which returns once the way out it brings (if
  // any) has let the held feeders go, and the callers' wakes it reached have
  // been called. thawClock lets it run again, and calls every wake left.
  void freezeClock();
  void advanceClock(std::chrono::milliseconds by);
  void thawClock();
  // For tests: while set, held feeders do not go on as they find room (a way
  // out still lets them go); once cleared, the first of them looks again.
  void keepFeedersHeld(bool keep);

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
    bool forPaced = false;  // started past the line's threads: takes paced jobs only, while past them
    uint64_t tag = 0;       // the job it runs; 0 between jobs
    uint64_t asked = 0;     // the start's number
    BlockingWaitListener listener{};
  };
  // A held feeder, waiting on its own.
  struct Pacer {
    uint64_t tag;
    std::condition_variable turn;
    bool released = false;  // let go at a way out
  };
  // A caller's look from outside, due on the frozen clock (rule 10).
  struct Look {
    const void* caller;
    Clock::time_point at;
    std::function<void()> wake;
  };

  static void* entry(void* arg);
  static void blockedBegan(void* arg);
  static void blockedEnded(void* arg);

  size_t liveLocked() const;
  size_t startingLocked() const;
  size_t workingLocked() const;
  size_t pastMaxLocked() const;
  bool withinLineLocked() const;
  Thread* placeLocked(std::unique_lock<std::mutex>& lock, PoolThreadStart& start);
  bool launch(Thread* place, PoolThreadStart start, std::vector<Job>& givenUp);
  void giveUpLocked(std::vector<Job>& givenUp);
  static bool tellGivenUp(std::vector<Job>& givenUp, uint64_t own);
  std::deque<Job>::iterator nextLocked(Thread* self);
  std::vector<pthread_t> takeEndedLocked();
  void endLocked(Thread* self);
  void publishLocked() { busy_.store(jobs_.size() + threads_.size()); }
  void insertLocked(Job job);
  Job takeLocked(std::deque<Job>::iterator it);
  void paceLocked(std::unique_lock<std::mutex>& lock, uint64_t tag);
  bool roomLocked(uint64_t tag) const;
  Clock::time_point nowLocked() const { return frozen_ ? frozenNow_ : Clock::now(); }
  bool wayOutLocked();
  std::vector<std::function<void()>> dueLooksLocked();
  void releaseAllLocked(bool longest);
  void movedLocked(bool ended);

  std::mutex& mutex_;
  std::condition_variable& changed_;
  const Bounds bounds_;
  std::atomic<PoolThreadStart> start_{nullptr};
  std::atomic<size_t> busy_{0};
  // All under the lock:
  bool refused_ = false;        // the newest start the pool asked for was refused
  uint64_t asked_ = 0;          // the starts asked for
  uint64_t issued_ = 0;         // the newest job's id
  std::deque<Job> jobs_;        // in line, by tag
  size_t pacedInLine_ = 0;      // of those, the paced ones
  size_t peakLine_ = 0;         // the most of them since takePeakLineLocked
  size_t atWork_ = 0;           // the pool's threads running a job (tag != 0)
  std::deque<Pacer*> pacers_;   // the held feeders, by tag
  Clock::time_point stillSince_{};  // the last job's end, or first hold (rule 8)
  std::chrono::milliseconds still_;
  std::chrono::milliseconds stillMost_;
  bool frozen_ = false;             // the tests' clock: stands at frozenNow_
  Clock::time_point frozenNow_{};
  bool feedersKept_ = false;        // keepFeedersHeld
  std::vector<Look> looks_;         // on the frozen clock, the looks to come
  Pauses pauses_;
  bool detached_ = false;       // detachAllLocked: the process ends, nobody joins
  std::list<Thread> threads_;   // a list: each holds its entry
};

}  // namespace tovu
}  // namespace velmo
