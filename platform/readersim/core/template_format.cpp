#include "template_format.h"

#include <array>

namespace readersim {
namespace {

constexpr uint8_t kMagic[4] = {'R', 'S', 'F', 'T'};

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

size_t templateSize(const MinutiaSet& set) {
  return kTemplateHeaderSize + kTemplateMinutiaSize * static_cast<size_t>(set.count) + 4;
}

size_t serializeTemplate(const MinutiaSet& set, uint8_t* out) {
  size_t size = templateSize(set);
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  put16(out + 4, kTemplateVersion);
  put16(out + 6, static_cast<uint16_t>(set.count));
  put32(out + 8, static_cast<uint32_t>(size));
  uint8_t* p = out + kTemplateHeaderSize;
  for (int i = 0; i < set.count; ++i, p += kTemplateMinutiaSize) {
    put16(p, static_cast<uint16_t>(set.m[i].x));
    put16(p + 2, static_cast<uint16_t>(set.m[i].y));
    p[4] = set.m[i].angle;
    p[5] = set.m[i].type;
  }
  put32(p, crc32(out, size - 4));
  return size;
}

std::vector<uint8_t> serializeTemplate(const MinutiaSet& set) {
  std::vector<uint8_t> bytes(templateSize(set));
  serializeTemplate(set, bytes.data());
  return bytes;
}

TemplateResult parseTemplate(const uint8_t* data, size_t size, MinutiaSet& out) {
  out.count = 0;
  if (!data || size < kTemplateHeaderSize + 4) return kTruncated;
  for (int i = 0; i < 4; ++i)
    if (data[i] != kMagic[i]) return kBadMagic;
  if (get16(data + 4) != kTemplateVersion) return kBadVersion;
  size_t count = get16(data + 6);
  size_t expected = kTemplateHeaderSize + kTemplateMinutiaSize * count + 4;
  if (get32(data + 8) != size || expected != size) return kBadLength;
  if (crc32(data, size - 4) != get32(data + size - 4)) return kBadChecksum;
  if (count == 0 || count > static_cast<size_t>(kMaxMinutiae)) return kBadContent;
  const uint8_t* p = data + kTemplateHeaderSize;
  for (size_t i = 0; i < count; ++i, p += kTemplateMinutiaSize) {
    auto x = static_cast<int16_t>(get16(p)), y = static_cast<int16_t>(get16(p + 2));
    if (x < -512 || x > 1023 || y < -512 || y > 1023 || p[5] > 1) {
      out.count = 0;
      return kBadContent;
    }
    out.m[i] = {x, y, p[4], p[5]};
  }
  out.count = static_cast<int>(count);
  return kTemplateOk;
}

}  // namespace readersim
