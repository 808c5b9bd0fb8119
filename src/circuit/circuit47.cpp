// Circuit 47: face relighting. The source's RGB samples and the host's face records in, three maps out
// into the destination's channels 0, 1 and 2: the light gain (1024 = no change), zeros, and the specular
// light. The host applies them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "circuit/circuits.h"
#include "core/camera_traits.h"
#include "core/rows.h"
#include "facerelighting/facerelighting.h"
#include "host/host_image_record.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

namespace fr = facerelighting;

constexpr int kSmallestSide = 16;
constexpr size_t kFalloffPercentOffset = 12;  // in the falloff settings

// The radial falloff curve, which this circuit finds in the lens record of the circuit settings.
struct RadialFalloffRecord {
  uint8_t unread0[2];
  int16_t knotCount;
  uint8_t unread4[4];
  uint16_t level[fr::FalloffCurve::kMaxKnots];
  uint8_t unread54[184];
  uint16_t radius[fr::FalloffCurve::kMaxKnots];
  uint8_t unread284[428];
};
static_assert(offsetof(RadialFalloffRecord, knotCount) == 2 && offsetof(RadialFalloffRecord, level) == 8 &&
              offsetof(RadialFalloffRecord, radius) == 238 && sizeof(RadialFalloffRecord) == 712);

template <class T, size_t N>
T ReadAt(const std::array<uint8_t, N>& bytes, size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

fr::RelightSettings ReadRelightSettings(const CircuitCall& call, const CircuitSettings& circuit) {
  namespace property = host::property;
  const host::Settings host(call.settings);
  fr::RelightSettings s;
  s.sensorFrame = CameraTraitsOf(circuit.modelId).faceSensorFrame;
  const auto detection = host.Get(property::kFaceDetection);
  const auto selection = host.Get(property::kFaceSelection);
  std::memcpy(&s.detection, detection.data(), sizeof(s.detection));
  std::memcpy(&s.selection, selection.data(), sizeof(s.selection));
  s.levelFlag = host.Get(property::kLineOffsetFlag);
  s.brightnessMode = host.Get(property::kFaceBrightnessMode);
  s.exposureValue = host.Get(property::kFaceExposure);

  const host::property::ToneCurveBlock tone = host.Get(property::kSecondToneCurveBlock);
  s.tone.valid = tone.enable != 0;
  if (s.tone.valid)
    for (int i = 0; i < 17; ++i) {
      s.tone.in[i] = uint16_t(tone.knots[i]);
      s.tone.out[i] = uint16_t(tone.offsets[i]);
    }

  // The radial falloff curve; with no knots, or more than the curve holds, no correction.
  RadialFalloffRecord curve;
  static_assert(sizeof(curve) == sizeof(circuit.lensCaRecord));
  std::memcpy(&curve, circuit.lensCaRecord.data(), sizeof(curve));
  const int16_t knots = curve.knotCount;
  if (knots > 0) {
    if (knots <= fr::FalloffCurve::kMaxKnots) {
      s.falloff.count = knots;
      for (int i = 0; i < knots; ++i) {
        s.falloff.level[i] = curve.level[i];
        s.falloff.radius[i] = curve.radius[i];
      }
    }
    s.gainLimit = host.Get(property::kLensAperture)[property::kFaceGainLimitValue];
    s.falloffPercent = ReadAt<uint32_t>(circuit.falloffSettings, kFalloffPercentOffset);
  }
  return s;
}

// The samples a pixel spans: its channel count in an interleaved colour image (formats 1 and 12 are one
// plane whatever the layout).
size_t PixelStep(const XelHostImageRecord& r) {
  if (r.layout != 2 || r.pixelFormat == 1 || r.pixelFormat == 12) return 1;
  return r.pixelFormat == 5 ? 4 : 3;
}

// Three channels of a 16-bit image, or none where its format has them not. The row stride is the
// record's when it exceeds the packed row.
Status TakeStreams(const XelHostImageRecord& r, std::array<uint16_t*, 3>* streams, size_t* step, ptrdiff_t* stride) {
  if (r.bitsPerSample != 16 || r.width < kSmallestSide || r.height < kSmallestSide) return Status::kInvalidArgument;
  *step = PixelStep(r);
  const ptrdiff_t packed = ptrdiff_t(*step) * r.width;
  *stride = r.rowStride / 2 > packed ? r.rowStride / 2 : packed;
  for (int c = 0; c < 3; ++c)
    (*streams)[c] = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(host::GetChannelPointer(r, c)));
  return Status::kOk;
}

