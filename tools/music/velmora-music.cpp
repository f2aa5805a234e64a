// velmora-music: builds the intro's ProTracker module from its score.
// Usage: velmora-music SCORE OUTPUT.mod
//
// The score is line-oriented text; a word starting with '#' starts a
// comment. A line that starts in column 0 opens a directive, indented lines
// continue it:
//
//   title "text"                      song title, at most 20 characters
//   sample N alias "name" key=value…  sample record N (1..31); without kind=
//                                     the record stays empty (name only)
//   track name [inst=alias] [step=N] [fx=EFF] [gate=T]
//     cells…                          a run of rows for one channel; each
//                                     cell takes step rows; fx= is the
//                                     effect of notes that name none;
//                                     gate= cuts notes after T ticks (or
//                                     -T ticks before the next note)
//   pattern N                         pattern N, one line per channel:
//     1: track track*2 track:+5 _16   tracks (repeated, transposed by
//                                     semitones, track@alias with another
//                                     sample, track+0xy with another chord
//                                     in its arpeggios, track%N with its
//                                     notes at N % of their volume) or
//                                     empty rows; 64 rows in all
//   order N N N …                     the song's order positions
//
// A cell is [note|alias|.|^][@alias][+EFF][*N]: a note such as C-2 or F#3
// played with the track's instrument, or a sample alias played at its own
// note, or nothing (.), or a cut (^, volume 0); @alias picks the sample;
// +EFF is a three-digit hex ProTracker effect; *N makes the cell last N
// steps, carrying a running effect (arpeggio, slides, vibrato) on every row.
// Effects that change the song's timing or order (Bxx, Dxx, Fxx, E6x, EEx)
// are refused, so one pass always lasts its 64 rows a position.
// '|' between cells is a bar line and is ignored.
//
// Sample keys: kind= pulse (duty), triangle, harmonics (amps=a1,a2,…) or
// pluck (attack, harmonics, bright, dark, gain, level, odd, duty, duty2,
// loop, duty3), each with cycle= bytes and cycles=; or the one-shots drum
// (f0, f1, sweep, decay, drive, click), snare (f0, f1, tone, tonedecay,
// noise, noisedecay, colour) and hat (decay, metal), each with length=,
// seed= and fadeout=. All take
// note= (the rate they are made for and the note a drum alias plays),
// volume= (0..64) and peak= (0..1 of full scale).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int Rows = 64;
constexpr int Channels = 4;
constexpr double PalClock = 7093789.2;

// ProTracker periods at finetune 0, C-1 to B-3.
constexpr std::array<int, 36> Periods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct Directive {
    int line = 0;
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> body;
};

struct Cell {
    int note = -1;  // index into Periods, -1 for none
    int sample = 0;
    int effect = 0;  // 12 bits: command and parameter
};

struct Sample {
    std::string alias;
    std::string name;
    int volume = 64;
    int note = 12;  // the note a drum alias plays, and the synthesis rate's note
    std::vector<int8_t> data;
    int loopStart = 0;  // bytes
    int loopLength = 0; // bytes; 0 for a one-shot
};

struct Track {
    std::vector<Cell> rows;
};

std::string ScorePath;

[[noreturn]] void Fail(int line, const std::string& message) {
    std::fprintf(stderr, "%s:%d: %s\n", ScorePath.c_str(), line, message.c_str());
    std::exit(1);
}

// Splits a line into words; a double-quoted text is one word, quotes kept.
std::vector<std::string> SplitWords(const std::string& text, int line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            ++i;
        } else if (text[i] == '#') {
            break;
        } else if (text[i] == '"') {
            size_t end = text.find('"', i + 1);
            if (end == std::string::npos) Fail(line, "unterminated text");
            words.push_back(text.substr(i, end - i + 1));
            i = end + 1;
        } else {
            size_t end = text.find_first_of(" \t\r", i);
            if (end == std::string::npos) end = text.size();
            words.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

std::vector<Directive> ReadScore(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail(0, "cannot read the score");
    std::vector<Directive> out;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::vector<std::string> words = SplitWords(text, line);
        if (words.empty()) continue;
        if (text[0] != ' ' && text[0] != '\t') {
            out.push_back({line, words, {}});
        } else {
            if (out.empty()) Fail(line, "indented line before any directive");
            out.back().body.push_back(words);
        }
    }
    return out;
}

