/*
 * Judges whether two sets of minutiae match, and merges several touches into one template. Raw
 * minutiae are first moved to the sensor centre, sorted by angle and given rotation-free
 * descriptions of their nearest neighbours. Alignment lets minutiae with similar neighbourhoods
 * vote for a rigid transform, pairs the points under it and refines it by least squares;
 * comparison scores the resulting pairs. Template building aligns the touches with one of them,
 * gathers minutiae that coincide and keeps those seen in enough touches. A set must be in order of
 * angle, with its angle index built, before it is aligned.
 */
#include "matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace readersim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCentreX = kSensorWidth / 2;
constexpr int kCentreY = kSensorHeight / 2;

// Alignment search space: relative rotation up to +-45 degrees, translation up to +-120 px.
constexpr int kMaxRotUnits = 32;
constexpr int kShiftRange = 120;
constexpr int kShiftCell = 12;
constexpr int kShiftCells = 2 * kShiftRange / kShiftCell;
// Must not exceed 255: all candidates may vote for the same uint8_t cell in align.
constexpr int kMaxCandidates = 192;
// Local structure tolerances.
constexpr int kNeighbourDist = 5;
constexpr int kNeighbourAngle = 12;
constexpr int kConsensusRot = 8;
constexpr int kMinConsensus = 5;
// Pairing tolerances: a touch is distorted and pressed differently each time, which moves its
// minutiae by a few pixels; the touches of one enrollment are gathered a little more loosely.
constexpr int kPairDistance = 9;
constexpr int kPairAngle = 8;
constexpr int kGatherDistance = 12;
constexpr int kGatherAngle = 16;

// The signed turn from b to a, -128..127, taken the short way round by letting the byte wrap: a =
// 5, b = 250 gives 11, not -245.
inline int angleDiff(int a, int b) { return static_cast<int8_t>(static_cast<uint8_t>(a - b)); }

// atan2 in 1/256 turn, to about a third of a unit.
inline int atanUnits(int y, int x) {
  float fx = static_cast<float>(x), fy = static_cast<float>(y);
  float ax = std::fabs(fx), ay = std::fabs(fy);
  float mx = std::max(ax, ay), mn = std::min(ax, ay);
  // Coinciding points have no direction; 0 is returned before the division by mx.
  if (mx == 0) return 0;
  float a = mn / mx, s = a * a;
  float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
  // The polynomial covers only the first 45 degrees, as mn / mx is at most 1. These three steps
  // unfold the result to the full circle and depend on their order: swapped axes first, then the
  // sign of x, then that of y.
  if (ay > ax) r = 1.57079637f - r;
  if (fx < 0) r = 3.14159274f - r;
  if (fy < 0) r = -r;
  // The factor is 256 / (2 pi). Adding 256.5 makes the value positive, so that truncation rounds
  // to nearest, and the mask wraps it: y = -1, x = 0 gives -64 + 256.5 = 192.5, hence 192.
  return static_cast<int>(r * 40.7436654f + 256.5f) & 0xFF;
}

struct Trig {
  int cosQ[kAngleUnits], sinQ[kAngleUnits];  // Q14
  Trig() {
    for (int i = 0; i < kAngleUnits; ++i) {
      cosQ[i] = static_cast<int>(std::lround(16384 * std::cos(i * 2 * kPi / kAngleUnits)));
      sinQ[i] = static_cast<int>(std::lround(16384 * std::sin(i * 2 * kPi / kAngleUnits)));
    }
  }
};
const Trig& trig() {
  static const Trig t;
  return t;
}

// The index ranges of `set` (in order of angle) whose angle lies within +-tol of `angle`.
struct AngleRanges {
  int begin[2], end[2];
};
// Both ranges are half-open, and the second is empty unless the window crosses angle 0. With angle
// = 250 and tol = 8 the first covers 242..255 and the second 0..2. Needs a valid angleStart; tol
// must be small enough that the window cannot cross both ends at once.
AngleRanges anglesNear(const PreparedSet& set, int angle, int tol) {
  int lo = angle - tol, hi = angle + tol + 1;
  AngleRanges r{{set.angleStart[std::max(lo, 0)], 0}, {set.angleStart[std::min(hi, kAngleUnits)], 0}};
  if (lo < 0) {
    r.begin[1] = set.angleStart[lo + kAngleUnits];
    r.end[1] = set.angleStart[kAngleUnits];
  } else if (hi > kAngleUnits) {
    r.begin[1] = set.angleStart[0];
    r.end[1] = set.angleStart[hi - kAngleUnits];
  }
  return r;
}

