// The music content centre's event bridge. The generated layer emits the
// three plain callbacks; this class turns the chart list and the song page,
// which the SDK hands over as counted collections, into JSON.
#pragma once

#include "gen/MusicContentCenterEventHandlerGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MusicContentCenterEventHandler : public MusicContentCenterEventHandlerGen {
 public:
  MusicContentCenterEventHandler() : MusicContentCenterEventHandlerGen(false) {}

  // Each keeps the collection's reference for the call only; it is given
  // back when the callback returns, whether or not anyone listened. Null
  // collections give an empty "result", null items are left out.
  void onMusicChartsResult(const char* requestId, ::velmo::rtc::RefPtr<::velmo::rtc::MusicChartCollection> result,
                           int reason) override;
  void onMusicCollectionResult(const char* requestId, ::velmo::rtc::RefPtr<::velmo::rtc::MusicCollection> result,
                               int reason) override;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
