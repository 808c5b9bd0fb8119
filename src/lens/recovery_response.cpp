// The frequency response of a recovery filter. Per colour plane the lens's transfer function is first
// analysed (where it falls to a half and to a fifth, how low it gets, whether it dips and rises again),
// which gives the largest gain the filter may reach. The response is then a regularised inverse whose
// regularisation a soft circular window lifts from the low frequencies outward; the window's radius is
// searched, one decimal digit at a time, until the response's largest gain meets that limit. A plane whose
// response ends up too weak where the lens still transmits gets no correction.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/system_properties.h"
#include "lens/recovery_design.h"

namespace xel::lens {

// ---- The response design -------------------------------------------------------------------------------

namespace {

using Complex = std::complex<double>;

const double kLnThousandth = -3 * std::log(10.0);
// The first pass runs with radius 0, which leaves 30 for the search. When they run out, the last
// response computed is the one kept.
constexpr int kMostIterations = 31;

// Gwmax, Gwmin, lowMTF1, lowfreq_TH, Aratio_para, low_n, gain_THR, AmpM_shift.
struct DesignParameters {
  double gwMax = 2.3, gwMin = 1.2, lowMtf1 = 0.15, lowFrequencyThreshold = 0.45, aRatio = 1.0, lowExponent = 0,
         gainThreshold = 1.0, strengthShift = 0;
};

// Applies the sources from weakest to strongest: the defaults, then the lens record, which
// replaces all eight values at once, then the two per-lens tables, then the overrides.
DesignParameters GetLensDesignParameters(uint32_t lensId, const LensParameterRecord* record,
                                         const LensDesignTables& tables, const DesignOverrides& overrides) {
  DesignParameters p;
  if (record != nullptr)
    p = {record->gwMax,  record->gwMin,       record->lowMtf1,       record->lowFrequencyThreshold,
         record->aRatio, record->lowExponent, record->gainThreshold, record->strengthShift};
  if (auto v = FindLensValue(tables.lowExponent, lensId)) p.lowExponent = *v;
  if (auto v = FindLensValue(tables.lowFrequencyThreshold, lensId)) p.lowFrequencyThreshold = *v;
  // The order must match the slots of overrides.parameters, which may hold at most eight values.
  double* fields[] = {&p.gwMax,  &p.gwMin,       &p.lowMtf1,       &p.lowFrequencyThreshold,
                      &p.aRatio, &p.lowExponent, &p.gainThreshold, &p.strengthShift};
  // An override of 0 counts as not given, so a parameter cannot be forced to 0 this way.
  for (size_t i = 0; i < overrides.parameters.size(); ++i)
    if (overrides.parameters[i] != 0) *fields[i] = overrides.parameters[i];
  return p;
}

// What the analysis of one plane gives the search.
struct PlaneDesign {
  // requestedLimit keeps the limit before the caps that lower gainLimit, so the search can tell
  // whether the full request was reached. gainBound and blendExponent are filled in after the
  // analysis, by DesignRecoveryResponse.
  double minMagnitude = 999, gainLimit = 0, requestedLimit = 0, gainBound = 0, windowExponent = 0, blendExponent = 0,
         bandLimit = 0;
  bool lowFrequencyBoost = false;
};

// Multiplies by the conjugate of the centre over its squared magnitude. With a zero centre the
// numerator is 0 as well, so replacing the norm by 1 yields 0 instead of NaN.
Complex DivideByCentre(Complex v, Complex centre) {
  double norm = std::norm(centre);
  if (norm == 0) norm = 1;
  return {(v.real() * centre.real() + v.imag() * centre.imag()) / norm,
          (v.imag() * centre.real() - v.real() * centre.imag()) / norm};
}

// The grid's geometry, computed once per design.
struct Grid {
  int w, h, c;
  std::vector<double> rho, halfRho;
  std::vector<int> halfIndex;  // the cell at the half point
  // The centre index comes from the width and serves both axes, so the geometry presumes a square
  // grid. A radius of 1 is the middle of an edge; corners reach about 1.41.
  Grid(int width, int height) : w(width), h(height), c(width / 2) {
    const size_t cells = static_cast<size_t>(w) * h;
    rho.resize(cells);
    halfRho.resize(cells);
    halfIndex.resize(cells);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Integer division truncates toward 0, so half points lie symmetrically about the centre:
        // with c = 32, columns 27 and 37 (X = -5 and 5) map to columns 30 and 34.
        const int X = x - c, Y = y - c, hx = X / 2, hy = Y / 2;
        const size_t i = static_cast<size_t>(y) * w + x;
        rho[i] = std::sqrt(static_cast<double>(X * X + Y * Y)) / c;
        halfRho[i] = std::sqrt(static_cast<double>(hx * hx + hy * hy)) / c;
        halfIndex[i] = (c + hy) * w + (c + hx);
      }
  }
};

// One pass over the grid finds the smallest radius at which the magnitude meets each condition;
// the limits are derived from those radii afterwards. The magnitudes must already be normalised to
// 1 at the centre, which also keeps rho above 0 in the divisions below.
PlaneDesign AnalyseLensResponse(const Grid& g, const double* magnitude, const ResponseDesign& design,
                                const DesignParameters& params, const LensDesignTables& tables) {
  PlaneDesign d;
  // 999 means the level was not reached. The formulas below rely on its size: rho50 = 999 makes
  // the exponential vanish, so the requested limit becomes the whole design.gain, and a band limit
  // of 999 gives a window exponent of 0.5.
  double rho05 = 999, rhoLow = 999, rho50 = 999, rho20 = 999, rhoDip = 999;
  double m50 = 0, shape = 0, shapeLimit = 0, rel = 0, half20 = 0, expected = 0;
  const double ln02 = std::log(0.2);
  for (int x = 0; x < g.w; ++x)
    for (int y = 0; y < g.h; ++y) {
      const size_t i = static_cast<size_t>(y) * g.w + x;
      const double m = magnitude[i], rho = g.rho[i], mHalf = magnitude[g.halfIndex[i]];
      d.minMagnitude = std::min(d.minMagnitude, m);
      if (m <= 0.05) rho05 = std::min(rho05, rho);
      if (m <= params.lowMtf1) rhoLow = std::min(rhoLow, rho);
      // Picks the cell nearest the centre that has fallen to a half; among cells at the same
      // radius the largest magnitude wins, so the result does not hinge on the scan order.
      if (m <= 0.5 && rho <= rho50 && (rho < rho50 || m > m50)) {
        m50 = m;
        rho50 = rho;
        // The share of the fall from 1 to m that happens beyond the half point. A straight-line
        // fall gives exactly rel, so with aRatio 1 a shape above the limit means the magnitude at
        // the half point lies above that line.
        shape = (mHalf - m) / (1 - m);
        rel = (rho - g.halfRho[i]) / rho;
        shapeLimit = rel * params.aRatio;
      }
      if (m <= 0.2 && rho <= rho20 && (rho < rho20 || mHalf > half20)) {
        rho20 = rho;
        half20 = mHalf;
        // The value at the half point of a Gaussian that is 1 at the centre and 0.2 at rho. At
        // exactly half the radius this is 0.2 to the power 1/4, about 0.67.
        expected = std::exp(g.halfRho[i] * g.halfRho[i] * ln02 / (rho * rho));
      }
      // Border cells are left out because the dip test reads a neighbour on either side.
      if (x >= 1 && x <= g.w - 2 && y >= 1 && y <= g.h - 2) {
        const int X = x - g.c, Y = y - g.c;
        // The angle is rounded to the nearest of four directions, so that the two neighbours
        // compared lie along the radius. On the centre column the division gives an infinity, or
        // NaN at the centre itself; both fall through to the vertical default.
        const double theta = std::atan(static_cast<double>(Y) / X) * 180 / std::numbers::pi;
        int dx = 0, dy = 1;  // along the column, also where the angle is undefined
        if (theta >= -22.5 && theta < 22.5) {
          dx = 1, dy = 0;
        } else if (theta >= 22.5 && theta < 67.5) {
          dx = 1, dy = 1;
        } else if (theta >= -67.5 && theta < -22.5) {
          dx = 1, dy = -1;
        }
        const double a = magnitude[i + dy * g.w + dx], b = magnitude[i - dy * g.w - dx];
        // A dip must be more than 0.03 below both neighbours, which keeps small ripples from
        // setting the band limit.
        if (a - m > 0.03 && b - m > 0.03) rhoDip = std::min(rhoDip, rho);
      }
    }
  const double radiusThreshold = FindLensValue(tables.lowFrequencyRadius, design.lensId).value_or(0.45);
  // rel is 1 when the half point is the centre itself, that is, when the lens falls to a half
  // within one cell. The shape is then 1 too and could not exceed a limit of 1, hence the separate
  // test.
  d.lowFrequencyBoost = design.lowFrequencyShaping && rhoLow < radiusThreshold && (shape > shapeLimit || rel == 1);
  d.bandLimit = std::min(rho05, rhoDip);
  // A straight line through gwMin at a lowest magnitude of 0.05 and gwMax at 0.2, floored at gwMin
  // but not capped above. With the defaults, 0.125 gives 1.75.
  const double gw =
      std::max(params.gwMin, params.gwMin + (d.minMagnitude - 0.05) * (params.gwMin - params.gwMax) / (0.05 - 0.2));
  const double shift = FindLensValue(tables.strengthShift, design.lensId).value_or(params.strengthShift);
  // Runs from 1, where rho50 equals the shift, toward design.gain as the distance between them
  // grows. For a gain of 3 and a distance of 0.3 the limit is 3 - 2 x exp(-2), about 2.73.
  d.requestedLimit = d.gainLimit =
      design.gain - (design.gain - 1) * std::exp(-(rho50 - shift) * (rho50 - shift) / 0.045);
  const bool commonModel = design.commonGainLimit;
  // half20 stays 0 when no cell fell to 0.2, and the cap is then skipped. A lens weaker at the
  // half point than the Gaussian gets a higher cap: 0.67 expected against 0.5 measured multiplies
  // gw by 1.34.
  if (half20 > 0 && (commonModel || design.lensParameters != nullptr))
    d.gainLimit = std::min(d.gainLimit, std::max(1.0, expected / half20) * gw);
  // Goes from 1 for a narrow band to 0.5 for a wide one; a band limit of 0.4 gives about 0.76.
  d.windowExponent = 0.5 + 0.5 * std::exp(-std::pow(d.bandLimit, 8) / 0.001);
  return d;
}

// Per plane: |H| and the blend weight with the identity, which stay fixed over the search.
struct PlaneInputs {
  std::vector<Complex> h;
  std::vector<double> magnitude, blend;
};

// Weight 1 takes the inverse alone, 0 the identity. An exponent of 0 gives 1 even at m = 0. The
// boost factor equals minMagnitude at m = 1 and rises to 1 at the lowest magnitude, so a positive
// lowExponent holds back the correction where the lens transmits well.
double BlendWeight(double m, const PlaneDesign& d, double lowExponent, bool boost) {
  double g = std::pow(m, d.blendExponent);
  if (boost) g *= std::pow(d.minMagnitude + 1 - m, lowExponent);
  return g;
}

double LargestGain(const std::vector<Complex>& response, size_t centre) {
  double most = 0;
  for (const Complex& r : response) most = std::max(most, std::abs(DivideByCentre(r, response[centre])));
  return most;
}

}  // namespace

