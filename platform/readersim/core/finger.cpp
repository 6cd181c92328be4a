#include "finger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "prng.h"

namespace readersim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kW = kSensorWidth, kH = kSensorHeight;
constexpr double kCentreX = kW / 2.0;
constexpr double kCentreY = kH / 2.0;
// The finger's area in the master frame: an upright ellipse about the sensor centre, of each
// finger's own size (at most this), its outline a little irregular at each touch. Ridges are
// grown a little beyond it, so that they reach its edge whole.
constexpr double kFingerRx = 108.0, kFingerRy = 152.0;
constexpr double kGrowMargin = 10.0;
constexpr double kMaxRotation = 15.0 * kPi / 180.0;
constexpr double kMaxShift = 18.0;
constexpr double kMaxWarp = 3.0;  // pixels, at the finger's edge

// The ridges grow on a grid of half the sensor's resolution: ridges 3.5 to 6 grid pixels apart
// are still well sampled there, and growing them costs an eighth of what it would at full size.
// The grown field is then interpolated to the sensor's pixels, where the minutiae are found.
constexpr int kGrid = 2;  // sensor pixels per grid pixel
constexpr int kGW = kW / kGrid, kGH = kH / kGrid;
// The ridge-growing filters: Gabor kernels, one per orientation and period step (grid pixels).
constexpr int kKernelRadius = 3;
constexpr int kKernelSide = 2 * kKernelRadius + 1;
constexpr int kKernelRow = 8;          // a row padded with a zero, four lanes at a time
constexpr int kOrientationSteps = 32;  // over pi
constexpr double kMinPeriod = 3.5, kPeriodStep = 0.25;
constexpr int kPeriodSteps = 11;  // 3.5 .. 6 grid pixels, 7 .. 12 sensor pixels
// Ridges grow from one seed until they fill the finger: where the flow or the period asks for
// more or fewer ridges, a ridge ends or forks. A round filters only the blocks of kBlock x kBlock
// grid pixels near one that the pattern has reached but not yet filled. A block is full when some
// pixel in it is at kFullStrength, which every block that a ridge or a valley crosses has (blocks
// are narrower than a period). Growth stops when at most kUnfilledBlocks are left (a few never
// fill, where the pattern meets itself out of step), or after kMostGrowRounds.
constexpr int kBlock = 4;
constexpr int kBlocksW = (kGW + kBlock - 1) / kBlock, kBlocksH = (kGH + kBlock - 1) / kBlock;
constexpr float kFullStrength = 0.9f;
constexpr int kFewestGrowRounds = 8, kUnfilledBlocks = 16, kMostGrowRounds = 80;
// Then minutiae where skin has them, at random: kDislocationPairs pairs of phase dislocations,
// their middles at least kDislocationSpacing sensor pixels apart and within kDislocationReach of
// the finger's outline (as a share of its squared radius), the two ends of a pair
// kDislocationNearest to kDislocationFarthest ridge periods apart in any direction. Around a pair
// the pattern is displaced fully up to kDislocationInner periods beyond its ends, tapering to
// nothing over kDislocationTaper more; kSettleRounds rounds over the whole finger then smooth
// what the displacement smeared. A finger that came out with fewer than kFewestMinutiae, too few
// to be told from others, gets kMorePairs more, up to kMostPairs.
constexpr int kDislocationPairs = 8;
constexpr double kDislocationSpacing = 40.0;
constexpr double kDislocationReach = 0.75;
constexpr double kDislocationNearest = 1.5, kDislocationFarthest = 3.0;
constexpr double kDislocationInner = 1.0, kDislocationTaper = 3.0;
constexpr int kSettleRounds = 4;
constexpr int kFewestMinutiae = 22;
constexpr int kMorePairs = 4, kMostPairs = 16;
// The padded canvas on which ridges grow: the kernel may read beyond the finger.
constexpr int kPad = kKernelRadius;
constexpr int kCanvasW = kGW + 2 * kPad + 1;

using Kernel = std::array<float, kKernelRow * kKernelSide>;

