#include "fake_handler_slot.h"

#include <atomic>

namespace velmo {
namespace rtc {

namespace {

// Trivially destructible: the library may be unloaded while threads live on.
thread_local uint64_t t_client = 0;
std::atomic<uint64_t> g_next_client{1};

}  // namespace

uint64_t currentFakeClient() { return t_client; }

uint64_t newFakeClient() { return g_next_client.fetch_add(1); }

FakeClientScope::FakeClientScope(uint64_t client) : previous_(t_client) { t_client = client; }

FakeClientScope::~FakeClientScope() { t_client = previous_; }

}  // namespace rtc
}  // namespace velmo
