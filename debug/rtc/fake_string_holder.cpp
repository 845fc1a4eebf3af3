/*
 * Fills a caller's string-holder slot with a new fake holder and releases the one it held.
 */
#include "fake_string_holder.h"

namespace velmo {
namespace rtc {

int putFakeStringHolder(IStringHolder*& slot) {
  IStringHolder* fresh = new FakeIStringHolder();
  IStringHolder* old = slot;
  slot = fresh;
  // The slot is switched to the new holder before the old one is released, so it never names a
  // freed holder.
  if (old && old != fresh) old->release();
  return 0;
}

}  // namespace rtc
}  // namespace velmo
