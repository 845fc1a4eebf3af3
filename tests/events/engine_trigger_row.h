// One row of the engine event table tests (rows in gen/engine_trigger_rows.h).
#pragma once

namespace tovu_events_test {

struct EngineTriggerRow {
  const char* event;
  // A text that gives every key a value other than its default.
  const char* sample;
  // What the event must carry for `sample`, and for "{}" (format in
  // tools/sdkgen/sdkgen/emit_event_tests.py).
  const char* expect;
  const char* defaults;
  // A text with a key of a kind its argument does not accept, or null.
  const char* wrong;
  // Whether the entry's callback emits an event under the entry's name.
  bool emits;
};

}  // namespace tovu_events_test
