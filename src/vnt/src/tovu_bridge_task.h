// A thread started for one task and joined again, without the standard
// library's thread objects, whose failure to start would end a process built
// without exceptions.
#pragma once

namespace velmo {
namespace tovu {
namespace bridge {

// Runs fn(arg) on a new thread and waits for it to return. False, with fn
// not run, when no thread could be started.
bool runOnNewThreadAndJoin(void (*fn)(void*), void* arg);

}  // namespace bridge
}  // namespace tovu
}  // namespace velmo
