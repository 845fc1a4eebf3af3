/*
 * velmo_tovu: drive the real-time audio/video SDK by text messages.
 *
 * Plain C. A caller creates an API engine, calls SDK operations on it by API
 * name with JSON parameters and raw addresses, receives SDK callbacks as named
 * JSON events through event handlers, and destroys the engine again.
 */
#ifndef VELMO_TOVU_H_
#define VELMO_TOVU_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tovu_export.h"

TOVU_BEGIN_C

/* Return codes. The SDK call's own return value travels in the JSON result. */
#define TOVU_OK 0
#define TOVU_ERR_FAILED (-1)            /* an SDK object or sub-interface was not obtained */
#define TOVU_ERR_INVALID_PARAMS (-2)    /* missing, mistyped or unparsable parameters */
#define TOVU_ERR_NOT_SUPPORTED (-4)     /* no wrapper for the name, or not on this platform */
#define TOVU_ERR_TRUNCATED (-6)         /* the result text was cut to 65535 characters */
#define TOVU_ERR_NOT_AVAILABLE (-7)     /* no SDK engine, interface or event handler */
#define TOVU_ERR_TOO_LARGE (-114)       /* metadata larger than the maximum */
#define TOVU_ERR_NOT_REGISTERED (-1009) /* API or event name not registered */
#define TOVU_ERR_NO_TRIGGER (-10086)    /* no trigger class for the event name */
#define TOVU_ERR_NULL_ENGINE 666666     /* null engine passed to CallTovuApi */

/* Size of a caller-supplied result buffer: at most 65535 characters and a NUL. */
#define TOVU_RESULT_BUFFER_SIZE 65536
/* Size of the reply buffer handed to handlers of events that expect an answer. */
#define TOVU_REPLY_BUFFER_SIZE 1024

/* One call. */
typedef struct ApiParam {
  const char* api_name;   /* NUL-terminated API name, never null */
  const char* params;     /* JSON text of the parameters, or null */
  uint32_t params_size;   /* byte length of params, without any NUL; exactly these bytes are parsed
                             (a NUL among them makes the call fail with -2); 0: no parameters, params is not read */
  char* result;           /* in: 65536-byte buffer or null; out: the engine's buffer when null was passed */
  void** buffer;          /* raw addresses that go with the call, or null */
  uint32_t* result_length;/* receives the result length when the engine supplied the buffer; may be null */
  uint32_t buffer_count;  /* number of entries in buffer */
} ApiParam;

/* One event, as a handler receives it. Every pointer is valid only during the call. */
typedef struct EventParam {
  const char* event;      /* NUL-terminated event name */
  const char* data;       /* NUL-terminated JSON payload */
  uint32_t data_size;     /* byte length of data, without the NUL */
  char* result;           /* reply buffer (TOVU_REPLY_BUFFER_SIZE bytes), or null */
  void** buffer;          /* raw buffers that go with the event, or null */
  uint32_t* length;       /* one byte length per buffer, or null */
  uint32_t buffer_count;  /* number of entries in buffer and length */
} EventParam;

typedef void (*TovuOnEventFunc)(EventParam* param);

/* The C form of an event handler: only onEvent is read. */
typedef struct CEventHandler {
  TovuOnEventFunc onEvent;
} CEventHandler;