// Four floats at a time (SSE on x86, whatever the target has elsewhere): the compilers keep a
// plain loop over the kernel's taps scalar.
using Lanes = float __attribute__((vector_size(16)));
inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct KernelBank {
  std::vector<Kernel> kernels = std::vector<Kernel>(kOrientationSteps * kPeriodSteps);
  KernelBank() {
    for (int o = 0; o < kOrientationSteps; ++o)
      for (int p = 0; p < kPeriodSteps; ++p)
        make(o * kPi / kOrientationSteps, kMinPeriod + p * kPeriodStep, kernels[o * kPeriodSteps + p]);
  }
  // Smooths along the ridge, selects the ridge period across it; zero mean, unit gain on ridges.
  static void make(double direction, double period, Kernel& k) {
    const double c = std::cos(direction), s = std::sin(direction);
    const double sigmaAlong = 1.6, sigmaAcross = 1.3;
    double env[kKernelSide * kKernelSide], wave[kKernelSide * kKernelSide], envSum = 0, meanSum = 0;
    for (int j = -kKernelRadius; j <= kKernelRadius; ++j)
      for (int i = -kKernelRadius; i <= kKernelRadius; ++i) {
        const int at = (j + kKernelRadius) * kKernelSide + i + kKernelRadius;
        double along = i * c + j * s, across = -i * s + j * c;
        env[at] = std::exp(-along * along / (2 * sigmaAlong * sigmaAlong) -
                           across * across / (2 * sigmaAcross * sigmaAcross));
        wave[at] = std::cos(2 * kPi * across / period);
        envSum += env[at];
        meanSum += env[at] * wave[at];
      }
    double gain = 0;
    double taps[kKernelSide * kKernelSide];
    for (int at = 0; at < kKernelSide * kKernelSide; ++at) {
      taps[at] = env[at] * (wave[at] - meanSum / envSum);
      gain += taps[at] * wave[at];
    }
    k.fill(0.0f);
    for (int j = 0; j < kKernelSide; ++j)
      for (int i = 0; i < kKernelSide; ++i)
        k[j * kKernelRow + i] = static_cast<float>(taps[j * kKernelSide + i] / gain);
  }
};

const KernelBank& kernelBank() {
  static const KernelBank bank;
  return bank;
}

// Where a point lies against an upright ellipse about the sensor centre: below 1 inside, 1 on it.
struct Ellipse {
  double ix2, iy2;
  constexpr Ellipse(double rx, double ry) : ix2(1 / (rx * rx)), iy2(1 / (ry * ry)) {}
  double operator()(double x, double y) const {
    double ex = x - kCentreX, ey = y - kCentreY;
    return ex * ex * ix2 + ey * ey * iy2;
  }
};

// The grid columns [x0, x1) of the grown area in grid row y.
void growRow(int y, int& x0, int& x1) {
  double ry = kFingerRy + kGrowMargin, rx = kFingerRx + kGrowMargin;
  double ey = (kGrid * y + 0.5 - kCentreY) / ry;
  if (ey * ey >= 1) {
    x0 = x1 = 0;
    return;
  }
  double half = rx * std::sqrt(1 - ey * ey);
  x0 = std::max(0, static_cast<int>((kCentreX - half) / kGrid));
  x1 = std::min(kGW, static_cast<int>((kCentreX + half) / kGrid) + 1);
}

// Bilinear sample of the master's ridge strength, -1 .. 1; 0 off the canvas.
double ridgeAt(const MasterPattern& m, double x, double y) {
  if (!(x >= 0 && y >= 0 && x < kW - 1 && y < kH - 1)) return 0;
  int ix = static_cast<int>(x), iy = static_cast<int>(y);
  double fx = x - ix, fy = y - iy;
  const int8_t* p = m.ridges.data() + static_cast<size_t>(iy) * kW + ix;
  double top = p[0] + fx * (p[1] - p[0]), bottom = p[kW] + fx * (p[kW + 1] - p[kW]);
  return (top + fy * (bottom - top)) / 127.0;
}

// A sum of plane waves sin(kx x + ky y + phase) over the sensor, tabulated by row and column
// (each wave splits into products of a column and a row term), so that a touch costs no
// trigonometry per pixel.
template <int N>
class Waves {
 public:
  void set(int k, double kx, double ky, double phase, double amp) {
    for (int x = 0; x < kW; ++x) {
      sinX_[k][x] = std::sin(kx * x);
      cosX_[k][x] = std::cos(kx * x);
    }
    for (int y = 0; y < kH; ++y) {
      sinY_[k][y] = amp * std::cos(ky * y + phase);
      cosY_[k][y] = amp * std::sin(ky * y + phase);
    }
  }
  double at(int k, int x, int y) const { return sinX_[k][x] * sinY_[k][y] + cosX_[k][x] * cosY_[k][y]; }
  double sum(int x, int y) const {
    double v = 0;
    for (int k = 0; k < N; ++k) v += at(k, x, y);
    return v;
  }

 private:
  double sinX_[N][kW] = {}, cosX_[N][kW] = {}, sinY_[N][kH] = {}, cosY_[N][kH] = {};
};

