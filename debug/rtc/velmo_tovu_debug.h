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
 * engines built on it first. It takes the engine away at once, wherever it is
 * called: an engine made after it gets a fresh fake. The old one is deleted
 * once the API engine destroys that handlers began before the call have
 * ended, since they may still use it. Outside handlers it waits for those
 * destroys (as AwaitTovuApiEngineDestroys does), and so for their handlers
 * still running: a host must not call it while holding a lock that its
 * handlers take; once it has returned, nothing of the old engine runs any
 * more. Called from inside a handler, or from a host's SDK engine serving
 * such a destroy, it waits for nothing: the last of those destroys to end
 * deletes the engine. A trigger still delivering on the
 * engine keeps it until it returns. */
TOVU_API void* CreateFakeRtcEngine(void);
TOVU_API void DestroyFakeRtcEngine(void);

/* An API engine on the fake SDK engine that remembers every call answered
 * with a code of 0 or more and applies the mocks below to such calls. Null
 * when it cannot be allocated. Each debug engine has SDK objects of its own
 * where two engines would otherwise share one (its media engine, recorder,
 * H.265 transcoder and music content centre); engines made with
 * CreateTovuApiEngine share one set.
 *
 * The fake engine outlives it, until DestroyFakeRtcEngine or the SDK's
 * release. Destroying a debug engine drops what the fake engine kept for it:
 * its objects, its newest player and whatever it left registered. What stays
 * does not grow with the debug engines made: the player numbering runs on
 * (a player id names one player for the fake engine's life, so ids are never
 * reused), and players or recorders that a holder still references live
 * until it lets go. The calls a debug engine remembered stay, by design
 * (ExpectCalled answers about calls of engines that have gone), and so does
 * the direct CDN streaming handler of an engine that started streaming (a
 * hundred bytes or so), which an SDK may call for the rest of the process.
 * DestroyDebugApiEngine behaves as DestroyTovuApiEngine does, from outside and
 * from inside a handler; triggers through the engine answer -7 from the moment
 * it is called.
 *
 * A trigger through a debug engine reaches what that engine registered, with
 * one exception: the SDK engine keeps one audio encoded frame observer for
 * all its API engines, and a trigger of it reaches whichever holds it. */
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
 * param->data, on the handler registered with the fake engine: through a
 * debug engine, on what that engine registered; on the fake engine itself,
 * on what was registered without the debug layer (and, for the engine's own
 * handlers and players, on the newest registered by anyone). Answers 0 when
 * the callback ran, -2 when the description does not decode (or param is
 * null), -7 when no handler is registered (or the engine is not a live fake
 * engine, or the API engine not a live debug engine), -1009 for an unknown
 * event of a known interface, -10086 when no trigger serves the name.
 * Nothing is written into *param. A debug engine that has not yet used its
 * own media engine, recorder, transcoder or music content centre answers a
 * trigger of their observers as one whose objects exist with nothing
 * registered: -7 and the same error line; the trigger does not make them. */
TOVU_API int TriggerEventWithFakeRtcEngine(void* rtcEngine, EventParam* param);
TOVU_API int TriggerEventWithFakeApiEngine(void* apiEngine, EventParam* param);

TOVU_END_C

#endif /* VELMO_TOVU_DEBUG_H_ */
