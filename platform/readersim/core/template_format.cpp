/*
 * Converts prepared minutia sets to checksummed bytes and back. Writing fills the header, then the
 * minutiae, then the checksum, because the checksum covers the bytes before it. Reading settles
 * the size before it looks at the header, and the checksum before it takes over any minutia.
 * Stored coordinates are sensor pixels while the set's are relative to the sensor centre, so the
 * two directions add and subtract the same offsets.
 */
#include "template_format.h"

#include <array>
#include <memory>

namespace readersim {
namespace {

constexpr uint8_t kMagic[4] = {'R', 'S', 'F', 'T'};
constexpr int kCentreX = kSensorWidth / 2;
constexpr int kCentreY = kSensorHeight / 2;

// Slicing-by-8 tables: eight bytes a step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
// t[0] holds the effect of one byte on the CRC; each further table carries the one before it
// through one more zero byte, which lets crc32 look up eight bytes independently and XOR the
// results.
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}
constexpr CrcTables kCrc = makeCrcTables();

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The running CRC is folded into the first four bytes of each block of eight; the last size % 8
// bytes go one at a time through the first table.
uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  while (size >= 8) {
    uint32_t lo = get32(data) ^ c, hi = get32(data + 4);
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size--) c = kCrc[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// out must have room for templateSize(set.count) bytes; two minutiae take 12 + 24 + 4 = 40.
size_t serializeTemplate(const PreparedSet& set, uint8_t* out) {
  size_t size = templateSize(set.count);
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  put16(out + 4, kTemplateVersion);
  put16(out + 6, static_cast<uint16_t>(set.count));
  put32(out + 8, static_cast<uint32_t>(size));
  uint8_t* p = out + kTemplateHeaderSize;
  for (int i = 0; i < set.count; ++i, p += kTemplateMinutiaSize) {
    put16(p, static_cast<uint16_t>(set.x[i] + kCentreX));
    put16(p + 2, static_cast<uint16_t>(set.y[i] + kCentreY));
    p[4] = set.angle[i];
    p[5] = set.type[i];
    for (int k = 0; k < kNeighbours; ++k) {
      p[6 + k] = set.nDist[i][k];
      p[8 + k] = set.nDir[i][k];
      p[10 + k] = set.nAngle[i][k];
    }
  }
  put32(p, crc32(out, size - 4));
  return size;
}

std::vector<uint8_t> serializeTemplate(const PreparedSet& set) {
  std::vector<uint8_t> bytes(templateSize(set.count));
  serializeTemplate(set, bytes.data());
  return bytes;
}

std::vector<uint8_t> serializeTemplate(const MinutiaSet& set) {
  auto prepared = std::make_unique<PreparedSet>();
  prepare(set, *prepared);
  return serializeTemplate(*prepared);
}

TemplateResult parseTemplate(const uint8_t* data, size_t size, PreparedSet& out) {
  // Cleared first, so that the early returns leave an empty set.
  out.count = 0;
  if (!data || size < kTemplateHeaderSize + 4) return kTruncated;
  for (int i = 0; i < 4; ++i)
    if (data[i] != kMagic[i]) return kBadMagic;
  if (get16(data + 4) != kTemplateVersion) return kBadVersion;
  size_t count = get16(data + 6);
  // Both the recorded length and the count must agree with size; after this the minutiae are known
  // to lie inside the data.
  if (get32(data + 8) != size || templateSize(static_cast<int>(count)) != size) return kBadLength;
  if (crc32(data, size - 4) != get32(data + size - 4)) return kBadChecksum;
  // Bounds the writes below, since out's arrays hold kMaxMinutiae entries.
  if (count == 0 || count > static_cast<size_t>(kMaxMinutiae)) return kBadContent;
  const uint8_t* p = data + kTemplateHeaderSize;
  for (size_t i = 0; i < count; ++i, p += kTemplateMinutiaSize) {
    auto x = static_cast<int16_t>(get16(p)), y = static_cast<int16_t>(get16(p + 2));
    if (x < -512 || x > 1023 || y < -512 || y > 1023 || p[5] > 1) return kBadContent;
    out.x[i] = static_cast<int16_t>(x - kCentreX);
    out.y[i] = static_cast<int16_t>(y - kCentreY);
    out.angle[i] = p[4];
    out.type[i] = p[5];
    for (int k = 0; k < kNeighbours; ++k) {
      out.nDist[i][k] = p[6 + k];
      out.nDir[i][k] = p[8 + k];
      out.nAngle[i][k] = p[10 + k];
    }
  }
  // The count goes in before indexByAngle, which gets nothing but the set to work from.
  out.count = static_cast<int>(count);
  if (!indexByAngle(out)) {
    out.count = 0;
    return kBadContent;
  }
  return kTemplateOk;
}

}  // namespace readersim
