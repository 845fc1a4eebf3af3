// Destroying an API engine, from outside or from inside a handler.
//
// Outside handlers the destroy runs whole on the calling thread and returns
// once the engine's handlers have returned. Inside a handler it may not wait
// (see the list of waits in deferred_sdk_calls.h): the engine's handler lists
// are closed at once, so that no handler call starts through it any more,
// and the rest of the destroy (its deferred SDK calls, the wrappers'
// detaches, the SDK's destroys, the wait for deliveries in progress, the
// freeing) runs on a thread of its own, outside every handler. Should the
// system refuse that thread, the destroy waits for the next caller that
// creates or destroys an API engine outside handlers, and a line is logged.
#pragma once

#include <functional>

namespace velmo {
namespace tovu {

class TovuApiEngine;

// Ends `engine` (null does nothing), as above.
void destroyApiEngine(TovuApiEngine* engine);

// Outside handlers: runs the destroys that found no thread (what an engine's
// creation does first).
void runWaitingApiEngineTeardowns();

// Runs `work` once no destroy is under way: outside handlers, after running
// the destroys that found no thread and waiting for those on threads of
// their own; inside a handler, now when none is, else on the thread of the
// last of them to end.
void afterApiEngineTeardowns(std::function<void()> work);

// How a destroy's thread is started: true when `entry(arg)` runs on a new
// thread. Tests put one that refuses; null puts the system's back.
using TeardownThreadStart = bool (*)(void* (*entry)(void*), void* arg);
void setApiEngineTeardownThreadStart(TeardownThreadStart start);

}  // namespace tovu
}  // namespace velmo
