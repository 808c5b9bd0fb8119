// Detail enhancement, as the circuits see it. The multi-band pipeline computes a signed detail plane
// (-16384..16383, stored as 16-bit two's complement) from the band-pass layers of an image's main and
// colour planes; the single-band pipeline adds such a plane and one band of detail of its own to a
// luminance and converts luminance and colour differences into three output planes.
//
// Both take views of the host's region and their section of the detail parameter block, and leave the
// output untouched unless they return 0. Planes smaller than 7 x 7 are not enhanced by the multi-band
// pipeline: their detail is zero.
#pragma once

#include <array>
#include <functional>

#include "core/plane.h"
#include "core/status.h"
#include "detail/detail_params.h"
#include "detail/int_plane.h"
#include "host/settings.h"
#include "xel/xelcore.h"

namespace xel::detail {

// ---- The host's side: where the circuits' planes and parameters enter -----------------------------------

// The part of the host's images a detail circuit works on, as the host's region record gives it.
struct HostRegion {
  int32_t x, y, width, height;
};

// The region of channel 0..3 of an image (T = uint16_t or int16_t, const or not): 96 when the image has
// no such planar 16-bit channel or the region does not lie inside it.
template <class T>
Status ChannelRegion(XelHandle image, int channel, const HostRegion& region, PlaneView<T>* view);

// An added-detail image is read by a narrower rule (one-plane formats only) and from its plane's start:
// the region's size, not its place.
Status AddedDetailPlane(XelHandle image, const HostRegion& region, PlaneView<const int16_t>* view);

// The sections of the detail parameter block as the host fills it; what it leaves unfilled is zero.
MultiBandSection ReadMultiBandSection(const host::Settings& settings);
SingleBandSection ReadSingleBandSection(const host::Settings& settings);

// ---- The pipelines ------------------------------------------------------------------------------------------

enum class MultiBandVariant {
  kLevelTables,  // coring levels from two level tables
  kAdaptive,     // coring levels and curve gains from a local analysis of the image (the default)
};

struct MultiBandRequest {
  PlaneView<const uint16_t> main;       // the plane whose detail is computed
  PlaneView<const uint16_t> colour[3];  // brightness weights 19, 38 and 7 sixty-fourths
  PlaneView<const uint16_t> levelGain;  // 16384 = unity; empty for none
  PlaneView<uint16_t> detail;           // receives the detail
  const int32_t* levelMap;              // kLevelMapEntries entries, or null
  double exposureValue;
  MultiBandVariant variant;
};

// The section's radial words are as the host's position makes them (the circuit writes them).
Status RunMultiBandDetail(const MultiBandSection& section, const MultiBandRequest& request, CountingProgress& progress);

struct SingleBandRequest {
  PlaneView<const uint16_t> luma;
  PlaneView<const int16_t> detail;  // a multi-band detail plane; empty = zero
  PlaneView<const int16_t> added;   // a further detail, 256 per luminance step; empty for none
  bool detailPathOn;                // off: the luminance passes unchanged
};

// The enhanced luminance, 0..65535, of the luminance's size, made whole.
using LumaPlane = Plane<uint16_t>;
Status EnhanceLuma(const SingleBandSection& section, const SingleBandRequest& request, LumaPlane& luma,
                   CountingProgress& progress);

// Luminance and signed colour differences to three output planes.
struct YccConversion {
  enum Kind { kPlain, kRaisedLuma, kMatrix } kind;
  std::array<double, 9> matrix;  // kMatrix: rows by output plane, columns Y, Cb, Cr
};
struct YccPlanes {
  PlaneView<const int16_t> cb, cr;         // the colour differences, of the luminance's size
  std::array<PlaneView<uint16_t>, 3> out;  // the destination, which may name the source's planes
};
void ConvertYcc(PlaneView<const uint16_t> luma, const YccPlanes& ycc, const YccConversion& conversion);

// Chooses the conversion once the enhancement's steps are reported; a status other than 0 ends the call.
using ConversionChoice = std::function<Status(YccConversion& conversion)>;

// The luminance enhanced and converted with the colour differences into the destination: the host sees the
// enhancement's reports, then the conversion is chosen, then the destination is written, and it is left as
// it was unless the answer is 0. Each enhanced row is converted as it is made, with no plane of the
// luminance, unless the destination shares bytes with a plane the enhancement reads: then the luminance is
// made whole before the conversion.
Status EnhanceAndConvert(const SingleBandSection& section, const SingleBandRequest& request, const YccPlanes& ycc,
                         const ConversionChoice& choose, CountingProgress& progress);

}  // namespace xel::detail
