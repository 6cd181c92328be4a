#include "finger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

// The ridge-growing filters: Gabor kernels, one per orientation and period step.
constexpr int kKernelRadius = 5;
constexpr int kKernelSide = 2 * kKernelRadius + 1;
constexpr int kKernelRow = 12;         // a row padded with a zero, four lanes at a time
constexpr int kOrientationSteps = 32;  // over pi
constexpr double kMinPeriod = 7.0, kPeriodStep = 0.5;
constexpr int kPeriodSteps = 11;  // 7 .. 12 pixels
// Ridges grow from scattered seeds; where two growing patches meet out of step, a minutia forms.
// A finger that came out with too few minutiae to be told from others grows again from more.
constexpr int kGrowSeeds = 30;
constexpr int kFewestMinutiae = 26;
constexpr int kGrowIterations = 18;
// The padded canvas on which ridges grow: the kernel may read beyond the finger.
constexpr int kPad = kKernelRadius;
constexpr int kCanvasW = kW + 2 * kPad + 1;

using Kernel = std::array<float, kKernelRow * kKernelSide>;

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
    const double sigmaAlong = 3.2, sigmaAcross = 2.6;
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

double ellipse(double x, double y, double rx, double ry) {
  double ex = (x - kCentreX) / rx, ey = (y - kCentreY) / ry;
  return ex * ex + ey * ey;
}

// Half the column range [x0, x1) of the grown area in row y.
void growRow(int y, int& x0, int& x1) {
  double ry = kFingerRy + kGrowMargin, rx = kFingerRx + kGrowMargin;
  double ey = (y - kCentreY) / ry;
  if (ey * ey >= 1) {
    x0 = x1 = 0;
    return;
  }
  double half = rx * std::sqrt(1 - ey * ey);
  x0 = std::max(0, static_cast<int>(kCentreX - half));
  x1 = std::min(kW, static_cast<int>(kCentreX + half) + 1);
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
    double r = ellipse(mx, my, kFingerRx, kFingerRy);  // 0 at the centre, about 1 at the edge
    mx += r * warp.at(0, x, y);
    my += r * warp.at(1, x, y);
  }
};

struct Look {
  double contrast = 205, pressure = 0, noise = 0, contact = 1;
  // The outline's deviation from an ellipse: two low harmonics of the angle about the centre.
  double outlineAmp[2] = {}, outlinePhase[2] = {};
  // Where the skin only just touches, it touches in patches: a ragged edge, new at every touch.
  Waves<4> patches;
  uint64_t noiseSeed = 0;
  double outline(double mx, double my) const {
    double ddx = mx - kCentreX, ddy = my - kCentreY, r = std::sqrt(ddx * ddx + ddy * ddy);
    if (r == 0) return contact;
    double c = ddx / r, s = ddy / r;
    double sin2 = 2 * s * c, cos2 = c * c - s * s, sin3 = 3 * s - 4 * s * s * s, cos3 = 4 * c * c * c - 3 * c;
    return contact * (1 + outlineAmp[0] * (sin2 * std::cos(outlinePhase[0]) + cos2 * std::sin(outlinePhase[0])) +
                      outlineAmp[1] * (sin3 * std::cos(outlinePhase[1]) + cos3 * std::sin(outlinePhase[1])));
  }
};

void draw(const MasterPattern& m, const Placement& at, const Look& look, SensorPicture& out) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t& pixel = out.pixels[static_cast<size_t>(y) * kW + x];
      pixel = 255;
      double mx = 0, my = 0;
      at.toMaster(x, y, mx, my);
      // The outline stays within a tenth of the finger's ellipse.
      if (ellipse(mx, my, m.fingerRx, m.fingerRy) > 1.3) continue;
      double scale = look.outline(mx, my);
      double e = ellipse(mx, my, m.fingerRx * scale, m.fingerRy * scale);
      if (e >= 1.0) continue;
      double ridge = std::clamp(ridgeAt(m, mx - 0.5, my - 0.5) * 1.6 + look.pressure, -1.0, 1.0);
      double fade = std::clamp((1.0 - e) * 6.0 + (e > 0.5 ? look.patches.sum(x, y) : 0.0), 0.0, 1.0);
      double noise = 0;
      if (look.noise > 0) {
        uint64_t h = look.noiseSeed ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x));
        noise = (static_cast<double>(splitmix64(h) & 0xFFFF) / 65535.0 - 0.5) * 2 * look.noise;
      }
      double value = 250.0 - (look.contrast * 0.5 * (ridge + 1) + noise) * fade;
      pixel = static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
    }
}

