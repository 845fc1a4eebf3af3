#include "impl/work_pool.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmo {
namespace tovu {

WorkPool::WorkPool(std::mutex& mutex, std::condition_variable& changed, Bounds bounds)
    : mutex_(mutex), changed_(changed), bounds_(bounds) {}

size_t WorkPool::liveLocked() const {
  return static_cast<size_t>(std::count_if(threads_.begin(), threads_.end(), [](const Thread& e) { return !e.ended; }));
}

size_t WorkPool::startingLocked() const {
  return static_cast<size_t>(std::count_if(threads_.begin(), threads_.end(), [](const Thread& e) { return e.starting; }));
}

// The threads that have not ended and do not wait for a handler (a starting
// one counts: it is on its way to the line).
size_t WorkPool::workingLocked() const {
  return static_cast<size_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const Thread& e) { return !e.ended && !e.blocked; }));
}

// A thread that waits for a handler may wait for the very job in line (its
// handler's host waiting for it): while every thread waits so and none is
// starting (the system refused it), nobody takes the line.
// The calling thread may run such a job too while the system refuses the
// pool's threads: a thread at work now may yet come to wait for a handler
// that waits for that job.
bool WorkPool::runnableHereLocked(uint64_t upTo) const {
  return (refused_ || workingLocked() == 0) &&
         std::any_of(jobs_.begin(), jobs_.end(), [upTo](const Job& j) { return j.tag <= upTo; });
}

bool WorkPool::nobodyTakesLocked() const { return !jobs_.empty() && workingLocked() == 0; }

// One that has ended counts once no other caller is joining it (it may
// still be on its way out of the library's code). One at work counts when
// its job is tagged above `tag`; one between jobs, or not yet at its first,
// when jobs tagged above `tag` (a ticket: 0 asks for those at work only)
// wait in line: it takes later work, or ends.
bool WorkPool::threadsPastLocked(uint64_t tag) const {
  const bool laterInLine =
      tag != 0 && std::any_of(jobs_.begin(), jobs_.end(), [tag](const Job& j) { return j.tag > tag; });
  return std::all_of(threads_.begin(), threads_.end(), [tag, laterInLine](const Thread& e) {
    if (e.ended) return (e.known || !e.ours) && !e.joining;
    if (e.tag != 0) return e.tag > tag;
    return laterInLine;
  });
}

std::vector<pthread_t> WorkPool::takeEndedLocked() {
  std::vector<pthread_t> ended;
  for (Thread& e : threads_) {
    if (e.ours && e.known && e.ended && !e.joining) {
      ended.push_back(e.thread);
      e.joining = true;
    }
  }
  return ended;
}

bool WorkPool::joinEndedUnlocked(std::unique_lock<std::mutex>& lock) {
  const std::vector<pthread_t> ended = takeEndedLocked();
  if (ended.empty()) return false;
  lock.unlock();
  // They have only their return left, and take no lock.
  for (pthread_t thread : ended) pthread_join(thread, nullptr);
  lock.lock();
  threads_.remove_if([&ended](const Thread& e) {
    return e.joining && std::any_of(ended.begin(), ended.end(),
                                    [&e](pthread_t t) { return pthread_equal(t, e.thread) != 0; });
  });
  publishLocked();
  changed_.notify_all();
  return true;
}

void WorkPool::joinEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (joinEndedUnlocked(lock)) {
  }
}

// The place of one more thread when the line needs one (see the rules in
// the header), null when it does not; `start` says how it is started.
WorkPool::Thread* WorkPool::placeLocked(std::unique_lock<std::mutex>& lock, PoolThreadStart& start) {
  for (;;) {
    if (jobs_.empty()) return nullptr;
    const size_t live = liveLocked();
    const size_t working = workingLocked();
    // Every thread waits for a handler: the jobs in line would wait for
    // those handlers too, whose hosts may wait for these jobs.
    const bool allWait = working == 0;
    const bool wanted = allWait || (live < bounds_.few && jobs_.size() > startingLocked()) ||
                        (live < bounds_.max && jobs_.size() > bounds_.perThread * working);
    if (!wanted) return nullptr;
    if (threads_.size() < bounds_.max) break;
    if (joinEndedUnlocked(lock)) continue;
    // Past the bound: for a paced job whatever the threads past it (the
    // feeders' pause bounds those jobs, and the thread takes one first),
    // for another while those threads are fewer than `line`.
    if (allWait && pastMaxAllowedLocked()) break;
    return nullptr;
  }
  start = start_.load();
  threads_.push_back(Thread{});
  Thread* place = &threads_.back();
  place->pool = this;
  place->ours = start == nullptr;
  publishLocked();
  return place;
}

