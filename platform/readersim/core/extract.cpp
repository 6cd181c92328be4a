// Minutiae of a picture: binarised, thinned, crossing numbers, artefacts removed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "finger.h"

namespace readersim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kW = kSensorWidth, kH = kSensorHeight;
constexpr int kBlock = 8;
constexpr int kBlocksX = kW / kBlock, kBlocksY = kH / kBlock;
// A block is part of the finger when its pixels vary like ridges do.
constexpr double kMinBlockSpread = 22.0;
constexpr int kMeanRadius = 5;  // the local mean that ridges are told from valleys by
constexpr int kTraceSteps = 9;  // how far along a line its direction is taken
constexpr int kMinLine = 5;     // shorter lines from an ending are specks
constexpr int kClash = 7;       // two minutiae this close are one artefact
constexpr int kBreak = 13;      // two endings facing each other this close are a broken ridge
constexpr int kEdgeReach = 12;  // minutiae need the finger this far around them

// The eight neighbours in circular order, starting east, y downwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Bitmap {
  std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>(kW) * kH, 0);
  uint8_t get(int x, int y) const { return x >= 0 && y >= 0 && x < kW && y < kH ? bits[idx(x, y)] : 0; }
  uint8_t& at(int x, int y) { return bits[idx(x, y)]; }
  static size_t idx(int x, int y) { return static_cast<size_t>(y) * kW + x; }
};

// Sums of the picture over any box, from an integral image (a row and a column of zeros in front).
class BoxSums {
 public:
  explicit BoxSums(const SensorPicture& pic) {
    for (int y = 0; y < kH; ++y) {
      int row = 0;
      for (int x = 0; x < kW; ++x) {
        row += pic.at(x, y);
        sum_[at(x + 1, y + 1)] = sum_[at(x + 1, y)] + row;
      }
    }
  }
  // Over [x0, x1) x [y0, y1) clipped to the picture; n is the number of pixels summed.
  int sum(int x0, int y0, int x1, int y1, int& n) const {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kW);
    y1 = std::min(y1, kH);
    n = (x1 - x0) * (y1 - y0);
    return whole(x0, y0, x1, y1);
  }
  // A box inside the picture.
  int whole(int x0, int y0, int x1, int y1) const {
    return sum_[at(x1, y1)] - sum_[at(x1, y0)] - sum_[at(x0, y1)] + sum_[at(x0, y0)];
  }

 private:
  static constexpr int kIw = kW + 1;
  static size_t at(int x, int y) { return static_cast<size_t>(y) * kIw + x; }
  // At most 255 per pixel: the whole picture's sum fits.
  std::vector<int> sum_ = std::vector<int>(static_cast<size_t>(kIw) * (kH + 1), 0);
};

// Which 8 x 8 blocks hold the finger.
void fingerArea(const SensorPicture& pic, Bitmap& area) {
  uint8_t blocks[kBlocksY][kBlocksX];
  for (int by = 0; by < kBlocksY; ++by)
    for (int bx = 0; bx < kBlocksX; ++bx) {
      // Over the block and half a block around it: a window two ridges wide.
      int sum = 0, sq = 0, n = 0;
      for (int y = std::max(by * kBlock - kBlock / 2, 0); y < std::min((by + 1) * kBlock + kBlock / 2, kH); ++y)
        for (int x = std::max(bx * kBlock - kBlock / 2, 0); x < std::min((bx + 1) * kBlock + kBlock / 2, kW); ++x) {
          const int v = pic.at(x, y);
          sum += v;
          sq += v * v;
          ++n;
        }
      const double mean = static_cast<double>(sum) / n;
      blocks[by][bx] = std::sqrt(std::max(0.0, static_cast<double>(sq) / n - mean * mean)) >= kMinBlockSpread;
    }
  for (int y = 0; y < kH; ++y)
    for (int bx = 0; bx < kBlocksX; ++bx) std::memset(&area.at(bx * kBlock, y), blocks[y / kBlock][bx], kBlock);
}

// Ridge pixels: darker than their neighbourhood after a light smoothing.
void binarise(const BoxSums& sums, const Bitmap& area, Bitmap& ridge) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!area.get(x, y)) continue;
      // Away from the picture's edge both boxes are whole: 9 and 121 pixels.
      int ns = 9, nm = (2 * kMeanRadius + 1) * (2 * kMeanRadius + 1), near = 0, wide = 0;
      const int x0 = x - kMeanRadius, y0 = y - kMeanRadius, x1 = x + kMeanRadius + 1, y1 = y + kMeanRadius + 1;
      if (x0 >= 0 && y0 >= 0 && x1 <= kW && y1 <= kH) {
        near = sums.whole(x - 1, y - 1, x + 2, y + 2);
        wide = sums.whole(x0, y0, x1, y1);
      } else {
        near = sums.sum(x - 1, y - 1, x + 2, y + 2, ns);
        wide = sums.sum(x0, y0, x1, y1, nm);
      }
      ridge.at(x, y) = near * nm < wide * ns;
    }
}

