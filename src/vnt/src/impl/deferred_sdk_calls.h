// The SDK calls that must not run inside a handler, put off to the
// library's threads, and the list of every blocking wait of the library.
//
// The SDK's removal of an observer, and its destruction of a player or a
// recorder, may wait for callbacks in progress on its other threads. Made
// from inside a handler, such a call could wait for a handler that waits for
// this one (two handlers each destroying the other's player). So a removal or
// destroy asked for from inside a handler takes effect in the library at
// once, and the SDK's side of it runs here: one task at a time, in posting
// order, outside every handler, on a thread of the pool that the engines'
// queues share (work_pool.h: no engine keeps a thread of its own for it). One
// queue per API engine, owned by it: the engine's destroy drains it before
// its wrappers go, and again after. A task
// holds what it touches (the wrapper it settles, the manager whose destroy it
// finishes), so it may outlive the caller that posted it; no task holds the
// queue itself, so the queue never goes on its own thread.
//
// The rule behind every wait: inside a handler nothing waits for something
// that may be waiting for this handler, but for one pause with ways out of
// its own (15: a handler that hands off an engine's destroy while the line
// of them is full). The blocking waits, and why none of them closes a
// circle with a handler:
// 1. A handler removal (EventHandlerList remove, clear, close) waits for the
//    removed handler's calls on other threads. Inside a handler it does not
//    wait, nor as the library's own work hands an engine's destroy off
//    (HandlerRemovalsWaitless: that destroy's thread waits); inside an API
//    call it waits only once the call has released its locks
//    (HandlerRemovalScope). The handlers it waits for wait for nothing of the
//    library but a held handler's pause (15), which ends on its own.
// 2. awaitHandlerCallsElsewhere, a step of every teardown (a player's last;
//    a recorder's comes before the SDK's destroy of the recorder, so that a
//    wait of 5 that need not wait for a held SDK destroy may return): as 1; at
//    once inside a handler, never under a lock.
// 3. A slot's turn (ObserverAttachment): the turn's holder makes one SDK call
//    (an attach, a detach, or the attach of another wrapper's bridge that takes
//    the slot over: when the holder lets go, and when the last handler leaves a
//    bridge that stays set, a recorder's or the music content centre's, while
//    another wrapper with handlers wants the slot; a hand-over the SDK refuses
//    tries the next wrapper, and one whose bridge its wrapper closed while the
//    attach ran is taken out again, by the next wrapper's attach or by its own
//    detach: one call after another), which may wait for deliveries (8), whose
//    handlers wait for no turn. The holder in such a call, and whoever waits
//    for the turn meanwhile, says so (BlockingWait, 10); so does an object's
//    destroy that holds some of its slots' turns while it waits for the next
//    one's holder in such a call, and whoever waits for a turn it holds
//    meanwhile (the slot counts as calling). Inside a handler
//    nobody waits for a turn: a busy slot, a detach, a replacement or a hand-
//    over is posted here, and runs as the request's state then asks (a yield
//    reads the handler list again); a settle of a bridge closed while it waits
//    for the turn, the slot holding another, gives the wait up (closeWaits
//    wakes it, and counts the closure for a waiter reading its bridge with
//    the lock released: a closed bridge is never attached again, and a
//    hand-over attaching it takes it out again). A wrapper that lets its bridge go waits
//    for the turn only when the slot holds that bridge, a settle of its own is
//    under way, or another wrapper's hand-over has kept the bridge in the slot
//    (decided under the attachment's mutex once the attach has returned; the
//    rest of that turn makes no SDK call): a slot that holds another wrapper's
//    bridge is none of its business, and a hand-over to it that has not decided
//    yet is not waited for (its attach may wait, as the SDK does, for the other
//    wrapper's deliveries; it takes the closed bridge out again itself). A
//    recorder's unset or the centre's unregister of the last handler waits for
//    the turn outside handlers only, and makes no SDK call unless another
//    wrapper with handlers wants the slot (or an initialize of its own, left to
//    a deferred settle, is still to be made); the centre's register makes one
//    (its initialize) only when, after its wrapper's initialize, the slot no
//    longer holds that wrapper's bridge. An object's SDK destroy takes the
//    turns of all its slots, always in the same order, and nobody holds one
//    turn while waiting for another; a recorder's SDK destroy that its wrapper
//    would make while another wrapper's hand-over that tried its bridge is
//    under way is left to that hand-over, which makes it right after its turn,
//    on its thread, through no API engine's queue (leaveToHandOvers). No
//    wrapper ends inside a turn (its end waits as a destroy does): the owners
//    that a hand-over holds are let go after the turn, and what was left to it
//    runs then. A turn's SDK call runs in a TeardownWorkScope: what a host's
//    SDK engine calls back from it waits for no destroy (5, 6, 10).
// 4. drain: runs the queued tasks on the calling thread and waits for one that
//    another thread is running, which waits only for 1-3, 5, 8 and 14, and for the
//    ends of the deliveries that the tasks posted with postAfter wait for
//    (13). Called outside handlers with no lock held by the API engine's
//    destroy, which first drains all but those (drainAllButHeld); then, once
//    its wrappers and slots have gone, a destroy handed off by a handler waits
//    for those ends without holding its thread (drainUntilHeld, and the
//    destroy is queued again once the delivery has ended, 10), and one made
//    outside deliveries runs those tasks at once (drainReleasingHeld): it
//    waits for no other engine's handler, but for the SDK calls that its own
//    handlers left here, one of which may be a registration waiting, as the
//    SDK does, for another engine's deliveries (8); a settle of one of its
//    bridges that waits for a turn another engine's work holds gives the wait
//    up once the engine's handler lists are closed and the slot does not hold
//    that bridge (3), and a held recorder destroy among them that meets a
//    hand-over to its wrapper's bridge is left to that hand-over (3).
//    An unset, an unregistration by a player's id, a destroy or a second
//    destroy that waits for a destroy under way (5) runs the queued tasks
//    itself (runIfStalled) while a task of that destroy is among them
//    (its SDK side, or the held SDK destroy of 13) and no task before
//    it runs on another thread: a side that runs on another thread (the host's, a
//    pool's, a hand-over's) tells the wait as it ends, and the rest of
//    the queue is none of its business. It runs them on its
//    first look when no run of the queue is posted to a thread (none could
//    start for it, or it was let go) or the system refused the newest start
//    of the queues' threads, and on every later look. It looks again
//    whenever the run it counted on is over or given up, and every `still`
//    of the queues' pool (50 ms) in any case (work_pool.h, rule 10): a
//    refusal that comes after it looked may leave that run in line for a
//    thread busy with another queue's task, and tell nobody, and the pool's
//    threads may all be busy so. So it never sleeps on a word that may not
//    come, nor for other queues' work longer than that; a word only
//    shortens its sleep. A destroy made inside a handler posts its SDK side
//    before it counts as decided, so that such a wait, which looks once it
//    is decided, finds the side in the queue (or given up to it), never a
//    post still to come. Such a caller runs the tasks only until every
//    task of what it waits for has begun, as the queue sees it under its
//    lock (the tasks posted after, and what they wait for, are not its
//    business: a handler's may wait for this very caller); what it leaves
//    goes to a thread, as a post's would. The tasks of a queue run one at
//    a time, in order: such a caller, a drain, or a run on a pool's thread
//    takes the next only while no task posted before it runs on another
//    thread (that thread goes on to it, or leaves it). Only a task held
//    for a delivery's end (13), which later ones overtook, may run beside
//    one of them, on the thread of a caller that waits for it: otherwise
//    it would wait for a later task, which may wait for a handler that
//    waits for that caller. A thread of the destroys' pool that
//    waits here for another thread's task says so (BlockingWait) while that
//    task waits for a handler (10).
// 5. ObjectTeardowns::await: an unset, a destroy or a second destroy by a
//    recorder's handle, and an unregistration (of an observer, or of the data
//    provider's handler), a destroy or a second destroy by a player's id, wait
//    for the destroys of that handle or id under way in their engine when the
//    call waits (not those begun later; not at all when there is none, nor for
//    one whose SDK side runs on the calling thread: the SDK calling back from
//    it); outside handlers only, and not in the library's own work that
//    destroys wait for (TeardownWorkScope: a task of this queue, which the
//    awaited destroy may be queued behind; a slot's turn, 3; a recorder call,
//    which a recorder's destroy waits for, 14). It first waits for each such
//    destroy begun on another thread to be decided (that thread closing the
//    object's handler lists, 1, and posting the SDK side here, which waits
//    for nothing but the start of a thread), then for each to be over, as 4
//    says (it runs what no thread will): its SDK side has
//    run and, for a recorder whose SDK destroy was held for the deliveries of
//    13, so has the task that makes it (made it, 14, or found that a create
//    took the recorder back). One that, when the wait looks at it, is held for
//    a delivery still under way is waited for but for that SDK destroy (its
//    rest, 2, ends the wait): the wait never waits for a delivery's end,
//    whichever of the queue and that end comes first. A destroy's SDK side
//    waits only for 1-3, 8 and 14, and for the tasks queued before it that may
//    run; not for the deliveries of 13, which it only posts; the held task,
//    run once they have ended, waits only for 3, 8 and 14 and the tasks queued
//    before it. Made inside a slot's turn (the SDK calling back from an attach
//    or detach), it is posted here as from a handler: it takes the object's
//    turns, and 14 waits for calls that may wait for that turn.
// 6. A recorder create waits only when the SDK answered it with a recorder
//    whose SDK destroy is running (IMediaRecorderWrapper::awaitDestroyed),
//    outside handlers and on another thread than that destroy's only: it asks
//    the SDK again once that destroy has ended. A destroy waits for no create:
//    it decides at once, and a create that finds the destroy decided but not
//    begun takes the recorder back (the state table is in
//    IMediaRecorder_Wrapper.cpp). Inside a handler such a create (or one that
//    the SDK makes from that destroy, or from any of the library's work in a
//    TeardownWorkScope, which that destroy may wait for) answers "0" instead
//    of waiting. The destroy it waits for waits only for 3, 8 and 14 (which
//    came before it began).
// 7. An API engine's destroy (api_engine_teardowns.h): outside handlers it
//    runs whole on the calling thread (1 as it closes every handler list, 4,
//    3, 2, 8, 14, and the engine wrapper's worker join, 9), waiting for its
//    own handlers only, for the SDK calls its handlers left to its queue that
//    are in the SDK (4) (the held recorder destroys of 13 it makes at once, or
//    leaves, as any recorder destroy of its own, to another engine's hand-over
//    that tried its wrapper's bridge and is under way, 3: it does not wait for
//    that hand-over), and, for the SDK destroy of a recorder it makes (its
//    own, or one another engine's destroy left to its hand-over), for the
//    calls through that recorder under way on other threads (14), another
//    engine's handler's among them.
//    Inside a handler, or made by a host's SDK engine from the library's own
//    work (TeardownWorkScope: it may be what the destroy would wait for), it
//    only closes the engine's handler lists, without 1's wait, and hands the
//    rest off to the library's destroy threads (10), counted as under way
//    until it has ended.
// 8. An SDK removal (and the fake SDK's, which behaves as a real one) waits
//    for deliveries through the removed observer on other threads. The library
//    makes removals only under 3 or in a teardown, never inside a handler and
//    never under a lock; registering the engine's own event handler adds one
//    and waits for nothing. Taking that handler back (the engine wrapper's
//    detach from its SDK engine, in a destroy) is such a removal, and says so
//    (BlockingWait, 10); a handler that the SDK calls from inside it, on the
//    removing thread, runs there, and the thread waits for nobody meanwhile
//    (BlockingWaitPaused, around every handler call), until the handler hands
//    off an engine's destroy, which it may go on to wait for: from then on
//    until it returns the thread counts as waiting again
//    (BlockingWaitPaused::waitsAgain; a handler run inside that one, with no
//    wait between them, counts so for itself only).
// 9. Joining a worker thread (AsyncWorker, the engine wrapper's, for its
//    synthesised events) in its owner's destroy outside handlers: by then the
//    destroy has waited for its events' handlers (1), so it waits only for a
//    return. An engine whose destroy is handed off lets it end once idle
//    (retire): it keeps no thread while it waits in line. The threads of the
//    library's pools (work_pool.h: the engines' queues', the destroys') run
//    what 4 and 10 say; they end once their line is empty, and are joined
//    with no lock held by a thread of the same pool as it ends, by the next
//    engine create or destroy or wait for destroys outside handlers (their
//    return waits for nothing), and at the library's unload or the process's
//    exit outside handlers, which wait for the jobs they run.
// 10. The wait for handed-off engine destroys (awaitApiEngineTeardowns):
//    AwaitTovuApiEngineDestroys and DestroyFakeRtcEngine outside handlers, for
//    the destroys handed off before the call (running those of them that no
//    thread will take itself; a later one only while one of those has not
//    ended and no thread takes the line, since it may wait, through its
//    handler, for that later one: otherwise not, as its handler may wait for
//    this wait; a later destroy whose handler waits for this wait, behind an
//    earlier one that waits for another later one, while the system refuses
//    every thread, is the one circle left, and the refusal is logged) and
//    for every thread of the destroys' pool to have ended (or to be on to
//    destroys handed off since), and of the queues' pool to have ended or to
//    run a queue, then the join of the ended
//    threads, which have only their return left. At once inside a handler,
//    and on a thread that runs the library's work for destroys
//    (TeardownWorkScope: a handed-off destroy, or a task of this queue, which
//    such a destroy drains; what they call, a host's SDK engine, may call back
//    in, and waiting there would wait for itself), never under a lock of the
//    library. A handed-off destroy waits only for 1-5, 8, 9 and 14, none of
//    which waits for a caller outside handlers; for 13 (the deliveries of the
//    handlers that brought its recorders down, whose handlers wait for nothing
//    of the library but 15) it holds no thread: it is queued again once the delivery
//    has ended. For 1-3 and 8 it keeps its thread (its engine's own handlers,
//    or a registration its handlers left to its queue waiting, in the SDK, for
//    another engine's delivery; not a hand-over of a shared slot to its
//    wrapper, 3) and says so (BlockingWait, around 1, 2, 13, a
//    turn's SDK calls and the wait for a turn whose holder is in one, 14, and
//    4's wait for a task that is in such a wait itself): while every thread
//    of a pool so waits, a job in line gets a thread more, past the pool's
//    bound, so no destroy, nor queue, that can run waits for the handlers that
//    the others wait for (whose hosts may wait for it). In the destroys' pool
//    that holds for every destroy a handler handed off (past kTeardownLine
//    threads beyond the bound, the thread takes that destroy first, ahead
//    of those of the library's own work); one made from the library's own
//    work gets a thread past the bound while fewer than kTeardownLine are
//    past it (the SDK destroying engines from inside a call of a destroy's
//    that waits, for them or slowly: more threads would only multiply with
//    what it makes), so a chain of such calls, each waiting in the SDK for
//    the destroy it made, deeper than the threads left to it, waits for the
//    SDK's own limit (the header says so). A host that holds a lock
//    of its own that its handlers take closes a circle of its own making (the
//    header says so). The pool's threads (work_pool.h) take the queued
//    destroys in ticket order (one put back after its delivery goes back to
//    its ticket's place), each one after another until it finds the line
//    empty; a destroy made inside a handler starts one more as the pool's
//    rules ask, once it has released the lock. A queued destroy holds
//    nothing but its closed handler lists (its engine wrapper's worker ends
//    once idle), so the ones ahead of it, which wait only as above, wait for
//    nothing of it. Handlers that hand destroys off are held past
//    kTeardownLine of them ahead in line, with those that threads past the
//    pool's bound run: see 15, and its exceptions.
//    An engine's creation or destroy outside handlers runs the queued
//    destroys when no thread will take them (the system refused one), which
//    wait as above, and joins ended threads; the header names that wait. The
//    joins, all with no lock held: a pool's thread, before it marks itself
//    ended, joins the threads that ended before it and looks at the line
//    again, so that a thread marked ended has only its return left (no thread
//    joins one that is joining, and work made only inside handlers leaves at
//    most one thread of a pool unjoined); a decision to start a thread that
//    finds the bound filled by ended threads joins them first. Such a join
//    waits for a return that waits for nothing, so it closes no circle with a
//    handler. No thread is started under a lock either. The library's unload,
//    or the process's exit outside handlers, waits as
//    AwaitTovuApiEngineDestroys does, for the destroys handed off meanwhile
//    too, and for every thread of the queues' pool to end (inside a handler
//    it only detaches the threads still running).
// 11. A delivery of application type 2 (bridge::runAsTaskAndWait, the metadata
//    and direct CDN streaming bridges): the SDK's delivering thread starts a
//    thread for the handlers and joins it. It holds no lock of the library
//    meanwhile, and the handlers on that thread wait for nothing but 15 (they
//    are inside a handler); a handler that raises another such event delivers it
//    on its own thread instead of starting one more.
// 12. The logger's flush thread, joined when the library is unloaded or the
//    process exits (not while a Windows process ends, where the system has
//    stopped it already): it only flushes the log, under the sink's own lock,
//    and calls nothing else.
// 13. A recorder's SDK destroy decided when handlers brought the recorder down
//    (destroying it, or an engine that used it: a destroy handed off leaves
//    its recorders for the delivery that made it) begins only once each of
//    their deliveries (every handler of the event, on that thread) has ended,
//    so that a create later in any of them takes the recorder back. It is
//    posted with postAfter: the queue keeps it aside, the tasks after it go
//    on, and each of those ends schedules it (a caller of 5 that waits for
//    it runs it beside a later task at work, 4). The destroy of the API engine,
//    when a handler handed it off, waits for those ends after its wrappers and
//    the engine wrapper's slots have gone (so that a handler waiting to hear
//    those slots elsewhere is heard), holding no thread meanwhile (4, 10); a
//    test's drain waits for them (DeliveryEnd::await, with no lock held). The
//    API engine's destroy made outside deliveries does not wait for them (4).
//    A destroy by the handle is over only once that held task has run: an
//    unset, a destroy or a second destroy by the handle (5) that looks at it
//    once every one of those deliveries has ended waits for the task (3, 8,
//    14), and one that looks while one is still under way does not. Those
//    handlers wait for nothing of the library but 15, which ends on its own,
//    so their deliveries' ends end the wait.
// 14. A recorder's SDK destroy waits for the calls through its wrappers under
//    way on other threads (IMediaRecorderWrapper::destroyDecided); none starts
//    once the destroy is decided (they answer -2), outside handlers only. Such
//    a call waits only for 3 and 8 (a set of the recorder's observer, in the
//    slot's turn); the destroy takes no turn and holds no lock while it waits,
//    and what the SDK does from inside the call waits for no recorder destroy
//    (5). Through 5, an unset, a destroy or a second destroy by the handle
//    outside handlers may wait for such a destroy, and so for those calls:
//    none of them is such a call (an unset's own call through the wrapper has
//    ended before it waits).
// 15. A handler that hands off an engine's destroy while the destroys ahead
//    of its own (in line with a lower ticket, or at work with one on the
//    threads that the destroys' pool started past its bound, 10) are
//    kTeardownLine or more, or while other handlers are held so, is held, in
//    ticket order (WorkPool::queue, paced). Those destroys may wait for handlers (10),
//    this one among them. So it is no wait for a destroy but a pause with a
//    way out of its own: it goes on as the destroys ahead of it leave the
//    line or end and make room (destroys made after it, which its own will
//    go ahead of, hold it only as they take the threads within the pool's
//    bound, 10); or once no run of a destroy has ended (a
//    destroy that goes on to wait for a delivery, 13, ends one) since a
//    handler was held while none was, or since one did, for the pool's
//    `still`, 50 ms, while destroys wait in line that no thread takes nor
//    will (every thread waits for a handler, none is starting, and the
//    system refused the last one or no more may start), or for its
//    `stillMost`, a second, in any case (the threads may wait for handlers that are held ones: a circle,
//    which that breaks; or for an SDK's slow removal, which ends on its own),
//    every handler held at that moment goes on at once; one that comes later
//    is held again. It holds the pool's lock only in the condition
//    variable's wait, which releases it. Not held: a destroy queued again
//    once the delivery it waited for has ended (made on that delivery's
//    thread as it ends), and a destroy made from the library's own work
//    (TeardownWorkScope: a thread of the pool, or one in a slot's turn, may
//    be what the line waits for; a handler that the SDK runs there is part
//    of that work). Its ticket is taken in the same hold as its place among
//    the held handlers: the waits for the destroys handed off before them
//    (10) wait for it, and it enters the line in its ticket's place.
// Refused threads. Of the waits outside handlers, only those of 4 and 5
// sleep on a word that a pool's thread was to send (the end of a queue's
// run, or word that it was given up); they look again every while, and
// then run the queue themselves unless a thread runs it (4). The
// others never sleep while what they wait for may have no thread: the wait
// for engine destroys (10), and an engine's creation or destroy, read the
// destroys' pool in its own lock, every change of which wakes them, and run
// the destroys in line themselves once the system refused the last start;
// an engine's destroy runs its queue's tasks on its own thread (4) and
// waits only for those under way on other threads; a slot's turn (3) is
// held by a thread in an SDK call.
// Two threads of the library wait when idle, and nobody waits for them
// meanwhile: the flush thread between flushes, and an AsyncWorker's thread
// for its next task.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "impl/work_pool.h"
#include "tovu_blocking_wait.h"

