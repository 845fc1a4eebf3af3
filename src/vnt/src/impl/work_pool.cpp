#include "impl/work_pool.h"

#include "tovu_macro.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmo {
namespace tovu {

WorkPool::WorkPool(std::mutex& mutex, std::condition_variable& changed, Bounds bounds)
    : mutex_(mutex), changed_(changed), bounds_(bounds), still_(bounds.still), stillMost_(bounds.stillMost) {}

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
  return (refused_ || workingLocked() == 0) && !jobs_.empty() && jobs_.front().tag <= upTo;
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
  bool forPaced = false;
  for (;;) {
    if (jobs_.empty()) return nullptr;
    const size_t live = liveLocked();
    const size_t working = workingLocked();
    // Every thread waits for a handler: the jobs in line would wait for
    // those handlers too, whose hosts may wait for these jobs.
    const bool allWait = working == 0;
    const bool wanted = allWait || (live < bounds_.few && jobs_.size() > startingLocked()) ||
                        jobs_.size() > bounds_.perThread * working;
    if (!wanted) return nullptr;
    if (threads_.size() < bounds_.max) break;
    if (joinEndedUnlocked(lock)) continue;
    if (!allWait) return nullptr;
    if (withinLineLocked()) break;
    // Past the line's threads: only for a paced job, which the thread takes
    // first.
    if (pacedInLine_ == 0) return nullptr;
    forPaced = true;
    break;
  }
  start = start_.load();
  threads_.push_back(Thread{});
  Thread* place = &threads_.back();
  place->pool = this;
  place->ours = start == nullptr;
  place->asked = ++asked_;
  refused_ = false;  // rule 5: the newest start asked for is under way
  place->forPaced = forPaced;
  publishLocked();
  return place;
}

bool WorkPool::launch(Thread* place, PoolThreadStart start, std::vector<Job>& givenUp) {
  bool leftToRunners = false;
  while (place) {
    // Read before the start: a thread that starts may end and go at once.
    const uint64_t asked = place->asked;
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
    Thread* again = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Rule 5. Only the newest start asked for says whether the system
      // refuses: a thread that an older one started may have asked for this
      // one already, and a newer one under way will take the line. A refused
      // start's place goes; a thread that started may wait for a handler by
      // the time its start returns. Unless the pool counts as refused, it
      // asks again while nobody takes the line (never while a start is under
      // way: that one will).
      if (asked == asked_) refused_ = !started;
      if (!started) {
        threads_.remove_if([place](const Thread& e) { return &e == place; });
        publishLocked();
      }
      if (!refused_ && nobodyTakesLocked()) again = placeLocked(lock, start);
      giveUpLocked(givenUp);
      leftToRunners = refused_ && nobodyTakesLocked();
    }
    // A waiter looks again: for this thread to be known, or, when it did not
    // start, to run the line itself.
    changed_.notify_all();
    place = again;
  }
  return leftToRunners;
}