// Pairs the transformed `from` points with `to`, greedily by nearest free partner.
int pairUp(const int* fx, const int* fy, const int* fa, const uint8_t* ft, int fromCount, const PreparedSet& to,
           int16_t* pairOf) {
  // Marks partners already taken, so that each point of `to` is paired at most once; earlier
  // `from` points choose first.
  uint8_t used[kMaxMinutiae] = {};
  int paired = 0;
  for (int i = 0; i < fromCount; ++i) {
    // One more than the squared limit, so that a distance of exactly 9 px still passes the strict
    // comparison below.
    int best = -1, bestD = kPairDistance * kPairDistance + 1;
    const AngleRanges near = anglesNear(to, fa[i], kPairAngle);
    for (int r = 0; r < 2; ++r)
      for (int j = near.begin[r]; j < near.end[r]; ++j) {
        int ddx = to.x[j] - fx[i];
        if (ddx > kPairDistance || ddx < -kPairDistance) continue;
        int ddy = to.y[j] - fy[i];
        if (ddy > kPairDistance || ddy < -kPairDistance) continue;
        int d = ddx * ddx + ddy * ddy;
        if (d >= bestD || used[j] || to.type[j] != ft[i]) continue;
        best = j;
        bestD = d;
      }
    if (pairOf) pairOf[i] = static_cast<int16_t>(best);
    if (best >= 0) {
      used[best] = 1;
      ++paired;
    }
  }
  return paired;
}

// Coordinates are relative to the sensor centre, so the rotation is about that centre and the
// translation is applied after it. Angles turn by the rotation rounded to whole units; the mask
// also wraps negative sums correctly.
void transform(const PreparedSet& from, double rotation, double tx, double ty, int* fx, int* fy, int* fa) {
  double c = std::cos(rotation), s = std::sin(rotation);
  int units = static_cast<int>(std::lround(rotation * kAngleUnits / (2 * kPi)));
  // Rounded half away from zero, without a library call per point.
  auto round = [](double v) { return static_cast<int>(v + (v >= 0 ? 0.5 : -0.5)); };
  for (int i = 0; i < from.count; ++i) {
    fx[i] = round(c * from.x[i] - s * from.y[i] + tx);
    fy[i] = round(s * from.x[i] + c * from.y[i] + ty);
    fa[i] = (from.angle[i] + units) & 0xFF;
  }
}

}  // namespace

// Sets angleStart[u] to the number of minutiae with an angle below u, so angles lo..hi-1 occupy
// indexes angleStart[lo] up to angleStart[hi]. This holds only for a set already sorted by angle;
// false tells the caller that it is not, and the index must then not be used.
bool indexByAngle(PreparedSet& set) {
  int at = 0;
  for (int u = 0; u <= kAngleUnits; ++u) {
    while (at < set.count && set.angle[at] < u) ++at;
    set.angleStart[u] = static_cast<uint8_t>(at);
  }
  for (int i = 1; i < set.count; ++i)
    if (set.angle[i] < set.angle[i - 1]) return false;
  return true;
}

