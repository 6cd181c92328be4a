#include "finger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "prng.h"

namespace readersim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentreX = kSensorWidth / 2.0;
constexpr double kCentreY = kSensorHeight / 2.0;
// The finger's area in the master frame: an upright ellipse about the sensor centre.
constexpr double kFingerRx = 100.0, kFingerRy = 145.0;
// Minutiae lie a little inside it, so that their neighbourhoods are ridged.
constexpr double kMinutiaRx = 88.0, kMinutiaRy = 128.0;
constexpr int kMinutiaSpacing = 13;
constexpr double kMaxRotation = 20.0 * kPi / 180.0;
constexpr double kMaxShift = 30.0;
constexpr double kMissing = 0.20;
constexpr int kEdgeMargin = 6;

uint8_t toUnits(double radians) {
  double turns = radians / (2 * kPi);
  turns -= std::floor(turns);
  return static_cast<uint8_t>(static_cast<int>(std::lround(turns * kAngleUnits)) & 0xFF);
}

double fromUnits(int units) { return units * (2 * kPi / kAngleUnits); }

bool insideEllipse(double x, double y, double rx, double ry) {
  double ex = (x - kCentreX) / rx, ey = (y - kCentreY) / ry;
  return ex * ex + ey * ey <= 1.0;
}

bool spaced(const MinutiaSet& set, double x, double y) {
  for (int i = 0; i < set.count; ++i) {
    double ddx = set.m[i].x - x, ddy = set.m[i].y - y;
    if (ddx * ddx + ddy * ddy < kMinutiaSpacing * kMinutiaSpacing) return false;
  }
  return true;
}

}  // namespace

double MasterPattern::phase(double x, double y) const {
  double c = std::cos(tilt), s = std::sin(tilt);
  double px = x - coreX, py = y - coreY;
  double u = c * px + s * py, v = -s * px + c * py;
  double r = 0;
  switch (flow) {
    case FlowClass::Whorl:
      r = std::sqrt(u * u + shape * shape * v * v);
      break;
    case FlowClass::Loop: {
      double u2 = u + loopSide * 0.4 * std::max(v, 0.0);
      r = v < 0 ? std::sqrt(u2 * u2 + v * v) : std::fabs(u2);
      break;
    }
    case FlowClass::Arch:
      r = v - 40.0 * shape * std::exp(-(u * u) / (2 * 60.0 * 60.0));
      break;
  }
  double p = r / period;
  for (int k = 0; k < 4; ++k) p += wobbleAmp[k] * std::sin(wobbleKx[k] * x + wobbleKy[k] * y + wobblePhase[k]);
  return p;
}

double MasterPattern::ridgeDirection(double x, double y) const {
  double gx = phase(x + 1, y) - phase(x - 1, y);
  double gy = phase(x, y + 1) - phase(x, y - 1);
  return std::atan2(gy, gx) + kPi / 2;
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
  int cls = rng.below(10);
  out.flow = cls < 2 ? FlowClass::Arch : cls < 7 ? FlowClass::Loop : FlowClass::Whorl;
  out.coreX = static_cast<float>(kCentreX + rng.uniform(-35, 35));
  out.coreY = static_cast<float>(kCentreY + rng.uniform(-50, 30));
  out.tilt = static_cast<float>(rng.uniform(-0.45, 0.45));
  out.period = static_cast<float>(rng.uniform(8.0, 10.5));
  out.shape = static_cast<float>(rng.uniform(0.75, 1.3));
  out.loopSide = rng.chance(0.5) ? 1.0f : -1.0f;
  for (int k = 0; k < 4; ++k) {
    double wavelength = rng.uniform(70, 220), dir = rng.uniform(0, 2 * kPi);
    out.wobbleAmp[k] = static_cast<float>(rng.uniform(0.15, 0.55));
    out.wobbleKx[k] = static_cast<float>(2 * kPi / wavelength * std::cos(dir));
    out.wobbleKy[k] = static_cast<float>(2 * kPi / wavelength * std::sin(dir));
    out.wobblePhase[k] = static_cast<float>(rng.uniform(0, 2 * kPi));
  }
  int wanted = 40 + rng.below(21);
  for (int attempt = 0; attempt < 4000 && out.minutiae.count < wanted; ++attempt) {
    double x = rng.uniform(kCentreX - kMinutiaRx, kCentreX + kMinutiaRx);
    double y = rng.uniform(kCentreY - kMinutiaRy, kCentreY + kMinutiaRy);
    if (!insideEllipse(x, y, kMinutiaRx, kMinutiaRy) || !spaced(out.minutiae, x, y)) continue;
    bool bifurcation = rng.chance(0.45);
    double dir = out.ridgeDirection(x, y) + (rng.chance(0.5) ? kPi : 0.0);
    out.minutiae.push({static_cast<int16_t>(std::lround(x)), static_cast<int16_t>(std::lround(y)), toUnits(dir),
                       static_cast<uint8_t>(bifurcation ? MinutiaType::Bifurcation : MinutiaType::Ending)});
  }
}

