// The stored form of a fingerprint template, as ExportTemplate hands it out and ImportTemplate
// takes it back. Little-endian:
//   offset 0  4 bytes  magic "RSFT"
//          4  2 bytes  version (1)
//          6  2 bytes  minutia count n (1..kMaxMinutiae)
//          8  4 bytes  total length in bytes (16 + 6 n)
//         12  6 n      minutiae: int16 x, int16 y (pixels, -512..1023), uint8 angle (1/256 turn),
//                      uint8 type (0 ending, 1 bifurcation)
//   12 + 6 n  4 bytes  CRC-32 (IEEE) of every byte before it
// Plain portable C++: no Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "finger.h"

namespace readersim {

inline constexpr uint16_t kTemplateVersion = 1;
inline constexpr size_t kTemplateHeaderSize = 12;
inline constexpr size_t kTemplateMinutiaSize = 6;

// ImportTemplate's results; ExportTemplate returns kEmptyTemplate for a template never loaded.
enum TemplateResult : int32_t {
  kTemplateOk = 0,
  kNotByteArray = 1,    // the data is not a one-dimensional array of bytes
  kTruncated = 2,       // shorter than a header and checksum
  kBadMagic = 3,        // not a template of this component
  kBadVersion = 4,      // a version this component does not read
  kBadLength = 5,       // the recorded length or count does not fit the data
  kBadChecksum = 6,     // the bytes were altered
  kBadContent = 7,      // a minutia out of range
  kEmptyTemplate = 8,   // ExportTemplate on a template that holds nothing
  kNotOwnObject = 9,    // TemplateMatcher.Compare: an argument is not this component's object
};

uint32_t crc32(const uint8_t* data, size_t size);

std::vector<uint8_t> serializeTemplate(const MinutiaSet& set);
// Writes into `out` (at least templateSize(set) bytes) and returns the size.
size_t templateSize(const MinutiaSet& set);
size_t serializeTemplate(const MinutiaSet& set, uint8_t* out);

TemplateResult parseTemplate(const uint8_t* data, size_t size, MinutiaSet& out);

}  // namespace readersim
