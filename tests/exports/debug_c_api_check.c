/* Compiled as C: the debug header must be plain C, and the debug exports
 * callable from C. Answers 0 when every step behaved, else the step's number. */
#include <stddef.h>
#include <string.h>

#include "velmo_tovu_debug.h"

int tovu_debug_c_api_check(void) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam param;
  EventParam event;
  void* fake;
  void* engine;
  int code;

  fake = CreateFakeRtcEngine();
  /* The fake engine is one per process: a second create hands back the same pointer, and the
     DestroyFakeRtcEngine at the end ends it however many creates came before. */
  if (!fake || CreateFakeRtcEngine() != fake) return 1;
  engine = CreateDebugApiEngine();
  if (!engine) return 2;

  memset(&param, 0, sizeof(param));
  param.api_name = "NoSuchInterface_fromC";
  param.params = "{}";
  param.params_size = 2;
  param.result = result;
  /* Mocks for a name no wrapper serves change nothing: the call still answers
     TOVU_ERR_NOT_SUPPORTED, and because only calls answered without error are recorded,
     ExpectCalled stays false. */
  MockApiReturnCode("NoSuchInterface_fromC", 5);
  MockApiResult("NoSuchInterface_fromC", "{}", 2);
  code = CallTovuApi(engine, &param);
  if (code != TOVU_ERR_NOT_SUPPORTED) return 3;
  if (ExpectCalled(&param)) return 4;

  SetShouldReadBufferFromJson(false);
  if (GetShouldReadBufferFromJson()) return 5;
  /* The flag is process-wide, so it goes back to true, the value the debug engine tests start
     from. */
  SetShouldReadBufferFromJson(true);

  memset(&event, 0, sizeof(event));
  event.event = "NoSuchObserver_fromC";
  event.data = "{}";
  event.data_size = 2;
  if (TriggerEventWithFakeApiEngine(engine, &event) != TOVU_ERR_NO_TRIGGER) return 6;
  if (TriggerEventWithFakeRtcEngine(fake, &event) != TOVU_ERR_NO_TRIGGER) return 7;
  /* A null event is refused with TOVU_ERR_INVALID_PARAMS before any name lookup. */
  if (TriggerEventWithFakeRtcEngine(fake, NULL) != TOVU_ERR_INVALID_PARAMS) return 8;

  DestroyDebugApiEngine(engine);
  DestroyFakeRtcEngine();
  return 0;
}
