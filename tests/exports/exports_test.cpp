// The C surface of the shared library, as a host sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tovu_test_support.h"
#include "velmo_tovu.h"

extern "C" int tovu_c_api_check(void);

namespace {

// The C check returns the code of its unknown-name call, so a working C path yields
// TOVU_ERR_NOT_SUPPORTED rather than 0; it returns 1 if that call wrote the result buffer and 2 if
// no handler was made.
TEST(Exports, CallableFromC) { EXPECT_EQ(tovu_c_api_check(), TOVU_ERR_NOT_SUPPORTED); }

TEST(Exports, CallTovuApiChecksEngineAndRecord) {
  ApiParam param{};
  param.api_name = "RtcEngine_joinChannel_f097389";
  // The engine is checked before the record: a null engine with a valid record answers
  // TOVU_ERR_NULL_ENGINE, and a live engine with a null record answers TOVU_ERR_INVALID_PARAMS.
  EXPECT_EQ(CallTovuApi(nullptr, &param), TOVU_ERR_NULL_ENGINE);
  void* engine = CreateTovuApiEngine(nullptr);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(CallTovuApi(engine, nullptr), TOVU_ERR_INVALID_PARAMS);
  DestroyTovuApiEngine(engine);
}

TEST(Exports, BothNamesCreateAndDestroyEngines) {
  void* a = CreateTovuApiEngine(nullptr);
  void* b = createTovuRtcEngine(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  char result[TOVU_RESULT_BUFFER_SIZE] = "untouched";
  ApiParam param{};
  param.api_name = "MediaPlayerSource_play";
  param.result = result;
  EXPECT_EQ(CallTovuApi(b, &param), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_STREQ(result, "untouched");
  // Each destroy function takes an engine from either create function, and both accept null.
  destroyTovuRtcEngine(a);
  DestroyTovuApiEngine(b);
  DestroyTovuApiEngine(nullptr);
  destroyTovuRtcEngine(nullptr);
}

TEST(Exports, EventHandlersFromCRecords) {
  EXPECT_EQ(CreateTovuEventHandler(nullptr), nullptr);
  // Only a null record is refused; a record whose onEvent is null still yields a handler.
  CEventHandler silent{nullptr};
  void* handler = CreateTovuEventHandler(&silent);
  EXPECT_NE(handler, nullptr);
  DestroyTovuEventHandler(handler);
  DestroyTovuEventHandler(nullptr);
}

TEST(Exports, LoggerWritesWhereInitTovuLoggerSays) {
  tovu_test::TempDir dir;
  InitTovuLogger(dir.str().c_str(), 1 << 20, 1);
  WriteTovuLog(2, "from %s %d", "host", 7);
  WriteTovuLogInternal(1, "debug %s", "line");
  // With level 1 set, messages at levels 1 and 2 are written and level 0 is dropped; each line
  // carries the level letter, a source location, the [external] tag and a CRLF ending.
  WriteTovuLog(0, "never");
  const std::string text = tovu_test::readFile(dir.file("velmo-tovu.log"));
  // The logger is reset before the expectations run, so a failing one leaves no later test logging
  // into the temporary directory.
  InitTovuLogger(nullptr, 5 * 1024 * 1024, 2);
  EXPECT_NE(text.find("[I][tovu_base.cpp:32] [external] from host 7\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[D][tovu_base.cpp:31] [external] debug line\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("never"), std::string::npos);
}

TEST(Exports, JsonArraySwitchIsCallable) {
  enableUseJsonArray(true);
  enableUseJsonArray(false);
  SUCCEED();
}

}  // namespace
