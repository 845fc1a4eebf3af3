// Test doubles of the engine wrapper's tests: an SDK engine that records what
// the wrapper asks of it, and handlers that record the events they receive.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gen/fake_default_interfaces.h"
#include "impl/IVelmoRtcEngine_wrapper.h"
#include "test_deferred_calls.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace tovu_engine_test {

using tovu_test::testLater;

using velmo::tovu::json;

// One SDK call as the engine saw it: its name and the arguments that matter.
struct SdkCall {
  // The name, which is distinct for each overload, so overloads can be told apart in calls and
  // codes.
  std::string op;
  // The arguments that matter, as the operation encoded them: an object, or an array for the
  // frame-parameter calls.
  json args;
};

// Answers `code` (per operation name, else 0) and records every call the
// wrapper makes of the operations below.
class RecordingEngine : public velmo::rtc::DefaultIRtcEngine {
 public:
  // Every recorded call, oldest first.
  std::vector<SdkCall> calls;
  // The answer per operation name; a missing name answers 0.
  std::map<std::string, int> codes;
  // A copy taken by initialize.
  velmo::rtc::RtcEngineContext context;  // of the last initialize
  // The handler from the last initialize.
  velmo::rtc::IRtcEngineEventHandler* eventHandler = nullptr;
  // Runs inside the operation of that name, as an SDK that calls back
  // synchronously would.
  std::map<std::string, std::function<void()>> during;

