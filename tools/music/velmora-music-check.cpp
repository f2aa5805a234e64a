// velmora-music-check: plays the module through libopenmpt, as the intro's
// player does, and checks how it sounds over one pass:
//   - one pass lasts 35 positions of 64 rows at speed 6 and tempo 125, and
//     the song goes on past its last position back at the first one;
//   - levels: peak below -1 dBFS, RMS of the whole pass from -18 to -13 dBFS,
//     no quarter second below -24 dBFS (the loop seam included), the
//     quietest position within 8 dB of the loudest;
//   - the lead (channel 4) enters within the first 16 seconds;
//   - where both sound, the harmony (channel 3) lies within 6 dB of the lead,
//     each channel measured alone with the others muted;
//   - the chords that bass and harmony carry (channels 2 and 3, one triad
//     a bar from the notes they hold) form at least four progressions of
//     three or more roots.
// Usage: velmora-music-check MODULE   (prints its measurements; exit 1 on a fault)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

namespace {

constexpr int Rate = 44100;
constexpr int Positions = 35;
constexpr int RowsPerPosition = 64;
constexpr int RowsPerBar = 16;
constexpr int RowFrames = Rate * 6 * 5 / (2 * 125);  // speed 6 ticks of 2.5 / tempo 125 seconds
constexpr double RowSeconds = double(RowFrames) / Rate;
constexpr int BlockFrames = 441;  // 10 ms; rows, bars and quarter seconds are whole blocks
constexpr int BlocksPerRow = RowFrames / BlockFrames;
constexpr int BlocksPerBar = RowsPerBar * BlocksPerRow;
constexpr int BlocksPerPosition = RowsPerPosition * BlocksPerRow;
constexpr int BlocksPerWindow = 25;  // a quarter second
constexpr int LeadChannel = 3, HarmonyChannel = 2, BassChannel = 1;

constexpr double PeakLimitDb = -1.0;
constexpr double PassRmsLowDb = -18.0, PassRmsHighDb = -13.0;
constexpr double WindowFloorDb = -24.0;
constexpr double PositionSpreadDb = 8.0;
constexpr double LeadEntersBy = 16.0;       // seconds
constexpr double SoundsDb = -40.0;          // a channel alone above this is playing
constexpr double HarmonySpreadDb = 6.0;
constexpr int MinProgressions = 4;
constexpr double SeamCheckSeconds = 5.0;    // less than one position

double Db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-9)); }

// Sound energy of a stretch of stereo output, in 10 ms blocks.
struct Levels {
    std::vector<double> energy;  // sum of squares of both sides, per block
    double peak = 0.0;

    double RmsDb(size_t first, size_t last) const {
        last = std::min(last, energy.size());
        if (first >= last) return -180.0;
        double sum = 0.0;
        for (size_t b = first; b < last; ++b) sum += energy[b];
        return Db(std::sqrt(sum / (2.0 * BlockFrames * double(last - first))));
    }
    double PositionDb(int p) const { return RmsDb(size_t(p) * BlocksPerPosition, size_t(p + 1) * BlocksPerPosition); }

    // The quietest quarter second starting on any block, and where it starts.
    double QuietestWindowDb(size_t& at) const {
        double quietest = 1000.0;
        for (size_t b = 0; b + BlocksPerWindow <= energy.size(); ++b) {
            double db = RmsDb(b, b + BlocksPerWindow);
            if (db < quietest) {
                quietest = db;
                at = b;
            }
        }
        return quietest;
    }
};

Levels Render(openmpt::module& mod, size_t blocks) {
    Levels levels;
    std::vector<float> buffer(2 * BlockFrames);
    for (size_t b = 0; b < blocks; ++b) {
        size_t got = mod.read_interleaved_stereo(Rate, BlockFrames, buffer.data());
        double sum = 0.0;
        for (size_t i = 0; i < 2 * got; ++i) {
            levels.peak = std::max(levels.peak, double(std::fabs(buffer[i])));
            sum += double(buffer[i]) * buffer[i];
        }
        levels.energy.push_back(sum);
    }
    return levels;
}

// A fresh play of one pass with only the channels in `heard` sounding.
std::unique_ptr<openmpt::module_ext> Solo(const std::vector<char>& bytes, std::initializer_list<int> heard) {
    auto mod = std::make_unique<openmpt::module_ext>(bytes);
    auto* interactive = static_cast<openmpt::ext::interactive*>(mod->get_interface(openmpt::ext::interactive_id));
    for (int ch = 0; ch < mod->get_num_channels(); ++ch)
        interactive->set_channel_mute_status(ch, std::find(heard.begin(), heard.end(), ch) == heard.end());
    return mod;
}

