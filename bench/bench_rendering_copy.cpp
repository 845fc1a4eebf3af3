// What a cached stream costs per frame: the cache renderer's copy of a frame
// against a plain memcpy of the same bytes, and the host's poll
// (GetVideoFrameCache) with and without a new frame. allocs_per_frame counts
// every heap allocation in the timed loop; it must stay 0 while the geometry
// does not change.
//
// Run with the library's stdout copy redirected, for example
//   bench_rendering_copy --benchmark_out=bench.txt --benchmark_out_format=console >/dev/null
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rendering/tovu_rtc_rendering_impl.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_logger.h"
#include "tovu_rtc_api_engine.h"
#include "tovu_rtc_rendering.h"
#include "velmo_tovu.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions, over malloc and
// free; GCC cannot see that each delete below pairs with a new above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace velmo::tovu;

struct Geometry {
  int type;
  int width;
  int height;
};

// Index by the benchmark argument.
const Geometry kGeometries[] = {{1, 640, 360}, {1, 1280, 720}, {1, 1920, 1080}, {4, 1920, 1080}};

const char* geometryLabel(int index) {
  static const char* labels[] = {"i420 640x360", "i420 1280x720", "i420 1920x1080", "four-byte 1920x1080"};
  return labels[index];
}

// A decoded frame as the SDK hands it over, with its planes.
struct SourceFrame {
  explicit SourceFrame(const Geometry& g) {
    frame.type = g.type;
    frame.width = g.width;
    frame.height = g.height;
    if (g.type == 1) {
      frame.yStride = g.width;
      frame.uStride = g.width / 2;
      frame.vStride = g.width / 2;
      y.assign(static_cast<size_t>(g.width) * g.height, 0x10);
      u.assign(static_cast<size_t>(frame.uStride) * g.height / 2, 0x80);
      v.assign(static_cast<size_t>(frame.vStride) * g.height / 2, 0x80);
    } else {
      frame.yStride = g.width * 4;
      y.assign(static_cast<size_t>(g.width) * g.height * 4, 0x40);
    }
    frame.yBuffer = y.data();
    frame.uBuffer = u.empty() ? nullptr : u.data();
    frame.vBuffer = v.empty() ? nullptr : v.data();
  }
  size_t bytes() const { return y.size() + u.size() + v.size(); }

  velmo::rtc::VideoFrame frame;
  std::vector<uint8_t> y, u, v;
};

// An API engine with one cached remote stream, and a host's handle and
// record sized for the frames.
struct CachedStream {
  explicit CachedStream(const Geometry& g) : source(g) {
    setLogLevel(3);  // no info lines from renderers being made
    engine = CreateTovuApiEngine(nullptr);
    rendering = static_cast<TovuRtcApiEngineImpl*>(static_cast<TovuApiEngine*>(engine))->rendering();
    handle = CreateTovuRtcRendering(engine);
    config = EmptyTovuRtcVideoFrameConfig;
    config.type = 9;
    config.format = g.type;
    config.uid = 1001;
    std::strcpy(config.channelId, "bench");
    AddVideoFrameCacheKey(handle, &config);

    host.width = source.frame.width;
    host.height = source.frame.height;
    host.yStride = source.frame.yStride;
    host.uStride = source.frame.uStride;
    host.vStride = source.frame.vStride;
    y.resize(source.y.size());
    u.resize(source.u.size());
    v.resize(source.v.size());
    host.yBuffer = y.data();
    host.uBuffer = u.empty() ? nullptr : u.data();
    host.vBuffer = v.empty() ? nullptr : v.data();
    // The first frame sizes the cache's buffers; the timed loops run after.
    push();
    poll();
  }
  ~CachedStream() {
    FreeTovuRtcRendering(handle);
    DestroyTovuApiEngine(engine);
    setLogLevel(2);
  }
  void push() { rendering->onRenderVideoFrame("bench", 1001, source.frame); }
  int32_t poll() { return GetVideoFrameCache(handle, &config, &host, &isNew); }

  SourceFrame source;
  void* engine = nullptr;
  TovuRtcRenderingImpl* rendering = nullptr;
  TovuRtcRenderingHandle* handle = nullptr;
  TovuRtcVideoFrameConfig config;
  TovuRtcVideoFrame host{};
  std::vector<uint8_t> y, u, v;
  bool isNew = false;
};

void reportPerFrame(benchmark::State& state, size_t bytesPerFrame, uint64_t allocations) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerFrame));
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetLabel(geometryLabel(static_cast<int>(state.range(0))));
}

// The cache renderer's copy of one frame, through the rendering's frame
// callback as the SDK would call it.
void BM_CacheCopy(benchmark::State& state) {
  CachedStream stream(kGeometries[state.range(0)]);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    stream.push();
    benchmark::ClobberMemory();
  }
  reportPerFrame(state, stream.source.bytes(), g_allocations.load() - before);
}

// The floor: memcpy of the same planes into buffers of the same sizes.
void BM_Memcpy(benchmark::State& state) {
  SourceFrame source(kGeometries[state.range(0)]);
  std::vector<uint8_t> y(source.y.size()), u(source.u.size()), v(source.v.size());
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    std::memcpy(y.data(), source.y.data(), y.size());
    if (!u.empty()) std::memcpy(u.data(), source.u.data(), u.size());
    if (!v.empty()) std::memcpy(v.data(), source.v.data(), v.size());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  reportPerFrame(state, source.bytes(), g_allocations.load() - before);
}

// A new frame each time: the SDK's frame into the cache, then the host's
// poll copying it out. Bytes count both copies.
void BM_PushAndPollNewFrame(benchmark::State& state) {
  CachedStream stream(kGeometries[state.range(0)]);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    stream.push();
    if (stream.poll() != 0 || !stream.isNew) state.SkipWithError("no new frame");
    benchmark::ClobberMemory();
  }
  reportPerFrame(state, 2 * stream.source.bytes(), g_allocations.load() - before);
}

// The host's poll alone when a new frame waits: the frame reaches the cache
// outside the timed part, so only GetVideoFrameCache's copy to the host is
// measured.
void BM_PollNewFrame(benchmark::State& state) {
  CachedStream stream(kGeometries[state.range(0)]);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    state.PauseTiming();
    stream.push();
    state.ResumeTiming();
    if (stream.poll() != 0 || !stream.isNew) state.SkipWithError("no new frame");
    benchmark::ClobberMemory();
  }
  reportPerFrame(state, stream.source.bytes(), g_allocations.load() - before);
}

// The host polling faster than frames arrive.
void BM_PollNoNewFrame(benchmark::State& state) {
  CachedStream stream(kGeometries[state.range(0)]);
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    if (stream.poll() != 0 || stream.isNew) state.SkipWithError("unexpected frame");
    benchmark::ClobberMemory();
  }
  reportPerFrame(state, 0, g_allocations.load() - before);
}

BENCHMARK(BM_CacheCopy)->DenseRange(0, 3);
BENCHMARK(BM_Memcpy)->DenseRange(0, 3);
BENCHMARK(BM_PushAndPollNewFrame)->DenseRange(0, 3);
BENCHMARK(BM_PollNewFrame)->DenseRange(0, 3);
BENCHMARK(BM_PollNoNewFrame)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