// Rule 7: a paced feeder's wait for room, in tag order among the held
// ones. Only the first of them watches the pool; the others wait to become
// the first, or for a way out (rule 8).
void WorkPool::paceLocked(std::unique_lock<std::mutex>& lock, uint64_t tag) {
  if (bounds_.line == 0 || (pacers_.empty() && roomLocked(tag))) return;
  Pacer self;
  self.tag = tag;
  if (pacers_.empty()) stillSince_ = nowLocked();
  pacers_.insert(std::upper_bound(pacers_.begin(), pacers_.end(), tag,
                                  [](uint64_t t, const Pacer* p) { return t < p->tag; }),
                 &self);
  ++pauses_.held;
  for (;;) {
    const bool first = pacers_.front() == &self;
    if (self.released || (first && !feedersKept_ && roomLocked(tag))) break;
    if (first && wayOutLocked()) return;
    if (frozen_) {
      // The test's clock: it looks as the test moves the pool.
      self.turn.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (!first) {
      // Woken as it becomes the first, or at a way out. The limit only
      // guards against a wake-up that never comes.
      self.turn.wait_until(lock, now + stillMost_);
      continue;
    }
    // Looks again as jobs end, and every `still` meanwhile: a start may be
    // refused from now on.
    self.turn.wait_until(lock, std::min(now + still_, stillSince_ + stillMost_));
  }
  if (self.released) return;
  pacers_.erase(std::find(pacers_.begin(), pacers_.end(), &self));
  // The next one is the first now: it looks.
  if (!pacers_.empty()) pacers_.front()->turn.notify_one();
}

// Rule 8: lets every held feeder go once the pool has stood still long
// enough; whether it did.
bool WorkPool::wayOutLocked() {
  if (pacers_.empty()) return false;
  const Clock::duration stood = nowLocked() - stillSince_;
  const bool longest = stood >= stillMost_;
  if (!longest && !(stood >= still_ && nobodyTakesLocked())) return false;
  releaseAllLocked(longest);
  return true;
}

// Rule 8: every feeder held now goes on, at once; one that comes later is
// the first of the held ones again, and the clock starts for it.
void WorkPool::releaseAllLocked(bool longest) {
  WayOut& r = longest ? pauses_.longest : pauses_.stuck;
  ++r.times;
  r.feeders += pacers_.size();
  for (Pacer* pacer : pacers_) {
    pacer->released = true;
    pacer->turn.notify_one();
  }
  pacers_.clear();
}

// Rule 7: room for a feeder's job tagged `tag`. The threads past `max` take
// the line whatever it holds (rule 4); counting their jobs keeps those
// threads, and what the pool holds, within the bounds while they wait.
// Jobs tagged after it, which it will go ahead of, hold it back in no way.
bool WorkPool::roomLocked(uint64_t tag) const {
  const size_t inLine =
      static_cast<size_t>(std::count_if(jobs_.begin(), jobs_.end(), [tag](const Job& j) { return j.tag <= tag; }));
  const size_t atWork = static_cast<size_t>(
      std::count_if(threads_.begin(), threads_.end(), [tag](const Thread& e) { return e.tag != 0 && e.tag <= tag; }));
  return inLine + std::min(atWork, pastMaxLocked()) < bounds_.line;
}

// Rule 4, while every thread waits: whether the threads past `max` leave
// room for one more, for any job.
bool WorkPool::withinLineLocked() const { return bounds_.line == 0 || pastMaxLocked() < bounds_.line; }

// With the lock held, as a job leaves the line or ends (`ended`): the
// first held feeder looks. Only an end moves the pool on (rule 8).
void WorkPool::movedLocked(bool ended) {
  if (ended) stillSince_ = nowLocked();
  if (!pacers_.empty()) pacers_.front()->turn.notify_one();
}

// The threads running a job past `max`. While every thread waits (rule 4),
// every live thread runs one.
size_t WorkPool::pastMaxLocked() const { return atWork_ > bounds_.max ? atWork_ - bounds_.max : 0; }

// Rule 1: after every job of its tag or lower.
void WorkPool::insertLocked(Job job) {
  const uint64_t tag = job.tag;
  if (job.paced) ++pacedInLine_;
  jobs_.insert(std::upper_bound(jobs_.begin(), jobs_.end(), tag, [](uint64_t t, const Job& j) { return t < j.tag; }),
               std::move(job));
  peakLine_ = std::max(peakLine_, jobs_.size());
}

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

void WorkPool::setStillness(std::chrono::milliseconds still, std::chrono::milliseconds stillMost) {
  std::lock_guard<std::mutex> lock(mutex_);
  still_ = still;
  stillMost_ = stillMost;
  if (!pacers_.empty()) pacers_.front()->turn.notify_one();
}

void WorkPool::freezeClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frozen_) return;
  frozenNow_ = Clock::now();
  frozen_ = true;
}

void WorkPool::advanceClock(std::chrono::milliseconds by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frozenNow_ += by;
    wayOutLocked();
    due = dueLooksLocked();
  }
  for (const std::function<void()>& wake : due) wake();
}

void WorkPool::thawClock() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frozen_) return;
    frozen_ = false;
    // The stillness counts on the system's clock from now.
    stillSince_ = Clock::now();
    for (Look& look : looks_) due.push_back(std::move(look.wake));
    looks_.clear();
    if (!pacers_.empty()) pacers_.front()->turn.notify_one();
  }
  for (const std::function<void()>& wake : due) wake();
}

// Rule 10.
WorkPool::Clock::time_point WorkPool::lookAgainAtLocked(const void* caller, std::function<void()> wake) {
  if (!frozen_) return Clock::now() + still_;
  const Clock::time_point at = frozenNow_ + still_;
  const auto it = std::find_if(looks_.begin(), looks_.end(), [caller](const Look& l) { return l.caller == caller; });
  if (it == looks_.end()) {
    looks_.push_back(Look{caller, at, std::move(wake)});
  } else {
    it->at = std::min(it->at, at);
    it->wake = std::move(wake);
  }
  return Clock::time_point::max();
}