  // Runs the hook first, then picks the answer. A hook therefore sees the call already recorded,
  // and codes it changes apply to this same call. For example, codes["setLogFile"] = -1 gives -1,
  // and an unset name gives 0.
  int code(const std::string& op) {
    auto it = during.find(op);
    if (it != during.end()) it->second();
    auto c = codes.find(op);
    return c == codes.end() ? 0 : c->second;
  }
  // Appends in call order; the arguments default to an empty object.
  void record(const std::string& op, json args = json::object()) { calls.push_back({op, std::move(args)}); }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
  }
  // Searches from the newest call, so the most recent match wins. It gives nullptr when op was
  // never recorded, and the tests dereference it with ->, so use it only after the call is known
  // to have happened.
  const SdkCall* last(const std::string& op) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == op) return &*it;
    }
    return nullptr;
  }
  size_t count(const std::string& op) const {
    size_t n = 0;
    // Adds the comparison's bool as 0 or 1.
    for (const auto& c : calls) n += c.op == op;
    return n;
  }

  // A null pointer becomes JSON null, so it stays apart from an empty string.
  static json text(const char* s) { return s ? json(s) : json(); }
  // A record as JSON; an object even when the encoder wrote nothing.
  template <typename R>
  static json encode(const R& record) {
    // Starts as an object. If to_json leaves null, the caller still gets an object.
    json o = json::object();
    to_json(o, record);
    return o.is_null() ? json::object() : o;
  }

  // Keeps the context and its handler, and records the handler's address as a number.
  int initialize(const velmo::rtc::RtcEngineContext& c) override {
    context = c;
    eventHandler = c.eventHandler;
    record("initialize", {{"handler", reinterpret_cast<uintptr_t>(c.eventHandler)}});
    return code("initialize");
  }
  // Always reports success; code() is called only so a during hook runs.
  bool registerEventHandler(velmo::rtc::IRtcEngineEventHandler* h) override {
    record("registerEventHandler", {{"handler", reinterpret_cast<uintptr_t>(h)}});
    code("registerEventHandler");
    return true;
  }
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* h) override {
    record("unregisterEventHandler", {{"handler", reinterpret_cast<uintptr_t>(h)}});
    code("unregisterEventHandler");
    return true;
  }
  int registerAudioEncodedFrameObserver(const velmo::rtc::AudioEncodedFrameObserverConfig& config,
                                        velmo::rtc::IAudioEncodedFrameObserver* observer) override {
    // Records the config's two fields and the observer's address.
    record("registerAudioEncodedFrameObserver", {{"postionType", config.postionType},
                                                 {"encodingType", config.encodingType},
                                                 {"observer", reinterpret_cast<uintptr_t>(observer)}});
    return code("registerAudioEncodedFrameObserver");
  }
  int registerAudioSpectrumObserver(velmo::rtc::IAudioSpectrumObserver* o) override {
    record("registerAudioSpectrumObserver", {{"observer", reinterpret_cast<uintptr_t>(o)}});
    return code("registerAudioSpectrumObserver");
  }
  int unregisterAudioSpectrumObserver(velmo::rtc::IAudioSpectrumObserver* o) override {
    record("unregisterAudioSpectrumObserver", {{"observer", reinterpret_cast<uintptr_t>(o)}});
    return code("unregisterAudioSpectrumObserver");
  }
  // Holds the last registered observer, so it can be reached after registration. Unregistering
  // does not clear it.
  velmo::rtc::IMetadataObserver* metadataObserver = nullptr;
  int registerMediaMetadataObserver(velmo::rtc::IMetadataObserver* o, int type) override {
    metadataObserver = o;
    record("registerMediaMetadataObserver", {{"observer", reinterpret_cast<uintptr_t>(o)}, {"type", type}});
    return code("registerMediaMetadataObserver");
  }
  int unregisterMediaMetadataObserver(velmo::rtc::IMetadataObserver* o, int type) override {
    record("unregisterMediaMetadataObserver", {{"observer", reinterpret_cast<uintptr_t>(o)}, {"type", type}});
    return code("unregisterMediaMetadataObserver");
  }
  int startDirectCdnStreaming(velmo::rtc::IDirectCdnStreamingEventHandler* h, const char* url,
                              const velmo::rtc::DirectCdnStreamingMediaOptions& options) override {
    // Encodes the options so their fields can be compared as JSON.
    const json o = encode(options);
    record("startDirectCdnStreaming", {{"handler", reinterpret_cast<uintptr_t>(h)}, {"url", text(url)}, {"options", o}});
    return code("startDirectCdnStreaming");
  }
  int joinChannel(const char* token, const char* channelId, const char* info, uint32_t uid) override {
    record("joinChannel", {{"token", text(token)}, {"channelId", text(channelId)}, {"info", text(info)}, {"uid", uid}});
    return code("joinChannel");
  }
  int joinChannel(const char* token, const char* channelId, uint32_t uid,
                  const velmo::rtc::ChannelMediaOptions& options) override {
    const json o = encode(options);
    // Recorded under its own name so that it is kept apart from the four-argument joinChannel.
    record("joinChannelWithOptions",
           {{"token", text(token)}, {"channelId", text(channelId)}, {"uid", uid}, {"options", o}});
    return code("joinChannelWithOptions");
  }
  int joinChannelWithUserAccount(const char* token, const char* channelId, const char* userAccount) override {
    record("joinChannelWithUserAccount",
           {{"token", text(token)}, {"channelId", text(channelId)}, {"userAccount", text(userAccount)}});
    return code("joinChannelWithUserAccount");
  }
  int joinChannelWithUserAccount(const char* token, const char* channelId, const char* userAccount,
                                 const velmo::rtc::ChannelMediaOptions& options) override {
    const json o = encode(options);
    record("joinChannelWithUserAccountOptions", {{"token", text(token)},
                                                 {"channelId", text(channelId)},
                                                 {"userAccount", text(userAccount)},
                                                 {"options", o}});
    return code("joinChannelWithUserAccountOptions");
  }
  int joinChannelWithUserAccountEx(const char* token, const char* channelId, const char* userAccount,
                                   const velmo::rtc::ChannelMediaOptions& options,
                                   velmo::rtc::IRtcEngineEventHandler* handler) override {
    // Records the handler but not the options.
    record("joinChannelWithUserAccountEx", {{"token", text(token)},
                                            {"channelId", text(channelId)},
                                            {"userAccount", text(userAccount)},
                                            {"handler", reinterpret_cast<uintptr_t>(handler)}});
    return code("joinChannelWithUserAccountEx");
  }
  int leaveChannel() override {
    record("leaveChannel");
    return code("leaveChannel");
  }
  int leaveChannel(const velmo::rtc::LeaveChannelOptions& options) override {
    const json o = encode(options);
    record("leaveChannelWithOptions", {{"options", o}});
    return code("leaveChannelWithOptions");
  }
  int preloadChannel(const char* token, const char* channelId, uint32_t uid) override {
    record("preloadChannel", {{"token", text(token)}, {"channelId", text(channelId)}, {"uid", uid}});
    return code("preloadChannel");
  }
  int preloadChannelWithUserAccount(const char* token, const char* channelId, const char* userAccount) override {
    record("preloadChannelWithUserAccount",
           {{"token", text(token)}, {"channelId", text(channelId)}, {"userAccount", text(userAccount)}});
    return code("preloadChannelWithUserAccount");
  }
  int startPreview() override {
    record("startPreview");
    return code("startPreview");
  }
  int startPreview(int sourceType) override {
    record("startPreviewOf", {{"sourceType", sourceType}});
    return code("startPreviewOf");
  }
  int stopPreview() override {
    record("stopPreview");
    return code("stopPreview");
  }
  int stopPreview(int sourceType) override {
    record("stopPreviewOf", {{"sourceType", sourceType}});
    return code("stopPreviewOf");
  }
  // The parameters text is stored as received, so a test can compare it exactly.
  int setParameters(const char* parameters) override {
    record("setParameters", {{"parameters", text(parameters)}});
    return code("setParameters");
  }
  int setLogFile(const char* filePath) override {
    record("setLogFile", {{"filePath", text(filePath)}});
    return code("setLogFile");
  }
  int setLogLevel(int level) override {
    record("setLogLevel", {{"level", level}});
    return code("setLogLevel");
  }
  int setLogFileSize(uint32_t kb) override {
    // Records the raw kilobyte count, before any clamping done by the wrapper.
    record("setLogFileSize", {{"kb", kb}});
    return code("setLogFileSize");
  }
  int setRecordingAudioFrameParameters(int sampleRate, int channel, int mode, int samplesPerCall) override {
    // Recorded as an array in argument order, for example [48000, 2, 1, 960].
    record("setRecordingAudioFrameParameters", {sampleRate, channel, mode, samplesPerCall});
    return code("setRecordingAudioFrameParameters");
  }
  int setPlaybackAudioFrameParameters(int sampleRate, int channel, int mode, int samplesPerCall) override {
    record("setPlaybackAudioFrameParameters", {sampleRate, channel, mode, samplesPerCall});
    return code("setPlaybackAudioFrameParameters");
  }
  int setMixedAudioFrameParameters(int sampleRate, int channel, int samplesPerCall) override {
    // Three values, because this call takes no mode.
    record("setMixedAudioFrameParameters", {sampleRate, channel, samplesPerCall});
    return code("setMixedAudioFrameParameters");
  }
  int setEarMonitoringAudioFrameParameters(int sampleRate, int channel, int mode, int samplesPerCall) override {
    record("setEarMonitoringAudioFrameParameters", {sampleRate, channel, mode, samplesPerCall});
    return code("setEarMonitoringAudioFrameParameters");
  }
  // Encodes the entries as they came in, limited to `size` and only when codecInfo is not null. It
  // then writes codecType 2 into the first entry and may replace size, so the wrapper's read-back
  // can be checked.
  int queryCodecCapability(velmo::rtc::CodecCapInfo* codecInfo, int& size) override {
    json entries = json::array();
    if (codecInfo) {
      for (int i = 0; i < size; ++i) {
        json e;
        to_json(e, codecInfo[i]);
        entries.push_back(e);
      }
    }
    record("queryCodecCapability", {{"null", codecInfo == nullptr}, {"size", size}, {"entries", entries}});
    if (codecInfo && size > 0) codecInfo[0].codecType = 2;
    // With sizeAfterQuery = 3, a size of 10 comes back as 3. The default -1 leaves size unchanged.
    if (sizeAfterQuery >= 0) size = sizeAfterQuery;
    return code("queryCodecCapability");
  }
  int sizeAfterQuery = -1;
  velmo::rtc::IScreenCaptureSources* screenSources = nullptr;
  velmo::rtc::IScreenCaptureSources* getScreenCaptureSources(const velmo::rtc::Size& thumb,
                                                            const velmo::rtc::Size& icon, bool includeScreen) override {
    record("getScreenCaptureSources", {{"thumb", {thumb.width, thumb.height}},
                                       {"icon", {icon.width, icon.height}},
                                       {"includeScreen", includeScreen}});
    // Returns screenSources as set, which is null unless a test sets it.
    return screenSources;
  }
  int getExtensionProperty(const char* provider, const char* extension, const char* key, char* value, int bufLen,
                           int type) override {
    record("getExtensionProperty", {{"provider", text(provider)}, {"key", text(key)}, {"bufLen", bufLen}, {"type", type}});
    // snprintf writes at most bufLen - 1 characters plus a terminator. An empty extensionValue
    // leaves the buffer untouched.
    if (!extensionValue.empty()) std::snprintf(value, static_cast<size_t>(bufLen), "%s", extensionValue.c_str());
    return code("getExtensionProperty");
  }
  int getExtensionProperty(const char* provider, const char* extension, const velmo::rtc::ExtensionInfo& info,
                           const char* key, char* value, int bufLen) override {
    const json i = encode(info);
    record("getExtensionPropertyWithInfo", {{"provider", text(provider)}, {"info", i}, {"bufLen", bufLen}});
    if (!extensionValue.empty()) std::snprintf(value, static_cast<size_t>(bufLen), "%s", extensionValue.c_str());
    return code("getExtensionPropertyWithInfo");
  }
  std::string extensionValue;
  // Reads list[0] to list[n-1], so list must hold n values. An n of zero or less gives [].
  static json uids(const uint32_t* list, int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(list[i]);
    return out;
  }
  int setSubscribeAudioBlocklist(uint32_t* list, int n) override {
    record("setSubscribeAudioBlocklist", {{"uids", uids(list, n)}, {"n", n}});
    return code("setSubscribeAudioBlocklist");
  }
  int setSubscribeAudioAllowlist(uint32_t* list, int n) override {
    record("setSubscribeAudioAllowlist", {{"uids", uids(list, n)}, {"n", n}});
    return code("setSubscribeAudioAllowlist");
  }
  int setSubscribeVideoBlocklist(uint32_t* list, int n) override {
    record("setSubscribeVideoBlocklist", {{"uids", uids(list, n)}, {"n", n}});
    return code("setSubscribeVideoBlocklist");
  }
  int setSubscribeVideoAllowlist(uint32_t* list, int n) override {
    record("setSubscribeVideoAllowlist", {{"uids", uids(list, n)}, {"n", n}});
    return code("setSubscribeVideoAllowlist");
  }
  int setHighPriorityUserList(uint32_t* list, int n, int option) override {
    record("setHighPriorityUserList", {{"uids", uids(list, n)}, {"n", n}, {"option", option}});
    return code("setHighPriorityUserList");
  }
  // Records the data's address and length, not its bytes; the length is widened to 64 bits.
  int sendStreamMessage(int streamId, const void* data, size_t length) override {
    record("sendStreamMessage",
           {{"streamId", streamId}, {"data", reinterpret_cast<uintptr_t>(data)}, {"length", static_cast<uint64_t>(length)}});
    return code("sendStreamMessage");
  }
  int sendAudioMetadata(const void* metadata, size_t length) override {
    record("sendAudioMetadata",
           {{"metadata", reinterpret_cast<uintptr_t>(metadata)}, {"length", static_cast<uint64_t>(length)}});
    return code("sendAudioMetadata");
  }
  // Returns ntpTime without calling code(), so neither codes nor a during hook affect it.
  uint64_t getNtpWallTimeInMs() override {
    record("getNtpWallTimeInMs");
    return ntpTime;
  }
  uint64_t ntpTime = 0;
};