int neighbourMask(const Bitmap& b, int x, int y) {
  int mask = 0;
  for (int k = 0; k < 8; ++k) mask |= b.get(x + kDx[k], y + kDy[k]) << k;
  return mask;
}

// Zhang and Suen's rule: whether a pixel with these neighbours goes in the first (0) or the second
// (1) half of a round, as a table of the 256 neighbourhoods.
struct ThinningRule {
  bool clears[2][256] = {};
  ThinningRule() {
    for (int m = 0; m < 256; ++m) {
      int count = 0, transitions = 0;
      for (int k = 0; k < 8; ++k) {
        count += (m >> k) & 1;
        transitions += !((m >> k) & 1) && ((m >> ((k + 1) & 7)) & 1);
      }
      if (count < 2 || count > 6 || transitions != 1) continue;
      // Neighbours by compass: E=0, S=2, W=4, N=6.
      const bool e = m & 1, s = m & 4, w = m & 16, n = m & 64;
      clears[0][m] = !((n && e && s) || (e && s && w));
      clears[1][m] = !((n && e && w) || (n && s && w));
    }
  }
};

// Zhang and Suen's thinning, to lines one pixel wide. Each half round looks only at the pixels
// still set, on a copy with a blank border, so that a neighbourhood is eight plain reads.
void thin(Bitmap& b) {
  static const ThinningRule rule;
  constexpr int kPw = kW + 2;
  std::vector<uint8_t> p(static_cast<size_t>(kPw) * (kH + 2), 0);
  std::vector<int> set;
  set.reserve(static_cast<size_t>(kW) * kH / 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (b.bits[Bitmap::idx(x, y)]) {
        const int i = (y + 1) * kPw + x + 1;
        p[i] = 1;
        set.push_back(i);
      }
  std::vector<int> clear;
  clear.reserve(set.size());
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      clear.clear();
      for (int i : set) {
        const uint8_t* q = p.data() + i;
        const int m = q[1] | q[kPw + 1] << 1 | q[kPw] << 2 | q[kPw - 1] << 3 | q[-1] << 4 | q[-kPw - 1] << 5 |
                      q[-kPw] << 6 | q[-kPw + 1] << 7;
        if (rule.clears[pass][m]) clear.push_back(i);
      }
      for (int i : clear) p[i] = 0;
      if (!clear.empty()) {
        changed = true;
        std::erase_if(set, [&](int i) { return !p[i]; });
      }
    }
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.bits[Bitmap::idx(x, y)] = p[(y + 1) * kPw + x + 1];
}

int crossings(const Bitmap& b, int x, int y) {
  int m = neighbourMask(b, x, y), t = 0;
  for (int k = 0; k < 8; ++k) t += ((m >> k) & 1) != ((m >> ((k + 1) & 7)) & 1);
  return t / 2;
}

// Follows a line from (x, y) through (nx, ny) for up to kTraceSteps pixels; returns the steps
// taken and where it stopped. Stops at a fork or an end.
int trace(const Bitmap& skel, int x, int y, int nx, int ny, int& ex, int& ey) {
  int px = x, py = y, cx = nx, cy = ny, steps = 1;
  while (steps < kTraceSteps) {
    int next = -1, options = 0;
    for (int k = 0; k < 8; ++k) {
      int qx = cx + kDx[k], qy = cy + kDy[k];
      if ((qx == px && qy == py) || (qx == x && qy == y) || !skel.get(qx, qy)) continue;
      // A pixel next to the one we came from is that pixel's neighbour, not the line's next.
      if (std::abs(qx - px) <= 1 && std::abs(qy - py) <= 1) continue;
      ++options;
      if (next < 0 || (kDx[k] == 0 || kDy[k] == 0)) next = k;
    }
    if (options != 1) break;
    px = cx;
    py = cy;
    cx += kDx[next];
    cy += kDy[next];
    ++steps;
  }
  ex = cx;
  ey = cy;
  return steps;
}

// The ridge direction about a pixel (radians, modulo pi), from the picture's gradients over a
// 15 x 15 window: steadier than a line's few pixels. Asked only where a minutia is.
double ridgeDirection(const SensorPicture& pic, int x, int y) {
  const int r = 7;
  double xx = 0, yy = 0, xy = 0;
  for (int v = std::max(y - r, 1); v < std::min(y + r + 1, kH - 1); ++v)
    for (int u = std::max(x - r, 1); u < std::min(x + r + 1, kW - 1); ++u) {
      const double gx = (pic.at(u + 1, v - 1) + 2 * pic.at(u + 1, v) + pic.at(u + 1, v + 1)) -
                        (pic.at(u - 1, v - 1) + 2 * pic.at(u - 1, v) + pic.at(u - 1, v + 1));
      const double gy = (pic.at(u - 1, v + 1) + 2 * pic.at(u, v + 1) + pic.at(u + 1, v + 1)) -
                        (pic.at(u - 1, v - 1) + 2 * pic.at(u, v - 1) + pic.at(u + 1, v - 1));
      xx += gx * gx;
      yy += gy * gy;
      xy += gx * gy;
    }
  // The gradients run across the ridges.
  return 0.5 * std::atan2(2 * xy, xx - yy) + kPi / 2;
}

