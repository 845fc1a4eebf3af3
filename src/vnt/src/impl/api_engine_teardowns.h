// Destroying an API engine, from outside or from inside a handler.
//
// Outside handlers the destroy runs whole on the calling thread and returns
// once the engine's handlers have returned. Inside a handler, or made by a
// host's SDK engine from the library's own work (TeardownWorkScope), it may
// not wait (see the list of waits in deferred_sdk_calls.h): the engine's
// handler lists are closed at once, so that no handler call starts through it
// any more, and the rest of the destroy is handed off to the destroys'
// threads, outside every handler. Should the system refuse a thread and none
// be left to take it, the destroy waits for the next caller that creates or
// destroys an API engine, or waits for the destroys, outside handlers; a line
// is logged (by the hand-off, or by the pool as one of its threads begins to
// wait).
//
// A destroy keeps no thread while its recorders' destroys wait. Those that it
// makes wait for the deliveries of the handlers that brought their recorders
// down; a destroy that finds one still under way after its first steps
// (TovuApiEngine::prepareDestroy) leaves its thread to the destroys after it,
// still counted as under way, and is queued again, in its ticket's place,
// once that delivery has ended. A destroy that waits for a handler still running in other ways
// (its engine's own, or, in a slot's turn, a delivery that the SDK waits for
// as it replaces an observer) keeps its thread, but says so (BlockingWait):
// while every thread of the pool waits so, a destroy in line gets a thread
// of its own. So a handler that destroys engines and then
// waits to hear of another destroy it handed off (a slot the destroyed ones
// handed over, a handler taken back from the SDK) hears it, whatever the
// destroys before it wait for.
//
// How the deferral fits together. Within an engine, what a handler asks of
// the SDK (a detach, a player's destroy) goes to the engine's own queue
// (DeferredSdkCalls), which the engine's destroy drains. The engine's
// destroy itself, asked for from inside a handler, is the one thing that
// queue cannot run, since the queue goes with the engine: it is handed off
// here instead. What a handed-off destroy runs is the same destroy as
// outside handlers (the queue's drain, the wrappers' detaches, the SDK's
// destroys, the wait for deliveries in progress, the freeing).
//
// One count tells whether engine destroys are under way: it counts a destroy
// from the moment it is handed off until its freeing, and the work left for
// that moment (afterApiEngineTeardowns), has ended, whoever runs it. Every
// wait for engine destroys waits on it. A thread that runs a handed-off
// destroy acts as inside a handler for these waits: what the destroy calls
// (a host's SDK engine) may call back in, and would wait for itself.
//
// The threads. Handed-off destroys queue for a pool of threads in ticket
// order (work_pool.h, whose rules bound it: a few threads for destroys made
// now and then, up to sixteen for a backlog (one more while more than four
// wait in line for each at work), and, while every one of them waits for a
// handler, more: while fewer than kTeardownLine are past the sixteen, for
// any destroy, and past those for one that a handler handed off, which that
// thread takes first, taking only such destroys while past those), which
// take them one after another and end once they find none for them. A destroy's ticket, which the waits for destroys go by and
// which places it in line, is taken as it is handed off, in the same hold as
// a held handler's place among the held ones:
// - a handler that hands a destroy off while the destroys ahead of it (in
//   line with a lower ticket, or at work with one on the threads past the
//   sixteen) are kTeardownLine or more, or while other handlers are held so,
//   is held until they make room (a pause with a way
//   out of its own, no wait for a destroy: see 15 in the list of waits), so
//   that engines waiting for their destroys, the threads, and the host's
//   wait for them, stay bounded however many threads hand them off. The
//   bound's exceptions: a destroy made from the library's own work (a
//   handler that the SDK runs on a thread of the library's among it) and one
//   put back after its delivery are never held; the handlers let go at a
//   way out (the pool stood still) each add one past it;
// - an engine waiting in line keeps no thread of its own: its handler lists
//   are closed, its queue's tasks are left to its destroy's drains, and its
//   engine wrapper's worker ends once idle;
// - a pool's thread joins the threads that ended before it as it ends; the
//   next engine create or destroy outside handlers, or the next wait, joins
//   the last;
// - AwaitTovuApiEngineDestroys, the library's unload and the process's exit
//   outside handlers return only once every thread of the pool has been
//   joined, or runs a destroy handed off after the wait began: none of them
//   is in the library's code for the destroys waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "impl/work_pool.h"

