/*
 * Turns a frame event into one serialised dispatch and reads a boolean back from the single reply
 * buffer that every handler shares, after the dispatch returns.
 */
#include "bridges/media_bool_reply.h"

#include <string>

namespace velmo {
namespace tovu {

bool dispatchForBoolReply(EventHandlerList& list, const char* event, const json& payload, void** buffers,
                          uint32_t* lengths, uint32_t bufferCount, bool fallback) {
  char reply[TOVU_REPLY_BUFFER_SIZE] = {0};
  // Serialised once here, so every handler reads the same text.
  const std::string data = jsonDump(payload);
  list.dispatch(event, data, reply, buffers, lengths, bufferCount);
  json answer;
  if (!parseEventReply(reply, sizeof(reply), answer)) return fallback;
  bool result = fallback;
  jsonGetIfPresent(answer, "result", result);
  return result;
}

}  // namespace tovu
}  // namespace velmo