// How three channels of width x height, `step` samples a pixel and `stride` samples a row, share memory:
// kApart where no two of them share a sample, kRowsApart where those that share any are the same stream
// (the same samples in the same pixels, so that writing a row touches that row alone), kOverlapping where
// two lie over each other at some other offset.
enum class ChannelSharing { kApart, kRowsApart, kOverlapping };
// Past the last sample of a channel of width x height.
const uint16_t* EndOf(const uint16_t* p, size_t step, ptrdiff_t stride, int width, int height) {
  return p + (ptrdiff_t(height) - 1) * stride + ptrdiff_t(step) * width;
}
const std::less<const uint16_t*> before;  // an order over any two pointers
ChannelSharing ShareOf(const std::array<uint16_t*, 3>& channels, size_t step, ptrdiff_t stride, int width, int height) {
  const auto end = [&](const uint16_t* p) { return EndOf(p, step, stride, width, height); };
  ChannelSharing sharing = ChannelSharing::kApart;
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      const uint16_t *p = channels[size_t(a)], *q = channels[size_t(b)];
      if (p == q) {
        sharing = ChannelSharing::kRowsApart;
        continue;
      }
      if (!before(p, end(q)) || !before(q, end(p))) continue;
      // Samples of one interleaved pixel, whole samples apart: rows no shorter than their pixels keep the
      // two apart. Channels an odd number of bytes apart share bytes of their samples.
      const uintptr_t at = reinterpret_cast<uintptr_t>(p), otherAt = reinterpret_cast<uintptr_t>(q);
      const uintptr_t bytes = at < otherAt ? otherAt - at : at - otherAt;
      if (bytes % sizeof(uint16_t) == 0 && bytes / sizeof(uint16_t) < step) continue;
      return ChannelSharing::kOverlapping;
    }
  return sharing;
}

// Whether a channel of the destination lies over any sample of the source's channels.
bool OverlapsSource(const fr::RgbInput& source, const std::array<uint16_t*, 3>& out, size_t step, ptrdiff_t stride) {
  for (const uint16_t* in : source.channel) {
    if (in == nullptr) continue;
    const uint16_t* inEnd = EndOf(in, source.pixelStep, source.rowStride, source.width, source.height);
    for (const uint16_t* p : out)
      if (before(p, inEnd) && before(in, EndOf(p, step, stride, source.width, source.height))) return true;
  }
  return false;
}

}  // namespace

Status RunCircuit47(const CircuitCall& call, const CircuitSettings& settings) {
  if (call.source == nullptr) return Status::kOk;
  const XelHostImageRecord& source = host::HostRecord(call.source);
  fr::RgbInput input;
  std::array<uint16_t*, 3> sourceStreams{};
  if (const Status s = TakeStreams(source, &sourceStreams, &input.pixelStep, &input.rowStride); !IsOk(s)) return s;
  for (int c = 0; c < 3; ++c) input.channel[c] = sourceStreams[c];
  input.width = source.width;
  input.height = source.height;

  if (call.destination == nullptr) return Status::kInvalidArgument;
  const XelHostImageRecord& destination = host::HostRecord(call.destination);
  std::array<uint16_t*, 3> out{};
  size_t outStep = 1;
  ptrdiff_t outStride = 0;
  if (const Status s = TakeStreams(destination, &out, &outStep, &outStride); !IsOk(s)) return s;
  if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr || destination.width < source.width ||
      destination.height < source.height)
    return Status::kInvalidArgument;

  const fr::RelightSettings relight = ReadRelightSettings(call, settings);
  const auto pool = CRVTThread::GetInstance();  // held for the whole call

  // Channel 0 the gain, 1 zeros, 2 the specular light. Where the three are planes of their own that
  // share no sample, and none lies over the source, which the last pass reads while it writes them, the
  // maps are written straight into them.
  const auto channel = [&](int c) {
    return PlaneView<uint16_t>(out[size_t(c)], size_t(input.width), size_t(input.height), outStride);
  };
  const ChannelSharing sharing = ShareOf(out, outStep, outStride, input.width, input.height);
  if (outStep == 1 && sharing == ChannelSharing::kApart && !OverlapsSource(input, out, outStep, outStride)) {
    fr::RunFaceRelighting(input, relight, [&] { return fr::MapViews{channel(0), channel(2), channel(1)}; });
    return Status::kOk;
  }

  // Otherwise through planes of the maps, each pixel's three samples written in channel order: an image
  // whose channels share one plane ends with the specular map.
  fr::RelightMaps maps;
  fr::RunFaceRelighting(input, relight, [&] { return fr::MapsIn(&maps, input.width, input.height); });
  const auto writeRow = [&](int y) {
    const ptrdiff_t row = y * outStride;
    const uint16_t* gain = maps.gain.row(y);
    const uint16_t* specular = maps.specular.row(y);
    for (int x = 0; x < input.width; ++x) {
      const ptrdiff_t at = row + ptrdiff_t(x * outStep);
      out[0][at] = gain[x];
      out[1][at] = 0;
      out[2][at] = specular[x];
    }
  };
  // Channels that lie over each other at an offset take a sample written for one pixel from another's:
  // which write lands last is then the pixels' order, so they are written in it, on this thread.
  if (sharing == ChannelSharing::kOverlapping) {
    for (int y = 0; y < input.height; ++y) writeRow(y);
    return Status::kOk;
  }
  ForEachRow(input.height, writeRow);
  return Status::kOk;
}

}  // namespace xel::circuit
