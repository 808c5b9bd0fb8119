// In debug mode the derived parameters are written as nine small matrix-language scripts, one per
// operator, so that a shot can be re-run in a numerical workbench. Nothing reads them back; a file that
// cannot be written is skipped.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// Folder, separator and name must fit the path buffer of the scripts, terminator included.
constexpr size_t kPathCapacity = 264;

// Collects a script's text in memory, so the file is opened only once all of its lines are ready.
class Script {
 public:
  // The format is argument 2 for the attribute because the implicit object counts as 1. A line
  // longer than 255 characters is cut off by vsnprintf rather than overflowing the buffer. As the
  // text is a printf format, a matrix-language comment sign has to be passed as a doubled percent.
  [[gnu::format(printf, 2, 3)]] void Line(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    text_ += buffer;
    text_ += '\n';
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void WriteScript(const std::string& folder, const char* name, const Script& script) {
  // The comparison is >= to leave room for the terminator: with the 16 characters of
  // dpfo_max_min.ini, a folder of up to 246 characters passes.
  if (folder.size() + 1 + std::strlen(name) >= kPathCapacity) return;
  const std::filesystem::path path = std::filesystem::path(folder) / name;
  std::ofstream file(path, std::ios::out | std::ios::trunc);  // text mode: the platform's line ends
  if (file) file << script.text();
}

// The lines shared by the three plane scripts. Only the first entry of cdark is written, and the
// lines with a doubled percent reach the file as comments.
void PlaneScript(Script& s, const DualPixelPlaneParams& p) {
  s.Line("%% <=ISO320 cdark=512, >ISO320 cdark=2048");
  s.Line("cdark=%d", static_cast<int16_t>(p.cdark[0]));
  s.Line("%%cdark=2048");
}

}  // namespace

// Each block builds its own Script, so no text carries over from one file to the next and a
// skipped file doesn't affect the others.
void WriteParameterScripts(const std::string& folder, const DualPixelStage& stage, const DualPixelPlaneParams& a,
                           const DualPixelPlaneParams& b, const DualPixelPlaneParams& full,
                           const DualPixelShotInfo& shot) {
  {
    Script s;
    PlaneScript(s, a);
    // Written as an expression that the workbench evaluates from the cdark above: 512 gives
    // floor(15871/2) = 7935. The full sum's script leaves out the halving and gets 15871.
    s.Line("cmax=floor((16383-obj.cdark)/2)");
    s.Line("defectline=[2000]");
    WriteScript(folder, "acnf.ini", s);
  }
  {
    Script s;
    PlaneScript(s, b);
    s.Line("cmax=floor((16383-obj.cdark)/2)");
    WriteScript(folder, "bcnf.ini", s);
  }
  {
    Script s;
    s.Line("%%nraw=[6880 4544]");
    s.Line("%%ixeff=136:6877");
    s.Line("%%iyeff=42:4541");
    s.Line("%%dx=5.36e-3");
    s.Line("%%dy=5.36e-3");
    PlaneScript(s, full);
    s.Line("cmax=16383-obj.cdark");
    WriteScript(folder, "cnf.ini", s);
  }
  const DualPixelWeightingParams& w = stage.weightingParams;
  {
    Script s;
    const double v = shot.weightingAmount / 5.0;
    s.Line("%% Left:A, Right:B");
    // This is not chained to the test below: at 0 the else branch runs too, so both weights end up
    // as active zeros.
    if (v == 0) {
      s.Line("weight of Left=0.0");
      s.Line("%%weight of Right=1.0");
    }
    // The sign picks the side and the weight is written positive: an amount of -3 gives v = -0.6
    // and a Left weight of 0.60.
    if (v < 0) {
      s.Line("weight of Left=%.2f", -v);
      s.Line("%%weight of Right=1.0");
    } else {
      s.Line("%%weight of Left=1.0");
      s.Line("weight of Right=%.2f", v);
    }
    s.Line("window center=[%d %d]", w.windowCenter[0], w.windowCenter[1]);
    s.Line("window size=[%d %d]", w.windowSize[0], w.windowSize[1]);
    s.Line("boundary size=[%d %d]", w.boundarySize[0], w.boundarySize[1]);
    s.Line("threshold shading=%.2f", w.thresholdShading);
    s.Line("threshold weight=%.2f", w.thresholdWeight);
    WriteScript(folder, "dpbo.ini", s);
  }
  const DualPixelRefocusParams& r = stage.refocusParams;
  {
    Script s;
    // A negative zero also compares equal to 0, so it is written as 0.00 and not as -0.00.
    if (r.shift == 0)
      s.Line("refocus shift=0.00");
    else
      s.Line("refocus shift=%.2f", r.shift);
    s.Line("%%refocus kcrosstalk=0.20");
    s.Line("refocus kcrosstalk=%.2f", r.kcrosstalk);
    s.Line("refocus alpha=%.2f", r.alpha);
    s.Line("%%refocus alpha=1.00");
    s.Line("%%refocus beta=0.75");
    s.Line("refocus unsharpmask=[1 0 2 0 1]'*[1 0 2 0 1]");
    WriteScript(folder, "dpfo.ini", s);
  }
  // Dividing by 10.0 keeps the fraction: 28 becomes 2.8.
  const double fNumber = shot.fNumber10 / 10.0;
  {
    Script s;
    // The shift range depends on the f-number alone, while the limits below are interpolated over
    // ISO and f-number.
    const ShiftRange range = LookupRefocusShiftRange(fNumber);
    s.Line("refocus shift max=%.2f", range.maximum);
    s.Line("refocus shift min=%.2f", range.minimum);
    s.Line("refocus kcrosstalk max=%.2f", InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMax, shot.iso, fNumber));
    s.Line("refocus kcrosstalk min=%.2f", InterpolateIsoFGrid(IsoFGrid::kKcrosstalkMin, shot.iso, fNumber));
    s.Line("refocus alpha max=%.2f", InterpolateIsoFGrid(IsoFGrid::kAlphaMax, shot.iso, fNumber));
    s.Line("refocus alpha min=%.2f", InterpolateIsoFGrid(IsoFGrid::kAlphaMin, shot.iso, fNumber));
    WriteScript(folder, "dpfo_max_min.ini", s);
  }
  {
    Script s;
    s.Line("ISO=%d", static_cast<int32_t>(shot.iso));
    s.Line("F=%.2f", fNumber);
    WriteScript(folder, "ISO_F_input.ini", s);
  }
  const DualPixelMapParams& m = stage.mapParams;
  {
    Script s;
    // Fixed text, independent of the parameters. The column works out to [0 2.22 1.08 -3.36 -1.08
    // 1.14 0], which sums to 0, so a flat area gives no response.
    s.Line("contrast bpf=(0.3*(1.8*[0 1 2 0 -2 -1 0]')+0.7*(2.4*[0 1 0 -2 0 1 0]'))*ones(1,7)");
    // The division makes the weights sum to 1: 3 taps give nine weights of 1/9.
    s.Line("contrast lpf=ones([%d %d])/(%d^2)", m.contrastLpf.Taps(), m.contrastLpf.Taps(), m.contrastLpf.Taps());
    s.Line("contrast Ymin=%d", m.contrastYmin);
    s.Line("contrast maxcon=%.2f", m.contrastMaxcon);
    s.Line("contrast gamma=%.2f", m.contrastGamma);
    // The filter call adds each element to the one before it, giving 1 5 8 8 8 8 5 1 followed by
    // the same values negated.
    s.Line("displacement bpf=filter([1 1], 1, [1 4 4 4 4 4 1 0 -1 -4 -4 -4 -4 -4 -1 0])");
    s.Line("displacement lpf=ones([%d %d])/(%d^2)", m.displacementLpf.Taps(), m.displacementLpf.Taps(),
           m.displacementLpf.Taps());
    s.Line("displacement nw=%d", m.displacementNw);
    s.Line("displacement ns=%.2f", m.displacementNs);
    s.Line("displacement mincon=%.2f", m.displacementMincon);
    s.Line("%%displacement mincon=1.01");
    s.Line("displacement zerocross=%.2f", m.displacementZerocross);
    s.Line("map bit=%d", m.mapBit);
    WriteScript(folder, "mapoperator.ini", s);
  }
  {
    Script s;
    const DualPixelShadingParams& sh = stage.shadingParams;
    s.Line("threshold density=%.2f", sh.thresholdDensity);
    // The length of 256 is literal text, whereas the smoothing of the profiles takes its length
    // from lpfTaps.
    s.Line("lpf=ones([2^8 1])/2^8");
    s.Line("deg=%d", sh.deg);
    s.Line(sh.isodd != 0 ? "isodd=true" : "isodd=false");
    WriteScript(folder, "shdoperator.ini", s);
  }
}

}  // namespace xel::dualpixel
