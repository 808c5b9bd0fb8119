// The level-clipping stage: per-call weight tables, then one pass over every site of both plane sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/rows.h"
#include "rawdev/clip_levels.h"

namespace xel::rawdev {
namespace {

// Samples minus a black level never index a table past this; a ramp keeps only these entries and its
// last one.
constexpr int32_t kMaxTableIndex = 65536;

// table[min(v, last)] for each lane, v taken as unsigned: negative values read the last entry.
[[gnu::always_inline]] inline lanes::F64x4 Gather(const double* table, lanes::I32x4 v, size_t last) {
  using lanes::U32x4;
  const auto u = reinterpret_cast<U32x4>(v);
  const U32x4 end = U32x4{} + static_cast<uint32_t>(last);
  const U32x4 index = u < end ? u : end;
  return lanes::F64x4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

// A running sum of a Gaussian centred at the level, normalised to end at `end` (1, or the strength).
class WeightRamp {
 public:
  WeightRamp(int32_t level, int32_t clipCeiling, double spreadBlend, bool useStrength, double strength) {
    const double scaled =
        clipCeiling >= level ? level * std::sqrt((level + 1.0) / (clipCeiling + 1.0)) : static_cast<double>(level);
    const int32_t knee = std::max((level >> 8) * 175 + 128, static_cast<int32_t>(scaled));
    const double spread = (level / 4) * (1.0 - spreadBlend) + ((level - knee) / 2) * spreadBlend;
    const int32_t width = TruncateToInt32(spread);  // the blend is the host's: the spread may be any size
    entries_.assign(static_cast<size_t>(std::min(level, kMaxTableIndex)), 0.0);
    if (width <= 0) {
      Close();
      return;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < level; ++i) {
      const double distance = static_cast<double>(i - level);
      sum = sum + std::exp(distance * distance * -0.5 / width / width);
      if (i < kMaxTableIndex) entries_[static_cast<size_t>(i)] = sum;
    }
    last_ = sum;
    if (sum > 0.0) {
      const double factor = useStrength ? strength / sum : 0.0;
      for (double& e : entries_) e = useStrength ? e * factor : e / sum;
      last_ = useStrength ? last_ * factor : last_ / sum;
    }
    Close();
  }

  // The weight of a value from 0 up; at and beyond the level, and below 0, the last entry. The table
  // holds the last entry once more at its end, so that a look-up needs no branch.
  double at(int32_t value) const {
    const size_t index = std::min<size_t>(static_cast<uint32_t>(value), size_);
    return entries_[index];
  }
  // The entries and the index of the last one, for the lanes' look-ups (Gather).
  const double* entries() const { return entries_.data(); }
  size_t last() const { return size_; }

 private:
  void Close() {
    size_ = entries_.size();
    entries_.push_back(last_);
  }

  std::vector<double> entries_;
  size_t size_ = 0;
  double last_ = 0.0;
};

// How much of a green lift goes back to red and blue, by their value: a bump that is 0 at 0 and from
// half the green level on. The bump is tabulated over the values a sample can take; a level the host's
// words make larger than that is worked out where it is read, with the same arithmetic.
class ShareTable {
 public:
  // The blue share is the bump, the red share twice the bump, each clamped to 0 .. 1.
  enum Channel : size_t { kBlue, kRed };

  // The channel levels red and blue are at least 2.
  ShareTable(int32_t greenLevel, int32_t redLevel, int32_t blueLevel) {
    half_ = std::clamp(static_cast<int32_t>(greenLevel * 0.5), 0, greenLevel - 1);
    bump_.resize(static_cast<size_t>(std::min(half_, kTabulated)) + 1);
    for (size_t j = 0; j < bump_.size(); ++j) bump_[j] = Bump(static_cast<int32_t>(j));
    // With the whole bump tabulated, the shares are too, and one entry of 0 past the half stands for
    // every index beyond it.
    if (whole()) {
      for (const Channel channel : {kBlue, kRed}) {
        std::vector<double>& shares = shares_[channel];
        shares.resize(bump_.size() + 1, 0.0);
        for (size_t j = 0; j < bump_.size(); ++j) shares[j] = std::clamp(bump_[j] * Scale(channel), 0.0, 1.0);
        // A value above the channel's level takes the share at the level less one: past the level the table
        // repeats that entry, so that the lanes' look-up needs no clamp of its own.
        const size_t level = static_cast<size_t>(channel == kRed ? redLevel : blueLevel);
        for (size_t j = level + 1; j < shares.size(); ++j) shares[j] = shares[level - 1];
      }
    }
  }
  // The share of a channel whose level is `level`, at value v >= 0.
  double at(int32_t v, int32_t level, Channel channel) const {
    const int32_t index = v > level ? level - 1 : v;
    if (whole()) return shares_[channel][std::min<size_t>(static_cast<uint32_t>(index), bump_.size())];
    if (index > half_) return 0.0;
    const double bump = index <= kTabulated ? bump_[static_cast<size_t>(index)] : Bump(index);
    return std::clamp(bump * Scale(channel), 0.0, 1.0);
  }
  // A whole table's entries for the channel whose level it was made with, and the index of the last one.
  const double* entries(Channel channel) const { return shares_[channel].data(); }
  size_t last() const { return bump_.size(); }
  // True when a look-up needs no branch: any index, negative ones too, reads the table.
  bool whole() const { return half_ <= kTabulated; }

 private:
  static constexpr int32_t kTabulated = 65535;
  static double Scale(Channel channel) { return channel == kRed ? 2.0 : 1.0; }
  double Bump(int32_t j) const {
    const double h = half_;
    return static_cast<double>(j) / h * (h - j) / h * (h - j) / h;
  }

  int32_t half_;
  std::vector<double> bump_;
  std::array<std::vector<double>, 2> shares_;
};

struct ClipTables {
  int32_t ceiling;    // largest value a channel may keep
  int32_t clipLimit;  // the white level with its headroom
  WeightRamp green, blue, red;
  ShareTable shares;
};

// One set's samples at a site, black subtracted.
struct Site {
  int32_t r, g1, g2, b;
};

struct CrossFilled {
  int32_t r, b;
};

// A green's level (at least 1) and the weight of its lift at and above the level.
struct GreenLevel {
  int32_t level;
  double beyond;
};
GreenLevel GreenOf(const ClipStageParams& p, const ClipTables& t, int32_t channelLevel) {
  const int32_t level = std::max(channelLevel, 1);
  return {level, p.strength ? t.green.at(level - 1) : 1.0};
}

// The shares of a green lift that go back to red and blue, read at their cross-filled values.
struct ShareWeights {
  double red, blue;
};

// One site at a time: the last sites of a row, past its last group of four.
class SiteClipper {
 public:
  SiteClipper(const ClipStageParams& p, const ClipTables& t)
      : p_(p), t_(t), green1_(GreenOf(p, t, p.levels.green1)), green2_(GreenOf(p, t, p.levels.green2)) {}

  CrossFilled CrossFill(const Site& s) const {
    const ChannelLevels& c = p_.levels;
    int32_t r = s.r, b = s.b;
    if (c.blue >= c.red) {
      if (s.b >= s.r && s.r >= 0) r = static_cast<int32_t>(static_cast<double>(s.b - s.r) * t_.red.at(s.r) + s.r);
    } else if (s.r >= s.b && s.b >= 0) {
      b = static_cast<int32_t>(static_cast<double>(s.r - s.b) * t_.blue.at(s.b) + s.b);
    }
    return {std::min(r, t_.ceiling), std::min(b, t_.ceiling)};
  }

  // Returns the site's stored values; `reference` is the second set's cross-filled red and blue.
  Site Clip(const Site& s, const CrossFilled& own, const CrossFilled& reference) const {
    const ShareWeights shares{own.r >= 0 ? t_.shares.at(own.r, p_.levels.red, ShareTable::kRed) : 0.0,
                              own.b >= 0 ? t_.shares.at(own.b, p_.levels.blue, ShareTable::kBlue) : 0.0};
    int32_t redShare = 0, blueShare = 0;
    const int32_t g1 = Lift(s.g1, green1_, own, reference, shares, &redShare, &blueShare);
    const int32_t g2 = Lift(s.g2, green2_, own, reference, shares, &redShare, &blueShare);
    const int32_t green1 = std::min(g1, t_.ceiling), green2 = std::min(g2, t_.ceiling);
    const int32_t average = WrapAdd(green1, green2) >> 1;
    const int32_t cap = 16000 + std::max(average, 0);
    const int32_t r = std::min(WrapAdd(own.r, redShare / 2), cap);
    const int32_t b = std::min(WrapAdd(own.b, blueShare / 2), cap);
    return {r, green1, green2, b};
  }

 private:
  int32_t Lift(int32_t g, const GreenLevel& green, const CrossFilled& own, const CrossFilled& reference,
               const ShareWeights& shares, int32_t* redShare, int32_t* blueShare) const {
    const int32_t level = green.level;
    if (level >= t_.clipLimit) return std::min(g, level);
    if (g < 0) return g;
    const double weight = g < level ? t_.green.at(g) : green.beyond;
    const double towardRed = std::max(0.0, static_cast<double>(own.r - g) * weight);
    const double towardBlue = std::max(0.0, static_cast<double>(own.b - g) * weight);
    double lift = std::max(towardRed, towardBlue);
    if (p_.ratioSwitch) {
      const auto& k = p_.ratioBounds;
      if (towardRed > towardBlue) {
        const double ratio = g > 0 && g > reference.b ? static_cast<double>(reference.b) / g : 1.0;
        const double mix = ratio > k[0] ? k[0] : std::max(k[1], ratio);
        lift = (1 - mix) * towardBlue + mix * towardRed;
      } else {
        const double ratio = g > 0 && g > reference.r ? static_cast<double>(reference.r) / g : 1.0;
        const double mix = ratio > k[2] ? k[2] : std::max(k[3], ratio);
        lift = (1 - mix) * towardRed + mix * towardBlue;
      }
    }
    // The ratio test's mix is the host's to choose, so a lift may lie beyond any word or be NaN: the
    // conversions saturate and the sums wrap.
    if (own.b >= 0) *blueShare = WrapAdd(*blueShare, TruncateToInt32(lift * shares.blue));
    if (own.r >= 0) *redShare = WrapAdd(*redShare, TruncateToInt32(lift * shares.red));
    return TruncateToInt32(g + lift);
  }

  const ClipStageParams& p_;
  const ClipTables& t_;
  GreenLevel green1_, green2_;
};

// Four neighbouring sites of a set, and their cross-filled red and blue.
struct SiteLanes {
  lanes::I32x4 r, g1, g2, b;
};
struct CrossLanes {
  lanes::I32x4 r, b;
};

// A table as the lanes read it: table[min(v, last)], v taken as unsigned.
struct LaneTable {
  const double* entries;
  size_t last;
  lanes::F64x4 at(lanes::I32x4 v) const { return Gather(entries, v, last); }
  double at(int32_t v) const { return entries[std::min<size_t>(static_cast<uint32_t>(v), last)]; }
};

// Four neighbouring sites at a time, each lane as the one-site form gives it, in a body built for one set
// of the call's choices. The call's fixed values are copied in by value, so that a row's loop holds them
// in locals rather than reading them again through the tables at every group.
template <bool kBlueLeads, bool kRatioTest, bool kWholeShares>
class GroupClipper {
 public:
  GroupClipper(const ClipStageParams& p, const ClipTables& t)
      : drawn_(kBlueLeads ? LaneTable{t.red.entries(), t.red.last()} : LaneTable{t.blue.entries(), t.blue.last()}),
        green_{t.green.entries(), t.green.last()},
        redShares_{kWholeShares ? t.shares.entries(ShareTable::kRed) : nullptr, t.shares.last()},
        blueShares_{kWholeShares ? t.shares.entries(ShareTable::kBlue) : nullptr, t.shares.last()},
        shares_(&t.shares),
        redLevel_(p.levels.red),
        blueLevel_(p.levels.blue),
        ceiling_(lanes::Splat4(t.ceiling)),
        green1_(LanesOf(GreenOf(p, t, p.levels.green1), t.clipLimit)),
        green2_(LanesOf(GreenOf(p, t, p.levels.green2), t.clipLimit)),
        bounds_{lanes::SplatDouble(p.ratioBounds[0]), lanes::SplatDouble(p.ratioBounds[1]),
                lanes::SplatDouble(p.ratioBounds[2]), lanes::SplatDouble(p.ratioBounds[3])},
        lowerGreenLevel_(std::min(green1_.level[0], green2_.level[0])),
        topWeight_(std::max({green_.entries[green_.last], green1_.beyond[0], green2_.beyond[0]})) {}

  CrossLanes CrossFill(const SiteLanes& s) const {
    using namespace lanes;
    I32x4 r = s.r, b = s.b;
    if constexpr (kBlueLeads) {
      const I32x4 fill = (s.b >= s.r) & (s.r >= 0);
      r = fill ? ToInt(ToDouble(s.b - s.r) * drawn_.at(s.r) + ToDouble(s.r)) : s.r;
    } else {
      const I32x4 fill = (s.r >= s.b) & (s.b >= 0);
      b = fill ? ToInt(ToDouble(s.r - s.b) * drawn_.at(s.b) + ToDouble(s.b)) : s.b;
    }
    return {Min(r, ceiling_), Min(b, ceiling_)};
  }

  // The largest green of a group and the largest amount by which red or blue stands above a green, lane by
  // lane; the bounds of several sets are joined.
  struct LiftBound {
    lanes::I32x4 green, rise;
  };
  static LiftBound BoundOf(const SiteLanes& s, const CrossLanes& own) {
    const lanes::I32x4 brighter = lanes::Max(own.r, own.b);
    return {lanes::Max(s.g1, s.g2), lanes::Max(brighter - s.g1, brighter - s.g2)};
  }
  static LiftBound Join(const LiftBound& a, const LiftBound& b) {
    return {lanes::Max(a.green, b.green), lanes::Max(a.rise, b.rise)};
  }

  // True when no green of the bounded sites can be lifted by half a step or more. The ramp never falls, so
  // while the largest green lies below both greens' levels no green is weighted more than its entry; once
  // it reaches either level (the levels may differ) the largest weight of all stands for every green.
  // Without the ratio test a lift is at most the largest rise times that weight, rounding keeping the
  // order of products. A lift below a half leaves its green as it was (g + lift cannot round up to the
  // next step, as a lift just below 1 could) and hands nothing back (a share is at most 1 and its product
  // is truncated), which holds at most sites of a picture. The ratio test's mix may take the lift beyond
  // the larger difference or below 0, so its groups always take the lifts.
  bool Quiet(const LiftBound& bound) const {
    if constexpr (kRatioTest) {
      return false;
    } else {
      const int32_t green = LargestLane(bound.green), rise = LargestLane(bound.rise);
      const double weight = green < lowerGreenLevel_ ? green_.at(green) : topWeight_;
      return static_cast<double>(rise) * weight < 0.5;
    }
  }

  // `quiet`: the group's greens are known to keep their values (Quiet).
  SiteLanes Clip(const SiteLanes& s, const CrossLanes& own, const CrossLanes& reference, bool quiet) const {
    using namespace lanes;
    if (quiet) return Limit(own, Held(s.g1, green1_), Held(s.g2, green2_), I32x4{}, I32x4{});
    const GreenLift lift1 = Lift(s.g1, green1_, own, reference), lift2 = Lift(s.g2, green2_, own, reference);
    I32x4 redShare{}, blueShare{};
    // A share is at most 1 and its product is truncated, so a lift of less than 1 either way hands nothing
    // back; that holds at nearly every site, so the shares are read only for a group with a larger lift
    // (or a NaN one). Both greens hand their lift back to the same red and blue, so the shares are read once.
    const I64x4 large = ~(Fabs(lift1.amount) < 1.0) | ~(Fabs(lift2.amount) < 1.0);
    if ((large[0] | large[1] | large[2] | large[3]) != 0) {
      const ShareWeightLanes shares{Shares(own.r, own.r >= 0, redShares_, redLevel_, ShareTable::kRed),
                                    Shares(own.b, own.b >= 0, blueShares_, blueLevel_, ShareTable::kBlue)};
      for (const GreenLift* lift : {&lift1, &lift2}) {
        const I32x4 blueOn = lift->handsBack & (own.b >= 0), redOn = lift->handsBack & (own.r >= 0);
        blueShare = WrapAdd4(blueShare, blueOn ? Whole(lift->amount * shares.blue) : I32x4{});
        redShare = WrapAdd4(redShare, redOn ? Whole(lift->amount * shares.red) : I32x4{});
      }
    }
    return Limit(own, lift1.green, lift2.green, redShare, blueShare);
  }

 private:
  struct ShareWeightLanes {
    lanes::F64x4 red, blue;
  };
  // A green's level in lanes, the weight at and above it, and whether the level reaches the white limit
  // (the green is then only held to its level).
  struct GreenLanes {
    lanes::I32x4 level;
    lanes::F64x4 beyond;
    bool limited;
  };
  static GreenLanes LanesOf(const GreenLevel& g, int32_t clipLimit) {
    return {lanes::Splat4(g.level), lanes::SplatDouble(g.beyond), g.level >= clipLimit};
  }

  // The shares of the lanes that take one; the others are not read.
  lanes::F64x4 Shares(lanes::I32x4 v, lanes::I32x4 on, const LaneTable& whole, int32_t level,
                      ShareTable::Channel channel) const {
    if constexpr (kWholeShares) {
      return whole.at(v);
    } else {
      lanes::F64x4 out{};
      for (int i = 0; i < 4; ++i)
        if (on[i] != 0) out[i] = shares_->at(v[i], level, channel);
      return out;
    }
  }

  // The greens held to the ceiling, red and blue with their shares held to the cap the green average sets.
  SiteLanes Limit(const CrossLanes& own, lanes::I32x4 g1, lanes::I32x4 g2, lanes::I32x4 redShare,
                  lanes::I32x4 blueShare) const {
    using namespace lanes;
    const I32x4 green1 = Min(g1, ceiling_), green2 = Min(g2, ceiling_);
    const I32x4 average = WrapAdd4(green1, green2) >> 1;
    const I32x4 cap = 16000 + Max(average, I32x4{});
    return {Min(WrapAdd4(own.r, redShare / 2), cap), green1, green2, Min(WrapAdd4(own.b, blueShare / 2), cap)};
  }
  // A green that is not lifted: only one whose level reaches the white limit is held to its level.
  static lanes::I32x4 Held(lanes::I32x4 g, const GreenLanes& green) {
    return green.limited ? lanes::Min(g, green.level) : g;
  }
  // A lift (or its share) as a word. Without the ratio test a lift lies between 0 and the rise; the ratio
  // test's mix is the host's to choose, so its lifts may lie beyond any word or be NaN, and saturate.
  static lanes::I32x4 Whole(lanes::F64x4 v) {
    if constexpr (kRatioTest) {
      return lanes::TruncateToInt32(v);
    } else {
      return lanes::ToInt(v);
    }
  }
  static int32_t LargestLane(lanes::I32x4 v) {
    v = lanes::Max(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
    v = lanes::Max(v, __builtin_shufflevector(v, v, 1, 0, 3, 2));
    return v[0];
  }

  // A green's lifted value, its lift (0 where it has none) and the lanes whose lift goes back to red and
  // blue.
  struct GreenLift {
    lanes::I32x4 green;
    lanes::F64x4 amount;
    lanes::I32x4 handsBack;
  };
  GreenLift Lift(lanes::I32x4 g, const GreenLanes& green, const CrossLanes& own, const CrossLanes& reference) const {
    using namespace lanes;
    if (green.limited) return {Min(g, green.level), F64x4{}, I32x4{}};
    const I32x4 active = g >= 0;
    const F64x4 weight = Wide(g < green.level) ? green_.at(g) : green.beyond;
    const F64x4 zero{};
    F64x4 lift;
    if constexpr (!kRatioTest) {
      // The weight is not negative and rounding keeps the order of products, so the larger of the two
      // lifts is that of the larger difference.
      const F64x4 toward = ToDouble(Max(own.r, own.b) - g) * weight;
      lift = zero < toward ? toward : zero;
    } else {
      F64x4 towardRed = ToDouble(own.r - g) * weight, towardBlue = ToDouble(own.b - g) * weight;
      towardRed = zero < towardRed ? towardRed : zero;
      towardBlue = zero < towardBlue ? towardBlue : zero;
      const F64x4 greenValue = ToDouble(g);
      const auto ratioOf = [&](I32x4 other) {
        return Wide((g > 0) & (g > other)) ? ToDouble(other) / greenValue : SplatDouble(1.0);
      };
      const F64x4 redRatio = ratioOf(reference.b), blueRatio = ratioOf(reference.r);
      const F64x4 redMix = redRatio > bounds_[0] ? bounds_[0] : (bounds_[1] < redRatio ? redRatio : bounds_[1]);
      const F64x4 blueMix = blueRatio > bounds_[2] ? bounds_[2] : (bounds_[3] < blueRatio ? blueRatio : bounds_[3]);
      const F64x4 redLed = (1 - redMix) * towardBlue + redMix * towardRed;
      const F64x4 blueLed = (1 - blueMix) * towardRed + blueMix * towardBlue;
      lift = towardRed > towardBlue ? redLed : blueLed;
    }
    lift = Wide(active) ? lift : zero;
    return {active ? Whole(ToDouble(g) + lift) : g, lift, active};
  }

  LaneTable drawn_, green_, redShares_, blueShares_;
  const ShareTable* shares_;  // for tables that are not whole
  int32_t redLevel_, blueLevel_;
  lanes::I32x4 ceiling_;
  GreenLanes green1_, green2_;
  lanes::F64x4 bounds_[4];   // the ratio test's: upper and lower of the red-led pair, then the blue-led pair
  int32_t lowerGreenLevel_;  // below both greens' levels a green's weight is its ramp entry
  double topWeight_;         // the largest weight of any green: the ramp's last entry or the weight above a level
};

double StrengthOfWhiteLevel(int32_t whiteLevel12) {
  const double x = (4608 - std::clamp(whiteLevel12, 4095, 4607)) / 513.0;
  return std::clamp(1 - x * x, 0.0, 1.0);
}

ClipTables BuildTables(const ClipStageParams& p) {
  const double headroom = std::pow(2.0, p.headroomExponent / 6000.0);
  const double fraction = headroom <= 0.1 ? 0.1 : std::min(headroom, 1.0);
  const int64_t white14 = static_cast<int64_t>(p.whiteLevel12) * 16383 / 4095;
  const int32_t clipLimit = TruncateToInt32(static_cast<double>(white14) / fraction);
  const double strength = StrengthOfWhiteLevel(p.whiteLevel12);
  const auto ramp = [&](int32_t level) { return WeightRamp(level, clipLimit, p.spreadBlend, p.strength, strength); };
  return {std::max(clipLimit, 16383), clipLimit,
          ramp(p.levels.green1),      ramp(p.levels.blue),
          ramp(p.levels.red),         ShareTable(std::max(p.levels.green1, 1), p.levels.red, p.levels.blue)};
}

// One row of the four planes of a set.
struct SetRow {
  int16_t *r, *g1, *g2, *b;
};

SetRow RowOf(const BayerPlaneSet& set, size_t y) { return {set.r.row(y), set.g1.row(y), set.g2.row(y), set.b.row(y)}; }

Site ReadSite(const SetRow& row, size_t x, int32_t black) {
  return {row.r[x] - black, row.g1[x] - black, row.g2[x] - black, row.b[x] - black};
}

SiteLanes ReadLanes(const SetRow& row, size_t x, lanes::I32x4 black) {
  return {lanes::Load4(row.r + x) - black, lanes::Load4(row.g1 + x) - black, lanes::Load4(row.g2 + x) - black,
          lanes::Load4(row.b + x) - black};
}

void StoreLanes(const SetRow& row, size_t x, const SiteLanes& s, lanes::I32x4 black) {
  const auto store = [black](lanes::I32x4 v) { return lanes::Min(v + black, lanes::Splat4(32767)); };
  lanes::Store4(row.r + x, store(s.r));
  lanes::Store4(row.g1 + x, store(s.g1));
  lanes::Store4(row.g2 + x, store(s.g2));
  lanes::Store4(row.b + x, store(s.b));
}

void StoreSite(const SetRow& row, size_t x, const Site& s, int32_t black) {
  const auto store = [black](int32_t v) { return static_cast<int16_t>(std::min(v + black, 32767)); };
  row.r[x] = store(s.r);
  row.g1[x] = store(s.g1);
  row.g2[x] = store(s.g2);
  row.b[x] = store(s.b);
}

// What one row's clipping reads besides its planes.
struct ClipPass {
  const ClipStageParams& params;
  const ClipTables& tables;
  const SiteClipper& sites;
};

// One row of both sets: groups of four sites in the body built for the call's choices, then the last
// sites one at a time. The same planes given twice (kOneSet) hold the same samples in both sets, so each
// site is clipped once.
template <bool kBlueLeads, bool kRatioTest, bool kWholeShares, bool kOneSet>
void ClipRow(const ClipPass& pass, const SetRow& rowA, const SetRow& rowB, size_t width) {
  const GroupClipper<kBlueLeads, kRatioTest, kWholeShares> clipper(pass.params, pass.tables);
  const int32_t black = pass.params.blackLevel;
  const lanes::I32x4 blackLanes = lanes::Splat4(black);
  size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const SiteLanes b = ReadLanes(rowB, x, blackLanes);
    const CrossLanes fillB = clipper.CrossFill(b);
    if constexpr (!kOneSet) {
      const SiteLanes a = ReadLanes(rowA, x, blackLanes);
      const CrossLanes fillA = clipper.CrossFill(a);
      const bool quiet = clipper.Quiet(clipper.Join(clipper.BoundOf(a, fillA), clipper.BoundOf(b, fillB)));
      StoreLanes(rowA, x, clipper.Clip(a, fillA, fillB, quiet), blackLanes);
      StoreLanes(rowB, x, clipper.Clip(b, fillB, fillB, quiet), blackLanes);
    } else {
      StoreLanes(rowB, x, clipper.Clip(b, fillB, fillB, clipper.Quiet(clipper.BoundOf(b, fillB))), blackLanes);
    }
  }
  for (; x < width; ++x) {
    const Site b = ReadSite(rowB, x, black);
    const CrossFilled fillB = pass.sites.CrossFill(b);
    if constexpr (!kOneSet) {
      const Site a = ReadSite(rowA, x, black);
      StoreSite(rowA, x, pass.sites.Clip(a, pass.sites.CrossFill(a), fillB), black);
    }
    StoreSite(rowB, x, pass.sites.Clip(b, fillB, fillB), black);
  }
}

// body.template operator()<choice...>(), each choice given at run time turned into a template argument:
// the call picks its body once.
template <bool... kChosen, class Body>
void WithChoices(Body&& body) {
  body.template operator()<kChosen...>();
}
template <bool... kChosen, class Body, class... More>
void WithChoices(Body&& body, bool next, More... more) {
  if (next)
    WithChoices<kChosen..., true>(body, more...);
  else
    WithChoices<kChosen..., false>(body, more...);
}

}  // namespace

void ApplyClipRecord(const ClipRecord& record, ClipStageParams* params) {
  params->spreadBlend = record.spreadBlend;
  params->ratioSwitch = record.ratioSwitch != 0;
  std::memcpy(params->ratioBounds.data(), record.ratioBounds, sizeof(record.ratioBounds));
}

// What a call's clipping holds: its settings, tables and site rule, and the body its choices pick.
struct LevelClipper::Prepared {
  explicit Prepared(const ClipStageParams& p)
      : params(p),
        tables(BuildTables(params)),
        sites(params, tables),
        blueLeads(params.levels.blue >= params.levels.red),
        ratioTest(params.ratioSwitch),
        wholeShares(tables.shares.whole()) {}