/* Bridge exports. Engines and handlers are opaque to C callers.
 *
 * An engine may be called from any thread. Destroying it while other threads
 * are still calling it is the caller's error: every call into the engine that
 * started before DestroyTovuApiEngine must have returned before it is called,
 * and none may start afterwards. Handlers that the engine's events are running
 * on other threads during the destroy may go on: what they were handed stays
 * valid until they return; they must not call the engine that is being
 * destroyed.
 *
 * Called outside handlers, DestroyTovuApiEngine returns once the engine's
 * handlers have returned, and none is called again. Called from inside a
 * handler (of this engine or of another), or from the host's SDK engine while
 * the library's own work calls it (see AwaitTovuApiEngineDestroys below), it
 * returns at once: no call of the engine's handlers starts any more, and the
 * rest of the destroy (taking its observers back from the SDK, destroying its
 * players and recorders, waiting for the handler calls still running, freeing)
 * follows on one of the library's destroy threads, outside every handler.
 *
 * An engine created on the caller's own SDK engine (CreateTovuApiEngine with a
 * non-null rtcEngine) calls that SDK engine until its destroy has ended: when
 * DestroyTovuApiEngine returns outside handlers, or, for a destroy made from
 * inside a handler or from the library's own work, once
 * AwaitTovuApiEngineDestroys has returned. Only then may the caller release its
 * SDK engine (or, on Linux, unload the library). AwaitTovuApiEngineDestroys,
 * called outside handlers, returns once every destroy that a handler began
 * before it was called has ended, and no code of theirs runs any more; it waits
 * for those destroys' handlers still running on other threads, and for the end
 * of the deliveries whose handlers brought down a recorder that such a destroy
 * destroys (see below), so a host must not call it while holding a lock that
 * its handlers take, nor from a thread that one of those handlers waits for.
 * Called from inside a handler, or from the host's SDK engine while the
 * library's own work calls it (a handed-off destroy's unregistration of the
 * engine's handler, the destroy of a player or recorder that a handler or such
 * a destroy left to the engine's queue, an observer's attach or detach, a call
 * through a recorder), it returns at once, whichever thread runs that work: a
 * thread of the library's for the engines' queues, a handed-off destroy's, or
 * a host's thread that runs the engine's queue (its destroy outside handlers,
 * or a wait that runs the queue because no thread could start for it); so does DestroyFakeRtcEngine's wait
 * there, the fake going once the destroys under way have ended. The threads of
 * those destroys are the library's: a few run at once, sixteen at most while
 * handlers destroy engines faster than a few threads keep up with (an engine
 * waiting for its destroy keeps no thread of its own), and, while every one
 * of them waits for a handler, more: 64 past the sixteen for any destroy,
 * and past those one for each destroy in line that a handler handed off,
 * which that thread takes first (while past those 64 it takes only such
 * destroys, and ends when none waits). Otherwise they take the destroys in
 * the order they were handed off (a destroy's ticket, taken as it is handed
 * off); a destroy passed over so is taken by the next of the other threads
 * that ends one.
 * A thread that runs a handler itself (the SDK delivering an event from
 * inside a call the library makes on it) waits for nobody meanwhile, until
 * that handler hands off an API engine's destroy, which it may wait for:
 * from then on until it returns, the thread counts as waiting. Such a
 * handler is part of the library's own work: the destroys it hands off are
 * never held (see below). The threads are joined without the host asking,
 * and engines made and destroyed only inside handlers leave at most one
 * ended thread behind, joined by the host's next engine create, destroy or
 * wait for the destroys.
 *
 * A handler that hands off a destroy while 64 handed off before it wait in
 * line or run on the threads past the sixteen, or while other handlers are
 * held so, is held until those ahead of it make room (the held ones in the
 * order of their tickets). It waits for no destroy to end: once no run of a
 * destroy has ended (a thread's, or a host's wait's; a destroy that goes on
 * to wait for a delivery ends a run too) since a handler was held while
 * none was, or since one did, for a twentieth of a second while destroys
 * wait in line that no thread takes nor will (none of the library's is at
 * work or starting, a host's wait that runs them being none, and the system
 * refused the last one or no more may start), or for a
 * second in any case (the threads may wait for handlers: slow ones, or held
 * ones), every handler held at that moment goes on at once; one that comes
 * later is held again. So a held handler waits for the destroys handed off
 * before its own, not for those after it (but as those take threads within
 * the sixteen: then up to sixteen of those before it at work count as past
 * the sixteen): at most for 64 of them to leave
 * the line or end, however slowly the threads do that, or for the pool to
 * stand still that long (a handler held while others are waits for the
 * stillness that began before it, not a whole while of its own). A handler that hands off a destroy now and then,
 * with room, is not held; nor is a destroy that the library's own work
 * makes (a handler that the SDK runs on a library's thread among it), or
 * one put back after the delivery it waited for. So the destroys ahead of a
 * handler as it goes on stay within 64 but for one for each handler let go
 * as the pool stood still, those put back, and those of the library's own
 * work; the threads past the sixteen stay within 64 for any destroys and 64
 * more for those that handlers handed off (while destroys of the library's
 * own work hold the first 64), and one for each handler let go so and each
 * put-back destroy. Only the hosts' handlers (a handler waiting, on another
 * thread, for a destroy it handed off, or for the host's wait) or an SDK
 * that keeps every thread of the destroys waiting (slowly, or for the
 * destroys it makes itself) hold destroys up beyond that: held handlers then
 * go on as the pool stands still, and destroys of the library's own work
 * wait in line for one of those threads (an SDK call that waits for a
 * destroy it made while every thread waits so waits for its own limit). A
 * destroy's ticket is taken as it is handed off: AwaitTovuApiEngineDestroys
 * waits for a held handler's destroy, which enters the line in its ticket's
 * place after the pause. A destroy that waits for a handler still running
 * (its engine's own, or another engine's whose delivery the SDK waits for as
 * it puts one of the going engine's observers into a shared slot, see below)
 * does not hold up the destroys handed off after it: a handler may wait for
 * a destroy it handed off, whatever the destroys before it wait for. Not
 * while the system refuses every destroy thread: the host's wait then runs
 * the destroys one after another, in ticket order, and one that waits for
 * such a handler holds it up until the handler stops waiting. */