struct Placement {
  double c = 1, s = 0, dx = 0, dy = 0;
  // Elastic distortion: a smooth displacement in pixels along x and along y, growing from the
  // middle of the finger towards its edge.
  Waves<2> warp;
  void toMaster(int x, int y, double& mx, double& my) const {
    double px = x + 0.5 - kCentreX - dx, py = y + 0.5 - kCentreY - dy;
    mx = c * px + s * py + kCentreX;
    my = -s * px + c * py + kCentreY;
    constexpr Ellipse finger(kFingerRx, kFingerRy);
    double r = finger(mx, my);  // 0 at the centre, about 1 at the edge
    mx += r * warp.at(0, x, y);
    my += r * warp.at(1, x, y);
  }
  // The columns [x0, x1) of sensor row y that toMaster may take into the ellipse of radii rx, ry
  // about the centre: where the placement alone puts them inside it grown by the largest warp.
  void rowReach(int y, double rx, double ry, int& x0, int& x1) const {
    constexpr double kMostWarp = 1.3 * kMaxWarp + 1;
    const double ix2 = 1 / ((rx + kMostWarp) * (rx + kMostWarp)), iy2 = 1 / ((ry + kMostWarp) * (ry + kMostWarp));
    // With u = x + 0.5 - centre - dx: (c u + s py)^2 ix2 + (c py - s u)^2 iy2 <= 1.
    const double py = y + 0.5 - kCentreY - dy;
    const double a = c * c * ix2 + s * s * iy2, b = 2 * c * s * py * (ix2 - iy2);
    const double k = s * s * py * py * ix2 + c * c * py * py * iy2 - 1;
    const double disc = b * b - 4 * a * k;
    x0 = x1 = 0;
    if (disc < 0) return;
    const double root = std::sqrt(disc), offset = kCentreX + dx - 0.5;
    x0 = std::clamp(static_cast<int>(std::floor((-b - root) / (2 * a) + offset)), 0, kW);
    x1 = std::clamp(static_cast<int>(std::ceil((-b + root) / (2 * a) + offset)) + 1, 0, kW);
  }
};

struct Look {
  double contrast = 205, pressure = 0, noise = 0, contact = 1;
  // The outline's deviation from an ellipse: two low harmonics of the angle about the centre,
  // amplitude a and phase p kept as a sin p and a cos p.
  double outlineSin[2] = {}, outlineCos[2] = {};
  // Where the skin only just touches, it touches in patches: a ragged edge, new at every touch.
  Waves<4> patches;
  uint64_t noiseSeed = 0;
  void setOutline(int k, double amp, double phase) {
    outlineSin[k] = amp * std::sin(phase);
    outlineCos[k] = amp * std::cos(phase);
  }
  double outline(double mx, double my) const {
    double ddx = mx - kCentreX, ddy = my - kCentreY, r = std::sqrt(ddx * ddx + ddy * ddy);
    if (r == 0) return contact;
    double inv = 1 / r, c = ddx * inv, s = ddy * inv;
    double sin2 = 2 * s * c, cos2 = c * c - s * s, sin3 = 3 * s - 4 * s * s * s, cos3 = 4 * c * c * c - 3 * c;
    return contact * (1 + sin2 * outlineCos[0] + cos2 * outlineSin[0] + sin3 * outlineCos[1] + cos3 * outlineSin[1]);
  }
};

// Pixel value of ridge strength `ridge` (-1 .. 1) at fade `fade` (0 none .. 1 full contact).
uint8_t shade(const Look& look, double ridge, double fade, double noise) {
  double value = 250.0 - (look.contrast * 0.5 * (ridge + 1) + noise) * fade;
  return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0) + 0.5);
}

// The outline's harmonics stay within a tenth of the ellipse and the contact above 0.94, so a
// point this far inside is in full contact wherever the outline runs (e < 0.5 below).
constexpr double kSurelyInside = 0.35;

void draw(const MasterPattern& m, const Placement& at, const Look& look, SensorPicture& out) {
  const Ellipse finger(m.fingerRx, m.fingerRy);
  std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{255});
  for (int y = 0; y < kH; ++y) {
    int x0 = 0, x1 = 0;
    at.rowReach(y, m.fingerRx * std::sqrt(1.3), m.fingerRy * std::sqrt(1.3), x0, x1);
    for (int x = x0; x < x1; ++x) {
      uint8_t& pixel = out.pixels[static_cast<size_t>(y) * kW + x];
      double mx = 0, my = 0;
      at.toMaster(x, y, mx, my);
      const double e0 = finger(mx, my);
      if (e0 > 1.3) continue;
      double fade = 1;
      if (e0 >= kSurelyInside) {
        double scale = look.outline(mx, my);
        double e = e0 / (scale * scale);
        if (e >= 1.0) continue;
        fade = std::clamp((1.0 - e) * 6.0 + (e > 0.5 ? look.patches.sum(x, y) : 0.0), 0.0, 1.0);
      }
      double ridge = std::clamp(ridgeAt(m, mx - 0.5, my - 0.5) * 1.6 + look.pressure, -1.0, 1.0);
      double noise = 0;
      if (look.noise > 0) {
        uint64_t h = look.noiseSeed ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x));
        noise = (static_cast<double>(splitmix64(h) & 0xFFFF) / 65535.0 - 0.5) * 2 * look.noise;
      }
      pixel = shade(look, ridge, fade, noise);
    }
  }
}

// The canvas's index of grid pixel (x, y).
inline size_t canvasAt(int x, int y) { return static_cast<size_t>(y + kPad) * kCanvasW + x + kPad; }

