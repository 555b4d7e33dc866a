// Makes the 160 × 120 thumbnail of every picture named on the command line, one after another
// on one thread, as the thumbnail worker does, and prints how long it took:
//   pixavo-thumbnail-bench FILE...
// Output: "<count> thumbnails in <seconds> s" on stdout; exit 1 when a picture gave no thumbnail.
#include "image_list/thumbnail_worker.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pixavo-thumbnail-bench FILE...\n");
        return 2;
    }
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < argc; ++i) {
        const pixavo::image_list::ThumbnailRecord record = pixavo::image_list::makeThumbnail(argv[i]);
        if (record.bitmap.isNull()) {
            std::fprintf(stderr, "no thumbnail: %s\n", argv[i]);
            ++failed;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d thumbnails in %.3f s\n", argc - 1, seconds);
    return failed ? 1 : 0;
}