TOVU_API void* CreateTovuApiEngine(void* rtcEngine);
TOVU_API void* createTovuRtcEngine(void* rtcEngine);
TOVU_API void DestroyTovuApiEngine(void* engine);
TOVU_API void destroyTovuRtcEngine(void* engine);
TOVU_API void AwaitTovuApiEngineDestroys(void);
TOVU_API int CallTovuApi(void* engine, ApiParam* param);

/* Event handlers. A handler is called on the thread that delivers the event
 * (the SDK's own, or the caller of a trigger), with no library lock held: it
 * may call the library, register or unregister handlers (itself included),
 * destroy players and recorders (the one whose event it is handling among
 * them: the handlers listed after it on that object then hear nothing more),
 * and destroy API engines (its own among them, see above).
 *
 * Handlers of one observer are not called one at a time: when its events
 * arrive on several threads at once, its handlers run at the same time on
 * those threads, so a handler guards its own state. (One-at-a-time delivery
 * was given up: it made a handler that calls the library on one thread wait
 * for a registration on another, which waited for that handler.) Calls into
 * one player, recorder or media engine may likewise run at the same time on
 * different threads.
 *
 * Nothing called from inside a handler waits for another thread's handler,
 * but for the pause of a handler that hands off an API engine's destroy
 * while the line of them is full (see above), which ends on its own. A
 * removal, unregistration or destroy made there takes effect in the library at
 * once (the handlers are off, the player's id or the recorder's handle names
 * nothing) and returns without waiting; a destroy then answers "result" 0. The
 * SDK's own side of it (taking its observer back, destroying the player or
 * recorder), which may wait for callbacks on its threads, runs soon after on
 * one of the library's threads, outside every handler, in the order the
 * engine's handlers asked (a few threads serve every engine's queue; no
 * engine keeps one of its own; while the system refuses them, it waits,
 * logged, for the next call that needs it: a removal or destroy by the same
 * id or handle outside handlers, the engine's next such work, which asks for
 * a thread again, or its destroy. Such a call, which waits for that side,
 * runs the engine's queue itself, up to that side (the engine's later work
 * is not its business), unless one of those threads runs it: at
 * once when none was asked for or the system refused the last one, as soon
 * as it hears of a refusal that came after it looked, and a twentieth of a
 * second after it looked in any case, as a refusal that leaves the side to
 * one of those threads, busy with another engine's work, tells it nothing,
 * and those threads may all be busy so); DestroyTovuApiEngine finishes it
 * for the engine's objects before it returns. A registration made from inside a
 * handler reaches the SDK at once when it can do so without waiting, and
 * otherwise soon after on such a thread. A
 * recorder destroyed from inside a handler (itself, or with its API engine) is
 * destroyed at the SDK only once the delivery that handler is part of has
 * ended: the library has called every handler that the event has in that API
 * engine, and those of the events that they raised on the same thread (an SDK
 * that calls the observers of several API engines in turn for one event makes a
 * delivery of each). When several handlers brought the recorder down (each
 * destroying it, or an API engine that used it), the SDK's destroy waits for
 * each of their deliveries still under way. Nothing else of the engine waits
 * for those ends (the engine's later SDK work goes on meanwhile, and that
 * destroy may then be made beside it), but a destroy of the engine made
 * inside a handler, which ends
 * after them; an engine destroyed outside handlers, once its own handlers have
 * returned, makes at once the SDK destroys of its recorders that wait for other
 * deliveries. Created again meanwhile (later in one of those deliveries, or
 * elsewhere), the recorder is taken back, and the creation answers a working
 * recorder. A creation made from inside a handler that meets the SDK destroying
 * that recorder (a destroy begun elsewhere: one none of whose handlers'
 * deliveries is still under way, or one that an engine's destroy made outside
 * handlers made at once), or that the host's SDK engine makes from inside the
 * library's own work (that very destroy, a handed-off destroy, an observer's
 * attach or detach, a call through a recorder), cannot wait for it: it answers
 * "0" (no recorder) and logs an error; an unset or a destroy made there returns
 * at once. Once that destroy has ended, a creation answers a new recorder. No
 * creation answers a recorder that the SDK has destroyed.
 *
 * Made outside a handler, a registration or unregistration returns once it is
 * in effect, with the SDK's code in "result" (a refusal is answered as one): an
 * event fired after it has returned reaches the registered handler. Once an
 * unregistration, or the destroy of the object it listens to, has returned, the
 * handler is not called again through that object and no longer runs on another
 * thread, whether or not it was still listed (it may have taken itself off from
 * inside a call that goes on), and whatever it answered: it may be destroyed. A
 * recorder's handle, and a player's id, may name one object after another (the
 * stream's recorder destroyed and created again; an id the SDK hands out
 * again): an unset or an unregistration (of an observer, or of the data
 * provider's handler), a destroy or a second destroy made by it returns once
 * every destroy made by it in that API engine before is over too, so that no
 * handler set through it runs any more, whatever the call answered. It does
 * not wait for the SDK's destroy of a recorder that waits for the end of a
 * delivery still under way when the call begins (see above), only for the
 * rest of that destroy; made once that delivery has ended, it returns only
 * once that SDK destroy has been made. A second destroy answers "result" -2.
 * A call by a recorder's handle that comes once the recorder's destroy has
 * begun answers "result" -2, and the SDK's destroy of a recorder waits for the
 * calls through the library already under way on it on other threads: none
 * reaches a recorder that the SDK has destroyed. Made from inside a handler,
 * they only guarantee that no new call starts.
 *
 * So, made outside handlers, these calls may wait for a handler that is running
 * on another thread: an unregistration or a destroy (of a player, a recorder or
 * an engine), a registration (while the SDK takes another observer off the same
 * slot), a recorder creation (while the SDK destroys that recorder), an unset,
 * an unregistration by a player's id, a destroy or a second destroy (for the
 * handler calls through the objects that the same handle or id named before),
 * a recorder's destroy, or an unset or a second destroy by its handle (for
 * the calls by the handle under way on other threads, which the SDK's destroy
 * of the recorder waits for), and an engine's creation, but only when the
 * system refused a thread to an engine destroy begun inside a handler:
 * the next creation or destroy of an engine outside handlers runs that destroy,
 * which waits for that engine's handlers still running. An engine's destroy
 * made outside handlers waits for that engine's own handlers, and for the SDK
 * calls under way that its handlers left to its thread and that put one of its
 * observers into a slot it shares with another engine (a registration already
 * in the SDK): taking the other engine's observer off, they wait, as the SDK
 * does, for that engine's handlers running. It does not wait for another
 * engine handing such a slot over to it (as that engine's last handler leaves,
 * or as it destroys the shared object or goes), nor for what its handlers left
 * that waits for that hand-over to end: that hand-over takes the going
 * engine's observer out of the slot again itself, the next engine registered
 * there taking its place. A wrapper of the going engine that such a hand-over
 * still holds goes once its turn has ended, on that engine's thread, which
 * uses the same SDK engine meanwhile. When the destroy makes the SDK's destroy
 * of a recorder that another engine used too (as its last user, or left to
 * the destroy by that engine's hand-over), it waits, as every recorder destroy
 * does, for the calls through that recorder under way on other threads, which
 * the other engine's handlers may be making: the SDK never destroys a recorder
 * under a call. It waits for no other engine's handler else. A host that makes
 * them while holding a lock of its own that its handlers also take deadlocks:
 * release it first.
 * Unloading the library, or ending the process outside handlers, waits for the
 * engine destroys that handlers began, as AwaitTovuApiEngineDestroys does.
 *
 * Several API engines on one SDK engine share its media engine, transcoder,
 * music content centre and the recorder of a stream, each of which keeps one
 * observer per slot: the newest registration holds the slot (for the centre,
 * a register that follows the engine's initialize); an engine whose
 * registration holds it and that goes (or whose last handler leaves) hands
 * it to the newest other engine still registered there, so that engine's
 * handlers go on hearing. A recorder that several engines use is destroyed
 * when the last of them destroys it or goes. Within one API engine, creating
 * the recorder of a live stream again answers the same handle and keeps its
 * handlers' entry: the handlers set before are off when the creation
 * returns. */
TOVU_API void* CreateTovuEventHandler(CEventHandler* handler);
TOVU_API void DestroyTovuEventHandler(void* handler);

/* Logging and settings. Levels: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 critical, 6 off. */
TOVU_API void InitTovuLogger(const char* path, int maxFileSize, int level);
TOVU_API void WriteTovuLog(int level, const char* fmt, ...);
TOVU_API void WriteTovuLogInternal(int level, const char* fmt, ...);
TOVU_API void enableUseJsonArray(bool enable);

TOVU_END_C

#endif /* VELMO_TOVU_H_ */
