// The portable core: the stored template form, the simulated fingers and the matcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "finger.h"
#include "matcher.h"
#include "population.h"
#include "template_format.h"

using namespace readersim;

namespace {

MinutiaSet enrolled(const char* person, int finger, int samples = 4) {
  MinutiaSet t;
  EXPECT_TRUE(enrollFinger(fingerSeed(person, finger), samples, t));
  return t;
}

MinutiaSet touch(const char* person, int finger, uint64_t seed) {
  Impression imp;
  makeImpression(*sharedMaster(fingerSeed(person, finger)), seed, 0, imp);
  return imp.minutiae;
}

MatchResult match(const MinutiaSet& tmpl, const MinutiaSet& features) {
  PreparedSet a, b;
  prepare(tmpl, a);
  prepare(features, b);
  return compare(a, b);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Recomputes the trailing checksum, so that a test reaches the checks behind it.
void reseal(std::vector<uint8_t>& b) { put32(b, b.size() - 4, crc32(b.data(), b.size() - 4)); }

}  // namespace

TEST(TemplateFormat, RoundTripKeepsThePreparedForm) {
  MinutiaSet t = enrolled("alice", 3);
  PreparedSet prepared;
  prepare(t, prepared);
  std::vector<uint8_t> bytes = serializeTemplate(t);
  ASSERT_EQ(bytes.size(), kTemplateHeaderSize + kTemplateMinutiaSize * t.count + 4);
  PreparedSet back;
  ASSERT_EQ(parseTemplate(bytes.data(), bytes.size(), back), kTemplateOk);
  ASSERT_EQ(back.count, t.count);
  for (int i = 0; i < t.count; ++i) {
    EXPECT_EQ(back.x[i], prepared.x[i]);
    EXPECT_EQ(back.y[i], prepared.y[i]);
    EXPECT_EQ(back.angle[i], prepared.angle[i]);
    EXPECT_EQ(back.type[i], prepared.type[i]);
    EXPECT_EQ(std::memcmp(back.nDist[i], prepared.nDist[i], kNeighbours), 0);
    EXPECT_EQ(std::memcmp(back.nDir[i], prepared.nDir[i], kNeighbours), 0);
    EXPECT_EQ(std::memcmp(back.nAngle[i], prepared.nAngle[i], kNeighbours), 0);
  }
  EXPECT_EQ(std::memcmp(back.angleStart, prepared.angleStart, sizeof back.angleStart), 0);
  EXPECT_EQ(serializeTemplate(back), bytes);
  // The restored template decides as the original does.
  MinutiaSet probe = touch("alice", 3, 321);
  PreparedSet p;
  prepare(probe, p);
  EXPECT_TRUE(compare(back, p).verified);
  // And gives back the same minutiae in the sensor frame.
  MinutiaSet again;
  minutiaeOf(back, again);
  EXPECT_EQ(serializeTemplate(again), bytes);
}

TEST(TemplateFormat, RejectsDamagedAndForeignBytes) {
  const std::vector<uint8_t> good = serializeTemplate(enrolled("bob", 6));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TemplateResult expected;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, kTruncated});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), kTruncated});
  {
    auto b = good;
    b[0] = 'X';
    cases.push_back({"foreign magic", b, kBadMagic});
  }
  {
    std::vector<uint8_t> b(64, 0);
    std::memcpy(b.data(), "BM", 2);  // a bitmap file is not a template
    cases.push_back({"other file", b, kBadMagic});
  }
  {
    auto b = good;
    b[4] = 2;
    reseal(b);
    cases.push_back({"newer version", b, kBadVersion});
  }
  {
    auto b = good;
    b.resize(b.size() - kTemplateMinutiaSize);
    cases.push_back({"one minutia cut off", b, kBadLength});
  }
  {
    auto b = good;
    put32(b, 8, static_cast<uint32_t>(b.size() + kTemplateMinutiaSize));
    reseal(b);
    cases.push_back({"recorded length too long", b, kBadLength});
  }
  {
    auto b = good;
    b.push_back(0);
    cases.push_back({"trailing byte", b, kBadLength});
  }
  {
    auto b = good;
    b[20] ^= 0x40;
    cases.push_back({"altered minutia", b, kBadChecksum});
  }
  {
    auto b = good;
    b[12] = 0xFF;
    b[13] = 0x7F;  // x = 32767
    reseal(b);
    cases.push_back({"coordinate out of range", b, kBadContent});
  }
  {
    auto b = good;
    b[17] = 2;  // minutia type
    reseal(b);
    cases.push_back({"unknown minutia type", b, kBadContent});
  }
  {
    auto b = good;
    const size_t last = kTemplateHeaderSize + kTemplateMinutiaSize * (good[6] - 1);
    std::swap(b[kTemplateHeaderSize + 4], b[last + 4]);  // the first and last angles
    reseal(b);
    cases.push_back({"minutiae out of angle order", b, kBadContent});
  }
  {
    std::vector<uint8_t> b(good.begin(), good.begin() + 12);
    b[6] = b[7] = 0;
    put32(b, 8, 16);
    b.resize(16);
    reseal(b);
    cases.push_back({"no minutiae", b, kBadContent});
  }
  for (const Case& c : cases) {
    PreparedSet out;
    EXPECT_EQ(parseTemplate(c.bytes.data(), c.bytes.size(), out), c.expected) << c.what;
  }
}