namespace velmo {
namespace tovu {

class AsyncWorker;
class DeliveryEnd;

namespace rtc {

class DeferredSdkCalls {
 public:
  using Task = std::function<void()>;
  // Runs a task; its owner may run every task in a context of its own (the
  // debug engine runs them as its client of the fake SDK).
  using Scope = std::function<void(const Task&)>;

  // The library's threads for the engines' queues run it (work_pool.h).
  DeferredSdkCalls();
  // `worker` runs it instead (tests pass one whose thread never starts).
  explicit DeferredSdkCalls(std::unique_ptr<AsyncWorker> worker);
  // Drains first.
  ~DeferredSdkCalls();
  DeferredSdkCalls(const DeferredSdkCalls&) = delete;
  DeferredSdkCalls& operator=(const DeferredSdkCalls&) = delete;

  // Before any task is posted.
  void setScope(Scope scope);

  // Queues `task` for a thread. The task holds what it uses: it may
  // run after the caller's objects have gone. When the thread cannot start,
  // the task waits for the next drain (logged). `tag` names the work it is
  // part of, for runIfStalled (0: none).
  using Tag = uint64_t;
  void post(Task task, Tag tag = 0);
  // Deliveries whose end a task waits for.
  using Ends = std::vector<std::shared_ptr<DeliveryEnd>>;
  // The same, but the task runs only once every delivery of `after` has
  // ended (see DeliveryEnd); the tasks posted after it do not wait for it
  // meanwhile.
  void postAfter(Ends after, Task task, Tag tag = 0);

