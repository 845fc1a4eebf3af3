#include "tovu_blocking_wait.h"

namespace velmo {
namespace tovu {

namespace {

thread_local const BlockingWaitListener* t_listener = nullptr;
thread_local unsigned t_depth = 0;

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

bool BlockingWait::listened() { return t_listener != nullptr; }

void BlockingWait::listen(const BlockingWaitListener* listener) {
  t_listener = listener;
  t_depth = 0;
}

}  // namespace tovu
}  // namespace velmo
