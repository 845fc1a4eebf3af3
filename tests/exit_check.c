/* A host that ends the process without destroying anything while events are
 * still being delivered. Threads fire SDK callbacks in a loop (as the SDK's
 * own threads would); the handlers call back into the library and work a
 * while; one handler destroys its own player from inside its event, so the
 * engine's deferred-call thread has work that waits for the handlers still
 * running on that player. Then the host returns from main ("return") or
 * calls exit() on another thread ("exit"), with all of that still going on.
 *
 * The library is loaded after this program has registered an exit handler
 * of its own, so that handler runs once every exit-time destructor of the
 * library has run; it lets the deliveries go on until each kind has been
 * seen again. The process must then end with status 0 and without a
 * sanitizer report: what deliveries, triggers, the deferred-call thread and
 * handlers' calls into the library use has to outlive the exit. How the exit
 * interleaves with those threads otherwise differs from run to run and is
 * not checked.
 *
 * Statuses: 0 passed, 1 setting up failed, 2 usage, 3 the deliveries never
 * got going, 4 they stopped during the exit. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "velmo_tovu.h"
#include "velmo_tovu_rendering.h"

/* The library's exports this host uses. */
static struct {
  void* (*createDebugApiEngine)(void);
  void* (*createApiEngine)(void*);
  void* (*createEventHandler)(CEventHandler*);
  int (*callApi)(void*, ApiParam*);
  int (*triggerWithApiEngine)(void*, EventParam*);
  int (*triggerWithRtcEngine)(void*, EventParam*);
  TovuRtcRenderingHandle* (*createRendering)(void*);
  void (*freeRendering)(TovuRtcRenderingHandle*);
  void (*initLogger)(const char*, int, int);
} g_lib;

/* Plain C data that nothing destroys, so the host's own state outlives the
 * exit as well. */
static void* g_debug_engine;
static void* g_plain_engine;
static void* g_sdk_engine; /* the fake SDK engine under the plain engine */
static void* g_engine_handler;
static void* g_player_handler;
static unsigned g_engine_turn; /* the engines' handler's next call */

static const int kThroughDebugEngine = 0;
static const int kThroughSdk = 1;

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_progress = PTHREAD_COND_INITIALIZER;
static int g_delivering;        /* the firing threads have started */
static long g_engine_events;    /* calls of the engines' handler */
static long g_player_events;    /* calls of the players' handler */
static long g_destroyed_inside; /* players destroyed from inside their own event */

static void count(long* counter) {
  pthread_mutex_lock(&g_mutex);
  ++*counter;
  pthread_cond_broadcast(&g_progress);
  pthread_mutex_unlock(&g_mutex);
}

/* With g_mutex held. */
static int reachedLocked(long engineEvents, long playerEvents, long destroyedInside) {
  return g_engine_events >= engineEvents && g_player_events >= playerEvents && g_destroyed_inside >= destroyedInside;
}

/* Whether, within 30 seconds from now, every counter has reached at least
 * the given value. */
static int waitForCounts(long engineEvents, long playerEvents, long destroyedInside) {
  struct timespec limit;
  int reached;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 30;
  pthread_mutex_lock(&g_mutex);
  while (!reachedLocked(engineEvents, playerEvents, destroyedInside) &&
         pthread_cond_timedwait(&g_progress, &g_mutex, &limit) == 0) {
  }
  reached = reachedLocked(engineEvents, playerEvents, destroyedInside);
  if (!reached) {
    fprintf(stderr, "exit_check: after 30 s, %ld engine events, %ld player events, %ld players destroyed inside\n",
            g_engine_events, g_player_events, g_destroyed_inside);
  }
  pthread_mutex_unlock(&g_mutex);
  return reached;
}

/* Enough of everything to have the exit land among deliveries. */
static int waitUntilDelivering(void) { return waitForCounts(50, 50, 5); }

/* Runs during the exit, after the library's exit-time destructors. */
static void awaitDeliveriesDuringExit(void) {
  long engineEvents, playerEvents, destroyedInside;
  int delivering;
  pthread_mutex_lock(&g_mutex);
  delivering = g_delivering;
  engineEvents = g_engine_events;
  playerEvents = g_player_events;
  destroyedInside = g_destroyed_inside;
  pthread_mutex_unlock(&g_mutex);
  if (!delivering) return;
  if (!waitForCounts(engineEvents + 20, playerEvents + 20, destroyedInside + 2)) {
    fprintf(stderr, "exit_check: the deliveries stopped during the exit\n");
    fflush(stderr);
    _exit(4);
  }
}

/* A handler's work besides its calls into the library. */
static void linger(void) {
  struct timespec pause = {0, 200 * 1000};
  nanosleep(&pause, NULL);
}