void WorkPool::launch(Thread* place, PoolThreadStart start) {
  bool started = false;
  if (start) {
    started = start(&WorkPool::entry, place);
  } else {
    pthread_t thread{};
    started = pthread_create(&thread, nullptr, &WorkPool::entry, place) == 0;
    if (started) {
      std::lock_guard<std::mutex> lock(mutex_);
      place->thread = thread;
      place->known = true;
      if (detached_) {
        // The process ends, and nobody joins the pool's threads any more.
        pthread_detach(thread);
        if (place->ended) {
          threads_.remove_if([place](const Thread& e) { return &e == place; });
          publishLocked();
        } else {
          place->ours = false;  // leaves the list as it ends
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = !started;
    if (!started) {
      threads_.remove_if([place](const Thread& e) { return &e == place; });
      publishLocked();
    }
  }
  // A waiter looks again: for this thread to be known, or, when it did not
  // start, to run the line itself.
  changed_.notify_all();
}

// A paced feeder's wait for room (see the rules in the header). Only the
// first of the feeders watches the pool; the others wait for their turn. The
// first goes on once there is room, or `line` jobs have ended or `stillMost`
// has passed since it became the first; or once the pool has stood still
// for `still` while nobody takes the line nor will, or for `stillMost` in
// any case, and then every feeder held at that moment goes on with it. One
// that comes later waits for its own turn.
void WorkPool::paceLocked(std::unique_lock<std::mutex>& lock) {
  if (bounds_.line == 0 || (pacers_.empty() && roomLocked())) return;
  using Clock = std::chrono::steady_clock;
  Pacer self;
  pacers_.push_back(&self);
  ++pauses_.held;
  Clock::time_point moved = Clock::now();
  uint64_t seen = moves_;
  bool wasFirst = false;
  uint64_t endsAsFirst = 0;  // ends_ as it became the first
  Clock::time_point firstSince{};
  for (;;) {
    const bool firstOfThem = pacers_.front() == &self;
    if (self.released || (firstOfThem && roomLocked())) break;
    const Clock::time_point now = Clock::now();
    if (moves_ != seen) {
      seen = moves_;
      moved = now;
    }
    if (!firstOfThem) {
      // Woken as it becomes the first, or as the held feeders are let go.
      // The limit only guards against a wake-up that never comes.
      self.turn.wait_until(lock, now + bounds_.stillMost);
      continue;
    }
    if (!wasFirst) {
      wasFirst = true;
      endsAsFirst = ends_;
      firstSince = now;
    }
    // The way out first: every feeder held goes on with this one.
    const Clock::duration stood = now - moved;
    const bool longest = stood >= bounds_.stillMost;
    if (longest || (stood >= bounds_.still && stuckLocked())) {
      releaseAllLocked(longest);
      break;
    }
    // Its turn has come once the pool has ended a line's worth of jobs
    // since, or `stillMost` has passed since, whatever filled the line again
    // meanwhile (jobs that are not paced: the library's own work, or jobs
    // put back first) and however slowly the pool moves.
    if (ends_ - endsAsFirst >= bounds_.line || now - firstSince >= bounds_.stillMost) {
      ++pauses_.turnsWithoutRoom;
      break;
    }
    // Looks again as the pool moves, and every `still` meanwhile: a start
    // may be refused or held from now on.
    self.turn.wait_until(lock, std::min({now + bounds_.still, moved + bounds_.stillMost, firstSince + bounds_.stillMost}));
  }
  pacers_.erase(std::find(pacers_.begin(), pacers_.end(), &self));
  // The next one is the first now: it looks, and watches the pool from now.
  if (!pacers_.empty()) pacers_.front()->turn.notify_one();
}

// With the lock held, as the pool has stood still for the way out: every
// feeder held now goes on, at once, whatever moves the pool makes as the
// first of them add their jobs (a thread that takes one and at once waits
// for a held feeder is no progress).
void WorkPool::releaseAllLocked(bool longest) {
  for (Pacer* pacer : pacers_) {
    pacer->released = true;
    pacer->turn.notify_one();
  }
  WayOut& r = longest ? pauses_.longest : pauses_.stuck;
  ++r.times;
  r.feeders += pacers_.size();
}

// Room for a paced feeder's job: the jobs in line, and those that threads
// past `max` run (started while every thread waited for a handler), stay
// under `line`. Those threads take the line whatever it holds, so that no
// job waits for them; counting their jobs keeps what the pool holds, and
// its threads, within the bounds while they wait.
bool WorkPool::roomLocked() const {
  const size_t pastMax = atWork_ > bounds_.max ? atWork_ - bounds_.max : 0;
  return jobs_.size() + pastMax < bounds_.line;
}

// With the lock held: whether no thread takes the line, nor will by itself:
// every thread waits for a handler while the system refused a thread, or
// no more may start (only jobs that are not paced wait, and `line` threads
// past `max` are at work); or a thread's start does not come (a start held,
// or refused by a start of the owner's). Only then does a paced feeder go
// on after `still`.
bool WorkPool::stuckLocked() const {
  if (jobs_.empty()) return false;
  const bool allWait = workingLocked() == 0;
  return (allWait && (refused_ || !pastMaxAllowedLocked())) || startingLocked() != 0;
}

// With the lock held: whether a thread past `max` may be started for the
// line while every thread waits (see Job::paced).
bool WorkPool::pastMaxAllowedLocked() const {
  return bounds_.line == 0 || pacedInLine_ != 0 || pastMaxLocked() < bounds_.line;
}

// With the lock held, as a job leaves the line or ends (`ended`): the
// first held feeder looks. Only an end moves the pool on: a job taken by a
// thread that at once waits for a held feeder is no progress.
void WorkPool::movedLocked(bool ended) {
  if (ended) ++moves_;
  if (!pacers_.empty()) pacers_.front()->turn.notify_one();
}

// The threads past `max`, those starting among them.
size_t WorkPool::pastMaxLocked() const {
  const size_t live = liveLocked();
  return live > bounds_.max ? live - bounds_.max : 0;
}

// Takes the job at `it` out of the line, with the lock held.
WorkPool::Job WorkPool::takeLocked(std::deque<Job>::iterator it) {
  Job job = std::move(*it);
  jobs_.erase(it);
  if (job.paced) --pacedInLine_;
  return job;
}

size_t WorkPool::takePeakLineLocked() {
  const size_t peak = peakLine_;
  peakLine_ = jobs_.size();
  return peak;
}

bool WorkPool::queue(Job job, bool first, bool keep, bool paced) {
  uint64_t id = 0;
  Thread* place = nullptr;
  PoolThreadStart start = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (paced) {
      paceLocked(lock);
      job.paced = true;
    }
    job.id = ++issued_;
    id = job.id;
    if (job.paced) ++pacedInLine_;
    if (first) {
      jobs_.push_front(std::move(job));
    } else {
      jobs_.push_back(std::move(job));
    }
    peakLine_ = std::max(peakLine_, jobs_.size());
    place = placeLocked(lock, start);
    publishLocked();
  }
  if (place) launch(place, start);
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!nobodyTakesLocked()) return true;
    if (!keep) {
      // Nobody will take it: it goes (what it holds, outside the lock).
      const auto it = std::find_if(jobs_.begin(), jobs_.end(), [id](const Job& j) { return j.id == id; });
      if (it != jobs_.end()) {
        dropped = std::move(takeLocked(it).run);
        movedLocked(false);
        publishLocked();
      }
    }
  }
  return false;
}