TEST(TemplateFormat, EverySingleByteChangeIsRejected) {
  const std::vector<uint8_t> good = serializeTemplate(enrolled("carol", 1));
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      auto b = good;
      b[i] ^= flip;
      PreparedSet out;
      EXPECT_NE(parseTemplate(b.data(), b.size(), out), kTemplateOk) << "byte " << i;
    }
}

TEST(Fingers, SameTouchIsDeterministicAndTouchesDiffer) {
  MinutiaSet a = touch("dave", 2, 5), b = touch("dave", 2, 5), c = touch("dave", 2, 6);
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(std::memcmp(a.m, b.m, sizeof(Minutia) * a.count), 0);
  EXPECT_TRUE(a.count != c.count || std::memcmp(a.m, c.m, sizeof(Minutia) * a.count) != 0);
  // A key is any text: an empty or unknown key is just another finger.
  EXPECT_NE(fingerSeed("", 0), fingerSeed("dave", 0));
  EXPECT_NE(fingerSeed("dave", 0), fingerSeed("dave", 1));
  EXPECT_EQ(fingerSeed(u"dave", 4), fingerSeed("dave", 4));
}

namespace {

// A picture of straight vertical ridges, period 10, dark on light, over the whole sensor, with
// one ridge broken off at (endX, endY) and, where forkX >= 0, a short ridge branching off
// another one at (forkX, forkY) towards the top.
SensorPicture stripes(int endX, int endY, int forkX, int forkY) {
  SensorPicture p;
  for (int y = 0; y < kSensorHeight; ++y)
    for (int x = 0; x < kSensorWidth; ++x) {
      int dx = ((x - 5) % 10 + 15) % 10 - 5;  // distance to the ridge at 5, 15, 25, ...
      bool ridge = std::abs(dx) <= 2;
      int ridgeX = x - dx;
      if (ridgeX == endX && y < endY) ridge = false;
      // The branch: a ridge that leaves (forkX, forkY) upwards and to the right, 1 in 3.
      if (forkX >= 0 && y <= forkY && y > forkY - 60) {
        int branchX = forkX + (forkY - y) / 3;
        if (std::abs(x - branchX) <= 2 && std::abs(dx) > 2) ridge = true;
      }
      p.pixels[static_cast<size_t>(y) * kSensorWidth + x] = ridge ? 40 : 220;
    }
  return p;
}

}  // namespace

// The extractor on drawn patterns whose minutiae are known.
TEST(Extraction, FindsTheDrawnEndingAndNothingOnPlainRidges) {
  MinutiaSet found;
  extractMinutiae(stripes(-1, 0, -1, 0), found);
  EXPECT_EQ(found.count, 0) << "parallel ridges have no minutiae";

  extractMinutiae(stripes(125, 180, -1, 0), found);
  ASSERT_EQ(found.count, 1);
  EXPECT_EQ(found.m[0].type, static_cast<uint8_t>(MinutiaType::Ending));
  EXPECT_NEAR(found.m[0].x, 125, 2);
  EXPECT_NEAR(found.m[0].y, 180, 3);
  // The ridge goes on downwards from its end: a quarter turn, y downwards.
  EXPECT_NEAR(found.m[0].angle, kAngleUnits / 4.0, 6);

  SensorPicture blank;
  extractMinutiae(blank, found);
  EXPECT_EQ(found.count, 0) << "no finger, no minutiae";
}

// The picture is the finger: the minutiae found in a touch are the master's minutiae, moved as
// the touch placed the finger on the sensor.
TEST(Fingers, TouchShowsTheMastersMinutiaeWhereThePlacementPutsThem) {
  std::shared_ptr<const MasterPattern> m = sharedMaster(fingerSeed("lena", 1));
  ASSERT_GE(m->minutiae.count, 20);
  for (uint64_t seed : {3u, 11u}) {
    Impression imp;
    makeImpression(*m, seed, 0, imp);
    const double c = std::cos(imp.rotation), s = std::sin(imp.rotation);
    int found = 0;
    for (int i = 0; i < imp.minutiae.count; ++i) {
      // Back into the master frame, undoing the rigid part of the placement.
      double px = imp.minutiae.m[i].x - kSensorWidth / 2.0 - imp.dx,
             py = imp.minutiae.m[i].y - kSensorHeight / 2.0 - imp.dy;
      double mx = c * px + s * py + kSensorWidth / 2.0, my = -s * px + c * py + kSensorHeight / 2.0;
      for (int j = 0; j < m->minutiae.count; ++j) {
        double ddx = m->minutiae.m[j].x - mx, ddy = m->minutiae.m[j].y - my;
        if (ddx * ddx + ddy * ddy <= 10 * 10) {
          ++found;
          break;
        }
      }
    }
    EXPECT_GE(found * 10, imp.minutiae.count * 6)
        << "touch " << seed << ": " << found << " of " << imp.minutiae.count << " lie on the master's";
  }
}