// Folding adds the three cells half a period away across, down and both ways, as happens to a
// spectrum when every second sample is kept. A plane is gathered in scratch buffers before it is
// written, so input and output may be the same. Without an imaginary input or output, the real
// parts are divided by the centre's real part, or left alone when that is 0.
void FoldAndNormaliseSpectrum(const double* inRe, const double* inIm, double* outRe, double* outIm, int w, int h,
                              int planes, bool fold) {
  const size_t cells = static_cast<size_t>(w) * h;
  std::vector<double> re(cells), im(cells);
  // Moves an index by half the period and wraps it into 0..n-1: with n = 64, 10 becomes 42 and 40
  // becomes 8.
  const auto shifted = [](int v, int n) { return v - n / 2 >= 0 ? v - n / 2 : v - n / 2 + n; };
  for (int p = 0; p < planes; ++p) {
    const double* sr = inRe + p * cells;
    const double* si = inIm ? inIm + p * cells : nullptr;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (!fold) {
          re[i] = sr[i];
          im[i] = si ? si[i] : 0;
          continue;
        }
        const size_t a = static_cast<size_t>(y) * w + shifted(x, w), b = static_cast<size_t>(shifted(y, h)) * w + x,
                     c = static_cast<size_t>(shifted(y, h)) * w + shifted(x, w);
        re[i] = sr[i] + sr[a] + sr[b] + sr[c];
        im[i] = si ? si[i] + si[a] + si[b] + si[c] : 0;
      }
    const size_t centre = static_cast<size_t>(h / 2) * w + w / 2;
    const Complex v{re[centre], im[centre]};
    double* dr = outRe + p * cells;
    double* di = outIm && si ? outIm + p * cells : nullptr;
    for (size_t i = 0; i < cells; ++i) {
      if (di) {
        const Complex q = DivideByCentre({re[i], im[i]}, v);
        dr[i] = q.real();
        di[i] = q.imag();
      } else {
        dr[i] = v.real() != 0 ? re[i] / v.real() : re[i];
      }
    }
  }
}