void prepare(const MinutiaSet& set, PreparedSet& out) {
  out.count = std::min(set.count, kMaxMinutiae);
  // In order of angle (a stable counting sort), so that the matcher visits only the minutiae
  // within its rotation range.
  int start[kAngleUnits + 1] = {};
  // Counting one slot higher makes the running sum below leave in start[a] the first index for
  // angle a. Two minutiae at angle 3 and one at 7 give start[3] = 0 and start[7] = 2.
  for (int i = 0; i < out.count; ++i) ++start[set.m[i].angle + 1];
  for (int u = 0; u < kAngleUnits; ++u) start[u + 1] += start[u];
  for (int i = 0; i < out.count; ++i) {
    int k = start[set.m[i].angle]++;
    out.x[k] = static_cast<int16_t>(set.m[i].x - kCentreX);
    out.y[k] = static_cast<int16_t>(set.m[i].y - kCentreY);
    out.angle[k] = set.m[i].angle;
    out.type[k] = set.m[i].type;
  }
  indexByAngle(out);
  for (int i = 0; i < out.count; ++i) {
    int best[kNeighbours], bestD[kNeighbours];
    for (int k = 0; k < kNeighbours; ++k) {
      best[k] = -1;
      bestD[k] = 1 << 30;
    }
    for (int j = 0; j < out.count; ++j) {
      if (j == i) continue;
      int ddx = out.x[j] - out.x[i], ddy = out.y[j] - out.y[i];
      int d = ddx * ddx + ddy * ddy;
      // Insertion into a short list kept nearest first. The strict comparison leaves the earlier
      // index in front when distances are equal.
      for (int k = 0; k < kNeighbours; ++k)
        if (d < bestD[k]) {
          for (int q = kNeighbours - 1; q > k; --q) {
            bestD[q] = bestD[q - 1];
            best[q] = best[q - 1];
          }
          bestD[k] = d;
          best[k] = j;
          break;
        }
    }
    for (int k = 0; k < kNeighbours; ++k) {
      int j = best[k];
      // A missing neighbour, or one 255 px or more away, is stored as distance 255 with zero
      // angles, which keeps the distance within a byte.
      if (j < 0 || bestD[k] >= 255 * 255) {
        out.nDist[i][k] = 255;
        out.nDir[i][k] = 0;
        out.nAngle[i][k] = 0;
        continue;
      }
      out.nDist[i][k] = static_cast<uint8_t>(std::sqrt(static_cast<float>(bestD[k])) + 0.5f);
      // Direction and neighbour angle are stored relative to this minutia's own angle, modulo 256,
      // so turning the whole finger leaves them nearly unchanged. That is what lets align compare
      // neighbourhoods before it knows the rotation.
      out.nDir[i][k] = static_cast<uint8_t>(atanUnits(out.y[j] - out.y[i], out.x[j] - out.x[i]) - out.angle[i]);
      out.nAngle[i][k] = static_cast<uint8_t>(out.angle[j] - out.angle[i]);
    }
  }
}

// Moves the points back to the sensor frame. They stay in order of angle; the order they had
// before prepare is not restored.
void minutiaeOf(const PreparedSet& set, MinutiaSet& out) {
  out.count = set.count;
  for (int i = 0; i < set.count; ++i)
    out.m[i] = {static_cast<int16_t>(set.x[i] + kCentreX), static_cast<int16_t>(set.y[i] + kCentreY), set.angle[i],
                set.type[i]};
}