std::string Unquote(const std::string& word, int line) {
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') Fail(line, "expected a quoted text: " + word);
    return word.substr(1, word.size() - 2);
}

int ParseInt(const std::string& word, int line) {
    char* end = nullptr;
    long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end) Fail(line, "expected a number: " + word);
    return int(value);
}

double ParseNumber(const std::string& word, int line) {
    char* end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end) Fail(line, "expected a number: " + word);
    return value;
}

// "C-1" .. "B-3", sharps as "C#2"; returns the index into Periods or -1.
int ParseNote(const std::string& word) {
    static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    if (word.size() != 3 || word[2] < '1' || word[2] > '3') return -1;
    for (int i = 0; i < 12; ++i)
        if (word.compare(0, 2, names[i]) == 0) return (word[2] - '1') * 12 + i;
    return -1;
}

// ---------------------------------------------------------------------------
// Synthesis. Every waveform is built in floating point, then scaled to its
// peak and rounded to signed 8 bits. Looping waveforms start each cycle at a
// zero crossing and loop on whole cycles; one-shots begin and end at zero.

using Params = std::map<std::string, std::string>;

struct SynthContext {
    const Params* params;
    int line;
    double rate;  // playback rate of the sample at its note, in Hz
    std::set<std::string>* used;
};

double Get(const SynthContext& c, const std::string& key, double fallback) {
    c.used->insert(key);
    auto it = c.params->find(key);
    return it == c.params->end() ? fallback : ParseNumber(it->second, c.line);
}

std::vector<double> GetList(const SynthContext& c, const std::string& key) {
    c.used->insert(key);
    std::vector<double> out;
    auto it = c.params->find(key);
    if (it == c.params->end()) return out;
    std::stringstream list(it->second);
    std::string item;
    while (std::getline(list, item, ',')) out.push_back(ParseNumber(item, c.line));
    return out;
}

// Deterministic noise, so the module is the same on every build.
uint32_t NoiseState = 1;
double Noise() {
    NoiseState = NoiseState * 1664525u + 1013904223u;
    return double(NoiseState >> 8) / double(1u << 23) - 1.0;
}

// A pulse cycle with its DC removed: zero at the rising edge (sample 0),
// a midpoint at the falling edge.
std::vector<double> PulseCycle(int n, double duty) {
    int high = std::clamp(int(std::lround(duty * n)), 2, n - 2);
    double low = -(high - 0.5) / (n - high - 0.5);
    std::vector<double> w(n, low);
    w[0] = 0.0;
    for (int i = 1; i < high; ++i) w[i] = 1.0;
    w[high] = (1.0 + low) / 2.0;
    return w;
}

std::vector<double> TriangleCycle(int n) {
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) {
        double t = double(i) / n;
        w[i] = t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4;
    }
    return w;
}

// Sum of sines; each starts at zero, so the cycle does too.
double Harmonics(const std::vector<double>& amps, double phase) {
    double v = 0.0;
    for (size_t k = 0; k < amps.size(); ++k) v += amps[k] * std::sin(2 * M_PI * (k + 1) * phase);
    return v;
}

// Removes each cycle's mean, so a tone whose harmonics change within a cycle
// carries no DC. The correction is shaped 1 - cos over the cycle: it keeps
// the zero crossing at each cycle's start, where loops and notes begin.
void RemoveCycleMeans(std::vector<double>& w, int cycle) {
    for (size_t start = 0; start + size_t(cycle) <= w.size(); start += size_t(cycle)) {
        double mean = 0.0;
        for (int i = 0; i < cycle; ++i) mean += w[start + size_t(i)];
        mean /= cycle;
        for (int i = 0; i < cycle; ++i) w[start + size_t(i)] -= mean * (1.0 - std::cos(2 * M_PI * i / cycle));
    }
}

