// The stored form of a fingerprint template, as ExportTemplate hands it out and ImportTemplate
// takes it back. It carries the matcher's prepared form (minutiae in order of angle, each with
// its local structure), so that an import only checks and copies. Little-endian:
//   offset 0   4 bytes  magic "RSFT"
//          4   2 bytes  version (1)
//          6   2 bytes  minutia count n (1..kMaxMinutiae)
//          8   4 bytes  total length in bytes (16 + 12 n)
//         12   12 n     minutiae in order of angle: int16 x, int16 y (sensor pixels, -512..1023),
//                       uint8 angle (1/256 turn), uint8 type (0 ending, 1 bifurcation),
//                       then for its two nearest neighbours uint8 distance[2], direction[2],
//                       angle difference[2]
//   12 + 12 n  4 bytes  CRC-32 (IEEE) of every byte before it
// Plain portable C++: no Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "finger.h"
#include "matcher.h"

namespace readersim {

inline constexpr uint16_t kTemplateVersion = 1;
inline constexpr size_t kTemplateHeaderSize = 12;
inline constexpr size_t kTemplateMinutiaSize = 12;
inline constexpr size_t kMaxTemplateSize = kTemplateHeaderSize + kTemplateMinutiaSize * kMaxMinutiae + 4;

// ImportTemplate's results; ExportTemplate returns kEmptyTemplate for a template never loaded,
// TemplateMatcher.Compare kNotOwnObject for arguments that are not its own loaded objects.
enum TemplateResult : int32_t {
  kTemplateOk = 0,
  kNotByteArray = 1,   // the data is not a one-dimensional array of bytes
  kTruncated = 2,      // shorter than a header and checksum
  kBadMagic = 3,       // not a template of this component
  kBadVersion = 4,     // a version this component does not read
  kBadLength = 5,      // the recorded length or count does not fit the data
  kBadChecksum = 6,    // the bytes were altered
  kBadContent = 7,     // no minutiae, too many, or one out of range or out of order
  kEmptyTemplate = 8,  // ExportTemplate on a template that holds nothing
  kNotOwnObject = 9,   // TemplateMatcher.Compare: an argument is not this component's object
};

uint32_t crc32(const uint8_t* data, size_t size);

inline size_t templateSize(int count) {
  return kTemplateHeaderSize + kTemplateMinutiaSize * static_cast<size_t>(count) + 4;
}
// Writes templateSize(set.count) bytes into `out` and returns that size.
size_t serializeTemplate(const PreparedSet& set, uint8_t* out);
std::vector<uint8_t> serializeTemplate(const PreparedSet& set);
std::vector<uint8_t> serializeTemplate(const MinutiaSet& set);

// Checks every field; `out` is complete on kTemplateOk and undefined otherwise.
TemplateResult parseTemplate(const uint8_t* data, size_t size, PreparedSet& out);

}  // namespace readersim