// The ridge direction at a point, turned to the side that `rough` points to.
double alongRough(double ridge, double rough) { return std::cos(ridge - rough) >= 0 ? ridge : ridge + kPi; }

struct Found {
  int x, y;
  double dir;
  uint8_t type;
  bool keep;
};

}  // namespace

void extractMinutiae(const SensorPicture& pic, MinutiaSet& out) {
  out.count = 0;
  Bitmap area, skel;
  fingerArea(pic, area);
  binarise(BoxSums(pic), area, skel);
  thin(skel);

  auto inside = [&](int x, int y) {
    for (int k = 0; k < 8; ++k)
      if (!area.get(x + kDx[k] * kEdgeReach, y + kDy[k] * kEdgeReach)) return false;
    return true;
  };
  std::vector<Found> found;
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) {
      if (!skel.get(x, y)) continue;
      int cn = crossings(skel, x, y);
      if ((cn != 1 && cn != 3) || !inside(x, y)) continue;
      // The first pixel of every run of neighbours is where a branch leaves.
      int m = neighbourMask(skel, x, y), branches = 0;
      double bx[3] = {}, by[3] = {};
      bool shortLine = false;
      for (int k = 0; k < 8 && branches < 3; ++k) {
        if (!((m >> k) & 1) || ((m >> ((k + 7) & 7)) & 1)) continue;
        int ex = 0, ey = 0;
        int steps = trace(skel, x, y, x + kDx[k], y + kDy[k], ex, ey);
        shortLine |= steps < kMinLine;
        double dx = ex - x, dy = ey - y, len = std::hypot(dx, dy);
        bx[branches] = len > 0 ? dx / len : 0;
        by[branches] = len > 0 ? dy / len : 0;
        ++branches;
      }
      if (cn == 1) {
        if (branches != 1 || shortLine) continue;
        found.push_back({x, y, alongRough(ridgeDirection(pic, x, y), std::atan2(by[0], bx[0])),
                         static_cast<uint8_t>(MinutiaType::Ending), true});
        continue;
      }
      if (branches != 3) continue;
      // The stem is the branch that points away from the other two; the angle lies between those.
      int stem = 0;
      double worst = 3;
      for (int i = 0; i < 3; ++i) {
        double agree = bx[i] * (bx[(i + 1) % 3] + bx[(i + 2) % 3]) + by[i] * (by[(i + 1) % 3] + by[(i + 2) % 3]);
        if (agree < worst) {
          worst = agree;
          stem = i;
        }
      }
      double sx = bx[(stem + 1) % 3] + bx[(stem + 2) % 3], sy = by[(stem + 1) % 3] + by[(stem + 2) % 3];
      found.push_back({x, y, alongRough(ridgeDirection(pic, x, y), std::atan2(sy, sx)),
                       static_cast<uint8_t>(MinutiaType::Bifurcation), true});
    }

  // Artefacts come in pairs: a spur, a bridge, a hole or a gap in a ridge.
  for (size_t i = 0; i < found.size(); ++i)
    for (size_t j = i + 1; j < found.size(); ++j) {
      int dx = found[j].x - found[i].x, dy = found[j].y - found[i].y, d2 = dx * dx + dy * dy;
      if (d2 > kBreak * kBreak) continue;
      bool clash = d2 <= kClash * kClash;
      bool gap = found[i].type == static_cast<uint8_t>(MinutiaType::Ending) && found[i].type == found[j].type &&
                 std::cos(found[i].dir - found[j].dir) < -0.7;
      if (clash || gap) found[i].keep = found[j].keep = false;
    }
  // Most reliable first: the nearer the middle of the sensor, the further from the finger's edge.
  std::vector<Found> kept;
  for (const Found& f : found)
    if (f.keep) kept.push_back(f);
  auto fromMiddle = [](const Found& f) {
    double ex = (f.x - kW / 2.0) / kW, ey = (f.y - kH / 2.0) / kH;
    return ex * ex + ey * ey;
  };
  if (static_cast<int>(kept.size()) > kMaxMinutiae)
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const Found& a, const Found& b) { return fromMiddle(a) < fromMiddle(b); });
  for (const Found& f : kept) {
    double turns = f.dir / (2 * kPi);
    turns -= std::floor(turns);
    if (!out.push({static_cast<int16_t>(f.x), static_cast<int16_t>(f.y),
                   static_cast<uint8_t>(static_cast<int>(std::lround(turns * kAngleUnits)) & 0xFF), f.type}))
      break;
  }
}

}  // namespace readersim