  // Returns once every task posted before has run. Runs the queued ones on
  // the calling thread, one at a time after any that another thread is
  // running (a task that drains does not wait for itself), and waits for
  // the deliveries that tasks posted with postAfter wait for. Outside
  // handlers, with no lock held that a task may need.
  void drain();
  // The same, but for the tasks that wait for a delivery's end, which are
  // left queued: the wait for those deliveries comes later.
  void drainAllButHeld();
  // As drain, but the tasks that wait for a delivery's end run now, without
  // waiting for it: for an API engine's destroy made outside deliveries,
  // which waits for no other engine's handler.
  void drainReleasingHeld();

  // As drainAllButHeld, and answers a delivery, under way on another thread,
  // whose end a task left waits for; null when none is left. For a destroy
  // that must not hold its thread while it waits: it is made again once
  // that delivery has ended. A delivery on the calling thread cannot end
  // meanwhile: the tasks wait for it no more (as drain does).
  std::shared_ptr<DeliveryEnd> drainUntilHeld();

  // For a caller about to wait for a task's effect: runs the queued tasks
  // that may run on the calling thread (as drain does), one after another
  // while no task posted before them runs on another thread (that one goes
  // on to the next itself). On the first look, not while a run of the queue is posted to
  // a thread, unless the system refused the newest start that the queues'
  // threads asked for (the run may have no thread); `again` (the caller
  // looked before) gives the posted run no more time. While a run is
  // posted, `lookAgain`, when set, is called (once, with no lock of the
  // queue's held) as that run ends or is given up before it began: the
  // caller, still waiting, calls this again. One `lookAgain` a `caller`
  // (only compared): the newest takes the place of the one before. Answers
  // when the caller looks again anyway (work_pool.h, rule 10): a refusal
  // that comes after it looked may send it no word, and the queues' threads
  // may be busy with other queues' tasks. On the tests' frozen clock,
  // never: `lookAgain` is called once the clock gets there.
  // With `tags`, it runs a task only while one posted with one of them is
  // queued at or after it, not begun: the caller's work, and the tasks
  // before it; what it leaves goes to a thread, as a post's would. Such a
  // caller alone may run a task of its own held for a delivery's end
  // (postAfter) that later tasks overtook beside one of them at work: it
  // would otherwise wait for a later task, which may wait for a handler
  // that waits for this caller.
  WorkPool::Clock::time_point runIfStalled(const void* caller = nullptr, std::function<void()> lookAgain = nullptr,
                                           bool again = false, const std::vector<Tag>& tags = {});

