/* Example host: loads the library, creates an API engine, makes one call and
 * prints the code and the result text that come back. */
#include <stdio.h>
#include <string.h>

#include "velmo_tovu.h"

int main(void) {
  const char* api = "RtcEngine_joinChannel_f097389";
  const char* params =
      "{\"token\":\"0123456789abcdef0123456789abcdef\",\"channelId\":\"demo\",\"info\":\"\",\"uid\":1001}";
  char result[TOVU_RESULT_BUFFER_SIZE];
  ApiParam param;
  void* engine;
  int code;

  engine = CreateTovuApiEngine(NULL);
  if (!engine) {
    fprintf(stderr, "no engine\n");
    return 1;
  }

  memset(&param, 0, sizeof(param));
  result[0] = '\0';
  param.api_name = api;
  param.params = params;
  param.params_size = (uint32_t)strlen(params);
  param.result = result;
  code = CallTovuApi(engine, &param);

  printf("%s -> code %d, result \"%s\"\n", api, code, result);
  DestroyTovuApiEngine(engine);
  return 0;
}