// Returns true when at least one plane's search settled within 0.01 of a limit that is itself
// within 0.01 of the requested one. A plane that settles on a lowered limit does not count, for
// example 1.8 where 2.5 was requested.
bool DesignRecoveryResponse(const ComplexStack& otf, const ResponseDesign& design, const LensDesignTables& tables,
                            const DesignOverrides& overrides, ComplexStack& out) {
  const int w = otf.width, h = otf.height, planes = otf.planes;
  const size_t cells = otf.planeSize(), centre = static_cast<size_t>(h / 2) * w + w / 2;
  const Grid grid(w, h);
  ComplexStack folded(w, h, planes);
  FoldAndNormaliseSpectrum(otf.re.data(), otf.im.data(), folded.re.data(), folded.im.data(), w, h, planes, design.fold);
  const DesignParameters params = GetLensDesignParameters(design.lensId, design.lensParameters, tables, overrides);
  const bool withRecord = design.lensParameters != nullptr;
  const bool commonModel = design.commonGainLimit;

  std::vector<PlaneDesign> plan(planes);
  std::vector<PlaneInputs> inputs(planes);
  for (int p = 0; p < planes; ++p) {
    PlaneInputs& in = inputs[p];
    in.h.resize(cells);
    in.magnitude.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
      in.h[i] = {folded.rePlane(p)[i], folded.imPlane(p)[i]};
      in.magnitude[i] = std::abs(in.h[i]);
    }
    plan[p] = AnalyseLensResponse(grid, in.magnitude.data(), design, params, tables);
  }
  for (int p = 0; p < planes; ++p) {
    PlaneDesign& d = plan[p];
    PlaneInputs& in = inputs[p];
    if (withRecord || commonModel) {
      const double low = std::max(d.minMagnitude, 0.05) - 0.05;
      // 2 while the lowest magnitude is at most 0.05, then falling quickly: 0.13 gives 2 x
      // exp(-1), about 0.74. Near 0 the blend becomes the plain inverse.
      d.blendExponent = 2 * std::exp(-(12.5 * low) * (12.5 * low));
    } else {
      d.blendExponent = (w == 32 && d.bandLimit <= 0.25) || (w == 64 && d.bandLimit <= 0.15625) ? 2 : 0;
    }
    // The largest gain of the blended inverse without a window bounds what any window can reach.
    std::vector<Complex> bound(cells);
    for (size_t i = 0; i < cells; ++i) {
      double power = std::norm(in.h[i]);
      // Avoids dividing by 0. The conjugate is 0 as well, so such a cell contributes just its
      // identity share.
      if (power == 0) power = 0.0001;
      const double g = BlendWeight(in.magnitude[i], d, params.lowExponent, d.lowFrequencyBoost);
      bound[i] = g * std::conj(in.h[i]) / power + (1 - g);
    }
    d.gainBound = LargestGain(bound, centre);
    if (!design.lowFrequencyShaping) d.lowFrequencyBoost = false;
    in.blend.resize(cells);
    for (size_t i = 0; i < cells; ++i)
      in.blend[i] = BlendWeight(in.magnitude[i], d, params.lowExponent, d.lowFrequencyBoost);
  }

  bool limitMet = false;
  const double halfDiagonal = std::sqrt(w * w / 4.0 + h * h / 4.0);
  // The window depends on the distance from the centre alone: it is evaluated once per distinct distance.
  std::vector<double> distances;
  std::vector<int> ringOf(cells);
  {
    const int cx = w / 2, cy = h / 2;
    // Indexed by squared distance, whose largest value is at the corner with X = -cx and Y = -cy;
    // -1 marks a distance not met yet.
    std::vector<int> ringOfSquare(static_cast<size_t>(cx * cx + cy * cy) + 1, -1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int X = x - cx, Y = y - cy, square = X * X + Y * Y;
        if (ringOfSquare[square] < 0) {
          ringOfSquare[square] = static_cast<int>(distances.size());
          distances.push_back(std::sqrt(static_cast<double>(square)));
        }
        ringOf[static_cast<size_t>(y) * w + x] = ringOfSquare[square];
      }
  }
  std::vector<double> window(cells), v(cells), ring(distances.size());
  std::vector<Complex> response(cells);
  for (int p = 0; p < planes; ++p) {
    PlaneDesign& d = plan[p];
    const PlaneInputs& in = inputs[p];
    double limit = d.gainLimit, step = 1, base = 0, radius = 0, lastGain = 0;
    bool overshoot = false;
    for (int i = 0; i < kMostIterations; ++i) {
      if (i > 0) {
        // The step grows tenfold until the gain first exceeds the limit, and from then on it can
        // just shrink. For a solution near 0.34 the radii run 10, 1, 0.1, 0.2, 0.3, 0.4, then 0.31
        // and on. base holds the last radius that stayed within the limit, so an overshoot resumes
        // from there.
        if (lastGain > limit) {
          overshoot = true;
          step *= 0.1;
        } else {
          base = radius;
          if (!overshoot) step *= 10;
        }
        radius = base + step;
      }
      // Falls to a thousandth at `radius` half-diagonals from the centre.
      const double reach = halfDiagonal * radius;
      for (size_t j = 0; j < ring.size(); ++j)
        ring[j] = radius == 0 || limit == 1
                      ? 0.0
                      : std::exp(kLnThousandth * std::pow(distances[j] / reach, d.windowExponent));
      for (size_t c = 0; c < cells; ++c) window[c] = ring[ringOf[c]];
      // The window is folded the same way as the lens function, so that both describe the same
      // frequencies, and is brought back to 1 at the centre.
      FoldAndNormaliseSpectrum(window.data(), nullptr, v.data(), nullptr, w, h, 1, design.fold);
      for (size_t c = 0; c < cells; ++c) {
        const double m = in.magnitude[c];
        // With v = 0 the denominator becomes m, so the inverse has magnitude 1 and corrects phase
        // alone; with v = 1 the term vanishes and the full inverse 1/m remains. Widening the
        // window moves cells from the first toward the second.
        const double t = m == 0 ? 0.0001 : (1 - m) * (1 - v[c]) * m;
        const Complex inverse = std::conj(in.h[c]) / (m * m + t);
        response[c] = in.blend[c] * inverse + (1 - in.blend[c]);
      }
      const Complex centreValue = response[centre];
      lastGain = 0;
      for (Complex& r : response) {
        r = DivideByCentre(r, centreValue);
        lastGain = std::max(lastGain, std::abs(r));
      }
      // A limit above what the unwindowed inverse reaches could keep the radius growing without
      // effect, so it is lowered here.
      limit = std::min(limit, d.gainBound);
      d.gainLimit = limit;
      if (limit == 1 || std::abs(lastGain - limit) < 0.01) {
        if (std::abs(d.requestedLimit - limit) < 0.01) limitMet = true;
        break;
      }
    }
    // Too weak where the lens still transmits: no correction.
    double sum = 0;
    size_t count = 0;
    for (size_t c = 0; c < cells; ++c)
      if (in.magnitude[c] > 0.2) {
        sum += std::abs(response[c]);
        ++count;
      }
    // With no cell above 0.2 the mean counts as 0, so the plane gets the identity response as
    // well.
    const bool weak = (count == 0 ? 0.0 : sum / count) < 0.95;
    for (size_t c = 0; c < cells; ++c) {
      out.rePlane(p)[c] = weak ? 1.0 : response[c].real();
      out.imPlane(p)[c] = weak ? 0.0 : response[c].imag();
    }
  }
  return limitMet;
}

}  // namespace xel::lens