  // The owner is going (its destroy is handed off): no task goes to a thread
  // any more (a worker's thread ends once it has run the task it took); the
  // owner's drains run them.
  void retireWorker();

  // Outside handlers: joins the threads that run the queues and have ended;
  // with `wait`, first waits until each of them has ended or runs a queue
  // (one between runs may be leaving the queue of an engine that is gone).
  static void settleThreads(bool wait);
  // At the library's unload or the process's exit: the threads that run
  // the queues end and are joined (`mayWait`), or are detached (the exit
  // began inside a handler).
  static void endThreadsAtExit(bool mayWait);
  // For tests: how the threads that run the queues are started (null: the
  // system's; see PoolThreadStart).
  static void setThreadStart(PoolThreadStart start);
  // For tests: the callers of runIfStalled, on every queue, waiting to be
  // told that the run they counted on is over or given up.
  static size_t lookingAgainCount();
  // For tests: whether the system refused the newest start that the queues'
  // threads asked for; whether no run waits for those threads and none of
  // them is left, joined once ended (outside handlers).
  static bool threadsRefused();
  static bool threadsGone();
  // For tests: the clock that runIfStalled's callers look again by stops,
  // moves as the test says (calling the lookAgain of those it reaches), and
  // runs again (calling every one left); see WorkPool.
  static void freezeClock();
  static void advanceClock(std::chrono::milliseconds by);
  static void thawClock();

