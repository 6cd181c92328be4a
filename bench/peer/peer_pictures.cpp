// Writes the stand-in's pictures for the independent extractor (host program, never in a DLL):
//   peer_pictures DIR GALLERY IMPRESSIONS STRANGERS [PART PARTS]
// For finger g of the gallery (person key "peer<g>", finger g mod 10): its master picture and
// minutiae (g.master.raw, g.master.txt), IMPRESSIONS enrollment touches (g.e<i>.raw) and one
// probe touch (g.probe.raw, g.probe.txt); for STRANGERS more fingers (s<k>.probe.raw), never
// enrolled. Pictures are 8-bit grayscale at native size, row by row; minutiae one a line:
// x y angle(1/256 turn, clockwise, y downwards) type(0 ending, 1 bifurcation). With PART and PARTS,
// only the fingers numbered PART modulo PARTS (gallery, then strangers): so that several can share
// the work.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "finger.h"

using namespace readersim;

namespace {

bool write(const std::string& path, const SensorPicture& picture, const MinutiaSet* minutiae) {
    FILE* f = std::fopen((path + ".raw").c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), f) == picture.pixels.size();
    ok &= std::fclose(f) == 0;
    if (!minutiae) return ok;
    f = std::fopen((path + ".txt").c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < minutiae->count; ++i)
        std::fprintf(f, "%d %d %d %d\n", minutiae->m[i].x, minutiae->m[i].y, minutiae->m[i].angle, minutiae->m[i].type);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: peer_pictures DIR GALLERY IMPRESSIONS STRANGERS [PART PARTS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int gallery = std::atoi(argv[2]), impressions = std::atoi(argv[3]), strangers = std::atoi(argv[4]);
    const int part = argc == 7 ? std::atoi(argv[5]) : 0, parts = argc == 7 ? std::atoi(argv[6]) : 1;
    if (parts < 1 || part < 0 || part >= parts) {
        std::fprintf(stderr, "peer_pictures: PART must be below PARTS\n");
        return 2;
    }
    Impression imp;
    SensorPicture picture;
    for (int g = part; g < gallery + strangers; g += parts) {
        const bool stranger = g >= gallery;
        const std::string key = stranger ? "stranger" + std::to_string(g - gallery) : "peer" + std::to_string(g);
        const std::string base = dir + "/" + (stranger ? "s" + std::to_string(g - gallery) : std::to_string(g));
        MasterPattern master;
        makeMaster(fingerSeed(std::string_view(key), g % 10), master);
        bool ok = true;
        if (!stranger) {
            master.picture(picture);
            ok &= write(base + ".master", picture, &master.minutiae);
            for (int i = 1; i <= impressions; ++i) {
                makeImpression(master, static_cast<uint64_t>(i), 0, imp);
                ok &= write(base + ".e" + std::to_string(i), imp.picture, nullptr);
            }
        }
        makeImpression(master, 1000, 0, imp);
        ok &= write(base + ".probe", imp.picture, &imp.minutiae);
        if (!ok) {
            std::fprintf(stderr, "peer_pictures: cannot write %s\n", base.c_str());
            return 1;
        }
    }
    return 0;
}
