// Telling a pool of the library's threads when one of them waits for a
// handler.
//
// A thread of a pool (work_pool.h: the handed-off engine destroys, the SDK
// calls that handlers left to the engines' queues) may wait for a handler
// that runs elsewhere: a handler call or a delivery to end, the SDK's call
// that may wait for deliveries (an attach waits for those through the
// observer it replaces), or another thread that waits so (the waiter
// tells by what it waits on: a queue's task, a slot's turn). While every
// thread of a pool so waits, a job that could run would wait for a thread:
// the pool starts one more. Each such wait says so with a BlockingWait
// around it; on a thread that no pool listens to it costs a thread-local
// read. A wait for a thread that only needs the CPU (a worker's return) is
// none: more threads would only take the core from it.
#pragma once

namespace velmo {
namespace tovu {

// What a thread's listener is told as its outermost BlockingWait begins and
// ends. Both run with no lock of the library held by the waiting thread.
struct BlockingWaitListener {
  void (*began)(void* self);
  void (*ended)(void* self);
  void* self;
};

// Marks the calling thread, for the scope, as waiting for a handler. Scopes
// nest; only the outermost tells the listener. Opened with no lock of the
// library held: the listener may start a thread.
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

  // The calling thread's listener, null for none.
  static const BlockingWaitListener* listener();

 private:
  bool counted_ = false;  // the thread had a listener
  bool told_ = false;     // the outermost: the listener was told
};

// Around a handler's call: marks the calling thread, for the scope, as at
// work, within its waits or not: a thread that runs a handler itself (the
// SDK delivering an event on the thread that waits in its call) waits for
// nobody meanwhile. Waits opened inside the scope tell the listener as
// usual; at its end the thread counts as before it. Opened and closed with
// no lock of the library held.
class BlockingWaitPaused {
 public:
  BlockingWaitPaused();
  ~BlockingWaitPaused();
  BlockingWaitPaused(const BlockingWaitPaused&) = delete;
  BlockingWaitPaused& operator=(const BlockingWaitPaused&) = delete;

  // The handler that the calling thread runs in the innermost scope has
  // handed off work that it may go on to wait for (an engine's destroy, see
  // api_engine_teardowns.h): the thread counts as waiting from now until
  // that handler returns, so that a pool whose every thread so waits starts
  // one more for that work. A handler that another runs inside it counts
  // for itself only. With no lock of the library held.
  static void waitsAgain();

 private:
  const BlockingWaitListener* listener_ = nullptr;  // the thread's; null: none
  unsigned depth_ = 0;                               // the waits it paused (0: none)
  bool again_ = false;                               // waitsAgain() told the listener
  BlockingWaitPaused* outer_ = nullptr;              // the scope it nests in
};

// Puts `listener` on the calling thread for the scope (null: none), outside
// every BlockingWait of it; the listener it replaced, and that one's
// nesting, come back at its end.
class BlockingWaitListening {
 public:
  explicit BlockingWaitListening(const BlockingWaitListener* listener);
  ~BlockingWaitListening();
  BlockingWaitListening(const BlockingWaitListening&) = delete;
  BlockingWaitListening& operator=(const BlockingWaitListening&) = delete;

 private:
  const BlockingWaitListener* previous_;
  unsigned depth_;
};

}  // namespace tovu
}  // namespace velmo