// A few-cycle tone that morphs from a bright attack into a darker loop cycle:
// harmonic k has amplitude r^(k-1)/k (only odd k when odd=1), r gliding from
// bright to dark over the attack cycles; the last cycle is the loop. With
// duty= the harmonics take a pulse's spectrum, sin(pi k duty), the width
// gliding to duty2= over the attack. With loop=N the loop holds N cycles
// whose width sweeps from duty2 to duty3= and back, so the tone keeps moving.
std::vector<double> Pluck(const SynthContext& c, int cycle, int attack, int loop) {
    int count = int(Get(c, "harmonics", 12));
    double bright = Get(c, "bright", 0.9), dark = Get(c, "dark", 0.6);
    double gain = Get(c, "gain", 1.0), level = Get(c, "level", 0.7);
    bool odd = Get(c, "odd", 0) != 0;
    double duty = Get(c, "duty", 0.0), duty2 = Get(c, "duty2", duty);
    double duty3 = loop > 1 ? Get(c, "duty3", duty2) : duty2;
    if (duty < 0 || duty >= 1 || duty2 < 0 || duty2 >= 1 || duty3 < 0 || duty3 >= 1)
        Fail(c.line, "duty must lie in [0, 1)");
    std::vector<double> w;
    int total = cycle * (attack + loop);
    for (int j = 0; j < total; ++j) {
        double t = attack ? std::min(1.0, double(j) / (cycle * attack)) : 1.0;  // 0 .. 1 over the attack
        double r = bright + (dark - bright) * t;
        double a = gain + (level - gain) * t;
        double d = duty + (duty2 - duty) * t;
        // Within the loop, cycle by cycle: duty2 at its ends, duty3 half-way.
        int inLoop = j / cycle - attack;
        if (inLoop > 0) d = duty2 + (duty3 - duty2) * (1.0 - std::fabs(1.0 - 2.0 * inLoop / loop));
        std::vector<double> amps(count, 0.0);
        for (int k = 1; k <= count; ++k) {
            if (odd && k % 2 == 0) continue;
            amps[k - 1] = std::pow(r, k - 1) / k;
            if (d > 0) amps[k - 1] *= std::sin(M_PI * k * d);
        }
        w.push_back(a * Harmonics(amps, double(j % cycle) / cycle));
    }
    RemoveCycleMeans(w, cycle);
    return w;
}

// A pitched sine sweeping from f0 down to f1, shaped by a decay and a soft
// saturation; optional noise click at the start. Kicks and toms.
std::vector<double> Drum(const SynthContext& c, int length) {
    double f0 = Get(c, "f0", 150), f1 = Get(c, "f1", 50), sweep = Get(c, "sweep", 0.02);
    double decay = Get(c, "decay", 0.1), drive = Get(c, "drive", 1.0), click = Get(c, "click", 0.0);
    std::vector<double> w(length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        double t = i / c.rate;
        double f = f1 + (f0 - f1) * std::exp(-t / sweep);
        double v = std::sin(2 * M_PI * phase) * std::exp(-t / decay);
        v += click * Noise() * std::exp(-t / 0.003);
        w[i] = std::tanh(drive * v) / std::tanh(drive);
        phase += f / c.rate;
    }
    return w;
}

// A short tone plus filtered noise with separate decays. Snares and claps.
std::vector<double> Snare(const SynthContext& c, int length) {
    double f0 = Get(c, "f0", 220), f1 = Get(c, "f1", 160), tone = Get(c, "tone", 0.5);
    double toneDecay = Get(c, "tonedecay", 0.03), noise = Get(c, "noise", 0.8);
    double noiseDecay = Get(c, "noisedecay", 0.06), colour = Get(c, "colour", 0.5);
    std::vector<double> w(length);
    double phase = 0.0, low = 0.0;
    for (int i = 0; i < length; ++i) {
        double t = i / c.rate;
        double n = Noise();
        low += colour * (n - low);  // one-pole low-pass: colour 1 is white
        double f = f1 + (f0 - f1) * std::exp(-t / 0.01);
        w[i] = tone * std::sin(2 * M_PI * phase) * std::exp(-t / toneDecay) + noise * low * std::exp(-t / noiseDecay);
        phase += f / c.rate;
    }
    return w;
}