// Adds pairs of minutiae to the grown ridge field `a` (grid pixels, on the canvas; `b` is scratch
// of its size). A pair is a phase dislocation of charge +1 at one end and -1 at the other: with
// the ridge normal n and period T at its middle, the field is sampled at x - n T / (2 pi) times
// the angle that the segment between the ends subtends at x (wrapped to +-pi, so that it jumps
// by a whole turn, a whole period, only across the segment). Going round either end the pattern
// moves by one ridge, so one more ridge runs between them than beside them: at each end a ridge
// ends or forks, which depends on where the end falls between ridge and valley.
void insertDislocations(const MasterPattern& m, int count, std::vector<float>& a, std::vector<float>& b, Rng& rng) {
  struct Pair {
    double cx, cy, p1x, p1y, p2x, p2y, nx, ny, period, inner, outer;  // grid pixels
  };
  std::vector<Pair> pairs;
  const Ellipse finger(m.fingerRx, m.fingerRy);
  // Dart throwing: the middles are spread like a Poisson disk sample.
  for (int tries = 0; tries < 30 * count && static_cast<int>(pairs.size()) < count; ++tries) {
    const double cx = rng.uniform(0, kW), cy = rng.uniform(0, kH);
    if (finger(cx, cy) > kDislocationReach) continue;
    bool clear = true;
    for (const Pair& q : pairs)
      if ((q.cx * kGrid - cx) * (q.cx * kGrid - cx) + (q.cy * kGrid - cy) * (q.cy * kGrid - cy) <
          kDislocationSpacing * kDislocationSpacing)
        clear = false;
    if (!clear) continue;
    Pair p;
    p.cx = cx / kGrid;
    p.cy = cy / kGrid;
    const double dir = m.ridgeDirection(cx, cy), t = m.ridgePeriod(cx, cy) / kGrid;
    p.nx = -std::sin(dir);
    p.ny = std::cos(dir);
    p.period = t;
    const double apart = rng.uniform(kDislocationNearest, kDislocationFarthest) * t, turn = rng.uniform(0, 2 * kPi);
    p.p1x = p.cx + 0.5 * apart * std::cos(turn);
    p.p1y = p.cy + 0.5 * apart * std::sin(turn);
    p.p2x = p.cx - 0.5 * apart * std::cos(turn);
    p.p2y = p.cy - 0.5 * apart * std::sin(turn);
    p.inner = 0.5 * apart + kDislocationInner * t;
    p.outer = p.inner + kDislocationTaper * t;
    pairs.push_back(p);
  }
  // Bilinear in the unchanged copy; the canvas holds the grown area with a margin of zeros.
  auto sample = [&](double x, double y) {
    x = std::clamp(x, -static_cast<double>(kPad), kGW + kPad - 1.001);
    y = std::clamp(y, -static_cast<double>(kPad), kGH + kPad - 1.001);
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    const float* q = b.data() + canvasAt(ix, iy);
    const double top = q[0] + fx * (q[1] - q[0]), bottom = q[kCanvasW] + fx * (q[kCanvasW + 1] - q[kCanvasW]);
    return top + fy * (bottom - top);
  };
  for (const Pair& p : pairs) {
    std::copy(a.begin(), a.end(), b.begin());
    const int y0 = std::max(0, static_cast<int>(p.cy - p.outer) - 1);
    const int y1 = std::min(kGH, static_cast<int>(p.cy + p.outer) + 2);
    const int x0 = std::max(0, static_cast<int>(p.cx - p.outer) - 1);
    const int x1 = std::min(kGW, static_cast<int>(p.cx + p.outer) + 2);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const double r = std::hypot(x - p.cx, y - p.cy);
        if (r >= p.outer) continue;
        const double w = r <= p.inner ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (r - p.inner) / (p.outer - p.inner));
        double turn = std::atan2(y - p.p1y, x - p.p1x) - std::atan2(y - p.p2y, x - p.p2x);
        if (turn > kPi) turn -= 2 * kPi;
        if (turn < -kPi) turn += 2 * kPi;
        const double d = p.period / (2 * kPi) * turn * w;
        a[canvasAt(x, y)] = static_cast<float>(sample(x - p.nx * d, y - p.ny * d));
      }
  }
}