// Grows the ridges: scattered seeds, filtered again and again by the kernel that the local
// direction and period select, and pushed back to full strength after each round, spread into
// ridges that follow the flow; where the flow or the period asks for more or fewer ridges, or two
// patches meet out of step, a ridge ends or forks.
void growRidges(MasterPattern& m, int seeds, Rng& rng) {
  const KernelBank& bank = kernelBank();
  std::vector<const float*> kernelOf(static_cast<size_t>(kW) * kH, nullptr);
  for (int y = 0; y < kH; ++y) {
    int x0 = 0, x1 = 0;
    growRow(y, x0, x1);
    for (int x = x0; x < x1; ++x) {
      double dir = m.ridgeDirection(x, y) / kPi;
      dir -= std::floor(dir);
      int o = static_cast<int>(std::lround(dir * kOrientationSteps)) % kOrientationSteps;
      int p = std::clamp(static_cast<int>(std::lround((m.ridgePeriod(x, y) - kMinPeriod) / kPeriodStep)), 0,
                         kPeriodSteps - 1);
      kernelOf[static_cast<size_t>(y) * kW + x] = bank.kernels[o * kPeriodSteps + p].data();
    }
  }
  const size_t canvas = static_cast<size_t>(kCanvasW) * (kH + 2 * kPad);
  std::vector<float> a(canvas, 0.0f), b(canvas, 0.0f);
  auto at = [](int x, int y) { return static_cast<size_t>(y + kPad) * kCanvasW + x + kPad; };
  for (int k = 0; k < seeds; ++k) {
    int x = 0, y = 0, x0 = 0, x1 = 0;
    do {
      y = rng.below(kH);
      x = rng.below(kW);
      growRow(y, x0, x1);
    } while (x < x0 || x >= x1);
    a[at(x, y)] = rng.chance(0.5) ? 1.0f : -1.0f;
  }
  for (int round = 0; round < kGrowIterations; ++round) {
    double power = 0;
    long n = 0;
    for (int y = 0; y < kH; ++y) {
      int x0 = 0, x1 = 0;
      growRow(y, x0, x1);
      for (int x = x0; x < x1; ++x) {
        const float* k = kernelOf[static_cast<size_t>(y) * kW + x];
        const float* src = a.data() + at(x - kKernelRadius, y - kKernelRadius);
        float lanes[4] = {};
        for (int j = 0; j < kKernelSide; ++j, src += kCanvasW, k += kKernelRow)
          for (int i = 0; i < kKernelRow; i += 4)
            for (int l = 0; l < 4; ++l) lanes[l] += k[i + l] * src[i + l];
        const float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        b[at(x, y)] = sum;
        power += static_cast<double>(sum) * sum;
        ++n;
      }
    }
    const float gain = static_cast<float>(1.6 / std::sqrt(power / std::max(n, 1l) + 1e-12));
    for (int y = 0; y < kH; ++y) {
      int x0 = 0, x1 = 0;
      growRow(y, x0, x1);
      for (int x = x0; x < x1; ++x) a[at(x, y)] = std::clamp(b[at(x, y)] * gain, -1.0f, 1.0f);
    }
  }
  m.ridges.assign(static_cast<size_t>(kW) * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      m.ridges[static_cast<size_t>(y) * kW + x] = static_cast<int8_t>(std::lround(a[at(x, y)] * 127.0f));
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
  auto exact = std::make_unique<Placement>();
  auto plain = std::make_unique<Look>();
  draw(*this, *exact, *plain, out);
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
  SensorPicture picture;
  for (int seeds = kGrowSeeds;; seeds *= 2) {
    growRidges(out, seeds, rng);
    out.picture(picture);
    extractMinutiae(picture, out.minutiae);
    if (out.minutiae.count >= kFewestMinutiae || seeds >= 4 * kGrowSeeds) break;
  }
}

std::shared_ptr<const MasterPattern> sharedMaster(uint64_t seed) {
  // Growing a master costs tens of milliseconds; a session touches few fingers again and again.
  static std::mutex mutex;
  static std::map<uint64_t, std::shared_ptr<const MasterPattern>> cache;
  static std::deque<uint64_t> order;
  constexpr size_t kKept = 8;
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
    double amp = rng.uniform(1.0, 3.0);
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
    look.outlineAmp[k] = rng.uniform(0.0, 0.05);
    look.outlinePhase[k] = rng.uniform(0, 2 * kPi);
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