// High-passed noise with a fast decay. Hi-hats.
std::vector<double> Hat(const SynthContext& c, int length) {
    double decay = Get(c, "decay", 0.02), metal = Get(c, "metal", 0.0);
    std::vector<double> w(length);
    double previous = 0.0;
    for (int i = 0; i < length; ++i) {
        double t = i / c.rate;
        double n = Noise();
        double v = n - previous;  // first difference: pushes the noise up
        previous = n;
        // A little of a square cluster gives the metallic ring of a hat.
        double ring = 0.0;
        for (double f : {3240.0, 4110.0, 5270.0}) ring += std::sin(2 * M_PI * f * t) > 0 ? 1 : -1;
        w[i] = (v + metal * ring / 3) * std::exp(-t / decay);
    }
    return w;
}

// Fades a one-shot in over a few samples and out over its last part, and
// keeps the first word silent (the player repeats it after a one-shot).
void ShapeOneShot(std::vector<double>& w, double fadeOut) {
    int in = 4, out = std::max(1, int(w.size() * fadeOut));
    for (int i = 0; i < int(w.size()); ++i) {
        double g = 1.0;
        if (i < in) g = std::max(0.0, double(i - 1) / (in - 1));
        int fromEnd = int(w.size()) - 1 - i;
        if (fromEnd < out) g *= double(fromEnd) / out;
        w[i] *= g;
    }
    w[0] = w[1] = 0.0;
}

void Synthesise(Sample& s, const Params& params, int line) {
    std::set<std::string> used = {"kind", "volume", "note"};
    SynthContext c{&params, line, PalClock / (2.0 * Periods[s.note]), &used};
    const std::string kind = params.at("kind");
    double peak = Get(c, "peak", 1.0);
    if (peak <= 0 || peak > 1) Fail(line, "peak must lie in (0, 1]");
    std::vector<double> w;
    bool loops = true;
    int cycle = int(Get(c, "cycle", 32)), cycles = int(Get(c, "cycles", 1));
    if (kind == "pulse") {
        std::vector<double> one = PulseCycle(cycle, Get(c, "duty", 0.5));
        for (int k = 0; k < cycles; ++k) w.insert(w.end(), one.begin(), one.end());
    } else if (kind == "triangle") {
        std::vector<double> one = TriangleCycle(cycle);
        for (int k = 0; k < cycles; ++k) w.insert(w.end(), one.begin(), one.end());
    } else if (kind == "harmonics") {
        std::vector<double> amps = GetList(c, "amps");
        if (amps.empty()) Fail(line, "harmonics needs amps=a1,a2,...");
        for (int j = 0; j < cycle * cycles; ++j) w.push_back(Harmonics(amps, double(j % cycle) / cycle));
    } else if (kind == "pluck") {
        int loop = int(Get(c, "loop", 1));
        if (loop < 1) Fail(line, "loop must be 1 or more cycles");
        w = Pluck(c, cycle, int(Get(c, "attack", 2)), loop);
        s.loopStart = int(w.size()) - cycle * loop;
        s.loopLength = cycle * loop;
    } else {
        loops = false;
        int length = int(Get(c, "length", 0));
        if (length < 4) Fail(line, "a one-shot needs length=bytes");
        NoiseState = uint32_t(Get(c, "seed", 1));
        if (kind == "drum") w = Drum(c, length);
        else if (kind == "snare") w = Snare(c, length);
        else if (kind == "hat") w = Hat(c, length);
        else Fail(line, "unknown sample kind " + kind);
        ShapeOneShot(w, Get(c, "fadeout", 0.15));
    }
    if (loops && s.loopLength == 0) {
        s.loopStart = 0;
        s.loopLength = int(w.size());
    }
    double top = 0.0;
    for (double v : w) top = std::max(top, std::fabs(v));
    if (top == 0.0) Fail(line, "silent sample");
    for (double v : w) s.data.push_back(int8_t(std::clamp(std::lround(v / top * peak * 127.0), -127L, 127L)));
    if (s.data.size() % 2) Fail(line, "sample length must be even");
    for (const auto& entry : params)
        if (!used.count(entry.first)) Fail(line, "key " + entry.first + " means nothing to a " + kind);
}