/* `result` holds TOVU_RESULT_BUFFER_SIZE bytes. */
static int call(void* engine, const char* api, const char* params, char* result) {
  ApiParam p;
  memset(&p, 0, sizeof(p));
  p.api_name = api;
  p.params = params;
  p.params_size = (uint32_t)strlen(params);
  p.result = result;
  result[0] = '\0';
  return g_lib.callApi(engine, &p);
}

/* The number after "key": in `text`, or `fallback`. */
static long long numberAfter(const char* text, const char* key, long long fallback) {
  const char* at = strstr(text, key);
  return at ? strtoll(at + strlen(key), NULL, 10) : fallback;
}

static void fire(int throughSdk, const char* event, const char* data) {
  EventParam p;
  memset(&p, 0, sizeof(p));
  p.event = event;
  p.data = data;
  p.data_size = (uint32_t)strlen(data);
  if (throughSdk) {
    g_lib.triggerWithRtcEngine(g_sdk_engine, &p);
  } else {
    g_lib.triggerWithApiEngine(g_debug_engine, &p);
  }
}

/* Makes one of these calls per event, in turn; each reaches process-wide
 * state of its own (the API tables and the log, the call record, the
 * first-frame tracker, the fake cache manager, the renderings, the log
 * settings). */
static void onEngineEvent(EventParam* e) {
  char result[TOVU_RESULT_BUFFER_SIZE];
  (void)e;
  switch (__atomic_fetch_add(&g_engine_turn, 1, __ATOMIC_RELAXED) % 6) {
    case 0:
      call(g_debug_engine, "RtcEngine_getVersion_915cb25", "{}", result);
      break;
    case 1:
      call(g_plain_engine, "RtcEngine_joinChannel_f097389",
           "{\"token\":\"0123456789abcdef0123456789abcdef\",\"channelId\":\"c\",\"info\":\"\",\"uid\":1}", result);
      break;
    case 2:
      call(g_plain_engine, "RtcEngine_leaveChannel", "{}", result);
      break;
    case 3:
      call(g_debug_engine, "MediaPlayerCacheManager_removeAllCaches", "{}", result);
      break;
    case 4:
      g_lib.freeRendering(g_lib.createRendering(g_plain_engine));
      break;
    default:
      g_lib.initLogger(NULL, 0, 2);
      break;
  }
  linger();
  count(&g_engine_events);
}

/* Asks its player for its state; a "completed" player is destroyed from
 * inside the event, which leaves the SDK's side of the destroy to the
 * engine's deferred-call thread, behind the other threads' handlers. */
static void onPlayerEvent(EventParam* e) {
  char params[64];
  char result[TOVU_RESULT_BUFFER_SIZE];
  snprintf(params, sizeof(params), "{\"playerId\":%lld}", numberAfter(e->data, "\"playerId\":", -1));
  call(g_debug_engine, "MediaPlayer_getState", params, result);
  if (strcmp(e->event, "MediaPlayerSourceObserver_onCompleted") == 0 &&
      call(g_debug_engine, "RtcEngine_destroyMediaPlayer_328a49b", params, result) == 0 &&
      numberAfter(result, "\"result\":", -1) == 0) {
    count(&g_destroyed_inside);
  }
  linger();
  count(&g_player_events);
}

/* Players come and go: each is created, observed and told it completed. */
static void* playerLifecycles(void* unused) {
  char params[96];
  char result[TOVU_RESULT_BUFFER_SIZE];
  (void)unused;
  for (;;) {
    long long id;
    call(g_debug_engine, "RtcEngine_createMediaPlayer", "{}", result);
    id = numberAfter(result, "\"result\":", -1);
    snprintf(params, sizeof(params), "{\"playerId\":%lld,\"event\":%llu}", id,
             (unsigned long long)(uintptr_t)g_player_handler);
    call(g_debug_engine, "MediaPlayer_registerPlayerSourceObserver_15621d7", params, result);
    fire(0, "MediaPlayerSourceObserver_onCompleted", "{}");
  }
  return NULL;
}

static void firePlayerEvents(void) {
  for (;;) fire(0, "MediaPlayerSourceObserver_onPositionChanged_303b92e", "{\"positionMs\":5,\"timestampMs\":7}");
}

static void* playerEvents(void* unused) {
  (void)unused;
  firePlayerEvents();
  return NULL;
}

/* `how` points at kThroughSdk or kThroughDebugEngine. */
static void* engineEvents(void* how) {
  const int throughSdk = *(const int*)how;
  for (;;) {
    fire(throughSdk, "RtcEngineEventHandler_onUserJoined_c5499bd",
         "{\"connection\":{\"channelId\":\"c\",\"localUid\":1},\"remoteUid\":2,\"elapsed\":3}");
  }
  return NULL;
}

static void* exitWhenDelivering(void* unused) {
  (void)unused;
  exit(waitUntilDelivering() ? 0 : 3);
  return NULL;
}