// Grows the ridges and finds the master's minutiae: a seed, filtered again and again by the
// kernel that the local direction and period select, and pushed back to full strength after each
// round, spreads into ridges that follow the flow until they fill the finger; where the flow or
// the period asks for more or fewer ridges, a ridge ends or forks (and where the pattern meets
// itself out of step round a core). Then minutiae at random places (insertDislocations), a few
// rounds over the whole finger, and the field to the sensor's pixels.
void growRidges(MasterPattern& m, Rng& rng) {
  const KernelBank& bank = kernelBank();
  // The flow and the period change slowly: taken every fourth grid pixel (the direction as the
  // vector of its doubled angle, which has no jump at half a turn) and interpolated between.
  constexpr int kStep = 4, kFlowW = kGW / kStep + 2, kFlowH = kGH / kStep + 2;
  std::vector<float> flowX(kFlowW * kFlowH), flowY(kFlowW * kFlowH), period(kFlowW * kFlowH);
  for (int j = 0; j < kFlowH; ++j)
    for (int i = 0; i < kFlowW; ++i) {
      const double sx = kGrid * kStep * i + 0.5, sy = kGrid * kStep * j + 0.5, dir = m.ridgeDirection(sx, sy);
      flowX[j * kFlowW + i] = static_cast<float>(std::cos(2 * dir));
      flowY[j * kFlowW + i] = static_cast<float>(std::sin(2 * dir));
      period[j * kFlowW + i] = static_cast<float>(m.ridgePeriod(sx, sy) / kGrid);
    }
  std::vector<const float*> kernelOf(static_cast<size_t>(kGW) * kGH, nullptr);
  for (int y = 0; y < kGH; ++y) {
    int x0 = 0, x1 = 0;
    growRow(y, x0, x1);
    const int j = y / kStep;
    const float fy = static_cast<float>(y % kStep) / kStep;
    for (int x = x0; x < x1; ++x) {
      const int i = x / kStep;
      const float fx = static_cast<float>(x % kStep) / kStep;
      auto mix = [&](const std::vector<float>& t) {
        const float* q = t.data() + j * kFlowW + i;
        const float top = q[0] + fx * (q[1] - q[0]), bottom = q[kFlowW] + fx * (q[kFlowW + 1] - q[kFlowW]);
        return top + fy * (bottom - top);
      };
      double dir = 0.5 * std::atan2(static_cast<double>(mix(flowY)), static_cast<double>(mix(flowX))) / kPi;
      dir -= std::floor(dir);
      int o = static_cast<int>(dir * kOrientationSteps + 0.5) % kOrientationSteps;
      int p = std::clamp(static_cast<int>(std::floor((mix(period) - kMinPeriod) / kPeriodStep + 0.5)), 0,
                         kPeriodSteps - 1);
      kernelOf[static_cast<size_t>(y) * kGW + x] = bank.kernels[o * kPeriodSteps + p].data();
    }
  }
  const size_t canvas = static_cast<size_t>(kCanvasW) * (kGH + 2 * kPad);
  std::vector<float> a(canvas, 0.0f), b(canvas, 0.0f);
  {
    int x = 0, y = 0, x0 = 0, x1 = 0;
    do {
      y = rng.below(kGH);
      x = rng.below(kGW);
      growRow(y, x0, x1);
    } while (x < x0 || x >= x1);
    a[canvasAt(x, y)] = rng.chance(0.5) ? 1.0f : -1.0f;
  }
  // Which blocks a round filters: those not yet full that the pattern has reached or is next to,
  // and the full ones next to them. A block's strongest pixel changes only when it is filtered.
  std::vector<uint8_t> inside(kBlocksW * kBlocksH, 0), active(kBlocksW * kBlocksH, 0);
  std::vector<uint8_t> reached(kBlocksW * kBlocksH), unfilled(kBlocksW * kBlocksH);
  std::vector<float> strongest(kBlocksW * kBlocksH, 0.0f);
  for (int y = 0; y < kGH; ++y) {
    int x0 = 0, x1 = 0;
    growRow(y, x0, x1);
    for (int x = x0; x < x1; ++x) {
      inside[(y / kBlock) * kBlocksW + x / kBlock] = 1;
      float& v = strongest[(y / kBlock) * kBlocksW + x / kBlock];
      v = std::max(v, std::fabs(a[canvasAt(x, y)]));
    }
  }
  auto markActive = [&]() {
    // Each flag spread over the block's neighbours: along the rows, then along the columns.
    for (int by = 0; by < kBlocksH; ++by)
      for (int bx = 0; bx < kBlocksW; ++bx) {
        const int k = by * kBlocksW + bx;
        uint8_t r = 0, u = 0;
        for (int i = std::max(bx - 1, 0); i <= std::min(bx + 1, kBlocksW - 1); ++i) {
          r |= strongest[by * kBlocksW + i] > 0;
          u |= inside[by * kBlocksW + i] && strongest[by * kBlocksW + i] < kFullStrength;
        }
        reached[k] = r;
        unfilled[k] = u;
      }
    int count = 0;
    for (int by = 0; by < kBlocksH; ++by)
      for (int bx = 0; bx < kBlocksW; ++bx) {
        uint8_t r = 0, u = 0;
        for (int j = std::max(by - 1, 0); j <= std::min(by + 1, kBlocksH - 1); ++j) {
          r |= reached[j * kBlocksW + bx];
          u |= unfilled[j * kBlocksW + bx];
        }
        active[by * kBlocksW + bx] = r & u;
        count += r & u;
      }
    return count;
  };
  // One round over the active blocks (or all of the finger), its gain set by what it filtered.
  auto filter = [&](bool all) {
    double power = 0;
    long n = 0;
    for (int y = 0; y < kGH; ++y) {
      int x0 = 0, x1 = 0;
      growRow(y, x0, x1);
      const uint8_t* row = active.data() + (y / kBlock) * kBlocksW;
      for (int bx = x0 / kBlock; bx * kBlock < x1; ++bx) {
        if (!all && !row[bx]) continue;
        for (int x = std::max(x0, bx * kBlock); x < std::min(x1, (bx + 1) * kBlock); ++x) {
          const float* k = kernelOf[static_cast<size_t>(y) * kGW + x];
          const float* src = a.data() + canvasAt(x - kKernelRadius, y - kKernelRadius);
          Lanes lanes = {};
          for (int j = 0; j < kKernelSide; ++j, src += kCanvasW, k += kKernelRow)
            for (int i = 0; i < kKernelRow; i += 4) lanes += load(k + i) * load(src + i);
          const float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
          b[canvasAt(x, y)] = sum;
          power += static_cast<double>(sum) * sum;
          ++n;
        }
      }
    }
    const float gain = static_cast<float>(1.6 / std::sqrt(power / std::max(n, 1l) + 1e-12));
    for (int k = 0; k < kBlocksW * kBlocksH; ++k)
      if (all || active[k]) strongest[k] = 0;
    for (int y = 0; y < kGH; ++y) {
      int x0 = 0, x1 = 0;
      growRow(y, x0, x1);
      const uint8_t* row = active.data() + (y / kBlock) * kBlocksW;
      float* most = strongest.data() + (y / kBlock) * kBlocksW;
      for (int bx = x0 / kBlock; bx * kBlock < x1; ++bx) {
        if (!all && !row[bx]) continue;
        for (int x = std::max(x0, bx * kBlock); x < std::min(x1, (bx + 1) * kBlock); ++x) {
          const float v = std::clamp(b[canvasAt(x, y)] * gain, -1.0f, 1.0f);
          a[canvasAt(x, y)] = v;
          most[bx] = std::max(most[bx], std::fabs(v));
        }
      }
    }
  };
  for (int round = 0; round < kMostGrowRounds; ++round) {
    const int unfilled = markActive();
    if (unfilled == 0 || (round >= kFewestGrowRounds && unfilled <= kUnfilledBlocks)) break;
    filter(false);
  }
  const std::vector<float> grown = a;
  SensorPicture picture;
  for (int pairs = kDislocationPairs;; pairs += kMorePairs) {
    a = grown;
    insertDislocations(m, pairs, a, b, rng);
    for (int round = 0; round < kSettleRounds; ++round) filter(true);
    // Bilinear from the grid to the sensor's pixels; the canvas is zero around the grown area.
    m.ridges.assign(static_cast<size_t>(kW) * kH, 0);
    for (int y = 0; y < kH; ++y) {
      const float v = (y - 0.5f) / kGrid + kPad;
      const int iy = static_cast<int>(v);
      const float fy = v - iy;
      for (int x = 0; x < kW; ++x) {
        const float u = (x - 0.5f) / kGrid + kPad;
        const int ix = static_cast<int>(u);
        const float fx = u - ix;
        const float* p = a.data() + static_cast<size_t>(iy) * kCanvasW + ix;
        const float top = p[0] + fx * (p[1] - p[0]), bottom = p[kCanvasW] + fx * (p[kCanvasW + 1] - p[kCanvasW]);
        const float v = (top + fy * (bottom - top)) * 127.0f;
        m.ridges[static_cast<size_t>(y) * kW + x] = static_cast<int8_t>(v >= 0 ? static_cast<int>(v + 0.5f)
                                                                               : -static_cast<int>(0.5f - v));
      }
    }
    m.picture(picture);
    extractMinutiae(picture, m.minutiae);
    if (m.minutiae.count >= kFewestMinutiae || pairs >= kMostPairs) break;
  }
}

}  // namespace

