/* Example host: a plain C program that drives the library the way a language
 * wrapper does. It creates a debug API engine (the fake SDK answers every
 * call), initialises it, registers a C event handler, joins and leaves a
 * channel, fires an SDK callback on demand and prints everything that comes
 * back. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "velmo_tovu.h"
#include "velmo_tovu_debug.h"

static void onEvent(EventParam* param) {
  printf("  event %s %s\n", param->event ? param->event : "(null)", param->data ? param->data : "");
  fflush(stdout);
}

static int call(void* engine, const char* api, const char* params) {
  static char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam param;
  int code;

  memset(&param, 0, sizeof(param));
  result[0] = '\0';
  param.api_name = api;
  param.params = params;
  param.params_size = (uint32_t)strlen(params);
  param.result = result;
  code = CallTovuApi(engine, &param);
  printf("%s -> code %d, result \"%s\"\n", api, code, result);
  fflush(stdout);
  return code;
}

static int fire(void* engine, const char* event, const char* data) {
  EventParam param;
  int code;

  memset(&param, 0, sizeof(param));
  param.event = event;
  param.data = data;
  param.data_size = (uint32_t)strlen(data);
  printf("trigger %s\n", event);
  fflush(stdout);
  code = TriggerEventWithFakeApiEngine(engine, &param);
  printf("trigger %s -> code %d\n", event, code);
  fflush(stdout);
  return code;
}

int main(void) {
  CEventHandler callbacks;
  char handlerParams[64];
  void* engine;
  void* handler;
  int failed = 0;

  engine = CreateDebugApiEngine();
  if (!engine) {
    fprintf(stderr, "no engine\n");
    return 1;
  }
  callbacks.onEvent = onEvent;
  handler = CreateTovuEventHandler(&callbacks);
  if (!handler) {
    fprintf(stderr, "no event handler\n");
    DestroyDebugApiEngine(engine);
    return 1;
  }
  /* Handlers travel as addresses in the parameters' JSON. */
  snprintf(handlerParams, sizeof(handlerParams), "{\"event\":%llu}", (unsigned long long)(uintptr_t)handler);

  failed |= call(engine, "RtcEngine_initialize_0320339", "{\"context\":{\"appId\":\"demo-app\"}}") != 0;
  failed |= call(engine, "RtcEngine_registerEventHandler_5fc0465", handlerParams) != 0;
  failed |= call(engine, "RtcEngine_joinChannel_f097389",
                 "{\"token\":\"0123456789abcdef0123456789abcdef\",\"channelId\":\"demo\",\"info\":\"\",\"uid\":1001}") != 0;
  failed |= call(engine, "RtcEngine_getVersion_915cb25", "{}") != 0;
  failed |= fire(engine, "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011",
                 "{\"channel\":\"demo\",\"uid\":1001,\"elapsed\":42}") != 0;
  failed |= fire(engine, "RtcEngineEventHandler_onUserJoined_c5499bd",
                 "{\"connection\":{\"channelId\":\"demo\",\"localUid\":1001},\"remoteUid\":2002,\"elapsed\":7}") != 0;
  failed |= call(engine, "RtcEngine_leaveChannel", "{}") != 0;
  failed |= call(engine, "RtcEngine_unregisterEventHandler_5fc0465", handlerParams) != 0;

  DestroyDebugApiEngine(engine);
  DestroyTovuEventHandler(handler);
  if (failed) {
    fprintf(stderr, "a call or an event did not answer 0\n");
    return 1;
  }
  return 0;
}