bool WorkPool::runOneHere(uint64_t upTo) {
  Job job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runnableHereLocked(upTo)) return false;
    job = takeLocked(std::find_if(jobs_.begin(), jobs_.end(), [upTo](const Job& j) { return j.tag <= upTo; }));
    movedLocked(false);
    publishLocked();
  }
  job.run();
  job.run = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    movedLocked(true);
  }
  changed_.notify_all();
  return true;
}

void WorkPool::runHere(uint64_t upTo) {
  while (runOneHere(upTo)) {
  }
}

void WorkPool::endLocked(Thread* self) {
  if (self->ours) {
    self->ended = true;
  } else {
    threads_.remove_if([self](const Thread& e) { return &e == self; });
  }
  publishLocked();
}

// A thread's job begins or ends a wait for a handler. The wait begins with
// no lock of the library held, so a thread it asks for is started here.
void WorkPool::blockedBegan(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  WorkPool& pool = *self->pool;
  Thread* place = nullptr;
  PoolThreadStart start = nullptr;
  {
    std::unique_lock<std::mutex> lock(pool.mutex_);
    self->blocked = true;
    place = pool.placeLocked(lock, start);
  }
  if (place) {
    pool.launch(place, start);
  } else {
    // A waiter looks again: one that runs the line when nobody takes it.
    pool.changed_.notify_all();
  }
}