// ---------------------------------------------------------------------------
// Chords: the notes that bass and harmony hold in each bar, read from the
// patterns (an arpeggio 0xy adds its two notes), matched against the 24
// major and minor triads.

constexpr size_t OrderAt = 952, PatternAt = 1084, PatternBytes = 64 * 4 * 4;
const char* const PitchNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};

// The pitch class of a ProTracker period, -1 for none.
int PitchClass(int period) {
    if (period == 0) return -1;
    // C-1 has period 856; each semitone divides the period by 2^(1/12).
    int semitones = int(std::lround(12.0 * std::log2(856.0 / period)));
    return ((semitones % 12) + 12) % 12;
}

// The best matching triad, as "Am" or "F" ("A5" without its third); a tie
// goes to the triad on the bass note. "-" where nothing sounds.
std::string NameChord(const std::array<double, 12>& weight, int bass) {
    double best = 0.0;
    int bestRoot = -1;
    std::string name = "-";
    for (int root = 0; root < 12; ++root) {
        for (int minor = 0; minor < 2; ++minor) {
            int third = (root + (minor ? 3 : 4)) % 12, fifth = (root + 7) % 12;
            double score = weight[size_t(root)] + weight[size_t(third)] + weight[size_t(fifth)];
            for (int pc = 0; pc < 12; ++pc)
                if (pc != root && pc != third && pc != fifth) score -= weight[size_t(pc)];
            if (score > best + 1e-9 || (score > best - 1e-9 && root == bass && bestRoot != bass)) {
                best = score;
                bestRoot = root;
                // Without its third the triad is only a root and fifth.
                name = std::string(PitchNames[root]) + (weight[size_t(third)] == 0 ? "5" : minor ? "m" : "");
            }
        }
    }
    return name;
}

