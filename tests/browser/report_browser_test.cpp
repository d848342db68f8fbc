// A real browser (headless Chromium) opens the report of a damaged recording without a console message and draws its strip.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/report_fixture.h"
#include "support/run.h"

namespace {

using namespace zxtest;

const std::string reader = TAPEREADER_PATH;

// The strip's envelope colour (the page's .envelope fill), which nothing else uses.
constexpr unsigned char envelope_rgb[3] = {0x2b, 0x6c, 0xb0};

// returns the path of a Chromium on the PATH, empty when there is none.
std::string find_chromium() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string full = (dir.empty() ? "." : dir) + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        at = end + 1;
    }
    return std::string();
}

// reads the PNG at path as RGB rows; returns false when it is no PNG.
bool read_png(const std::string& path, std::vector<unsigned char>& rgb, unsigned& width, unsigned& height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    width = image.width;
    height = image.height;
    return true;
}

TEST(ReportBrowser, DamagedRecordingLoadsCleanlyAndDrawsItsStrip) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed: the browser test is skipped";
    TempDir dir, profile;
    write_file(dir.file("rec.raw"), tape_signal(report_tape_bytes(), damaged_bit));
    ASSERT_EQ(run_in(dir.path(), reader, {"rec.raw", "-v"}).status, 0);
    ASSERT_TRUE(file_exists(dir.file("rec.html")));

    const std::string shot = dir.file("rec.png");
    RunResult r = run_unaudited(RunAs(), dir.path(), "/usr/bin/timeout",
                                {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                 "--no-first-run", "--user-data-dir=" + profile.path(),
                                 "--enable-logging=stderr", "--v=0", "--hide-scrollbars",
                                 "--window-size=1000,1400", "--screenshot=" + shot,
                                 "file://" + dir.file("rec.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    // every message of the page's console (errors, refused loads) reaches the log as CONSOLE
    size_t at = 0;
    std::string console;
    while ((at = r.err.find(":CONSOLE", at)) != std::string::npos) {
        const size_t end = r.err.find('\n', at);
        console += r.err.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
        at += 8;
    }
    EXPECT_EQ(console, "");

    std::vector<unsigned char> rgb;
    unsigned width = 0, height = 0;
    ASSERT_TRUE(read_png(shot, rgb, width, height));
    size_t envelope = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (memcmp(&rgb[i], envelope_rgb, 3) == 0) ++envelope;
    // the envelope covers most of a strip at least 800 pixels wide
    EXPECT_GT(envelope, 20000u) << "the strip looks blank in " << width << "x" << height;
}

}  // namespace