void WorkPool::blockedEnded(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  std::lock_guard<std::mutex> lock(self->pool->mutex_);
  self->blocked = false;
}

// A pool's thread: runs the jobs in line one after another, and ends once
// it finds the line empty and no thread left to join.
void* WorkPool::entry(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  WorkPool& pool = *self->pool;
  // Only this thread reads its listener; it is taken off before the entry
  // may go.
  self->listener = BlockingWaitListener{&WorkPool::blockedBegan, &WorkPool::blockedEnded, self};
  std::optional<BlockingWaitListening> listening;
  listening.emplace(&self->listener);
  std::unique_lock<std::mutex> lock(pool.mutex_);
  self->starting = false;
  for (;;) {
    // A thread that the line's allowance for jobs that are not paced does
    // not cover was started for a paced job: it takes the first one, and
    // leaves the others to the threads within the allowance.
    const bool beyond = pool.bounds_.line != 0 && pool.atWork_ >= pool.bounds_.max + pool.bounds_.line;
    if (pool.jobs_.empty() || (beyond && pool.pacedInLine_ == 0)) {
      if (pool.joinEndedUnlocked(lock)) continue;
      listening.reset();
      pool.endLocked(self);  // `self` may be gone from here on
      lock.unlock();
      pool.changed_.notify_all();
      return nullptr;
    }
    const auto next = beyond ? std::find_if(pool.jobs_.begin(), pool.jobs_.end(), [](const Job& j) { return j.paced; })
                             : pool.jobs_.begin();
    Job job = pool.takeLocked(next);
    ++pool.atWork_;
    pool.movedLocked(false);
    self->tag = job.tag;
    pool.publishLocked();
    lock.unlock();
    pool.changed_.notify_all();
    job.run();
    job.run = nullptr;  // what it held goes outside the lock
    lock.lock();
    self->tag = 0;
    --pool.atWork_;
    ++pool.ends_;
    pool.movedLocked(true);
  }
}

std::vector<pthread_t> WorkPool::detachAllLocked() {
  detached_ = true;
  std::vector<pthread_t> ended = takeEndedLocked();
  // Joined by the caller right after; nobody waits for them meanwhile.
  threads_.remove_if([](const Thread& e) { return e.joining; });
  // One whose start has not returned yet is detached by that start, as are
  // the threads started from now on (their jobs go on as the process ends).
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->ours || !it->known) {
      ++it;
      continue;
    }
    pthread_detach(it->thread);
    it->ours = false;  // leaves the list as it ends
    ++it;
  }
  publishLocked();
  return ended;
}

}  // namespace tovu
}  // namespace velmo