// One chord name per bar of the song's positions, from channels 2 and 3.
std::vector<std::string> BarChords(const std::vector<char>& bytes) {
    std::vector<std::string> chords;
    std::array<int, 4> held{-1, -1, -1, -1};  // pitch class per channel
    for (int p = 0; p < Positions; ++p) {
        size_t at = PatternAt + size_t(uint8_t(bytes[OrderAt + size_t(p)])) * PatternBytes;
        std::array<double, 12> weight{};
        std::array<int, 12> bassRows{};
        for (int row = 0; row < RowsPerPosition; ++row) {
            for (int ch : {BassChannel, HarmonyChannel}) {
                const auto* c = reinterpret_cast<const uint8_t*>(&bytes[at + size_t(row * 16 + ch * 4)]);
                int period = (c[0] & 0x0F) << 8 | c[1], command = c[2] & 0x0F, parameter = c[3];
                if (period) held[size_t(ch)] = PitchClass(period);
                int pitch = held[size_t(ch)];
                if (pitch >= 0) {
                    double w = ch == BassChannel ? 2.0 : 1.0;
                    weight[size_t(pitch)] += w;
                    if (ch == BassChannel) ++bassRows[size_t(pitch)];
                    if (command == 0x0 && parameter != 0) {
                        weight[size_t((pitch + (parameter >> 4)) % 12)] += w;
                        weight[size_t((pitch + (parameter & 15)) % 12)] += w;
                    }
                }
                // A cut, or a volume set to 0, ends the note.
                if ((command == 0xC && parameter == 0) || (command == 0xE && parameter >> 4 == 0xC))
                    held[size_t(ch)] = -1;
            }
            if (row % RowsPerBar == RowsPerBar - 1) {
                int bass = int(std::max_element(bassRows.begin(), bassRows.end()) - bassRows.begin());
                chords.push_back(NameChord(weight, bassRows[size_t(bass)] ? bass : -1));
                weight = {};
                bassRows = {};
            }
        }
    }
    return chords;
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
    const double expected = Positions * RowsPerPosition * RowSeconds;
    const double duration = once.get_duration_seconds();
    std::printf("one pass: %.2f s (expected %.2f s), %d channels, %d orders, %d patterns, %d samples\n", duration,
                expected, once.get_num_channels(), once.get_num_orders(), once.get_num_patterns(),
                once.get_num_samples());
    check(std::fabs(duration - expected) < 0.05, "one pass does not last 35 positions at speed 6, tempo 125");
    check(once.get_num_channels() == 4, "not four channels");
    if (faults) return 1;

    // The whole pass, and each channel alone.
    const size_t blocks = size_t(Positions) * BlocksPerPosition;
    Levels pass = Render(once, blocks);
    std::array<Levels, 4> alone;
    for (int ch = 0; ch < 4; ++ch) {
        alone[size_t(ch)] = Render(*Solo(bytes, {ch}), blocks);
    }
    std::vector<std::string> chords = BarChords(bytes);

    std::printf("pos   time    mix    ch1    ch2    ch3    ch4  chords\n");
    double loudest = -1000.0, quietest = 1000.0;
    int loudestAt = 0, quietestAt = 0, harmonyFaults = 0;
    std::set<std::string> progressions;
    for (int p = 0; p < Positions; ++p) {
        double mix = pass.PositionDb(p);
        std::array<double, 4> ch{};
        for (int c = 0; c < 4; ++c) ch[size_t(c)] = alone[size_t(c)].PositionDb(p);
        // A progression: the position's four bar chords, counted where at
        // least three roots take turns (a vamp on one or two is none).
        std::string progression;
        std::set<std::string> roots;
        for (int bar = 0; bar < RowsPerPosition / RowsPerBar; ++bar) {
            const std::string& chord = chords[size_t(p * RowsPerPosition / RowsPerBar + bar)];
            progression += (bar ? " " : "") + chord;
            roots.insert(chord.substr(0, chord.size() > 1 && (chord[1] == '#' || chord[1] == 'b') ? 2 : 1));
        }
        if (roots.size() >= 3) progressions.insert(progression);
        bool both = ch[LeadChannel] > SoundsDb && ch[HarmonyChannel] > SoundsDb;
        bool apart = both && std::fabs(ch[HarmonyChannel] - ch[LeadChannel]) > HarmonySpreadDb;
        harmonyFaults += apart;
        std::printf("%3d %6.2f %6.1f %6.1f %6.1f %6.1f %6.1f  %s%s\n", p, p * BlocksPerPosition / 100.0, mix, ch[0],
                    ch[1], ch[2], ch[3], progression.c_str(), apart ? "  <- harmony and lead apart" : "");
        if (mix > loudest) loudest = mix, loudestAt = p;
        if (mix < quietest) quietest = mix, quietestAt = p;
    }

    size_t windowAt = 0;
    double floorDb = pass.QuietestWindowDb(windowAt);
    double rms = pass.RmsDb(0, blocks);
    std::printf("one pass: peak %.2f dBFS, RMS %.2f dBFS, quietest quarter second %.1f dBFS at %.2f s\n",
                Db(pass.peak), rms, floorDb, windowAt / 100.0);
    std::printf("positions: loudest %d at %.1f dBFS, quietest %d at %.1f dBFS\n", loudestAt, loudest, quietestAt,
                quietest);
    check(Db(pass.peak) < PeakLimitDb, "the mix comes too close to full scale");
    check(rms >= PassRmsLowDb && rms <= PassRmsHighDb, "the pass is not between -18 and -13 dBFS RMS");
    check(floorDb >= WindowFloorDb, "a quarter second of the pass is below -24 dBFS");
    check(loudest - quietest <= PositionSpreadDb, "the quietest position is more than 8 dB below the loudest");

    size_t leadAt = 0;
    while (leadAt < blocks && alone[LeadChannel].RmsDb(leadAt, leadAt + 1) <= SoundsDb) ++leadAt;
    std::printf("lead enters at %.2f s; %zu chord progressions\n", leadAt / 100.0, progressions.size());
    check(leadAt / 100.0 <= LeadEntersBy, "the lead does not enter within 16 seconds");
    check(harmonyFaults == 0, "harmony and lead lie more than 6 dB apart where both play");
    check(int(progressions.size()) >= MinProgressions, "fewer than four chord progressions");

    // Looping as the intro plays it: through the last position and on.
    openmpt::module looping(bytes);
    looping.set_repeat_count(-1);
    Render(looping, size_t((duration - SeamCheckSeconds) * 100));
    Levels seam = Render(looping, size_t(2 * SeamCheckSeconds * 100));
    size_t seamAt = 0;
    double seamFloor = seam.QuietestWindowDb(seamAt);
    int order = looping.get_current_order();
    std::printf("loop seam: peak %.2f dBFS, quietest quarter second %.1f dBFS at %.2f s; %.1f s past the end at "
                "order %d\n",
                Db(seam.peak), seamFloor, duration - SeamCheckSeconds + seamAt / 100.0, SeamCheckSeconds, order);
    check(seamFloor >= WindowFloorDb, "a quarter second at the loop seam is below -24 dBFS");
    check(Db(seam.peak) < PeakLimitDb, "the mix comes too close to full scale at the loop seam");
    check(order == 0 && looping.get_position_seconds() > SeamCheckSeconds - 1.0,
          "the song does not go on at its first position after the last");
    return faults ? 1 : 0;
}