void Impression::toMaster(double sx, double sy, double& mx, double& my) const {
  double c = std::cos(rotation), s = std::sin(rotation);
  double px = sx - kCentreX - dx, py = sy - kCentreY - dy;
  mx = c * px + s * py + kCentreX;
  my = -s * px + c * py + kCentreY;
}

void makeImpression(const MasterPattern& master, uint64_t impressionSeed, int quality, Impression& out) {
  Rng rng(master.seed ^ (impressionSeed * 0xD6E8FEB86659FD93ull + 0x1234567ull));
  out.master = master;
  out.seed = impressionSeed;
  out.quality = quality;
  out.rotation = static_cast<float>(rng.uniform(-kMaxRotation, kMaxRotation));
  out.dx = static_cast<float>(rng.uniform(-kMaxShift, kMaxShift));
  out.dy = static_cast<float>(rng.uniform(-kMaxShift, kMaxShift));
  out.minutiae.count = 0;
  double c = std::cos(out.rotation), s = std::sin(out.rotation);
  auto place = [&](double mx, double my, double dir, uint8_t type) {
    double px = mx - kCentreX, py = my - kCentreY;
    double sx = c * px - s * py + kCentreX + out.dx, sy = s * px + c * py + kCentreY + out.dy;
    if (sx < kEdgeMargin || sy < kEdgeMargin || sx >= kSensorWidth - kEdgeMargin || sy >= kSensorHeight - kEdgeMargin)
      return;
    out.minutiae.push({static_cast<int16_t>(std::lround(sx)), static_cast<int16_t>(std::lround(sy)),
                       toUnits(dir + out.rotation), type});
  };
  for (int i = 0; i < master.minutiae.count; ++i) {
    const Minutia& m = master.minutiae.m[i];
    bool missing = rng.chance(kMissing);
    double jx = rng.uniform(-3, 3), jy = rng.uniform(-3, 3), ja = rng.uniform(-0.1, 0.1);
    // A ridge ending seen as a bifurcation (and back) now and then.
    uint8_t type = rng.chance(0.1) ? static_cast<uint8_t>(m.type ^ 1) : m.type;
    if (!missing) place(m.x + jx, m.y + jy, fromUnits(m.angle) + ja, type);
  }
  int spurious = 2 + rng.below(5);
  for (int i = 0; i < spurious; ++i) {
    double mx = 0, my = 0;
    do {
      mx = rng.uniform(kCentreX - kMinutiaRx, kCentreX + kMinutiaRx);
      my = rng.uniform(kCentreY - kMinutiaRy, kCentreY + kMinutiaRy);
    } while (!insideEllipse(mx, my, kMinutiaRx, kMinutiaRy));
    place(mx, my, rng.uniform(0, 2 * kPi), static_cast<uint8_t>(rng.below(2)));
  }
  // The sensor reports minutiae in no particular order.
  for (int i = out.minutiae.count - 1; i > 0; --i) std::swap(out.minutiae.m[i], out.minutiae.m[rng.below(i + 1)]);
}

void renderImpression(const Impression& imp, int width, int height, bool upright, uint8_t* pixels, int stride) {
  const double contrast = imp.quality == 0 ? 205.0 : 110.0;
  for (int py = 0; py < height; ++py) {
    uint8_t* row = pixels + static_cast<std::ptrdiff_t>(py) * stride;
    for (int px = 0; px < width; ++px) {
      double sx = (px + 0.5) * kSensorWidth / width, sy = (py + 0.5) * kSensorHeight / height;
      if (!upright) {
        sx = kSensorWidth - sx;
        sy = kSensorHeight - sy;
      }
      double mx = 0, my = 0;
      imp.toMaster(sx, sy, mx, my);
      double ex = (mx - kCentreX) / kFingerRx, ey = (my - kCentreY) / kFingerRy;
      double e = ex * ex + ey * ey;
      double value = 255.0;
      if (e < 1.0) {
        double ridge = 0.5 + 0.5 * std::cos(2 * kPi * imp.master.phase(mx, my));
        double fade = std::min(1.0, (1.0 - e) * 6.0);
        uint64_t h = imp.seed ^ (static_cast<uint64_t>(py) << 32 | static_cast<uint32_t>(px));
        double noise = static_cast<double>(splitmix64(h) & 31) - 15.5;
        value = 250.0 - contrast * ridge * fade + noise * fade;
      }
      row[px] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
}

}  // namespace readersim
