/*
 * velmo_tovu debug exports: the fake SDK engine, the debug API engine that
 * records calls and answers mocks, and firing SDK callbacks on demand.
 *
 * Plain C. Engines are opaque: an API engine is the pointer that
 * CreateDebugApiEngine (or CreateTovuApiEngine) answers, a fake SDK engine
 * the pointer that CreateFakeRtcEngine answers.
 */
#ifndef VELMO_TOVU_DEBUG_H_
#define VELMO_TOVU_DEBUG_H_

#include "velmo_tovu.h"

TOVU_BEGIN_C

/* The process-wide fake SDK engine, created on first use; counts as one user
 * of it. DestroyFakeRtcEngine destroys it whatever its users: destroy the API
 * engines built on it first. */
TOVU_API void* CreateFakeRtcEngine(void);
TOVU_API void DestroyFakeRtcEngine(void);

/* An API engine on the fake SDK engine that remembers every call answered
 * with a code of 0 or more and applies the mocks below to such calls. Null
 * when it cannot be allocated. The fake engine outlives it: destroying a
 * debug engine leaves the fake engine, and what was made on it (player ids
 * run on), until DestroyFakeRtcEngine or the SDK's release. */
TOVU_API void* CreateDebugApiEngine(void);
TOVU_API void DestroyDebugApiEngine(void* engine);

/* From now on, successful calls of apiName hand back the `length` bytes at
 * `result` (cut to 65535) instead of their result text. Replaces any earlier
 * mock of that name. A null name is ignored; a null text or a negative length
 * mocks the empty text. */
TOVU_API void MockApiResult(const char* apiName, const char* result, int length);
/* From now on, successful calls of apiName answer `code`; their result text
 * is the real one. Replaces any earlier mock of that name. */
TOVU_API void MockApiReturnCode(const char* apiName, int code);
/* Whether a debug engine answered a call with the same API name, the same
 * parameter bytes and the same buffer addresses with a code of 0 or more. */
TOVU_API bool ExpectCalled(ApiParam* param);

/* Whether event triggers take raw buffers from addresses in the event's JSON
 * description; starts true. */
TOVU_API bool GetShouldReadBufferFromJson(void);
TOVU_API void SetShouldReadBufferFromJson(bool value);

/* Fires the SDK callback named by param->event, with arguments decoded from
 * param->data, on the handler registered with the fake engine. Answers 0 when
 * the callback ran, -2 when the description does not decode (or param is
 * null), -7 when no handler is registered (or the engine is not a live fake
 * engine, or the API engine not a live debug engine), -1009 for an unknown
 * event of a known interface, -10086 when no trigger serves the name.
 * Nothing is written into *param. */
TOVU_API int TriggerEventWithFakeRtcEngine(void* rtcEngine, EventParam* param);
TOVU_API int TriggerEventWithFakeApiEngine(void* apiEngine, EventParam* param);

TOVU_END_C

#endif /* VELMO_TOVU_DEBUG_H_ */
