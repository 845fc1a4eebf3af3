// Music collections built from the JSON of a music centre result event, to be
// handed to the centre's event handler.
//
// Lifetime: create them through the factories below, which answer a counted
// reference. The collection is destroyed by the Release that drops its last
// reference, never by delete (the destructor is not public), so a handler
// that keeps a reference past the event keeps the collection and everything
// its items point to alive.
#pragma once

#include "model/tovu_json_convert.h"
#include "sdk/velmo_ref_counted.h"
#include "sdk/velmo_result_objects.h"

namespace velmo {
namespace rtc {

// Chart entries; every chartName is a copy the collection owns.
class MusicChartCollectionFromJson : public MusicChartCollection {
 public:
  MusicChartCollectionFromJson() = default;
  MusicChartCollectionFromJson(const MusicChartCollectionFromJson&) = delete;
  MusicChartCollectionFromJson& operator=(const MusicChartCollectionFromJson&) = delete;

  void AddRef() override;
  int32_t Release() override;
  bool HasReferences() const override;
  int getCount() override;
  MusicChartInfo* getItem(int index) override;

  // Replaces the items by the entries of `value` (an array of {"chartName",
  // "id"} objects; anything else gives no items).
  void fillFromJson(const tovu::json& value);

 protected:
  ~MusicChartCollectionFromJson() override;

 private:
  void freeItems();

  MusicChartInfo* items_ = nullptr;
  int count_ = 0;
  int ref_count_ = 0;
};

// One page of songs. The songs' texts and arrays point into the collection's
// own copy of the event's JSON, so they live exactly as long as the items.
class MusicCollectionFromJson : public MusicCollection {
 public:
  MusicCollectionFromJson() = default;
  MusicCollectionFromJson(const MusicCollectionFromJson&) = delete;
  MusicCollectionFromJson& operator=(const MusicCollectionFromJson&) = delete;

  void AddRef() override;
  int32_t Release() override;
  bool HasReferences() const override;
  int getCount() override;
  int getTotal() override;
  int getPage() override;
  int getPageSize() override;
  Music* getItem(int index) override;

  // Reads "count", "total", "page", "pageSize" and the songs of "music" from
  // `value`. count never exceeds the number of songs actually decoded and is
  // never negative.
  void fillFromJson(const tovu::json& value);

 protected:
  ~MusicCollectionFromJson() override;

 private:
  void freeItems();

  tovu::json source_;
  Music* items_ = nullptr;
  int count_ = 0;
  int total_ = 10;
  int page_ = 10;
  int page_size_ = 10;
  int ref_count_ = 0;
};

// A new collection filled from `value`, held by the answered reference (null
// only when memory is exhausted).
RefPtr<MusicChartCollectionFromJson> createMusicChartCollection(const tovu::json& value);
RefPtr<MusicCollectionFromJson> createMusicCollection(const tovu::json& value);

}  // namespace rtc
}  // namespace velmo
