// The simulated fingers. Each (person key, finger) has a master pattern: a ridge picture grown
// from a seed by filtering along an orientation field (set by the finger's singular points) at a
// local ridge period (its density map), so that ridge endings and bifurcations appear where the
// flow demands them, and more of them at random places, in pairs (phase dislocations). Its
// minutiae, found in that picture, are the finger's own. A touch is an
// impression of it: placed, rotated and distorted on the sensor, pressed harder or lighter, with
// noise; its minutiae are found in its own picture. Plain portable C++: no Windows headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace readersim {

// The sensor's native picture size, in pixels (about 500 pixels per inch). Minutiae are found and
// stored at this size; pictures of other sizes are scaled from it.
inline constexpr int kSensorWidth = 256;
inline constexpr int kSensorHeight = 360;

// Angles are stored in 1/256 of a turn (1 unit = 1.40625 degrees).
inline constexpr int kAngleUnits = 256;
inline constexpr int kMaxMinutiae = 96;

enum class MinutiaType : uint8_t { Ending = 0, Bifurcation = 1 };

// A minutia's angle points from it along its ridge (an ending) or between its two branches (a
// bifurcation), y growing downwards, counted clockwise from the x axis.
struct Minutia {
  int16_t x = 0;  // pixels, sensor frame
  int16_t y = 0;
  uint8_t angle = 0;  // 1/256 turn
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

// An 8-bit grayscale picture at the sensor's native size: 0 black ridge, 255 background.
struct SensorPicture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kSensorWidth) * kSensorHeight, 255);
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * kSensorWidth + x]; }
};

enum class FlowClass : uint8_t { Arch, LeftLoop, RightLoop, Whorl };

struct SingularPoint {
  float x = 0, y = 0;
};

// The ridge pattern of one finger, in the master frame (upright, centred on the sensor).
struct MasterPattern {
  uint64_t seed = 0;
  FlowClass flow = FlowClass::Arch;
  int coreCount = 0, deltaCount = 0;
  SingularPoint cores[2], deltas[2];
  float fingerRx = 100, fingerRy = 145;  // the finger's outline, pixels
  float tilt = 0;                        // radians, rotation of the whole flow
  float period = 9;                      // mean ridge period, pixels
  float archHeight = 0;
  float wobbleAmp[3] = {}, wobbleKx[3] = {}, wobbleKy[3] = {}, wobblePhase[3] = {};
  float densityAmp = 0, densityKx = 0, densityKy = 0, densityPhase = 0;
  // Ridge strength per pixel, -127 (valley) .. 127 (ridge); 0 outside the finger.
  std::vector<int8_t> ridges;
  MinutiaSet minutiae;  // found in the master picture

  // Ridge direction (radians, modulo pi) and ridge period (pixels) at a master-frame point.
  double ridgeDirection(double x, double y) const;
  double ridgePeriod(double x, double y) const;
  // The master pattern as the sensor would see it placed exactly, without noise.
  void picture(SensorPicture& out) const;
};

// One touch of a finger: its placement on the sensor, its picture and the minutiae found in it.
struct Impression {
  uint64_t seed = 0;
  float rotation = 0;  // radians, master -> sensor, about the sensor centre
  float dx = 0, dy = 0;
  float pressure = 0;  // -1 light .. +1 heavy
  int quality = 0;     // 0 = accepted
  SensorPicture picture;
  MinutiaSet minutiae;
};

uint64_t fingerSeed(std::u16string_view personKey, int fingerNr);
uint64_t fingerSeed(std::string_view personKey, int fingerNr);

void makeMaster(uint64_t seed, MasterPattern& out);
// The master of `seed`, made once and kept for the fingers touched recently (thread-safe).
std::shared_ptr<const MasterPattern> sharedMaster(uint64_t seed);
// A new impression of the finger; the same (master, impressionSeed) gives the same impression.
void makeImpression(const MasterPattern& master, uint64_t impressionSeed, int quality, Impression& out);

// The minutiae of a picture at native size: the ridges binarised against their local mean,
// thinned to lines, endings and bifurcations taken where a line ends or forks, and the usual
// artefacts (breaks, spurs, bridges, anything near the finger's edge) left out.
void extractMinutiae(const SensorPicture& picture, MinutiaSet& out);

// Renders the impression as 8-bit grayscale (0 = black ridge, 255 = background), width x height
// pixels scaled from the native picture. upright = false rotates it by 180 degrees.
void renderImpression(const Impression& imp, int width, int height, bool upright, uint8_t* pixels, int stride);

}  // namespace readersim
