// Converters of the audio spectrum, the one record whose JSON form follows the
// process-wide JSON-array switch: with it on, the magnitudes themselves travel
// as a JSON array; with it off, only their address does.
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_base.h"

#include <limits>

namespace velmo {
namespace rtc {

namespace {

constexpr const char kDataKey[] = "audioSpectrumData";
constexpr const char kDataTwinKey[] = "audioSpectrumData_str";
constexpr const char kLengthKey[] = "dataLength";

// Decodes the array under "audioSpectrumData" into document storage and
// answers how many floats it holds (0 with a null pointer when there is none).
int decodeSamples(const tovu::json& j, const float*& out) {
  out = nullptr;
  size_t count = 0;
  void* storage = tovu::allocJsonArrayStorage(j, kDataKey, sizeof(float), std::numeric_limits<int>::max(), count);
  if (!storage) return 0;
  const tovu::json& entries = *j.find(kDataKey);
  float* samples = static_cast<float*>(storage);
  for (size_t i = 0; i < count; ++i) {
    const tovu::json& v = entries[i];
    samples[i] = (v.is_number() || v.is_boolean()) ? tovu::jsonNumberAs<float>(v) : 0.0f;
  }
  out = samples;
  return static_cast<int>(count);
}

}  // namespace

void from_json(const tovu::json& j, AudioSpectrumData& data) {
  if (tovu::isJsonArrayEnabled()) {
    const int decoded = decodeSamples(j, data.audioSpectrumData);
    tovu::jsonGetIfPresent(j, kLengthKey, data.dataLength);
    // The length travels beside the array and may claim more values than the
    // array held; whoever reads the record (an encoder, a handler) walks
    // dataLength floats from the pointer, so it never exceeds the storage.
    if (data.dataLength > decoded) data.dataLength = decoded;
    return;
  }
  data.audioSpectrumData = static_cast<const float*>(tovu::jsonGetPointer(j, kDataKey));
  tovu::jsonGetIfPresent(j, kLengthKey, data.dataLength);
}

void to_json(tovu::json& j, const AudioSpectrumData& data) {
  tovu::prepareEncodeTarget(j);
  if (tovu::isJsonArrayEnabled()) {
    tovu::json samples = tovu::json::array();
    if (data.audioSpectrumData && data.dataLength > 0) {
      for (int i = 0; i < data.dataLength; ++i) samples.push_back(static_cast<double>(data.audioSpectrumData[i]));
    }
    if (j.is_null()) j = tovu::json::object();
    j[kDataKey] = std::move(samples);
  } else {
    tovu::writeAddress(j, kDataKey, kDataTwinKey, data.audioSpectrumData);
  }
  tovu::jsonSet(j, kLengthKey, data.dataLength);
}

// The nested spectrum goes through the converters above, so its samples are
// stored inside the nested object and follow the switch there too.
void from_json(const tovu::json& j, UserAudioSpectrumInfo& info) {
  tovu::jsonGetIfPresent(j, "uid", info.uid);
  tovu::jsonGetIfPresent(j, "spectrumData", info.spectrumData);
}

void to_json(tovu::json& j, const UserAudioSpectrumInfo& info) {
  tovu::prepareEncodeTarget(j);
  tovu::jsonSet(j, "uid", info.uid);
  tovu::jsonSet(j, "spectrumData", info.spectrumData);
}

}  // namespace rtc
}  // namespace velmo
