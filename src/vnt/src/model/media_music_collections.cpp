/*
 * Builds the two music collections from a result event's JSON and counts their references on one
 * thread, deleting each object when Release drops the last one. Chart entries get their own
 * malloc'd copy of each chartName, freed along with the item array. Song entries are decoded with
 * from_json from a private copy of the JSON kept in source_, so their pointers borrow from that
 * copy. Each fillFromJson frees the previous items first, so it can be called again. The factories
 * hand the new object to a RefPtr before filling it.
 */
#include "model/media_music_collections.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace velmo {
namespace rtc {

namespace {

// Answers a malloc'd, NUL-terminated copy that the owner releases with std::free. On allocation
// failure it answers null, which leaves chartName null.
char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The counts are plain integers: a collection is created, handed to its
// handler and released on one thread. A Release without a matching AddRef
// must not drive the count below zero, where a later AddRef/Release pair
// would reach zero a second time and free the collection again.
bool dropReference(int& refCount) {
  if (refCount <= 0) return false;
  return --refCount == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Charts

MusicChartCollectionFromJson::~MusicChartCollectionFromJson() { freeItems(); }

void MusicChartCollectionFromJson::AddRef() { ++ref_count_; }

int32_t MusicChartCollectionFromJson::Release() {
  if (dropReference(ref_count_)) {
    delete this;
    return 0;
  }
  // Answers 0 both after deletion and for an unmatched Release at count zero, and 1 while
  // references remain.
  return ref_count_ > 0 ? 1 : 0;
}

bool MusicChartCollectionFromJson::HasReferences() const { return ref_count_ > 0; }

int MusicChartCollectionFromJson::getCount() { return count_; }

MusicChartInfo* MusicChartCollectionFromJson::getItem(int index) {
  if (!items_ || index < 0 || index >= count_) return nullptr;
  return &items_[index];
}

void MusicChartCollectionFromJson::freeItems() {
  if (items_) {
    // chartName is declared const in the record but points to a copyText buffer. Entries without a
    // name hold null, which std::free accepts.
    for (int i = 0; i < count_; ++i) std::free(const_cast<char*>(items_[i].chartName));
    std::free(items_);
  }
  items_ = nullptr;
  count_ = 0;
}

void MusicChartCollectionFromJson::fillFromJson(const tovu::json& value) {
  freeItems();
  if (!value.is_array() || value.empty()) return;
  const size_t n = value.size();
  // count_ is an int, so an array larger than INT_MAX yields no items rather than a truncated
  // count.
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) return;
  auto* items = static_cast<MusicChartInfo*>(std::calloc(n, sizeof(MusicChartInfo)));
  if (!items) return;
  for (size_t i = 0; i < n; ++i) {
    const tovu::json& entry = value[i];
    MusicChartInfo& item = items[i];
    item.chartName = nullptr;
    item.id = 0;
    if (tovu::jsonHasString(entry, "chartName")) item.chartName = copyText(entry.find("chartName")->get<std::string>());
    if (tovu::jsonHasNumber(entry, "id") || tovu::jsonHasBool(entry, "id")) {
      // A boolean id is accepted too and converted through jsonNumberAs.
      item.id = tovu::jsonNumberAs<int>(*entry.find("id"));
    }
  }
  items_ = items;
  count_ = static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Songs

MusicCollectionFromJson::~MusicCollectionFromJson() { freeItems(); }

void MusicCollectionFromJson::AddRef() { ++ref_count_; }

int32_t MusicCollectionFromJson::Release() {
  if (dropReference(ref_count_)) {
    delete this;
    return 0;
  }
  return ref_count_ > 0 ? 1 : 0;
}

bool MusicCollectionFromJson::HasReferences() const { return ref_count_ > 0; }

int MusicCollectionFromJson::getCount() { return count_; }
int MusicCollectionFromJson::getTotal() { return total_; }
int MusicCollectionFromJson::getPage() { return page_; }
int MusicCollectionFromJson::getPageSize() { return page_size_; }

Music* MusicCollectionFromJson::getItem(int index) {
  if (!items_ || index < 0 || index >= count_) return nullptr;
  return &items_[index];
}

void MusicCollectionFromJson::freeItems() {
  // Only the array is freed, because the songs' texts and arrays live in source_ and are released
  // when it is replaced or destroyed.
  std::free(items_);
  items_ = nullptr;
  count_ = 0;
}

void MusicCollectionFromJson::fillFromJson(const tovu::json& value) {
  freeItems();
  // The songs borrow their texts and arrays from the document they are
  // decoded from; decoding from a private copy ties that document's lifetime
  // to the collection instead of to the event that delivered it.
  source_ = value;
  tovu::jsonGetIfPresent(source_, "count", count_);
  tovu::jsonGetIfPresent(source_, "total", total_);
  tovu::jsonGetIfPresent(source_, "page", page_);
  tovu::jsonGetIfPresent(source_, "pageSize", page_size_);

  int available = 0;
  if (tovu::jsonHasArray(source_, "music")) {
    const size_t n = source_.find("music")->size();
    available = n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(n);
  }
  // The reported count is trusted only up to the songs actually present. For example, count 20
  // with 5 entries in "music" gives 5, and a negative count or a missing array gives 0 with no
  // allocation.
  if (count_ > available) count_ = available;
  if (count_ <= 0) {
    count_ = 0;
    return;
  }
  auto* items = static_cast<Music*>(std::calloc(static_cast<size_t>(count_), sizeof(Music)));
  if (!items) {
    count_ = 0;
    return;
  }
  const tovu::json& songs = *source_.find("music");
  for (int i = 0; i < count_; ++i) {
    Music song{};
    from_json(songs[static_cast<size_t>(i)], song);
    // The copy keeps the song's pointers into source_, so source_ must not be reassigned while
    // items_ is in use.
    items[i] = song;
  }
  items_ = items;
}

// ---------------------------------------------------------------------------

RefPtr<MusicChartCollectionFromJson> createMusicChartCollection(const tovu::json& value) {
  auto* collection = new (std::nothrow) MusicChartCollectionFromJson();
  if (!collection) return nullptr;
  RefPtr<MusicChartCollectionFromJson> ref(collection);
  collection->fillFromJson(value);
  return ref;
}

RefPtr<MusicCollectionFromJson> createMusicCollection(const tovu::json& value) {
  auto* collection = new (std::nothrow) MusicCollectionFromJson();
  if (!collection) return nullptr;
  RefPtr<MusicCollectionFromJson> ref(collection);
  collection->fillFromJson(value);
  return ref;
}

}  // namespace rtc
}  // namespace velmo
