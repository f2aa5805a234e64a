// velmora-music-check: plays the module through libopenmpt, as the intro's
// player does, and checks that it sounds whole: one pass lasts as long as
// 35 positions of 64 rows at speed 6 and tempo 125, no stretch of it is
// silent, the song goes on past its last position back at the first one
// without a gap, and no output sample comes near full scale.
// Usage: velmora-music-check MODULE   (prints its measurements; exit 1 on a fault)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

namespace {

constexpr int Rate = 44100;
constexpr double RowSeconds = 6 * 2.5 / 125;  // speed 6, tempo 125
constexpr int SongRows = 35 * 64;
constexpr double WindowSeconds = 0.25;
constexpr double SilenceDb = -50.0;     // a window quieter than this counts as silent
constexpr double PeakLimitDb = -1.0;    // headroom the mix must keep
constexpr double SeamCheckSeconds = 5.0;  // less than one pattern

double Db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-9)); }

struct Measure {
    double peak = 0.0;
    double quietestDb = 0.0;
    double quietestAt = 0.0;
};

// Renders `seconds` of stereo from the module's current position and
// measures the peak and the quietest window's RMS.
Measure Render(openmpt::module& mod, double seconds, double startAt) {
    Measure m;
    m.quietestDb = 1000.0;
    const int window = int(WindowSeconds * Rate);
    std::vector<float> buffer(2 * window);
    for (double done = 0.0; done + WindowSeconds <= seconds + 1e-9; done += WindowSeconds) {
        size_t got = mod.read_interleaved_stereo(Rate, window, buffer.data());
        double sum = 0.0;
        for (size_t i = 0; i < 2 * got; ++i) {
            m.peak = std::max(m.peak, double(std::fabs(buffer[i])));
            sum += double(buffer[i]) * buffer[i];
        }
        double rmsDb = Db(std::sqrt(sum / (2.0 * window)));
        if (rmsDb < m.quietestDb) {
            m.quietestDb = rmsDb;
            m.quietestAt = startAt + done;
        }
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-music-check MODULE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty()) {
        std::fprintf(stderr, "velmora-music-check: cannot read %s\n", argv[1]);
        return 1;
    }
    int faults = 0;
    auto check = [&faults](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAULT: %s\n", what);
            ++faults;
        }
    };

    openmpt::module once(bytes);
    const double expected = SongRows * RowSeconds;
    const double duration = once.get_duration_seconds();
    std::printf("one pass: %.2f s (expected %.2f s), %d channels, %d orders, %d patterns, %d samples\n", duration,
                expected, once.get_num_channels(), once.get_num_orders(), once.get_num_patterns(),
                once.get_num_samples());
    check(std::fabs(duration - expected) < 0.05, "one pass does not last 35 positions at speed 6, tempo 125");
    check(once.get_num_channels() == 4, "not four channels");

    Measure pass = Render(once, duration - WindowSeconds, 0.0);
    std::printf("one pass: peak %.2f dBFS, quietest %.2f s window %.1f dBFS at %.2f s\n", Db(pass.peak),
                WindowSeconds, pass.quietestDb, pass.quietestAt);
    check(pass.quietestDb > SilenceDb, "a stretch of the song is silent");
    check(Db(pass.peak) < PeakLimitDb, "the mix comes too close to full scale");

    // Looping as the intro plays it: through the last position and on.
    openmpt::module looping(bytes);
    looping.set_repeat_count(-1);
    Render(looping, duration - SeamCheckSeconds, 0.0);
    Measure seam = Render(looping, 2 * SeamCheckSeconds, duration - SeamCheckSeconds);
    int order = looping.get_current_order();
    std::printf("loop seam: peak %.2f dBFS, quietest window %.1f dBFS at %.2f s; %.1f s past the end at order %d\n",
                Db(seam.peak), seam.quietestDb, seam.quietestAt, SeamCheckSeconds, order);
    check(seam.quietestDb > SilenceDb, "a gap at the loop from the last position to the first");
    check(order == 0 && looping.get_position_seconds() > SeamCheckSeconds - 1.0,
          "the song does not go on at its first position after the last");
    return faults ? 1 : 0;
}
