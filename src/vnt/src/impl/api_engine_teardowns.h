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
// is logged.
//
// A destroy keeps no thread while its recorders' destroys wait. Those that it
// makes wait for the deliveries of the handlers that brought their recorders
// down; a destroy that finds one still under way after its first steps
// (TovuApiEngine::prepareDestroy) leaves its thread to the destroys after it,
// still counted as under way, and is queued again, first, once that delivery
// has ended. So a handler that destroys many engines and then waits to hear
// another engine (a slot the destroyed ones handed over) hears it: the few
// threads go on meanwhile. A destroy that waits for a handler still running in
// other ways (its engine's own, or, through a slot's turn, another engine's
// delivery that the SDK's hand-over of the slot waits for) keeps its thread:
// while all the threads do, the destroys after them wait too.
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
// The threads. Handed-off destroys queue in the order they were made, and a
// few threads (four at most, counting those that have ended and are not
// joined yet) take them: each runs destroy after destroy and ends only when
// it finds the queue empty. A destroy made inside a handler starts one more
// while more destroys wait than threads are on their way to take them and
// the bound allows; it decides that under the lock and starts the thread
// once it has released it. However fast handlers make and destroy engines,
// the threads, and the stacks they map, stay that few; one for each
// destroy, made faster than they ended, grew into thousands. Before a
// thread ends, it joins the threads that ended before it, so that a thread
// marked ended has only its return left; engines made and destroyed only
// inside handlers leave at most one behind. A wait or an engine create or
// destroy outside handlers joins the ended threads too, and a destroy made
// inside a handler that finds the bound filled by ended threads joins them
// before it starts one.
#pragma once

#include <functional>

namespace velmo {
namespace tovu {

class TovuApiEngine;

// Ends `engine` (null does nothing), as above.
void destroyApiEngine(TovuApiEngine* engine);

// Outside handlers: runs the queued destroys when no thread will take them
// (the system refused the threads), and joins the destroys' threads that
// have ended (what an engine's creation does first). Waits for nothing else.
void runWaitingApiEngineTeardowns();

// Outside handlers: returns once every destroy handed off before the call
// has ended, running the queued ones itself when no thread will take them;
// once it has returned, no code of those destroys runs any more, and the
// threads that ran them have been joined, or have gone on to destroys
// handed off since. Inside a handler, or in a handed-off destroy, it returns
// at once.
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

}  // namespace tovu
}  // namespace velmo