// With the lock held, on the frozen clock: the wakes of the looks it has
// reached, taken out of the list.
std::vector<std::function<void()>> WorkPool::dueLooksLocked() {
  std::vector<std::function<void()>> due;
  for (auto it = looks_.begin(); it != looks_.end();) {
    if (it->at > frozenNow_) {
      ++it;
      continue;
    }
    due.push_back(std::move(it->wake));
    it = looks_.erase(it);
  }
  return due;
}

void WorkPool::keepFeedersHeld(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  feedersKept_ = keep;
  if (!keep && !pacers_.empty()) pacers_.front()->turn.notify_one();
}

bool WorkPool::queue(Job job, bool keep, bool pace, const std::function<void(Job&)>& stamp) {
  uint64_t id = 0;
  Thread* place = nullptr;
  PoolThreadStart start = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stamp) stamp(job);
    if (pace) {
      paceLocked(lock, job.tag);
      job.paced = true;
    }
    job.id = ++issued_;
    job.keep = keep;
    id = job.id;
    insertLocked(std::move(job));
    place = placeLocked(lock, start);
    publishLocked();
  }
  std::vector<Job> givenUp;
  if (place) launch(place, start, givenUp);
  bool leftHere = false;  // in line, for runHere: nobody takes it
  {
    std::lock_guard<std::mutex> lock(mutex_);
    giveUpLocked(givenUp);
    leftHere = refused_ && nobodyTakesLocked() &&
               std::any_of(jobs_.begin(), jobs_.end(), [id](const Job& j) { return j.id == id; });
  }
  // This caller is told by the return.
  return !tellGivenUp(givenUp, id) && !leftHere;
}

// Outside the lock: the owners of the jobs given up are told, but that of
// job `own` (0: none), the caller's; whether that one was among them.
bool WorkPool::tellGivenUp(std::vector<Job>& givenUp, uint64_t own) {
  bool ownGivenUp = false;
  for (Job& j : givenUp) {
    if (own != 0 && j.id == own) {
      ownGivenUp = true;
    } else if (j.dropped) {
      j.dropped();
    }
  }
  return ownGivenUp;
}

// Rule 6: while the system refused the newest start and nobody takes the
// line, the jobs not kept leave it, into `givenUp` (what they hold goes, and
// their owners are told, outside the lock).
void WorkPool::giveUpLocked(std::vector<Job>& givenUp) {
  if (!refused_ || !nobodyTakesLocked()) return;
  const size_t before = givenUp.size();
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->keep) {
      ++it;
      continue;
    }
    if (it->paced) --pacedInLine_;
    givenUp.push_back(std::move(*it));
    it = jobs_.erase(it);
  }
  if (givenUp.size() == before) return;
  movedLocked(false);
  publishLocked();
}

bool WorkPool::runOneHere(uint64_t upTo, bool refusedOnly) {
  Job job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runnableHereLocked(upTo) || (refusedOnly && !refused_)) return false;
    job = takeLocked(jobs_.begin());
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

void WorkPool::runHere(uint64_t upTo, bool refusedOnly) {
  while (runOneHere(upTo, refusedOnly)) {
  }
}

// Rules 1 and 4: the first job in line. A thread started for a paced job
// past the line's threads takes only paced ones, the first of them, while
// it is past them; none in line, it ends. So the threads past the line's
// run only the jobs that feeders wait for, and room (rule 7) bounds them.
std::deque<WorkPool::Job>::iterator WorkPool::nextLocked(Thread* self) {
  if (self->forPaced && liveLocked() > bounds_.max + bounds_.line) {
    return std::find_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.paced; });
  }
  self->forPaced = false;
  return jobs_.begin();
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
    std::vector<Job> givenUp;
    // The callers of queue() are told of a refusal; here nobody else is.
    if (pool.launch(place, start, givenUp) && pool.bounds_.refusedLine) {
      TOVU_LOG_ERROR("{}", pool.bounds_.refusedLine);
    }
    tellGivenUp(givenUp, 0);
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
    const auto next = pool.nextLocked(self);
    if (next == pool.jobs_.end()) {
      if (pool.joinEndedUnlocked(lock)) continue;
      listening.reset();
      pool.endLocked(self);  // `self` may be gone from here on
      // Under the lock: a thread not the pool's to join is out of the list
      // now, and a waiter that sees the pool idle may let its owner go.
      pool.changed_.notify_all();
      return nullptr;
    }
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
