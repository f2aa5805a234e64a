// velmora-music-check: plays the module through libopenmpt, as the intro's
// player does (stereo separation 50 %), and checks how it sounds over one pass:
//   - one pass lasts 35 positions of 64 rows at speed 6 and tempo 125, and
//     the song goes on past its last position back at the first one;
//   - levels: peak below -1 dBFS, RMS of the whole pass from -18 to -13 dBFS,
//     no quarter second below -24 dBFS (the loop seam included) but in the
//     break, which may fall to -30 dBFS, the quietest position within 8 dB of
//     the loudest;
//   - dynamics (EBU R128 loudness): a loudness range of 4 LU or more, the
//     break 4 LU or more under the theme, the build rising position by
//     position and by 2 LU or more in short-term loudness, the drums within
//     2 LU of the bass;
//   - the lead (channel 4) enters within the first 16 seconds; where it
//     sounds through a whole position, the harmony (channel 3) lies 3 LU or
//     more under it, each channel measured alone with the others muted;
//   - the lead, pitch-tracked alone: held notes stay within 30 cents of
//     their note, and a row's first tick lies between the ticks either side
//     of it (no step where a row starts); its highest note is first heard in the climax; the hook's
//     bar comes back note for note no more than 6 times;
//   - the mix's spectral centroid over the theme is 600 Hz or more;
//   - every cycle of a looping sample before and in its loop has no DC;
//   - the chords that bass and harmony carry (channels 2 and 3, one triad
//     a bar from the notes they hold) form at least four progressions of
//     three or more roots.
// Usage: velmora-music-check MODULE   (prints its measurements; exit 1 on a fault)
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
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
constexpr int StereoSeparationPercent = 50;  // as the intro's player sets it
constexpr int Positions = 35;
constexpr int RowsPerPosition = 64;
constexpr int RowsPerBar = 16;
constexpr int TicksPerRow = 6;
constexpr int TickFrames = Rate * 5 / (2 * 125);  // 2.5 / tempo 125 seconds
constexpr int RowFrames = TicksPerRow * TickFrames;
constexpr int BlockFrames = 441;  // 10 ms; rows, bars and quarter seconds are whole blocks
constexpr int BlocksPerRow = RowFrames / BlockFrames;
constexpr int BlocksPerBar = RowsPerBar * BlocksPerRow;
constexpr int BlocksPerPosition = RowsPerPosition * BlocksPerRow;
constexpr int BlocksPerWindow = 25;  // a quarter second
constexpr int LeadChannel = 3, HarmonyChannel = 2, BassChannel = 1, DrumChannel = 0;

constexpr double PeakLimitDb = -1.0;
constexpr double PassRmsLowDb = -18.0, PassRmsHighDb = -13.0;
constexpr double WindowFloorDb = -24.0, BreakFloorDb = -30.0;
constexpr double PositionSpreadDb = 8.0;
constexpr double LeadEntersBy = 16.0;  // seconds
constexpr double SoundsDb = -40.0;     // a channel alone above this is playing
constexpr double HarmonyUnderLeadLu = 3.0;
constexpr double LoudnessRangeLu = 4.0, BreakUnderThemeLu = 4.0, BuildRiseLu = 2.0, DrumsFromBassLu = 2.0;
constexpr double PitchToleranceCents = 30.0, RowStepCents = 10.0;  // above the tracker's own jitter on the sweeping pulse
constexpr int HookRepeatsAtMost = 6;
constexpr double ThemeCentroidHz = 600.0;
constexpr double CycleMeanLimit = 0.5;  // of 128
constexpr int MinProgressions = 4;
constexpr double SeamCheckSeconds = 5.0;  // less than one position

// The song's sections, by order position.
struct Section {
    const char* name;
    int first, last;
};
constexpr std::array<Section, 11> Sections = {{{"intro", 0, 0},
                                                {"hook", 1, 1},
                                                {"theme", 2, 5},
                                                {"second theme", 6, 9},
                                                {"break", 10, 11},
                                                {"build", 12, 14},
                                                {"climax", 15, 18},
                                                {"groove", 19, 22},
                                                {"second theme, full", 23, 26},
                                                {"theme, varied", 27, 30},
                                                {"ending", 31, 34}}};