double MasterPattern::ridgeDirection(double x, double y) const {
  // In the flow's own frame, turned by the tilt about the sensor centre.
  double c = std::cos(tilt), s = std::sin(tilt);
  double px = x - kCentreX, py = y - kCentreY;
  double u = c * px + s * py + kCentreX, v = -s * px + c * py + kCentreY;
  double theta = 0;
  if (coreCount == 0) {
    // An arch: ridges bent upwards over the middle of the finger.
    double w = 55.0, du = u - kCentreX;
    theta = std::atan(archHeight * du / (w * w) * std::exp(-du * du / (2 * w * w)));
  } else {
    // The zero-pole model: going round a core turns the flow by half a turn, round a delta back.
    for (int i = 0; i < coreCount; ++i) theta += 0.5 * std::atan2(v - cores[i].y, u - cores[i].x);
    for (int i = 0; i < deltaCount; ++i) theta -= 0.5 * std::atan2(v - deltas[i].y, u - deltas[i].x);
  }
  for (int k = 0; k < 3; ++k) theta += wobbleAmp[k] * std::sin(wobbleKx[k] * x + wobbleKy[k] * y + wobblePhase[k]);
  return theta + tilt;
}

double MasterPattern::ridgePeriod(double x, double y) const {
  return period * (1 + densityAmp * std::sin(densityKx * x + densityKy * y + densityPhase));
}

