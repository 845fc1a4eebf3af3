// Telling the pool that runs the library's own work when one of its threads
// waits for another thread.
//
// A thread of the handed-off engine destroys' pool may wait for a handler
// that runs elsewhere (its engine's own handler calls, or, through a slot's
// turn, the deliveries that the SDK's hand-over of the slot waits for), for
// the SDK's removals, for a queue's task or for a worker's end. While every
// thread of the pool so waits, a destroy that could run would wait for a
// thread: the pool starts one more (see api_engine_teardowns.h). Each such
// wait says so with a BlockingWait around it; on any other thread it costs
// a thread-local read.
#pragma once

namespace velmo {
namespace tovu {

// What a pool's thread is told as its outermost BlockingWait begins and
// ends. Both run with no lock of the library held by the waiting thread.
struct BlockingWaitListener {
  void (*began)(void* self);
  void (*ended)(void* self);
  void* self;
};

// Marks the calling thread, for the scope, as waiting for a handler: a
// handler call or a delivery to end, the SDK's call that may wait for
// deliveries, or another thread that waits so (which the waiter tells by
// what it waits on: a queue's task, a slot's turn). A wait for a thread
// that only needs the CPU (a worker's return) is none: more threads would
// only take the core from it.
// Scopes nest; only the outermost tells the listener. Opened with no lock of
// the library held: the listener may start a thread.
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

  // The calling thread's listener (null: none), for the pool's threads.
  static void listen(const BlockingWaitListener* listener);
  // Whether the calling thread has one.
  static bool listened();

 private:
  bool counted_ = false;  // the thread had a listener
  bool told_ = false;     // the outermost: the listener was told
};

}  // namespace tovu
}  // namespace velmo