Alignment align(const PreparedSet& from, const PreparedSet& to, int16_t* pairOf) {
  Alignment result;
  // Filled first so that each early return below leaves every entry unpaired. The caller's array
  // needs room for from.count entries.
  if (pairOf) std::fill(pairOf, pairOf + from.count, int16_t{-1});
  if (from.count == 0 || to.count == 0) return result;
  const Trig& tr = trig();

  // 1. Candidate pairs: minutiae whose local structures agree, each giving a transform.
  struct Candidate {
    int rot, tx, ty;
  };
  Candidate cand[kMaxCandidates];
  int candCount = 0;
  // Branch-free test of the four neighbour combinations: most pairs fail it, unpredictably.
  auto near = [](int d, int tol) {
    // One unsigned comparison tests both bounds: with tol = 5, d = -5 becomes 0 and passes, while
    // d = -6 becomes a huge number and fails.
    return static_cast<int>(static_cast<unsigned>(d + tol) <= static_cast<unsigned>(2 * tol));
  };
  auto nearAngle = [](uint8_t a, uint8_t b, int tol) {
    // The byte wraps, so angles either side of 0 compare correctly: a = 2, b = 250, tol = 12 gives
    // 20, which is within 24.
    return static_cast<int>(static_cast<uint8_t>(a - b + tol) <= static_cast<uint8_t>(2 * tol));
  };
  auto consider = [&](int i, int j) {
    const uint8_t* fd = from.nDist[i];
    const uint8_t* fr = from.nDir[i];
    const uint8_t* fn = from.nAngle[i];
    const uint8_t* td = to.nDist[j];
    const uint8_t* tr2 = to.nDir[j];
    const uint8_t* tn = to.nAngle[j];
    int agree = 0;
    for (int a = 0; a < kNeighbours; ++a)
      for (int b = 0; b < kNeighbours; ++b)
        agree |= near(fd[a] - td[b], kNeighbourDist) & nearAngle(fr[a], tr2[b], kNeighbourAngle) &
                 nearAngle(fn[a], tn[b], kNeighbourAngle);
    if (!agree || from.type[i] != to.type[j]) return;
    int rot = angleDiff(to.angle[j], from.angle[i]);
    int r = rot & 0xFF;
    // The table values are scaled by 16384, hence the shift by 14. The translation is what remains
    // between the rotated `from` point and its partner.
    int px = (tr.cosQ[r] * from.x[i] - tr.sinQ[r] * from.y[i]) >> 14;
    int py = (tr.sinQ[r] * from.x[i] + tr.cosQ[r] * from.y[i]) >> 14;
    // No bounds check here: both loops below test candCount before each call.
    cand[candCount++] = {rot, to.x[j] - px, to.y[j] - py};
  };
  for (int i = 0; i < from.count && candCount < kMaxCandidates; ++i) {
    // The minutiae of `to` whose angle lies within the rotation range of this one's.
    const AngleRanges near = anglesNear(to, from.angle[i], kMaxRotUnits);
    for (int r = 0; r < 2; ++r)
      for (int j = near.begin[r]; j < near.end[r] && candCount < kMaxCandidates; ++j) consider(i, j);
  }
  if (candCount == 0) return result;

  // 2. The transform most candidates agree on: a vote over 12 px translation cells, the best
  // 2 x 2 block, then the candidates of that block near their mean rotation.
  uint8_t votes[kShiftCells][kShiftCells];
  std::memset(votes, 0, sizeof votes);
  for (int c = 0; c < candCount; ++c) {
    unsigned vx = static_cast<unsigned>(cand[c].tx + kShiftRange), vy = static_cast<unsigned>(cand[c].ty + kShiftRange);
    if (vx >= 2u * kShiftRange || vy >= 2u * kShiftRange) continue;
    ++votes[vy / kShiftCell][vx / kShiftCell];
  }
  int bestVotes = 0, bx = 0, by = 0;
  // Summing 2 x 2 cells keeps a cluster together when a cell border splits it: shifts of 11 and 13
  // px fall in cells 10 and 11.
  for (int cy = 0; cy + 1 < kShiftCells; ++cy)
    for (int cx = 0; cx + 1 < kShiftCells; ++cx) {
      int v = votes[cy][cx] + votes[cy][cx + 1] + votes[cy + 1][cx] + votes[cy + 1][cx + 1];
      if (v > bestVotes) {
        bestVotes = v;
        bx = cx;
        by = cy;
      }
    }
  if (bestVotes == 0) return result;
  auto inBlock = [&](const Candidate& c) {
    int cx = (c.tx + kShiftRange) / kShiftCell, cy = (c.ty + kShiftRange) / kShiftCell;
    // The sign tests are needed because integer division rounds towards zero: a shift of -125
    // would otherwise land in cell 0, though it never voted.
    return c.tx + kShiftRange >= 0 && c.ty + kShiftRange >= 0 && (cx == bx || cx == bx + 1) &&
           (cy == by || cy == by + 1);
  };
  int rotSum = 0, n = 0;
  for (int c = 0; c < candCount; ++c)
    if (inBlock(cand[c])) {
      rotSum += cand[c].rot;
      ++n;
    }
  // n is at least 1, since the chosen block holds a vote. A plain mean is enough because candidate
  // rotations lie within -32..32 and cannot wrap.
  double rotMean = static_cast<double>(rotSum) / n;
  double rs = 0, txs = 0, tys = 0;
  int m = 0;
  for (int c = 0; c < candCount; ++c)
    if (inBlock(cand[c]) && std::fabs(cand[c].rot - rotMean) <= kConsensusRot) {
      rs += cand[c].rot;
      txs += cand[c].tx;
      tys += cand[c].ty;
      ++m;
    }
  // Fewer agreeing candidates than this is no alignment at all: two different fingers.
  if (m < kMinConsensus) return result;
  double rotation = rs / m * (2 * kPi / kAngleUnits);
  double tx = txs / m, ty = tys / m;
  int fx[kMaxMinutiae], fy[kMaxMinutiae], fa[kMaxMinutiae];
  transform(from, rotation, tx, ty, fx, fy, fa);

  // 3. Pairing under that transform.
  int16_t pairs[kMaxMinutiae];
  int paired = pairUp(fx, fy, fa, from.type, from.count, to, pairs);
  result = {rotation, tx, ty, paired};

  // 4. Refinement: the least-squares rigid transform of the pairs, then pairing again.
  // Refinement only where it can change the decision.
  if (paired >= kMinPaired / 2) {
    double cfx = 0, cfy = 0, ctx = 0, cty = 0;
    for (int i = 0; i < from.count; ++i)
      if (pairs[i] >= 0) {
        cfx += from.x[i];
        cfy += from.y[i];
        ctx += to.x[pairs[i]];
        cty += to.y[pairs[i]];
      }
    cfx /= paired;
    cfy /= paired;
    ctx /= paired;
    cty /= paired;
    // Measured from the two centroids, the best rotation is the angle of the summed dot and cross
    // products. An arm (10, 0) paired with (0, 10) gives dot = 0, cross = 100, a quarter turn. The
    // translation then carries one centroid onto the other.
    double dot = 0, cross = 0;
    for (int i = 0; i < from.count; ++i)
      if (pairs[i] >= 0) {
        double ax = from.x[i] - cfx, ay = from.y[i] - cfy;
        double bx2 = to.x[pairs[i]] - ctx, by2 = to.y[pairs[i]] - cty;
        dot += ax * bx2 + ay * by2;
        cross += ax * by2 - ay * bx2;
      }
    double rot2 = std::atan2(cross, dot);
    double c = std::cos(rot2), s = std::sin(rot2);
    double tx2 = ctx - (c * cfx - s * cfy), ty2 = cty - (s * cfx + c * cfy);
    transform(from, rot2, tx2, ty2, fx, fy, fa);
    int16_t pairs2[kMaxMinutiae];
    int paired2 = pairUp(fx, fy, fa, from.type, from.count, to, pairs2);
    // The refined transform is kept only if it pairs more points, and its pairs replace the old
    // ones so that pairOf always belongs to the returned transform.
    if (paired2 > paired) {
      result = {rot2, tx2, ty2, paired2};
      std::memcpy(pairs, pairs2, sizeof(int16_t) * from.count);
    }
  }
  if (pairOf) std::memcpy(pairOf, pairs, sizeof(int16_t) * from.count);
  return result;
}

