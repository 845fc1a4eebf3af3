// One row of the trigger centre as the trigger lines test reads it (rows in
// gen/trigger_table_rows.h).
#pragma once

#include <ostream>

namespace tovu_events_test {

struct TriggerTableRow {
  const char* event;
  // The error lines the centre logs for the row, in fetch order, when the
  // handler or an object on the way to it is null; a null after the last.
  // None: -7 without a line.
  const char* nullLogs[3];
};

// How GoogleTest names a row in its messages.
inline void PrintTo(const TriggerTableRow& row, std::ostream* out) { *out << row.event; }

}  // namespace tovu_events_test