// ---------------------------------------------------------------------------
// Score.

std::string Title;
std::array<Sample, 31> Samples;
std::map<std::string, int> SampleByAlias;
std::map<std::string, Track> Tracks;
std::map<int, std::array<std::vector<Cell>, Channels>> Patterns;
std::vector<int> Order;

// Effects that would change the song's timing or order: position jump,
// pattern break, speed or tempo, pattern loop and pattern delay.
bool ChangesTiming(int effect) {
    int command = effect >> 8, sub = (effect >> 4) & 0xF;
    return command == 0xB || command == 0xD || command == 0xF || (command == 0xE && (sub == 0x6 || sub == 0xE));
}

bool IsRunningEffect(int effect) {
    int command = effect >> 8;
    return (command == 0x0 && effect != 0) || command == 0x1 || command == 0x2 || command == 0x3 ||
           command == 0x4 || command == 0x5 || command == 0x6 || command == 0xA;
}

void ReadSample(const Directive& d) {
    if (d.head.size() < 4) Fail(d.line, "sample N alias \"name\" key=value...");
    int number = ParseInt(d.head[1], d.line);
    if (number < 1 || number > 31) Fail(d.line, "sample number must be 1..31");
    Sample& s = Samples[number - 1];
    if (!s.alias.empty()) Fail(d.line, "sample defined twice");
    if (d.head[2].empty()) Fail(d.line, "empty alias");
    s.alias = d.head[2];
    s.name = Unquote(d.head[3], d.line);
    if (s.name.size() > 22) Fail(d.line, "sample name longer than 22 characters");
    if (s.alias != "-") {
        if (SampleByAlias.count(s.alias)) Fail(d.line, "alias used twice: " + s.alias);
        SampleByAlias[s.alias] = number;
    }
    Params params;
    std::vector<std::string> words(d.head.begin() + 4, d.head.end());
    for (const auto& line : d.body) words.insert(words.end(), line.begin(), line.end());
    for (const std::string& w : words) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) Fail(d.line, "expected key=value: " + w);
        params[w.substr(0, eq)] = w.substr(eq + 1);
    }
    if (params.count("volume")) s.volume = ParseInt(params["volume"], d.line);
    if (s.volume < 0 || s.volume > 64) Fail(d.line, "volume must be 0..64");
    if (params.count("note")) s.note = ParseNote(params["note"]);
    if (s.note < 0) Fail(d.line, "bad note " + params["note"]);
    if (params.count("kind")) Synthesise(s, params, d.line);
}

Cell ParseCell(const std::string& word, int defaultSample, int defaultEffect, int line, int& steps) {
    std::string w = word;
    steps = 1;
    bool hasEffect = false;
    if (size_t star = w.find('*'); star != std::string::npos) {
        steps = ParseInt(w.substr(star + 1), line);
        if (steps < 1) Fail(line, "bad length in " + word);
        w.resize(star);
    }
    Cell cell;
    if (size_t plus = w.find('+'); plus != std::string::npos) {
        std::string hex = w.substr(plus + 1);
        char* end = nullptr;
        cell.effect = int(std::strtol(hex.c_str(), &end, 16));
        if (hex.size() != 3 || *end) Fail(line, "effect must be three hex digits: " + word);
        if (ChangesTiming(cell.effect)) Fail(line, "effect changes the song's timing: " + word);
        hasEffect = true;
        w.resize(plus);
    }
    int sample = defaultSample;
    bool named = false;
    if (size_t at = w.find('@'); at != std::string::npos) {
        auto it = SampleByAlias.find(w.substr(at + 1));
        if (it == SampleByAlias.end()) Fail(line, "unknown sample in " + word);
        sample = it->second;
        named = true;
        w.resize(at);
    }
    if (w == ".") {
        if (named) Fail(line, "a sample needs a note: " + word);
    } else if (w == "^") {
        if (cell.effect) Fail(line, "a cut takes no effect: " + word);
        cell.effect = 0xC00;
    } else if (int note = ParseNote(w); note >= 0) {
        if (sample == 0) Fail(line, "no sample for " + word);
        cell.note = note;
        cell.sample = sample;
    } else if (auto it = SampleByAlias.find(w); it != SampleByAlias.end()) {
        cell.sample = it->second;
        cell.note = Samples[it->second - 1].note;
        cell.effect |= 0x10000;  // marks a drum: its note is not transposed
    } else {
        Fail(line, "bad cell " + word);
    }
    if (cell.sample && Samples[cell.sample - 1].data.empty()) Fail(line, "sample has no data: " + word);
    if (cell.note >= 0 && !hasEffect) cell.effect |= defaultEffect;
    return cell;
}

