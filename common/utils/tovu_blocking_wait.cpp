#include "tovu_blocking_wait.h"

namespace velmo {
namespace tovu {

namespace {

// Per thread, and trivially destructible so that the library can still be
// unloaded while threads that used it live on.
thread_local const BlockingWaitListener* t_listener = nullptr;
thread_local unsigned t_depth = 0;
thread_local BlockingWaitPaused* t_paused = nullptr;  // the innermost scope that paused waits

}  // namespace

BlockingWait::BlockingWait() {
  if (!t_listener) return;
  counted_ = true;
  if (t_depth++ != 0) return;
  told_ = true;
  t_listener->began(t_listener->self);
}

BlockingWait::~BlockingWait() {
  if (!counted_) return;
  --t_depth;
  if (told_) t_listener->ended(t_listener->self);
}

const BlockingWaitListener* BlockingWait::listener() { return t_listener; }

BlockingWaitPaused::BlockingWaitPaused() {
  if (!t_listener || t_depth == 0) return;
  listener_ = t_listener;
  depth_ = t_depth;
  t_depth = 0;
  outer_ = t_paused;
  t_paused = this;
  listener_->ended(listener_->self);
}

BlockingWaitPaused::~BlockingWaitPaused() {
  if (!listener_) return;
  t_paused = outer_;
  t_depth = depth_;
  // Counting since waitsAgain() (the waits opened inside have closed), the
  // listener knows already.
  if (!again_) listener_->began(listener_->self);
}

void BlockingWaitPaused::waitsAgain() {
  BlockingWaitPaused* paused = t_paused;
  // Only while the paused listener is the thread's, and no wait of the
  // handler's own is open (which told it already).
  if (!paused || paused->again_ || t_listener != paused->listener_ || t_depth != 0) return;
  paused->again_ = true;
  t_depth = paused->depth_;
  paused->listener_->began(paused->listener_->self);
}

BlockingWaitListening::BlockingWaitListening(const BlockingWaitListener* listener)
    : previous_(t_listener), depth_(t_depth) {
  t_listener = listener;
  t_depth = 0;
}

BlockingWaitListening::~BlockingWaitListening() {
  t_listener = previous_;
  t_depth = depth_;
}

}  // namespace tovu
}  // namespace velmo
