/* Compiled as C: the public header must be plain C, and the exports must be
 * callable from C. */
#include <stddef.h>
#include <string.h>

#include "velmo_tovu.h"

static void ignore_event(EventParam* param) { (void)param; }

int tovu_c_api_check(void) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  CEventHandler record;
  void* handler;
  void* engine = CreateTovuApiEngine(NULL);
  ApiParam param;
  int code;

  memset(&param, 0, sizeof(param));
  strcpy(result, "untouched");
  param.api_name = "NoSuchInterface_call";
  param.params = "{}";
  param.params_size = 2;
  param.result = result;
  code = CallTovuApi(engine, &param);
  DestroyTovuApiEngine(engine);
  if (strcmp(result, "untouched") != 0) return 1;

  record.onEvent = ignore_event;
  handler = CreateTovuEventHandler(&record);
  if (!handler) return 2;
  DestroyTovuEventHandler(handler);
  enableUseJsonArray(false);
  return code;
}