bool IsPortamento(const Cell& cell) {
    int command = (cell.effect >> 8) & 0xF;
    return command == 0x3 || command == 0x5;
}

// Cuts each note after `gate` ticks, or `-gate` ticks before the next note
// when negative, on a row whose effect is free; speed 6 puts 6 ticks in a row.
// A note that the next one slides from is not cut.
void Gate(Track& t, int gate) {
    int count = int(t.rows.size());
    for (int r = 0; r < count; ++r) {
        if (t.rows[r].note < 0) continue;
        int end = r + 1;
        while (end < count && t.rows[end].note < 0 && (t.rows[end].effect & 0xFFF) != 0xC00) ++end;
        if (end < count && IsPortamento(t.rows[end])) continue;
        int ticks = gate > 0 ? gate : (end - r) * 6 + gate;
        if (ticks <= 0 || ticks >= (end - r) * 6) continue;
        Cell& at = t.rows[r + ticks / 6];
        if ((at.effect & 0xFFF) == 0) at.effect |= 0xEC0 | ticks % 6;
    }
}

void ReadTrack(const Directive& d) {
    if (d.head.size() < 2) Fail(d.line, "track name [inst=alias] [step=N] [fx=EFF] [gate=T]");
    const std::string& name = d.head[1];
    if (Tracks.count(name)) Fail(d.line, "track defined twice: " + name);
    int sample = 0, step = 1, effect = 0, gate = 0;
    for (size_t i = 2; i < d.head.size(); ++i) {
        const std::string& w = d.head[i];
        if (w.rfind("gate=", 0) == 0) {
            gate = ParseInt(w.substr(5), d.line);
        } else if (w.rfind("inst=", 0) == 0) {
            auto it = SampleByAlias.find(w.substr(5));
            if (it == SampleByAlias.end()) Fail(d.line, "unknown sample " + w);
            sample = it->second;
        } else if (w.rfind("fx=", 0) == 0) {
            char* end = nullptr;
            effect = int(std::strtol(w.c_str() + 3, &end, 16));
            if (w.size() != 6 || *end) Fail(d.line, "fx= takes a three-digit hex effect");
            if (ChangesTiming(effect)) Fail(d.line, "effect changes the song's timing: " + w);
        } else if (w.rfind("step=", 0) == 0) {
            step = ParseInt(w.substr(5), d.line);
            if (step < 1) Fail(d.line, "bad step");
        } else {
            Fail(d.line, "unknown track option " + w);
        }
    }
    Track& t = Tracks[name];
    for (size_t l = 0; l < d.body.size(); ++l) {
        for (const std::string& w : d.body[l]) {
            if (w == "|") continue;
            int steps = 1;
            Cell cell = ParseCell(w, sample, effect, d.line + int(l) + 1, steps);
            int rows = steps * step;
            t.rows.push_back(cell);
            Cell rest;
            if (IsRunningEffect(cell.effect & 0xFFF)) rest.effect = cell.effect & 0xFFF;
            for (int r = 1; r < rows; ++r) t.rows.push_back(rest);
        }
    }
    if (t.rows.empty()) Fail(d.line, "empty track " + name);
    if (gate != 0) Gate(t, gate);
}