// Records each event's name and payload; optionally acts from inside onEvent.
class RecordingHandler : public velmo::tovu::TovuEventHandler {
 public:
  struct Seen {
    std::string event;
    json data;
  };
  // Runs after each event is stored, outside the lock.
  std::function<void(EventParam*)> action;

  void onEvent(EventParam* p) override {
    // Copied once, so the action that runs is the one set when the event arrived.
    const std::function<void(EventParam*)> act = action;
    {
      // Notified under the lock: a test may destroy the handler as soon as
      // waitFor has seen the event.
      std::lock_guard<std::mutex> lock(mutex_);
      // Parses without exceptions. A null payload is read as "null", and text that is not JSON
      // gives a discarded value instead of throwing.
      json data = json::parse(p->data ? p->data : "null", nullptr, false);
      // A null event name is stored as "".
      events_.push_back({p->event ? p->event : "", std::move(data)});
      cv_.notify_all();
    }
    // Called outside the lock, so the action may call events() or waitFor() without deadlocking on
    // mutex_.
    if (act) act(p);
  }
  // Returns a copy taken under the lock.
  std::vector<Seen> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Waits until `n` events have arrived; false when they do not come. The
  // bound only keeps a broken build from hanging; nothing is timed.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before waiting, so events that arrived earlier
    // count.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
  }
  // Casts to the base first, so the number is the TovuEventHandler address, which is what a caller
  // turns back into a handler pointer.
  uint64_t address() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<TovuEventHandler*>(this))); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> events_;
};

// One API call on a wrapper: its code and result document.
struct Answer {
  // The return value of CallApi.
  int code;
  // What the wrapper wrote into its result document.
  json result;
};

inline Answer callApi(velmo::tovu::ApiWrapperBase& wrapper, const std::string& name, const json& params) {
  // The result starts as null and stays null if the wrapper writes nothing.
  Answer a{0, json()};
  a.code = wrapper.CallApi(name.c_str(), params, a.result);
  return a;
}

inline Answer callApi(velmo::tovu::ApiWrapperBase& wrapper, const std::string& name, const char* paramsText = "{}") {
  // json::parse throws on text that is not JSON. The default "{}" sends an empty object.
  return callApi(wrapper, name, json::parse(paramsText));
}

}  // namespace tovu_engine_test