static void* symbol(void* lib, const char* name) {
  void* found = dlsym(lib, name);
  if (!found) fprintf(stderr, "exit_check: no %s\n", name);
  return found;
}

static int load(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  g_lib.createDebugApiEngine = (void* (*)(void))symbol(lib, "CreateDebugApiEngine");
  g_lib.createApiEngine = (void* (*)(void*))symbol(lib, "CreateTovuApiEngine");
  g_lib.createEventHandler = (void* (*)(CEventHandler*))symbol(lib, "CreateTovuEventHandler");
  g_lib.callApi = (int (*)(void*, ApiParam*))symbol(lib, "CallTovuApi");
  g_lib.triggerWithApiEngine = (int (*)(void*, EventParam*))symbol(lib, "TriggerEventWithFakeApiEngine");
  g_lib.triggerWithRtcEngine = (int (*)(void*, EventParam*))symbol(lib, "TriggerEventWithFakeRtcEngine");
  g_lib.createRendering = (TovuRtcRenderingHandle* (*)(void*))symbol(lib, "CreateTovuRtcRendering");
  g_lib.freeRendering = (void (*)(TovuRtcRenderingHandle*))symbol(lib, "FreeTovuRtcRendering");
  g_lib.initLogger = (void (*)(const char*, int, int))symbol(lib, "InitTovuLogger");
  return !g_lib.createDebugApiEngine || !g_lib.createApiEngine || !g_lib.createEventHandler || !g_lib.callApi ||
         !g_lib.triggerWithApiEngine || !g_lib.triggerWithRtcEngine || !g_lib.createRendering ||
         !g_lib.freeRendering || !g_lib.initLogger;
}

static int setUp(void) {
  CEventHandler engineCallbacks = {onEngineEvent};
  CEventHandler playerCallbacks = {onPlayerEvent};
  char params[64];
  char result[TOVU_RESULT_BUFFER_SIZE];
  int failed = 0;

  g_debug_engine = g_lib.createDebugApiEngine();
  g_plain_engine = g_lib.createApiEngine(NULL);
  g_engine_handler = g_lib.createEventHandler(&engineCallbacks);
  g_player_handler = g_lib.createEventHandler(&playerCallbacks);
  if (!g_debug_engine || !g_plain_engine || !g_engine_handler || !g_player_handler) return 1;
  snprintf(params, sizeof(params), "{\"event\":%llu}", (unsigned long long)(uintptr_t)g_engine_handler);
  failed |= call(g_debug_engine, "RtcEngine_initialize_0320339", "{\"context\":{}}", result) != 0;
  failed |= call(g_plain_engine, "RtcEngine_initialize_0320339", "{\"context\":{}}", result) != 0;
  failed |= call(g_debug_engine, "RtcEngine_registerEventHandler_5fc0465", params, result) != 0;
  failed |= call(g_plain_engine, "RtcEngine_registerEventHandler_5fc0465", params, result) != 0;
  failed |= call(g_plain_engine, "RtcEngine_getNativeHandle", "{}", result) != 0;
  g_sdk_engine = (void*)(uintptr_t)numberAfter(result, "\"result\":", 0);
  return failed || !g_sdk_engine;
}

int main(int argc, char** argv) {
  pthread_t thread;
  const int fromThread = argc == 3 && strcmp(argv[1], "exit") == 0;

  if (argc != 3 || (!fromThread && strcmp(argv[1], "return") != 0)) {
    fprintf(stderr, "usage: %s return|exit <library>\n", argv[0]);
    return 2;
  }
  /* Before the library registers its own exit-time destructors (when it is
   * loaded and on first use of each piece), so after them at the exit. */
  if (atexit(awaitDeliveriesDuringExit) != 0 || load(argv[2]) != 0 || setUp() != 0) {
    fprintf(stderr, "exit_check: setting up failed\n");
    return 1;
  }
  if (pthread_create(&thread, NULL, playerLifecycles, NULL) != 0 ||
      pthread_create(&thread, NULL, playerEvents, NULL) != 0 ||
      pthread_create(&thread, NULL, engineEvents, (void*)&kThroughDebugEngine) != 0 ||
      pthread_create(&thread, NULL, engineEvents, (void*)&kThroughSdk) != 0) {
    fprintf(stderr, "exit_check: no thread\n");
    return 1;
  }
  pthread_mutex_lock(&g_mutex);
  g_delivering = 1;
  pthread_mutex_unlock(&g_mutex);
  if (fromThread) {
    if (pthread_create(&thread, NULL, exitWhenDelivering, NULL) != 0) return 1;
    /* This thread goes on firing while the other one ends the process. */
    firePlayerEvents();
  }
  /* Returning runs the exit on this thread; nothing was destroyed. */
  return waitUntilDelivering() ? 0 : 3;
}