const Section& SectionNamed(const std::string& name) {
    return *std::find_if(Sections.begin(), Sections.end(), [&](const Section& s) { return name == s.name; });
}
bool InSection(const Section& s, int position) { return position >= s.first && position <= s.last; }

double Db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-9)); }

// ---------------------------------------------------------------------------
// Loudness as EBU R128 measures it: K-weighting (a high shelf and a high
// pass, their coefficients worked out for 44.1 kHz), mean squares summed over
// both sides, gated.

struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

Biquad KShelf() {
    const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(M_PI * f0 / Rate), vh = std::pow(10.0, gain / 20.0), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad KHighPass() {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    double k = std::tan(M_PI * f0 / Rate), a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double Lufs(double meanSquare) { return -0.691 + 10.0 * std::log10(std::max(meanSquare, 1e-20)); }

// One play rendered: per 10 ms block the energy (for RMS levels) and the
// K-weighted mean square (for loudness), and the mono signal.
struct Render {
    std::vector<double> energy;    // sum of squares of both sides, per block
    std::vector<double> weighted;  // K-weighted mean square, both sides summed, per block
    std::vector<float> mono;       // (left + right) / 2
    double peak = 0.0;

    double RmsDb(size_t first, size_t last) const {
        last = std::min(last, energy.size());
        if (first >= last) return -180.0;
        double sum = 0.0;
        for (size_t b = first; b < last; ++b) sum += energy[b];
        return Db(std::sqrt(sum / (2.0 * BlockFrames * double(last - first))));
    }
    double PositionDb(int p) const { return RmsDb(size_t(p) * BlocksPerPosition, size_t(p + 1) * BlocksPerPosition); }

    // Loudness of the blocks [first, last), ungated.
    double Loudness(size_t first, size_t last) const {
        double sum = 0.0;
        for (size_t b = first; b < last; ++b) sum += weighted[b];
        return Lufs(sum / double(std::max<size_t>(last - first, 1)));
    }
    // Integrated loudness over [first, last): 400 ms blocks every 100 ms,
    // gated at -70 LUFS and 10 LU under the loudness of those left.
    double Integrated(size_t first, size_t last) const {
        std::vector<double> blocks;
        for (size_t b = first; b + 40 <= last; b += 10) {
            double ms = 0.0;
            for (size_t k = b; k < b + 40; ++k) ms += weighted[k];
            if (Lufs(ms / 40) > -70.0) blocks.push_back(ms / 40);
        }
        if (blocks.empty()) return -70.0;
        double mean = 0.0;
        for (double ms : blocks) mean += ms;
        double gate = Lufs(mean / double(blocks.size())) - 10.0, sum = 0.0;
        size_t kept = 0;
        for (double ms : blocks)
            if (Lufs(ms) > gate) sum += ms, ++kept;
        return Lufs(sum / double(std::max<size_t>(kept, 1)));
    }
    double PositionLoudness(int first, int last) const {
        return Integrated(size_t(first) * BlocksPerPosition, size_t(last + 1) * BlocksPerPosition);
    }
    // Short-term loudness (3 s) of the window ending at block `end`.
    double ShortTerm(size_t end) const { return Loudness(end - 300, end); }

    // Loudness range: short-term values every 100 ms, gated at -70 LUFS and
    // 20 LU under their loudness; the spread from the 10th to the 95th percentile.
    double LoudnessRange() const {
        std::vector<double> values;
        for (size_t end = 300; end <= weighted.size(); end += 10)
            if (ShortTerm(end) > -70.0) values.push_back(ShortTerm(end));
        double mean = 0.0;
        for (double v : values) mean += std::pow(10.0, (v + 0.691) / 10.0);
        double gate = Lufs(mean / double(values.size())) - 20.0;
        std::vector<double> kept;
        std::copy_if(values.begin(), values.end(), std::back_inserter(kept), [&](double v) { return v > gate; });
        std::sort(kept.begin(), kept.end());
        auto at = [&](double q) { return kept[size_t(std::lround(q * double(kept.size() - 1)))]; };
        return at(0.95) - at(0.10);
    }

    // The quietest quarter second starting on any block in [first, last), and where it starts.
    double QuietestWindowDb(size_t first, size_t last, size_t& at) const {
        double quietest = 1000.0;
        for (size_t b = first; b + BlocksPerWindow <= std::min(last, energy.size()); ++b) {
            double db = RmsDb(b, b + BlocksPerWindow);
            if (db < quietest) quietest = db, at = b;
        }
        return quietest;
    }
};

Render Play(openmpt::module& mod, size_t blocks) {
    Render out;
    std::array<Biquad, 2> shelf{KShelf(), KShelf()}, pass{KHighPass(), KHighPass()};
    std::vector<float> buffer(2 * BlockFrames);
    for (size_t b = 0; b < blocks; ++b) {
        size_t got = mod.read_interleaved_stereo(Rate, BlockFrames, buffer.data());
        double sum = 0.0, weighted = 0.0;
        for (size_t i = 0; i < 2 * got; ++i) {
            double v = buffer[i];
            out.peak = std::max(out.peak, std::fabs(v));
            sum += v * v;
            double k = pass[i % 2].Step(shelf[i % 2].Step(v));
            weighted += k * k;
        }
        for (size_t i = 0; i < got; ++i) out.mono.push_back(0.5f * (buffer[2 * i] + buffer[2 * i + 1]));
        out.energy.push_back(sum);
        out.weighted.push_back(weighted / BlockFrames);
    }
    return out;
}

// A fresh play of one pass with only the channels in `heard` sounding (all when empty).
std::unique_ptr<openmpt::module_ext> Player(const std::vector<char>& bytes, std::initializer_list<int> heard) {
    auto mod = std::make_unique<openmpt::module_ext>(bytes);
    mod->set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT, StereoSeparationPercent);
    auto* interactive = static_cast<openmpt::ext::interactive*>(mod->get_interface(openmpt::ext::interactive_id));
    if (heard.size() > 0)
        for (int ch = 0; ch < mod->get_num_channels(); ++ch)
            interactive->set_channel_mute_status(ch, std::find(heard.begin(), heard.end(), ch) == heard.end());
    return mod;
}

// ---------------------------------------------------------------------------
// The module's bytes: patterns, in the order they play, and samples.

constexpr size_t SampleRecordAt = 20, SampleRecordSize = 30, OrderAt = 952, PatternAt = 1084;
constexpr size_t PatternBytes = 64 * 4 * 4;
constexpr double PalClock = 7093789.2;

struct Note {
    int period = 0, sample = 0, command = 0, parameter = 0;
};

Note NoteAt(const std::vector<char>& bytes, int position, int row, int channel) {
    size_t at = PatternAt + size_t(uint8_t(bytes[OrderAt + size_t(position)])) * PatternBytes;
    const auto* c = reinterpret_cast<const uint8_t*>(&bytes[at + size_t(row * 16 + channel * 4)]);
    return {(c[0] & 0x0F) << 8 | c[1], (c[0] & 0xF0) | c[2] >> 4, c[2] & 0x0F, c[3]};
}

// A cut, or a volume set to 0, ends the note.
bool EndsNote(const Note& n) { return (n.command == 0xC && n.parameter == 0) || (n.command == 0xE && n.parameter >> 4 == 0xC); }

// Every cycle of a looping sample, walking back from the loop's start a loop
// length at a time, and the loop itself: the largest mean, in steps of 1/128.
double LargestCycleMean(const std::vector<char>& bytes, int& worstSample) {
    int patterns = 0;  // players count the stored patterns from the highest entry of all 128
    for (size_t i = 0; i < 128; ++i) patterns = std::max(patterns, uint8_t(bytes[OrderAt + i]) + 1);
    size_t data = PatternAt + size_t(patterns) * PatternBytes;
    double largest = 0.0;
    for (int s = 0; s < 31; ++s) {
        const auto* r = reinterpret_cast<const uint8_t*>(&bytes[SampleRecordAt + size_t(s) * SampleRecordSize]);
        size_t length = 2 * size_t(r[22] << 8 | r[23]), loopStart = 2 * size_t(r[26] << 8 | r[27]);
        size_t loopLength = 2 * size_t(r[28] << 8 | r[29]);
        if (loopLength > 2 && data + length <= bytes.size()) {
            for (size_t start = loopStart % loopLength; start + loopLength <= loopStart + loopLength; start += loopLength) {
                double mean = 0.0;
                for (size_t i = start; i < start + loopLength; ++i) mean += int8_t(bytes[data + i]);
                mean = std::fabs(mean / double(loopLength));
                if (mean > largest) largest = mean, worstSample = s + 1;
            }
        }
        data += length;
    }
    return largest;
}

// ---------------------------------------------------------------------------
// Pitch: the lead alone, tracked tick by tick (the player changes a pitch
// only at a tick) by the cumulative mean normalised difference of a stretch
// inside the tick, from 110 to 1100 Hz.

constexpr int PitchWindow = 400, PitchMinLag = 40, PitchMaxLag = 400, PitchSkip = 40;
static_assert(PitchSkip + PitchWindow + PitchMaxLag <= TickFrames, "the pitch window fits in one tick");

// The frequency of the tone in the tick starting at `frame`, or 0 where it is
// silent or has no clear period.
double TrackPitch(const std::vector<float>& x, size_t frame) {
    size_t start = frame + PitchSkip;
    if (start + PitchWindow + PitchMaxLag > x.size()) return 0.0;
    double level = 0.0;
    for (int j = 0; j < PitchWindow; ++j) level += double(x[start + size_t(j)]) * x[start + size_t(j)];
    if (Db(std::sqrt(level / PitchWindow)) < -45.0) return 0.0;
    std::array<double, PitchMaxLag + 2> d{};
    double running = 0.0;
    for (int lag = 1; lag <= PitchMaxLag + 1; ++lag) {
        double sum = 0.0;
        for (int j = 0; j < PitchWindow; ++j) {
            double diff = double(x[start + size_t(j)]) - x[start + size_t(j + lag)];
            sum += diff * diff;
        }
        running += sum;
        d[size_t(lag)] = sum * lag / std::max(running, 1e-12);
    }
    int best = -1;
    for (int lag = PitchMinLag; lag <= PitchMaxLag; ++lag) {
        if (d[size_t(lag)] < 0.2) {
            while (lag < PitchMaxLag && d[size_t(lag + 1)] < d[size_t(lag)]) ++lag;
            best = lag;
            break;
        }
    }
    if (best < 0) return 0.0;
    double a = d[size_t(best - 1)], b = d[size_t(best)], c = d[size_t(best + 1)];
    double shift = (a - 2 * b + c) > 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return Rate / (best + shift);
}

// How far a frequency lies from the note a period plays, in cents, folded
// into one octave (the samples' cycles differ in length).
double CentsFromNote(double hz, int period) {
    double cents = 1200.0 * std::log2(hz / (PalClock / (2.0 * period) / 32.0));
    return cents - 1200.0 * std::round(cents / 1200.0);
}

struct PitchReport {
    double worstCents = 0.0, worstAt = 0.0;      // the largest distance from the note, and its time
    double rowStep = 0.0, rowStepAt = 0.0;       // the furthest a row's first tick lies outside its neighbours
    double highestHz = 0.0;                      // the highest held note
    int highestPosition = -1;                    // where it is first heard
};

bool BendsPitch(const Note& n) {
    return (n.command == 0x0 && n.parameter != 0) || n.command == 0x1 || n.command == 0x2 || n.command == 0x3 ||
           n.command == 0x5;
}

// Walks the lead's notes through the pass; notes with an arpeggio or a slide
// on any of their rows bend by design and are left out.
PitchReport TrackLead(const std::vector<char>& bytes, const std::vector<float>& lead) {
    PitchReport report;
    const int rows = Positions * RowsPerPosition;
    std::vector<Note> notes(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) notes[size_t(r)] = NoteAt(bytes, r / RowsPerPosition, r % RowsPerPosition, LeadChannel);
    for (int onset = 0; onset < rows; ++onset) {
        if (notes[size_t(onset)].period == 0) continue;
        int end = onset + 1;
        while (end < rows && notes[size_t(end)].period == 0 && !EndsNote(notes[size_t(end - 1)])) ++end;
        bool bends = false;
        for (int r = onset; r < end; ++r) bends |= BendsPitch(notes[size_t(r)]);
        if (bends) continue;
        int period = notes[size_t(onset)].period, ticks = (end - onset) * TicksPerRow;
        std::vector<double> hz, cents(size_t(ticks), NAN);
        for (int tick = 0; tick < ticks; ++tick) {
            size_t frame = size_t(onset * TicksPerRow + tick) * TickFrames;
            double f = TrackPitch(lead, frame);
            if (f <= 0) continue;
            double c = cents[size_t(tick)] = CentsFromNote(f, period);
            if (std::fabs(c) > std::fabs(report.worstCents)) report.worstCents = c, report.worstAt = double(frame) / Rate;
            hz.push_back(f);
        }
        // A row's first tick should lie between the ticks either side of it.
        for (int tick = TicksPerRow; tick + 1 < ticks; tick += TicksPerRow) {
            double before = cents[size_t(tick - 1)], at = cents[size_t(tick)], after = cents[size_t(tick + 1)];
            if (std::isnan(before) || std::isnan(at) || std::isnan(after)) continue;
            double outside = std::max({0.0, at - std::max(before, after), std::min(before, after) - at});
            if (outside > report.rowStep)
                report.rowStep = outside, report.rowStepAt = double((onset * TicksPerRow + tick) * TickFrames) / Rate;
        }
        if (hz.size() < 3) continue;
        std::nth_element(hz.begin(), hz.begin() + long(hz.size() / 2), hz.end());
        double median = hz[hz.size() / 2];
        if (median > report.highestHz * 1.01) report.highestHz = median, report.highestPosition = onset / RowsPerPosition;
    }
    return report;
}

// The hook's bar: the lead's first bar in the hook section. Counts the bars
// of the pass where the lead or the harmony plays it note for note (the same
// periods on the same rows).
int HookRepeats(const std::vector<char>& bytes) {
    auto bar = [&](int position, int bar, int channel) {
        std::vector<int> periods;
        for (int r = bar * RowsPerBar; r < (bar + 1) * RowsPerBar; ++r) periods.push_back(NoteAt(bytes, position, r, channel).period);
        return periods;
    };
    const std::vector<int> hook = bar(SectionNamed("hook").first, 0, LeadChannel);
    int repeats = 0;
    for (int p = 0; p < Positions; ++p)
        for (int b = 0; b < RowsPerPosition / RowsPerBar; ++b)
            repeats += bar(p, b, LeadChannel) == hook || bar(p, b, HarmonyChannel) == hook;
    return repeats;
}

// The spectral centroid of the mono signal over [first, last) frames, from
// 4096-point Hann-windowed power spectra every 2048 frames.
double SpectralCentroid(const std::vector<float>& x, size_t first, size_t last) {
    constexpr size_t N = 4096;
    double weighted = 0.0, total = 0.0;
    std::vector<std::complex<double>> a(N);
    for (size_t start = first; start + N <= last; start += N / 2) {
        for (size_t i = 0; i < N; ++i) a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / N));
        // Iterative radix-2 FFT.
        for (size_t i = 1, j = 0; i < N; ++i) {
            size_t bit = N >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= N; len <<= 1) {
            std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
            for (size_t i = 0; i < N; i += len) {
                std::complex<double> t = 1.0;
                for (size_t k = 0; k < len / 2; ++k, t *= w) {
                    std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
                    a[i + k] = u + v;
                    a[i + k + len / 2] = u - v;
                }
            }
        }
        for (size_t k = 1; k < N / 2; ++k) {
            double power = std::norm(a[k]);
            weighted += power * double(k) * Rate / N;
            total += power;
        }
    }
    return total > 0 ? weighted / total : 0.0;
}

