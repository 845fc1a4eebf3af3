// SDK doubles for the recorder, music content centre and transcoder
// wrappers: each records the operations the wrappers call, answers a code
// set per operation and can run code inside an operation, as an SDK that
// calls back synchronously would. Counted doubles count references but are
// owned by the test, never deleted by a Release.
#pragma once

#include <atomic>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gen/fake_default_interfaces.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "sdk/velmo_ref_counted.h"
#include "tovu_api_wrapper_base.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"

namespace tovu_media_objects_test {

using velmo::tovu::json;

// Operations may arrive from the thread that runs deferred SDK calls while
// the test counts them: run and count take the lock (not while an operation's
// `during` code runs, which may call in again). The test sets `codes` and
// `during`, and reads `ops` directly, only while no other thread calls in.
class OpLog {
 public:
  std::vector<std::string> ops;
  std::map<std::string, int> codes;
  std::map<std::string, std::function<void()>> during;

  int run(const std::string& op) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ops.push_back(op);
    }
    auto d = during.find(op);
    if (d != during.end()) d->second();
    auto c = codes.find(op);
    return c == codes.end() ? 0 : c->second;
  }
  size_t count(const std::string& op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& o : ops) n += o == op;
    return n;
  }

 private:
  mutable std::mutex mutex_;
};

// Counted like the SDK's objects, from any thread: a wrapper may give its
// reference back on the thread that runs deferred SDK calls.
template <typename Base>
class Counted : public Base {
 public:
  void AddRef() override { ++refs; }
  int32_t Release() override { return --refs; }
  bool HasReferences() const override { return refs > 0; }
  std::atomic<int> refs{0};
};

class TestRecorder : public Counted<velmo::rtc::DefaultIMediaRecorder> {
 public:
  OpLog log;
  velmo::rtc::IMediaRecorderObserver* observer = nullptr;
  // How often the engine's destroy ended it: a recorder is ended once.
  std::atomic<int> destroyed{0};
  velmo::rtc::MediaRecorderConfiguration config;

  int setMediaRecorderObserver(velmo::rtc::IMediaRecorderObserver* callback) override {
    const int code = log.run(callback ? "setMediaRecorderObserver" : "setMediaRecorderObserver(null)");
    if (code == 0) observer = callback;
    return code;
  }
  int startRecording(const velmo::rtc::MediaRecorderConfiguration& c) override {
    config = c;
    return log.run("startRecording");
  }
  int stopRecording() override { return log.run("stopRecording"); }
};

class TestTranscoder : public Counted<velmo::rtc::DefaultIH265Transcoder> {
 public:
  OpLog log;
  velmo::rtc::IH265TranscoderObserver* observer = nullptr;

  int registerTranscoderObserver(velmo::rtc::IH265TranscoderObserver* o) override {
    const int code = log.run("registerTranscoderObserver");
    if (code == 0) observer = o;
    return code;
  }
  int unregisterTranscoderObserver(velmo::rtc::IH265TranscoderObserver* o) override {
    const int code = log.run("unregisterTranscoderObserver");
    if (code == 0 && observer == o) observer = nullptr;
    return code;
  }
};

class TestCentre : public velmo::rtc::DefaultIMusicContentCenter {
 public:
  OpLog* log = nullptr;  // shared with the engine, so that order shows across both
  velmo::rtc::MusicContentCenterConfiguration configuration;
  velmo::rtc::IMusicContentCenterEventHandler* handler = nullptr;
  // What getCaches does to the count it is given.
  std::function<void(int32_t*)> adjustCount;
  int32_t countSeen = -1;
  bool storageSeen = false;

  int initialize(const velmo::rtc::MusicContentCenterConfiguration& c) override {
    configuration = c;
    handler = c.eventHandler;
    return log->run("initialize");
  }
  int unregisterEventHandler() override {
    handler = nullptr;
    return log->run("unregisterEventHandler");
  }
  void release() override { log->run("release"); }
  int getInternalSongCode(int64_t songCode, const char* jsonOption, int64_t& internalSongCode) override {
    songCodeSeen = songCode;
    optionSeen = jsonOption ? json(jsonOption) : json();
    internalSongCode = -songCode;
    return log->run("getInternalSongCode");
  }
  int64_t songCodeSeen = 0;
  json optionSeen;

  int getCaches(velmo::rtc::MusicCacheInfo* info, int32_t* count) override {
    countSeen = count ? *count : -1;
    storageSeen = info != nullptr;
    if (adjustCount) adjustCount(count);
    return log->run("getCaches");
  }
};

// Hands out `recorder` (or nothing), and the transcoder and centre by query.
class TestEngine : public velmo::rtc::DefaultIRtcEngine {
 public:
  OpLog log;
  TestRecorder* recorder = nullptr;
  TestTranscoder* transcoder = nullptr;
  TestCentre* centre = nullptr;
  int queryCode = 0;

  TestEngine() = default;

  velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> createMediaRecorder(const velmo::rtc::RecorderStreamInfo&) override {
    log.run("createMediaRecorder");
    return velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder>(recorder);
  }
  // Ends the recorder, as the SDK's destroy does: it forgets its observer.
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> destroyedRecorder) override {
    const int code = log.run("destroyMediaRecorder");
    if (code == 0 && destroyedRecorder) {
      auto* r = static_cast<TestRecorder*>(destroyedRecorder.get());
      ++r->destroyed;
      r->observer = nullptr;
    }
    return code;
  }
  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    log.run("queryInterface");
    if (queryCode != 0) return queryCode;
    if (iid == velmo::rtc::H265Transcoder) *inter = static_cast<velmo::rtc::IH265Transcoder*>(transcoder);
    if (iid == velmo::rtc::MusicContentCenter) *inter = static_cast<velmo::rtc::IMusicContentCenter*>(centre);
    return 0;
  }
};

// Records events; optionally acts from inside onEvent.
class Handler : public velmo::tovu::TovuEventHandler {
 public:
  struct Seen {
    std::string event;
    json data;
  };
  std::vector<Seen> events;
  std::function<void()> action;

  void onEvent(EventParam* p) override {
    events.push_back({p->event, json::parse(p->data ? p->data : "null", nullptr, false)});
    if (action) action();
  }
  uint64_t address() const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<const TovuEventHandler*>(this)));
  }
};

struct WrapperAnswer {
  int code;
  json result;
};

inline WrapperAnswer callApi(velmo::tovu::ApiWrapperBase& wrapper, const std::string& name, const json& params) {
  WrapperAnswer a{0, json()};
  a.code = wrapper.CallApi(name.c_str(), params, a.result);
  return a;
}

}  // namespace tovu_media_objects_test