 private:
  struct Entry {
    Task task;
    Ends after;  // the deliveries it waits for; empty: may run at once
    uint64_t serial = 0;
    Tag tag = 0;
    bool held = false;  // posted with postAfter
  };
  struct Running {
    std::thread::id thread;
    uint64_t serial;  // of its task
  };
  enum class Held { kAwait, kLeave, kRelease };
  // What a delivery's end, or a run on the library's threads, reaches: this
  // queue, until it goes.
  struct Wake {
    std::mutex mutex;  // a leaf: released before the queue is reached
    std::condition_variable left;
    DeferredSdkCalls* queue = nullptr;
    unsigned reaching = 0;  // steps reaching `queue` now; its destructor waits for them
  };

  void schedule();
  void unschedule();
  void tellLookingAgain(std::unique_lock<std::mutex>& lock);
  void heldTaskReady();
  bool runOne(std::unique_lock<std::mutex>& lock, bool release = false,
              const std::vector<Tag>* tags = nullptr);
  bool anyReady() const;
  void runQueued();
  bool runningElsewhere() const;
  static void reach(const std::weak_ptr<Wake>& wake, void (DeferredSdkCalls::*step)());
  // What a running task says of its waits for handlers (see
  // tovu_blocking_wait.h): told to this queue, and to the listener of its
  // thread (a pool's); and whether every task running on another thread is
  // in such a wait.
  struct TaskWaits {
    BlockingWaitListener listener;
    DeferredSdkCalls* queue;
    const BlockingWaitListener* next;
  };
  static void taskWaitBegan(void* arg);
  static void taskWaitEnded(void* arg);
  void taskWaits(bool waits);
  bool tasksElsewhereWait() const;
  void drain(Held held);

  std::mutex mutex_;  // a leaf; guards the members below up to scope_, never held while a task runs
  std::condition_variable idle_;
  std::deque<Entry> queue_;
  uint64_t posted_ = 0;                   // tasks posted so far: the serial of the newest
  std::vector<Running> running_;          // the threads running a task
  std::vector<std::thread::id> waiting_;  // of those, the ones whose task waits for a handler
  bool scheduled_ = false;  // a run of the queue is posted to a thread
  bool retired_ = false;    // retireWorker: no run goes to a thread any more
  // Callers of runIfStalled waiting for the run posted to a thread: told as
  // it ends or is given up. One a caller.
  std::vector<std::pair<const void*, std::function<void()>>> lookingAgain_;
  Scope scope_;
  const std::shared_ptr<Wake> wake_;
  // Last: destroyed first, joining the thread before the rest goes. Null:
  // the library's threads run the queue.
  std::unique_ptr<AsyncWorker> worker_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