namespace velmo {
namespace tovu {

class TovuApiEngine;

// Ends `engine` (null does nothing), as above.
void destroyApiEngine(TovuApiEngine* engine);

// Outside handlers: runs the queued destroys while the system refuses the
// destroys' threads, and joins the destroys' threads that have ended (what
// an engine's creation does first). Waits for nothing else.
void runWaitingApiEngineTeardowns();

// Outside handlers: returns once every destroy handed off before the call
// has ended, running those of them that no thread will take itself (and
// one handed off since only while those have not ended and no thread takes
// the line: otherwise its handler may be waiting for this wait);
// once it has returned, no code of those destroys runs any more, and every
// thread of the pool has been joined, but those that run destroys handed
// off since. Inside a handler, or in a handed-off destroy, it returns at
// once.
void awaitApiEngineTeardowns();

// Runs `work` once no destroy is under way: outside handlers, after
// awaitApiEngineTeardowns; inside a handler or a handed-off destroy, now
// when none is, else as the last step of the last of them to end (which
// counts as under way until `work` has run).
void afterApiEngineTeardowns(std::function<void()> work);

// Marks the calling thread, for the scope, as running the library's own
// work that destroys may wait for: a handed-off destroy, an SDK call that an
// engine's deferred queue runs (which such a destroy drains), an SDK call
// made in a slot's turn (which an object's destroy takes), a call through a
// recorder (which the recorder's SDK destroy waits for). A host's SDK engine
// called from there may call back in: a wait there for destroys (the
// handed-off ones, a destroy of a handle or id under way, a recorder's SDK
// destroy that a create met) could wait for the work it runs in, so it acts
// as inside a handler. Scopes nest.
class TeardownWorkScope {
 public:
  TeardownWorkScope();
  ~TeardownWorkScope();
  TeardownWorkScope(const TeardownWorkScope&) = delete;
  TeardownWorkScope& operator=(const TeardownWorkScope&) = delete;
};

// Whether the calling thread may not wait for destroys: inside a handler, or
// in a TeardownWorkScope.
bool mayNotWaitForDestroys();

// How a thread for handed-off destroys is started: true when `entry(arg)`
// runs on a new thread (it runs queued destroys until it finds none). Tests
// put one that refuses, or one that starts a thread of their own, which
// counts towards the bound until `entry` returns; null puts the system's
// back (whose threads are joined here).
using TeardownThreadStart = bool (*)(void* (*entry)(void*), void* arg);
void setApiEngineTeardownThreadStart(TeardownThreadStart start);

// The destroys past which a handler that hands one off is held: those ahead
// of it in line and at work on the threads past the pool's sixteen (see
// above for the bound's exceptions); and the threads past the sixteen that
// any destroy gets, before those for destroys that handlers handed off.
constexpr size_t kTeardownLine = 64;
// How long the destroys' pool may stand still before the handlers held go
// on (work_pool.h, rule 8): while nobody takes the line, and in any case. Tests may set others (setApiEngineTeardownStillness), and put
// these back.
constexpr std::chrono::milliseconds kTeardownStill{50};
constexpr std::chrono::milliseconds kTeardownStillMost{1000};
void setApiEngineTeardownStillness(std::chrono::milliseconds still, std::chrono::milliseconds stillMost);
// For tests: the handlers held at the line now; and, while `keep` is set,
// held handlers go on only at a way out, not as room comes (a handler that
// hands one off while others are held is held behind them).
size_t heldApiEngineTeardownHandlers();
void keepApiEngineTeardownHandlersHeld(bool keep);
// The most that waited in line at once since the last call (which starts
// the count again from the line now).
size_t takeApiEngineTeardownLinePeak();
// The handed-off destroys that have ended so far.
uint64_t endedApiEngineTeardowns();
// The handlers held so far, and the way outs that let them go (see
// work_pool.h).
WorkPool::Pauses apiEngineTeardownPauses();

}  // namespace tovu
}  // namespace velmo