// A small population: every finger matches its own new touches and no other finger's.
TEST(Matcher, GenuineMatchAndImpostorNonMatchOverAPopulation) {
  const char* people[] = {"p01", "p02", "p03", "p04"};
  const int fingers[] = {0, 6, 9};
  struct Finger {
    MinutiaSet tmpl, probe;
  };
  std::vector<Finger> all;
  for (const char* p : people)
    for (int f : fingers) all.push_back({enrolled(p, f), touch(p, f, 500)});
  int genuineMisses = 0, impostorHits = 0;
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = 0; j < all.size(); ++j) {
      MatchResult r = match(all[i].tmpl, all[j].probe);
      if (i == j) genuineMisses += !r.verified;
      if (i != j) impostorHits += r.verified;
    }
  EXPECT_EQ(genuineMisses, 0);
  EXPECT_EQ(impostorHits, 0);
}

// Keys as tests and clients number them: "k<batch>-0-<n>", finger n mod 10. Once two of them
// ("k24-0-16" finger 6, "k17-0-3" finger 3) matched every time: their random, never drawn
// minutiae happened to fit.
TEST(Matcher, NumberedKeysDoNotMatchEachOther) {
  MatchResult r = match(enrolled("k17-0-3", 3), touch("k24-0-16", 6, 1));
  EXPECT_FALSE(r.verified) << r.paired << " paired, score " << r.score;
  PopulationSetup setup;
  setup.fingers = 12;
  setup.genuinePerFinger = 1;
  setup.impostorsPerTemplate = 0;  // every other key
  PopulationResult keys = evaluateNumberedKeys(setup, 6);
  EXPECT_EQ(keys.impostor, 12 * 11);
  EXPECT_EQ(keys.falseMatches, 0);
  EXPECT_EQ(keys.falseNonMatches, 0);
}

TEST(Matcher, ScoresSeparateSameFromOtherFinger) {
  MinutiaSet t = enrolled("erin", 7);
  MatchResult same = match(t, touch("erin", 7, 900));
  MatchResult other = match(t, touch("erin", 8, 900));
  EXPECT_TRUE(same.verified);
  EXPECT_FALSE(other.verified);
  EXPECT_GE(same.paired, kMinPaired);
  EXPECT_GT(same.score, 2 * other.score);
  // Empty sets never match.
  EXPECT_FALSE(match(MinutiaSet{}, touch("erin", 7, 900)).verified);
  EXPECT_FALSE(match(t, MinutiaSet{}).verified);
}

TEST(Enrollment, ConsolidatesConsistentMinutiaeOnly) {
  std::shared_ptr<const MasterPattern> m = sharedMaster(fingerSeed("frank", 5));
  MinutiaSet samples[4];
  for (int s = 0; s < 4; ++s) {
    Impression imp;
    makeImpression(*m, static_cast<uint64_t>(s) + 1, 0, imp);
    samples[s] = imp.minutiae;
  }
  MinutiaSet t;
  ASSERT_TRUE(buildTemplate(samples, 4, t));
  // The touches' minutiae are merged and those of single touches dropped: the template is
  // about the master's set (pressure makes a few more alike in two touches), and it matches a
  // new touch.
  EXPECT_GE(t.count, m->minutiae.count / 2);
  EXPECT_LE(t.count, m->minutiae.count * 3 / 2);
  EXPECT_TRUE(match(t, touch("frank", 5, 77)).verified);

  // Touches of four different fingers have nothing in common.
  MinutiaSet mixed[4] = {touch("g", 0, 1), touch("h", 1, 1), touch("i", 2, 1), touch("j", 3, 1)};
  EXPECT_FALSE(buildTemplate(mixed, 4, t));
  EXPECT_EQ(t.count, 0);
}

TEST(Render, DrawsRidgesInsideTheFingerAndBackgroundOutside) {
  std::shared_ptr<const MasterPattern> m = sharedMaster(fingerSeed("kim", 2));
  Impression imp;
  makeImpression(*m, 3, 0, imp);
  std::vector<uint8_t> px(kSensorWidth * kSensorHeight);
  renderImpression(imp, kSensorWidth, kSensorHeight, true, px.data(), kSensorWidth);
  // At native size the picture is the touch's own.
  EXPECT_EQ(px, imp.picture.pixels);
  EXPECT_GE(px[0], 240);  // corner: background
  int dark = 0, light = 0;
  for (int y = 150; y < 210; ++y)
    for (int x = 100; x < 156; ++x) {
      uint8_t v = px[y * kSensorWidth + x];
      dark += v < 100;
      light += v > 180;
    }
  EXPECT_GT(dark, 300);   // ridges
  EXPECT_GT(light, 300);  // valleys
}