  ClipStageParams params;
  ClipTables tables;
  SiteClipper sites;
  // The choices made once for all sites: which of red and blue is drawn toward the other (blue leads when
  // its level is at least red's), whether the green lift is weighed by the ratio test and whether the
  // share tables are whole (no look-up branches). Whether both sets are the same planes is a row's.
  bool blueLeads, ratioTest, wholeShares;
};

LevelClipper::LevelClipper(const ClipStageParams& params) {
  const ChannelLevels& c = params.levels;
  if (std::min({c.red, c.green1, c.green2, c.blue}) >= 2) prepared_ = std::make_unique<const Prepared>(params);
}

LevelClipper::~LevelClipper() = default;

void LevelClipper::ClipRows(const BayerPlaneSet& first, const BayerPlaneSet& second, size_t firstRow,
                            size_t endRow) const {
  if (prepared_ == nullptr || endRow <= firstRow) return;
  const Prepared& p = *prepared_;
  const ClipPass pass{p.params, p.tables, p.sites};
  const size_t width = first.r.width();
  const bool oneSet = first.r.data() == second.r.data() && first.g1.data() == second.g1.data() &&
                      first.g2.data() == second.g2.data() && first.b.data() == second.b.data();
  WithChoices(
      [&]<bool kBlueLeads, bool kRatioTest, bool kWholeShares, bool kOneSet>() {
        Vectorised([&] {
          for (size_t y = firstRow; y < endRow; ++y)
            ClipRow<kBlueLeads, kRatioTest, kWholeShares, kOneSet>(pass, RowOf(first, y), RowOf(second, y), width);
        });
      },
      p.blueLeads, p.ratioTest, p.wholeShares, oneSet);
}

Status LevelClipper::ClipAll(const BayerPlaneSet& first, const BayerPlaneSet& second, CancelWord cancel) const {
  if (cancel.IsSet()) return Status::kCancelled;
  // Every site is read and stored on its own, so the rows share out over the pool in bands.
  ForEachRowRange(static_cast<int>(first.r.height()), [&](int firstRow, int endRow) {
    for (size_t y = static_cast<size_t>(firstRow); y < static_cast<size_t>(endRow); ++y) {
      if (cancel.IsSet()) return;
      ClipRows(first, second, y, y + 1);
    }
  });
  return cancel.IsSet() ? Status::kCancelled : Status::kOk;
}

Status RunClipLevelStage(const ClipStageParams& params, const BayerPlaneSet& first, const BayerPlaneSet& second,
                         CancelWord cancel) {
  if (cancel.IsSet()) return Status::kCancelled;
  return LevelClipper(params).ClipAll(first, second, cancel);
}

}  // namespace xel::rawdev
