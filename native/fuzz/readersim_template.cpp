// libFuzzer target: any bytes given to the template parser, and (with the header and checksum
// made to fit) to the matcher. Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "matcher.h"
#include "population.h"
#include "template_format.h"

using namespace readersim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PreparedSet probe;
    static bool ready = false;
    if (!ready) {
        MinutiaSet t;
        enrollFinger(7, 4, t);
        prepare(t, probe);
        ready = true;
    }
    PreparedSet parsed;
    if (parseTemplate(data, size, parsed) == kTemplateOk) compare(parsed, probe);

    // The same bytes as minutiae behind a valid header and checksum.
    size_t count = std::min(size / kTemplateMinutiaSize, static_cast<size_t>(kMaxMinutiae) + 1);
    std::vector<uint8_t> b(templateSize(static_cast<int>(count)));
    std::memcpy(b.data(), "RSFT", 4);
    b[4] = 1;
    b[6] = static_cast<uint8_t>(count);
    uint32_t len = static_cast<uint32_t>(b.size());
    std::memcpy(b.data() + 8, &len, 4);
    std::memcpy(b.data() + kTemplateHeaderSize, data, count * kTemplateMinutiaSize);
    uint32_t crc = crc32(b.data(), b.size() - 4);
    std::memcpy(b.data() + b.size() - 4, &crc, 4);
    if (parseTemplate(b.data(), b.size(), parsed) == kTemplateOk) {
        compare(parsed, probe);
        compare(probe, parsed);
        compare(parsed, parsed);
        std::vector<uint8_t> again = serializeTemplate(parsed);
        if (again != b) __builtin_trap();  // the stored form is kept exactly
    }
    return 0;
}