// Plays a note louder or softer: its volume, set (Cxx) or the sample's,
// scaled. A note whose row holds another effect keeps its volume.
void ScaleVolume(Cell& cell, int percent) {
    int effect = cell.effect & 0xFFF;
    int volume = effect == 0 ? Samples[cell.sample - 1].volume : (effect >> 8) == 0xC ? effect & 0xFF : -1;
    if (volume < 0) return;
    cell.effect = (cell.effect & ~0xFFF) | 0xC00 | std::min(64, int(std::lround(volume * percent / 100.0)));
}

void ReadPattern(const Directive& d) {
    if (d.head.size() != 2) Fail(d.line, "pattern N");
    int number = ParseInt(d.head[1], d.line);
    if (number < 0 || number > 63) Fail(d.line, "pattern number must be 0..63");
    if (Patterns.count(number)) Fail(d.line, "pattern defined twice");
    auto& channels = Patterns[number];
    std::array<bool, Channels> seen{};
    for (size_t l = 0; l < d.body.size(); ++l) {
        const auto& words = d.body[l];
        int line = d.line + int(l) + 1;
        if (words.empty() || words[0].size() != 2 || words[0][1] != ':' || words[0][0] < '1' || words[0][0] > '4')
            Fail(line, "channel line must start with 1: to 4:");
        int ch = words[0][0] - '1';
        if (seen[ch]) Fail(line, "channel given twice");
        seen[ch] = true;
        std::vector<Cell>& rows = channels[ch];
        for (size_t i = 1; i < words.size(); ++i) {
            std::string w = words[i];
            if (w[0] == '_') {
                rows.resize(rows.size() + ParseInt(w.substr(1), line));
                continue;
            }
            int repeat = 1, shift = 0, sample = 0, percent = 100;
            if (size_t star = w.find('*'); star != std::string::npos) {
                repeat = ParseInt(w.substr(star + 1), line);
                w.resize(star);
            }
            if (size_t sign = w.find('%'); sign != std::string::npos) {
                percent = ParseInt(w.substr(sign + 1), line);
                if (percent < 1 || percent > 400) Fail(line, "bad loudness in " + words[i]);
                w.resize(sign);
            }
            if (size_t colon = w.find(':'); colon != std::string::npos) {
                shift = ParseInt(w.substr(colon + 1), line);
                w.resize(colon);
            }
            int arpeggio = -1;
            if (size_t plus = w.find('+'); plus != std::string::npos) {
                std::string hex = w.substr(plus + 1);
                char* end = nullptr;
                arpeggio = int(std::strtol(hex.c_str(), &end, 16));
                if (hex.size() != 3 || *end || hex[0] != '0') Fail(line, "+0xy takes an arpeggio: " + words[i]);
                w.resize(plus);
            }
            if (size_t at = w.find('@'); at != std::string::npos) {
                auto named = SampleByAlias.find(w.substr(at + 1));
                if (named == SampleByAlias.end()) Fail(line, "unknown sample in " + words[i]);
                sample = named->second;
                w.resize(at);
            }
            auto it = Tracks.find(w);
            if (it == Tracks.end()) Fail(line, "unknown track " + w);
            for (int k = 0; k < repeat; ++k) {
                for (Cell cell : it->second.rows) {
                    bool arpeggiates = (cell.effect & 0xF00) == 0 && (cell.effect & 0xFF) != 0;
                    if (arpeggio >= 0 && arpeggiates) cell.effect = (cell.effect & ~0xFFF) | arpeggio;
                    if (cell.note >= 0 && !(cell.effect & 0x10000)) {
                        if (sample) cell.sample = sample;
                        cell.note += shift;
                        if (cell.note < 0 || cell.note >= int(Periods.size()))
                            Fail(line, "transposed out of range: " + words[i]);
                    }
                    if (percent != 100 && cell.note >= 0) ScaleVolume(cell, percent);
                    rows.push_back(cell);
                }
            }
        }
    }
    for (int ch = 0; ch < Channels; ++ch) {
        if (channels[ch].empty()) channels[ch].resize(Rows);
        if (int(channels[ch].size()) != Rows)
            Fail(d.line, "channel " + std::to_string(ch + 1) + " of pattern " + std::to_string(number) + " has " +
                             std::to_string(channels[ch].size()) + " rows, not 64");
    }
}