void MasterPattern::picture(SensorPicture& out) const {
  // draw() with the placement exact and the plain look, which puts each pixel of the ridge
  // field on a pixel of the sensor: the same values, at a fraction of the cost.
  const Look plain;
  const Ellipse finger(fingerRx, fingerRy);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t& pixel = out.pixels[static_cast<size_t>(y) * kW + x];
      pixel = 255;
      const double e = finger(x + 0.5, y + 0.5);
      if (e >= 1.0) continue;
      const double fade = std::clamp((1.0 - e) * 6.0, 0.0, 1.0);
      const double ridge = std::clamp(ridges[static_cast<size_t>(y) * kW + x] / 127.0 * 1.6, -1.0, 1.0);
      pixel = shade(plain, ridge, fade, 0);
    }
}

uint64_t fingerSeed(std::u16string_view personKey, int fingerNr) {
  uint64_t h = fnv1a64(personKey.data(), personKey.size() * sizeof(char16_t));
  return fnv1a64(&fingerNr, sizeof fingerNr, h ^ 0x5EEDF1A6E5ull);
}

uint64_t fingerSeed(std::string_view personKey, int fingerNr) {
  std::u16string wide(personKey.begin(), personKey.end());
  return fingerSeed(std::u16string_view(wide), fingerNr);
}

void makeMaster(uint64_t seed, MasterPattern& out) {
  Rng rng(seed);
  out = MasterPattern{};
  out.seed = seed;
  int cls = rng.below(20);
  out.flow = cls < 2    ? FlowClass::Arch
             : cls < 9  ? FlowClass::RightLoop
             : cls < 14 ? FlowClass::LeftLoop
                        : FlowClass::Whorl;
  double coreX = kCentreX + rng.uniform(-35, 35), coreY = kCentreY + rng.uniform(-60, 25);
  switch (out.flow) {
    case FlowClass::Arch:
      out.archHeight = static_cast<float>(rng.uniform(15, 45));
      break;
    case FlowClass::LeftLoop:
    case FlowClass::RightLoop: {
      double side = out.flow == FlowClass::RightLoop ? 1 : -1;
      out.coreCount = out.deltaCount = 1;
      out.cores[0] = {static_cast<float>(coreX), static_cast<float>(coreY)};
      out.deltas[0] = {static_cast<float>(coreX + side * rng.uniform(30, 95)),
                       static_cast<float>(coreY + rng.uniform(55, 125))};
      break;
    }
    case FlowClass::Whorl: {
      double spread = rng.uniform(3, 22), lean = rng.uniform(-14, 14);
      out.coreCount = out.deltaCount = 2;
      out.cores[0] = {static_cast<float>(coreX - lean), static_cast<float>(coreY - spread)};
      out.cores[1] = {static_cast<float>(coreX + lean), static_cast<float>(coreY + spread)};
      double below = rng.uniform(60, 115);
      out.deltas[0] = {static_cast<float>(coreX - rng.uniform(45, 95)), static_cast<float>(coreY + below)};
      out.deltas[1] = {static_cast<float>(coreX + rng.uniform(45, 95)),
                       static_cast<float>(coreY + below + rng.uniform(-25, 25))};
      break;
    }
  }
  out.fingerRx = static_cast<float>(rng.uniform(88, kFingerRx));
  out.fingerRy = static_cast<float>(rng.uniform(130, kFingerRy));
  out.tilt = static_cast<float>(rng.uniform(-0.45, 0.45));
  out.period = static_cast<float>(rng.uniform(7.8, 10.2));
  for (int k = 0; k < 3; ++k) {
    double wavelength = rng.uniform(120, 300), dir = rng.uniform(0, 2 * kPi);
    out.wobbleAmp[k] = static_cast<float>(rng.uniform(0.15, 0.45));
    out.wobbleKx[k] = static_cast<float>(2 * kPi / wavelength * std::cos(dir));
    out.wobbleKy[k] = static_cast<float>(2 * kPi / wavelength * std::sin(dir));
    out.wobblePhase[k] = static_cast<float>(rng.uniform(0, 2 * kPi));
  }
  {
    double wavelength = rng.uniform(150, 350), dir = rng.uniform(0, 2 * kPi);
    out.densityAmp = static_cast<float>(rng.uniform(0.04, 0.15));
    out.densityKx = static_cast<float>(2 * kPi / wavelength * std::cos(dir));
    out.densityKy = static_cast<float>(2 * kPi / wavelength * std::sin(dir));
    out.densityPhase = static_cast<float>(rng.uniform(0, 2 * kPi));
  }
  growRidges(out, rng);
}

