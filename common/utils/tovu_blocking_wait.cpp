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
  if (!t_listener) return;
  listener_ = t_listener;
  depth_ = t_depth;
  t_depth = 0;
  outer_ = t_paused;
  t_paused = this;
  if (depth_ != 0) listener_->ended(listener_->self);
}

BlockingWaitPaused::~BlockingWaitPaused() {
  if (!listener_) return;
  t_paused = outer_;
  t_depth = depth_;
  // The thread counts as it did before the scope: waiting when it was (and,
  // since waitsAgain(), the listener knows already), at work otherwise.
  if (again_ && depth_ == 0) {
    listener_->ended(listener_->self);
  } else if (!again_ && depth_ != 0) {
    listener_->began(listener_->self);
  }
}

void BlockingWaitPaused::waitsAgain() {
  BlockingWaitPaused* paused = t_paused;
  // Only for the innermost handler, while its listener is the thread's, and
  // no wait of the handler's own is open (which told it already).
  if (!paused || paused->again_ || t_listener != paused->listener_ || t_depth != 0) return;
  paused->again_ = true;
  t_depth = paused->depth_ != 0 ? paused->depth_ : 1;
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