// ---------------------------------------------------------------------------
// Chords: the notes that bass and harmony hold in each bar, read from the
// patterns (an arpeggio 0xy adds its two notes), matched against the 24
// major and minor triads.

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
        std::array<double, 12> weight{};
        std::array<int, 12> bassRows{};
        for (int row = 0; row < RowsPerPosition; ++row) {
            for (int ch : {BassChannel, HarmonyChannel}) {
                Note n = NoteAt(bytes, p, row, ch);
                if (n.period) held[size_t(ch)] = PitchClass(n.period);
                int pitch = held[size_t(ch)];
                if (pitch >= 0) {
                    double w = ch == BassChannel ? 2.0 : 1.0;
                    weight[size_t(pitch)] += w;
                    if (ch == BassChannel) ++bassRows[size_t(pitch)];
                    if (n.command == 0x0 && n.parameter != 0) {
                        weight[size_t((pitch + (n.parameter >> 4)) % 12)] += w;
                        weight[size_t((pitch + (n.parameter & 15)) % 12)] += w;
                    }
                }
                if (EndsNote(n)) held[size_t(ch)] = -1;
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

    auto once = Player(bytes, {});
    const double expected = Positions * RowsPerPosition * RowFrames / double(Rate);
    const double duration = once->get_duration_seconds();
    std::printf("one pass: %.2f s (expected %.2f s), %d channels, %d orders, %d patterns, %d samples\n", duration,
                expected, once->get_num_channels(), once->get_num_orders(), once->get_num_patterns(),
                once->get_num_samples());
    check(std::fabs(duration - expected) < 0.05, "one pass does not last 35 positions at speed 6, tempo 125");
    check(once->get_num_channels() == 4, "not four channels");
    if (faults) return 1;

    // The whole pass, and each channel alone.
    const size_t blocks = size_t(Positions) * BlocksPerPosition;
    Render pass = Play(*once, blocks);
    std::array<Render, 4> alone;
    for (int ch = 0; ch < 4; ++ch) alone[size_t(ch)] = Play(*Player(bytes, {ch}), blocks);
    std::vector<std::string> chords = BarChords(bytes);

    // Per position: RMS of the mix, loudness of the mix and of each channel alone, the chords.
    std::printf("pos   time  mix dB   LUFS    ch1    ch2    ch3    ch4  chords\n");
    double loudest = -1000.0, quietest = 1000.0;
    int loudestAt = 0, quietestAt = 0, harmonyFaults = 0;
    std::set<std::string> progressions;
    for (int p = 0; p < Positions; ++p) {
        double mix = pass.PositionDb(p);
        std::array<double, 4> ch{};
        for (int c = 0; c < 4; ++c) ch[size_t(c)] = alone[size_t(c)].PositionLoudness(p, p);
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
        // The lead carries the tune where it sounds in every bar of the position.
        bool leadThroughout = true;
        for (int bar = 0; bar < RowsPerPosition / RowsPerBar; ++bar) {
            size_t first = size_t(p) * BlocksPerPosition + size_t(bar) * BlocksPerBar;
            leadThroughout &= alone[LeadChannel].RmsDb(first, first + BlocksPerBar) > SoundsDb;
        }
        bool harmonySounds = alone[HarmonyChannel].PositionDb(p) > SoundsDb;
        bool over = leadThroughout && harmonySounds && ch[HarmonyChannel] > ch[LeadChannel] - HarmonyUnderLeadLu;
        harmonyFaults += over;
        std::printf("%3d %6.2f %7.1f %6.1f %6.1f %6.1f %6.1f %6.1f  %s%s\n", p, p * BlocksPerPosition / 100.0, mix,
                    pass.PositionLoudness(p, p), ch[0], ch[1], ch[2], ch[3], progression.c_str(),
                    over ? "  <- harmony not under the lead" : "");
        if (mix > loudest) loudest = mix, loudestAt = p;
        if (mix < quietest) quietest = mix, quietestAt = p;
    }

    // Sections: loudness of the mix and of each channel alone.
    std::printf("section              positions   LUFS    ch1    ch2    ch3    ch4\n");
    for (const Section& s : Sections) {
        std::printf("%-20s %3d-%-3d %9.1f", s.name, s.first, s.last, pass.PositionLoudness(s.first, s.last));
        for (const Render& r : alone) std::printf(" %6.1f", r.PositionLoudness(s.first, s.last));
        std::printf("\n");
    }

    const Section& breakSection = SectionNamed("break");
    const size_t breakFirst = size_t(breakSection.first) * BlocksPerPosition;
    const size_t breakLast = size_t(breakSection.last + 1) * BlocksPerPosition;
    size_t windowAt = 0, afterAt = 0, inBreakAt = 0;
    double floorDb = pass.QuietestWindowDb(0, breakFirst, windowAt);
    if (double after = pass.QuietestWindowDb(breakLast, blocks, afterAt); after < floorDb) floorDb = after, windowAt = afterAt;
    double breakFloorDb = pass.QuietestWindowDb(breakFirst, breakLast, inBreakAt);
    double rms = pass.RmsDb(0, blocks);
    std::printf("one pass: peak %.2f dBFS, RMS %.2f dBFS, quietest quarter second %.1f dBFS at %.2f s, in the break "
                "%.1f dBFS at %.2f s\n",
                Db(pass.peak), rms, floorDb, windowAt / 100.0, breakFloorDb, inBreakAt / 100.0);
    std::printf("positions: loudest %d at %.1f dBFS, quietest %d at %.1f dBFS\n", loudestAt, loudest, quietestAt,
                quietest);
    check(Db(pass.peak) < PeakLimitDb, "the mix comes too close to full scale");
    check(rms >= PassRmsLowDb && rms <= PassRmsHighDb, "the pass is not between -18 and -13 dBFS RMS");
    check(floorDb >= WindowFloorDb, "a quarter second outside the break is below -24 dBFS");
    check(breakFloorDb >= BreakFloorDb, "a quarter second of the break is below -30 dBFS");
    check(loudest - quietest <= PositionSpreadDb, "the quietest position is more than 8 dB below the loudest");

    // Dynamics.
    const Section& theme = SectionNamed("theme");
    const Section& build = SectionNamed("build");
    double range = pass.LoudnessRange();
    double themeLufs = pass.PositionLoudness(theme.first, theme.last);
    double breakLufs = pass.PositionLoudness(breakSection.first, breakSection.last);
    const size_t buildFirst = size_t(build.first) * BlocksPerPosition, buildLast = size_t(build.last + 1) * BlocksPerPosition;
    double buildRise = pass.ShortTerm(buildLast) - pass.ShortTerm(buildFirst + 300);
    bool buildSteps = true;
    for (int p = build.first + 1; p <= build.last; ++p)
        buildSteps &= pass.PositionLoudness(p, p) > pass.PositionLoudness(p - 1, p - 1);
    double drums = alone[DrumChannel].Integrated(0, blocks), bass = alone[BassChannel].Integrated(0, blocks);
    std::printf("loudness: %.1f LUFS, range %.1f LU; break %.1f LU under the theme; build short-term %+.1f LU; "
                "drums %.1f, bass %.1f LUFS\n",
                pass.Integrated(0, blocks), range, themeLufs - breakLufs, buildRise, drums, bass);
    check(range >= LoudnessRangeLu, "the loudness range of one pass is under 4 LU");
    check(themeLufs - breakLufs >= BreakUnderThemeLu, "the break is not 4 LU under the theme");
    check(buildRise >= BuildRiseLu, "the build's short-term loudness rises by less than 2 LU");
    check(buildSteps, "a position of the build is not louder than the one before");
    check(std::fabs(drums - bass) <= DrumsFromBassLu, "the drums are not within 2 LU of the bass");

    size_t leadAt = 0;
    while (leadAt < blocks && alone[LeadChannel].RmsDb(leadAt, leadAt + 1) <= SoundsDb) ++leadAt;
    std::printf("lead enters at %.2f s; %zu chord progressions\n", leadAt / 100.0, progressions.size());
    check(leadAt / 100.0 <= LeadEntersBy, "the lead does not enter within 16 seconds");
    check(harmonyFaults == 0, "the harmony is not 3 LU under the lead where the lead carries the tune");
    check(int(progressions.size()) >= MinProgressions, "fewer than four chord progressions");

    // The lead's pitch, its highest note and the hook's repeats.
    PitchReport pitch = TrackLead(bytes, alone[LeadChannel].mono);
    int hooks = HookRepeats(bytes);
    const Section& climax = SectionNamed("climax");
    std::printf("lead pitch: furthest %+.1f cents from its note at %.2f s; a row's first tick at most %.1f cents "
                "outside its neighbours (at %.2f s); highest note %.1f Hz, first at position %d; the hook's bar %d "
                "times\n",
                pitch.worstCents, pitch.worstAt, pitch.rowStep, pitch.rowStepAt, pitch.highestHz,
                pitch.highestPosition, hooks);
    check(std::fabs(pitch.worstCents) <= PitchToleranceCents, "a held lead note strays more than 30 cents");
    check(pitch.rowStep <= RowStepCents, "the lead's pitch steps at the start of a row");
    check(InSection(climax, pitch.highestPosition), "the lead's highest note is not first heard in the climax");
    check(hooks <= HookRepeatsAtMost, "the hook's bar comes back note for note more than 6 times");

    // Colour and cleanliness.
    double centroid = SpectralCentroid(pass.mono, size_t(theme.first) * RowsPerPosition * RowFrames,
                                       size_t(theme.last + 1) * RowsPerPosition * RowFrames);
    int dcSample = 0;
    double cycleMean = LargestCycleMean(bytes, dcSample);
    std::printf("spectral centroid over the theme %.0f Hz; largest cycle mean %.2f of 128 (sample %d)\n", centroid,
                cycleMean, dcSample);
    check(centroid >= ThemeCentroidHz, "the theme's spectral centroid is under 600 Hz");
    check(cycleMean <= CycleMeanLimit, "a cycle of a looping sample carries DC");

    // Looping as the intro plays it: through the last position and on.
    auto looping = Player(bytes, {});
    looping->set_repeat_count(-1);
    Play(*looping, size_t((duration - SeamCheckSeconds) * 100));
    Render seam = Play(*looping, size_t(2 * SeamCheckSeconds * 100));
    size_t seamAt = 0;
    double seamFloor = seam.QuietestWindowDb(0, seam.energy.size(), seamAt);
    int order = looping->get_current_order();
    std::printf("loop seam: peak %.2f dBFS, quietest quarter second %.1f dBFS at %.2f s; %.1f s past the end at "
                "order %d\n",
                Db(seam.peak), seamFloor, duration - SeamCheckSeconds + seamAt / 100.0, SeamCheckSeconds, order);
    check(seamFloor >= WindowFloorDb, "a quarter second at the loop seam is below -24 dBFS");
    check(Db(seam.peak) < PeakLimitDb, "the mix comes too close to full scale at the loop seam");
    check(order == 0 && looping->get_position_seconds() > SeamCheckSeconds - 1.0,
          "the song does not go on at its first position after the last");
    return faults ? 1 : 0;
}