std::shared_ptr<const MasterPattern> sharedMaster(uint64_t seed) {
  // Growing a master costs about twenty milliseconds, and a session touches few fingers again and
  // again: kept for the last 16 (90 KB each), enough for a finger enrolled and then identified
  // on each of eight threads at once.
  static std::mutex mutex;
  static std::map<uint64_t, std::shared_ptr<const MasterPattern>> cache;
  static std::deque<uint64_t> order;
  constexpr size_t kKept = 16;
  {
    std::lock_guard lock(mutex);
    auto found = cache.find(seed);
    if (found != cache.end()) return found->second;
  }
  auto made = std::make_shared<MasterPattern>();
  makeMaster(seed, *made);
  std::lock_guard lock(mutex);
  auto [it, added] = cache.emplace(seed, std::move(made));
  if (added) {
    order.push_back(seed);
    if (order.size() > kKept) {
      cache.erase(order.front());
      order.pop_front();
    }
  }
  return it->second;
}

void makeImpression(const MasterPattern& master, uint64_t impressionSeed, int quality, Impression& out) {
  Rng rng(master.seed ^ (impressionSeed * 0xD6E8FEB86659FD93ull + 0x1234567ull));
  out.seed = impressionSeed;
  out.quality = quality;
  out.rotation = static_cast<float>(rng.uniform(-kMaxRotation, kMaxRotation));
  out.dx = static_cast<float>(rng.uniform(-kMaxShift, kMaxShift));
  out.dy = static_cast<float>(rng.uniform(-kMaxShift, kMaxShift));
  out.pressure = static_cast<float>(rng.uniform(-1, 1));
  auto placement = std::make_unique<Placement>();
  Placement& at = *placement;
  at.c = std::cos(out.rotation);
  at.s = std::sin(out.rotation);
  at.dx = out.dx;
  at.dy = out.dy;
  for (int k = 0; k < 2; ++k) {
    double wavelength = rng.uniform(250, 500), dir = rng.uniform(0, 2 * kPi);
    double amp = rng.uniform(1.0, kMaxWarp);
    at.warp.set(k, 2 * kPi / wavelength * std::cos(dir), 2 * kPi / wavelength * std::sin(dir), rng.uniform(0, 2 * kPi),
                amp);
  }
  auto looks = std::make_unique<Look>();
  Look& look = *looks;
  look.contrast = quality == 0 ? 205.0 : 110.0;
  look.pressure = 0.12 * out.pressure;
  look.contact = 0.97 + 0.03 * out.pressure;
  look.noise = rng.uniform(10, 24);
  for (int k = 0; k < 2; ++k) {
    const double amp = rng.uniform(0.0, 0.05);
    look.setOutline(k, amp, rng.uniform(0, 2 * kPi));
  }
  for (int k = 0; k < 4; ++k) {
    double wavelength = rng.uniform(18, 45), dir = rng.uniform(0, 2 * kPi);
    look.patches.set(k, 2 * kPi / wavelength * std::cos(dir), 2 * kPi / wavelength * std::sin(dir),
                     rng.uniform(0, 2 * kPi), 0.3);
  }
  look.noiseSeed = rng.next();
  draw(master, at, look, out.picture);
  extractMinutiae(out.picture, out.minutiae);
  // The sensor reports minutiae in no particular order.
  for (int i = out.minutiae.count - 1; i > 0; --i) std::swap(out.minutiae.m[i], out.minutiae.m[rng.below(i + 1)]);
}

void renderImpression(const Impression& imp, int width, int height, bool upright, uint8_t* pixels, int stride) {
  const SensorPicture& pic = imp.picture;
  for (int py = 0; py < height; ++py) {
    uint8_t* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
    for (int px = 0; px < width; ++px) {
      double sx = (px + 0.5) * kW / width, sy = (py + 0.5) * kH / height;
      if (!upright) {
        sx = kW - sx;
        sy = kH - sy;
      }
      // Bilinear between the native pixels' centres.
      double fx = std::clamp(sx - 0.5, 0.0, kW - 1.0), fy = std::clamp(sy - 0.5, 0.0, kH - 1.0);
      int ix = std::min(static_cast<int>(fx), kW - 2), iy = std::min(static_cast<int>(fy), kH - 2);
      double ax = fx - ix, ay = fy - iy;
      double top = pic.at(ix, iy) + ax * (pic.at(ix + 1, iy) - pic.at(ix, iy));
      double bottom = pic.at(ix, iy + 1) + ax * (pic.at(ix + 1, iy + 1) - pic.at(ix, iy + 1));
      row[px] = static_cast<uint8_t>(std::lround(top + ay * (bottom - top)));
    }
  }
}

}  // namespace readersim
