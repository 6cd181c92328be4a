// The simulated fingers: a deterministic master pattern per (person key, finger) and the
// impressions that touches of it leave on the sensor. Plain portable C++: no Windows headers.
#pragma once

#include <cstdint>
#include <string_view>

namespace readersim {

// The sensor's native picture size, in pixels.
inline constexpr int kSensorWidth = 256;
inline constexpr int kSensorHeight = 360;

// Angles are stored in 1/256 of a turn (1 unit = 1.40625 degrees).
inline constexpr int kAngleUnits = 256;
inline constexpr int kMaxMinutiae = 96;

enum class MinutiaType : uint8_t { Ending = 0, Bifurcation = 1 };

struct Minutia {
  int16_t x = 0;  // pixels, sensor frame
  int16_t y = 0;
  uint8_t angle = 0;  // ridge direction, 1/256 turn
  uint8_t type = 0;   // MinutiaType
};

struct MinutiaSet {
  int count = 0;
  Minutia m[kMaxMinutiae];
  bool push(const Minutia& v) {
    if (count >= kMaxMinutiae) return false;
    m[count++] = v;
    return true;
  }
};

enum class FlowClass : uint8_t { Arch, Loop, Whorl };

// The ridge pattern of one finger, in the master frame (upright, centred on the sensor).
struct MasterPattern {
  uint64_t seed = 0;
  FlowClass flow = FlowClass::Arch;
  float coreX = 0, coreY = 0;  // core point, pixels
  float tilt = 0;              // pattern rotation, radians
  float period = 9;            // ridge period, pixels
  float shape = 1;             // class-specific shape parameter
  float loopSide = 1;          // +1 or -1: the side a loop opens to
  float wobbleAmp[4] = {}, wobbleKx[4] = {}, wobbleKy[4] = {}, wobblePhase[4] = {};
  MinutiaSet minutiae;

  // Ridge phase (in ridge periods) at a master-frame point; ridges are where frac(phase) ~ 0.
  double phase(double x, double y) const;
  // Ridge direction (radians, modulo pi) at a master-frame point.
  double ridgeDirection(double x, double y) const;
};

// One touch of a finger: the rigid placement on the sensor and the minutiae the sensor saw.
struct Impression {
  MasterPattern master;
  uint64_t seed = 0;
  float rotation = 0;  // radians, master -> sensor, about the sensor centre
  float dx = 0, dy = 0;
  int quality = 0;  // 0 = accepted
  MinutiaSet minutiae;

  // Maps a sensor point back into the master frame.
  void toMaster(double sx, double sy, double& mx, double& my) const;
};

uint64_t fingerSeed(std::u16string_view personKey, int fingerNr);
uint64_t fingerSeed(std::string_view personKey, int fingerNr);

void makeMaster(uint64_t seed, MasterPattern& out);
// A new impression of the finger; the same (master, impressionSeed) gives the same impression.
void makeImpression(const MasterPattern& master, uint64_t impressionSeed, int quality, Impression& out);

// Renders the impression as 8-bit grayscale (0 = black ridge, 255 = background), width x height
// pixels, the sensor area scaled to fit. upright = false rotates it by 180 degrees.
void renderImpression(const Impression& imp, int width, int height, bool upright, uint8_t* pixels, int stride);

}  // namespace readersim