void ReadOrder(const Directive& d) {
    std::vector<std::string> words(d.head.begin() + 1, d.head.end());
    for (const auto& line : d.body) words.insert(words.end(), line.begin(), line.end());
    for (const std::string& w : words) {
        if (w == "|") continue;
        Order.push_back(ParseInt(w, d.line));
    }
}

// ---------------------------------------------------------------------------
// Output.

void Put16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void PutText(std::vector<uint8_t>& out, const std::string& text, size_t size) {
    for (size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

std::vector<uint8_t> BuildModule() {
    std::vector<uint8_t> out;
    PutText(out, Title, 20);
    for (const Sample& s : Samples) {
        PutText(out, s.name, 22);
        Put16(out, int(s.data.size() / 2));
        out.push_back(0);  // finetune
        out.push_back(uint8_t(s.data.empty() ? 0 : s.volume));
        if (s.loopLength > 0) {
            Put16(out, s.loopStart / 2);
            Put16(out, s.loopLength / 2);
        } else {
            Put16(out, 0);
            Put16(out, 1);
        }
    }
    out.push_back(uint8_t(Order.size()));
    out.push_back(0);  // restart position
    for (int i = 0; i < 128; ++i) out.push_back(uint8_t(i < int(Order.size()) ? Order[i] : 0));
    for (char c : std::string("M.K.")) out.push_back(uint8_t(c));
    for (const auto& [number, channels] : Patterns) {
        (void)number;
        for (int row = 0; row < Rows; ++row) {
            for (int ch = 0; ch < Channels; ++ch) {
                const Cell& cell = channels[ch][row];
                int period = cell.note >= 0 ? Periods[cell.note] : 0;
                int effect = cell.effect & 0xFFF;
                out.push_back(uint8_t((cell.sample & 0xF0) | (period >> 8)));
                out.push_back(uint8_t(period));
                out.push_back(uint8_t((cell.sample & 0x0F) << 4 | effect >> 8));
                out.push_back(uint8_t(effect));
            }
        }
    }
    for (const Sample& s : Samples)
        for (int8_t v : s.data) out.push_back(uint8_t(v));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-music SCORE OUTPUT.mod\n");
        return 2;
    }
    ScorePath = argv[1];
    for (const Directive& d : ReadScore(ScorePath)) {
        const std::string& kind = d.head[0];
        if (kind == "title") {
            if (d.head.size() != 2) Fail(d.line, "title \"text\"");
            Title = Unquote(d.head[1], d.line);
            if (Title.size() > 20) Fail(d.line, "title longer than 20 characters");
        } else if (kind == "sample") {
            ReadSample(d);
        } else if (kind == "track") {
            ReadTrack(d);
        } else if (kind == "pattern") {
            ReadPattern(d);
        } else if (kind == "order") {
            ReadOrder(d);
        } else {
            Fail(d.line, "unknown directive " + kind);
        }
    }
    if (Order.empty() || Order.size() > 128) Fail(0, "the order needs 1 to 128 positions");
    int highest = -1;
    for (int p : Order) {
        if (!Patterns.count(p)) Fail(0, "order names undefined pattern " + std::to_string(p));
        highest = std::max(highest, p);
    }
    for (const auto& entry : Patterns)
        if (std::find(Order.begin(), Order.end(), entry.first) == Order.end())
            Fail(0, "pattern " + std::to_string(entry.first) + " is not in the order");
    if (int(Patterns.size()) != highest + 1) Fail(0, "patterns must be numbered 0.. without gaps");

    std::vector<uint8_t> module = BuildModule();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    if (!out) {
        std::fprintf(stderr, "velmora-music: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