MatchResult compare(const PreparedSet& tmpl, const PreparedSet& features) {
  MatchResult r;
  if (tmpl.count == 0 || features.count == 0) return r;
  r.paired = align(tmpl, features).paired;
  // The squared pair count over the product of both sizes, in percent: 20 pairs between sets of 40
  // and 50 give 100 * 400 / 2000 = 20. Pairs are one to one, so the score cannot exceed 100.
  // Verification needs enough pairs as well as enough score.
  r.score = 100.0 * r.paired * r.paired / (static_cast<double>(tmpl.count) * features.count);
  r.verified = r.paired >= kMinPaired && r.score >= kScoreThreshold;
  return r;
}

// `out` must not be one of the samples, because its count is cleared before they are read.
bool buildTemplate(const MinutiaSet* samples, int count, MinutiaSet& out) {
  out.count = 0;
  if (count <= 0) return false;
  struct Cluster {
    // Running sums of position and of the angle's cosine and sine. Averaging the latter handles
    // the wrap: angles 254 and 2 average to 0, not 128.
    double sx, sy, sc, ss;
    int hits, bifurcations, lastSample;
  };
  static constexpr int kMaxClusters = 4 * kMaxMinutiae;
  Cluster clusters[kMaxClusters];
  int clusterCount = 0;
  // The reference is the touch that most others fit (the first of those): a poor first touch
  // would otherwise leave nothing in common.
  auto prepared = std::make_unique<PreparedSet[]>(count);
  for (int s = 0; s < count; ++s) prepare(samples[s], prepared[s]);
  auto fits = std::make_unique<Alignment[]>(static_cast<size_t>(count) * count);
  int ref = 0, refFits = -1;
  for (int r = 0; r < count; ++r) {
    int n = 0;
    for (int s = 0; s < count; ++s) {
      if (s == r) continue;
      // Row r holds the transforms that carry each other touch into the frame of touch r; the
      // gathering below reads only the reference's row.
      fits[r * count + s] = align(prepared[s], prepared[r]);
      n += fits[r * count + s].paired >= kMinPaired;
    }
    if (n > refFits) {
      ref = r;
      refFits = n;
    }
    // Stops at the first touch that at least half of `count` fit. Earlier touches all had fewer,
    // so this one has just become the reference and its row is complete.
    if (2 * n >= count) break;
  }
  for (int s = 0; s < count; ++s) {
    const PreparedSet& other = prepared[s];
    double rot = 0, tx = 0, ty = 0;
    // The reference keeps the identity transform; its own entry in `fits` was never computed.
    if (s != ref) {
      const Alignment& a = fits[ref * count + s];
      if (a.paired < kMinPaired) continue;  // a touch that does not fit the reference
      rot = a.rotation;
      tx = a.tx;
      ty = a.ty;
    }
    double c = std::cos(rot), sn = std::sin(rot);
    for (int i = 0; i < other.count; ++i) {
      double x = c * other.x[i] - sn * other.y[i] + tx, y = sn * other.x[i] + c * other.y[i] + ty;
      double dir = other.angle[i] * (2 * kPi / kAngleUnits) + rot;
      int best = -1;
      double bestD = kGatherDistance * kGatherDistance;
      for (int k = 0; k < clusterCount; ++k) {
        Cluster& cl = clusters[k];
        // A touch adds at most one minutia to a cluster, including clusters it has just opened, so
        // `hits` counts distinct touches.
        if (cl.lastSample == s) continue;
        double mx = cl.sx / cl.hits - x, my = cl.sy / cl.hits - y;
        double d = mx * mx + my * my;
        // remainder brings the difference into -pi..pi, so directions just either side of zero
        // count as close.
        double da = std::remainder(std::atan2(cl.ss, cl.sc) - dir, 2 * kPi);
        if (d < bestD && std::fabs(da) < kGatherAngle * (2 * kPi / kAngleUnits)) {
          bestD = d;
          best = k;
        }
      }
      if (best < 0) {
        // When the table is full a minutia without a cluster is dropped, but existing clusters go
        // on growing.
        if (clusterCount == kMaxClusters) continue;
        best = clusterCount++;
        clusters[best] = {0, 0, 0, 0, 0, 0, -1};
      }
      Cluster& cl = clusters[best];
      cl.sx += x;
      cl.sy += y;
      cl.sc += std::cos(dir);
      cl.ss += std::sin(dir);
      cl.hits += 1;
      cl.bifurcations += other.type[i] == static_cast<uint8_t>(MinutiaType::Bifurcation);
      cl.lastSample = s;
    }
  }
  // At least half of all touches, rounded up, and never fewer than two unless there is only one: 3
  // touches need 2 hits, 5 need 3. Touches skipped for not fitting still count here.
  int need = count == 1 ? 1 : std::max(2, (count + 1) / 2);
  // Most hits first, so the size limit drops the least supported clusters and the loop can stop at
  // the first one below `need`. Equal counts keep their order of creation, which makes the result
  // repeatable.
  std::stable_sort(clusters, clusters + clusterCount,
                   [](const Cluster& a, const Cluster& b) { return a.hits > b.hits; });
  for (int k = 0; k < clusterCount && out.count < kMaxMinutiae; ++k) {
    const Cluster& cl = clusters[k];
    if (cl.hits < need) break;
    double turns = std::atan2(cl.ss, cl.sc) / (2 * kPi);
    // Moves atan2's half-turn range to 0..1. Rounding can still give 256, as 0.999 turns does, and
    // the mask below turns that into 0.
    turns -= std::floor(turns);
    // Adds the centre back for the sensor frame. The type is a strict majority: 2 bifurcations in
    // 3 hits give a bifurcation, 1 in 2 an ending.
    out.push({static_cast<int16_t>(std::lround(cl.sx / cl.hits) + kCentreX),
              static_cast<int16_t>(std::lround(cl.sy / cl.hits) + kCentreY),
              static_cast<uint8_t>(static_cast<int>(std::lround(turns * kAngleUnits)) & 0xFF),
              static_cast<uint8_t>(2 * cl.bifurcations > cl.hits ? 1 : 0)});
  }
  return out.count > 0;
}

}  // namespace readersim
