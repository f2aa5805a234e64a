// The committed music module: the layout the intro and its player rely on,
// and sample and pattern data that play cleanly at the standard timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace {

constexpr size_t ModuleBytesTotal = 31858;
constexpr size_t SampleRecordAt = 20;
constexpr size_t SampleRecordSize = 30;
constexpr int SampleRecordCount = 31;
constexpr size_t SongLengthAt = 950;
constexpr size_t RestartAt = 951;
constexpr size_t OrderAt = 952;
constexpr size_t SignatureAt = 1080;
constexpr size_t PatternAt = 1084;
constexpr size_t PatternSize = 64 * 4 * 4;
constexpr int PatternCount = 27;
constexpr size_t SampleDataAt = PatternAt + PatternCount * PatternSize;
constexpr size_t SampleDataSize = 3126;

// ProTracker's periods at finetune 0, C-1 to B-3: the only notes a
// four-channel module may hold.
constexpr int Periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                             428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                             214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct SampleRecord {
    int length;  // all in bytes
    int finetune;
    int volume;
    int repeatStart;
    int repeatLength;
    size_t dataAt;
};

int Word(const std::vector<uint8_t>& m, size_t at) { return m[at] << 8 | m[at + 1]; }

std::vector<SampleRecord> ReadSampleRecords(const std::vector<uint8_t>& m) {
    std::vector<SampleRecord> records;
    size_t dataAt = SampleDataAt;
    for (int i = 0; i < SampleRecordCount; ++i) {
        size_t at = SampleRecordAt + i * SampleRecordSize;
        SampleRecord r{2 * Word(m, at + 22), m[at + 24], m[at + 25], 2 * Word(m, at + 26), 2 * Word(m, at + 28),
                       dataAt};
        dataAt += r.length;
        records.push_back(r);
    }
    return records;
}

int8_t SampleAt(const std::vector<uint8_t>& m, const SampleRecord& r, int index) {
    return static_cast<int8_t>(m[r.dataAt + index]);
}

class ModuleResource : public ::testing::Test {
protected:
    void SetUp() override {
        module = ReadResourceFile("velmora.mod");
        ASSERT_EQ(module.size(), ModuleBytesTotal);
    }
    std::vector<uint8_t> module;
};

TEST_F(ModuleResource, HeaderNamesFourChannelsAndThirtyFivePositionsFromTheStart) {
    EXPECT_EQ(std::string(module.begin() + SignatureAt, module.begin() + SignatureAt + 4), "M.K.");
    EXPECT_EQ(module[SongLengthAt], 35);
    EXPECT_EQ(module[RestartAt], 0);
}

TEST_F(ModuleResource, OrderTableUsesPatternsZeroToTwentySix) {
    const uint8_t* order = &module[OrderAt];
    // Players count the stored patterns from the highest entry of all 128.
    EXPECT_EQ(*std::max_element(order, order + 128), PatternCount - 1);
    std::set<int> played(order, order + module[SongLengthAt]);
    EXPECT_EQ(played.size(), size_t(PatternCount)) << "a stored pattern is never played";
}

TEST_F(ModuleResource, SampleRecordsDescribeTheDataThatEndsTheFile) {
    std::vector<SampleRecord> records = ReadSampleRecords(module);
    int withData = 0;
    size_t total = 0;
    for (int i = 0; i < SampleRecordCount; ++i) {
        const SampleRecord& r = records[i];
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        EXPECT_LE(r.volume, 64);
        EXPECT_LE(r.finetune, 15) << "finetune is a signed nibble";
        EXPECT_GE(r.repeatLength, 2) << "a repeat of less than one word";
        if (r.repeatLength > 2) {
            EXPECT_LE(r.repeatStart + r.repeatLength, r.length) << "loop runs past the end";
        }
        if (r.length > 0) ++withData;
        total += r.length;
    }
    EXPECT_EQ(withData, 14);
    EXPECT_EQ(total, SampleDataSize);
    EXPECT_EQ(SampleDataAt + total, module.size());
}

// A one-shot starts silent (the player repeats its first word once it has
// played) and fades out; a loop starts on a zero crossing, so that neither
// the start of a note nor the jump back at the loop end clicks.
TEST_F(ModuleResource, SamplesStartAndLoopWithoutClicks) {
    std::vector<SampleRecord> records = ReadSampleRecords(module);
    for (int i = 0; i < SampleRecordCount; ++i) {
        const SampleRecord& r = records[i];
        if (r.length == 0) continue;
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        EXPECT_EQ(SampleAt(module, r, 0), 0);
        if (r.repeatLength > 2) {
            EXPECT_LE(std::abs(SampleAt(module, r, r.repeatStart)), 2);
        } else {
            EXPECT_EQ(SampleAt(module, r, 1), 0);
            EXPECT_LE(std::abs(SampleAt(module, r, r.length - 1)), 2);
        }
    }
}

// At the end of a loop the player goes back to its first byte: that step
// must be no larger than the steps the wave takes inside the loop, or every
// pass through the loop clicks.
TEST_F(ModuleResource, LoopsJoinTheirEndToTheirStartSmoothly) {
    std::vector<SampleRecord> records = ReadSampleRecords(module);
    int loops = 0;
    for (int i = 0; i < SampleRecordCount; ++i) {
        const SampleRecord& r = records[i];
        if (r.repeatLength <= 2) continue;
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        ++loops;
        int largest = 0;
        for (int k = r.repeatStart + 1; k < r.repeatStart + r.repeatLength; ++k)
            largest = std::max(largest, std::abs(SampleAt(module, r, k) - SampleAt(module, r, k - 1)));
        int seam = std::abs(SampleAt(module, r, r.repeatStart) - SampleAt(module, r, r.repeatStart + r.repeatLength - 1));
        EXPECT_LE(seam, largest);
    }
    EXPECT_GT(loops, 0);
}

// A tone portamento (3xx, or 5xy with a volume slide) glides from the note
// that sounds on its channel to the new one; after a note cut or a volume of
// 0 there is nothing to glide from, and the slide plays as a late, soft note.
TEST_F(ModuleResource, SlidesStartFromASoundingNote) {
    std::array<bool, 4> sounding{};
    int slides = 0;
    for (int position = 0; position < module[SongLengthAt]; ++position) {
        int p = module[OrderAt + position];
        for (int cell = 0; cell < 64 * 4; ++cell) {
            const uint8_t* c = &module[PatternAt + p * PatternSize + cell * 4];
            int channel = cell % 4, period = (c[0] & 0x0F) << 8 | c[1];
            int command = c[2] & 0x0F, parameter = c[3];
            if (period != 0 && (command == 0x3 || command == 0x5)) {
                ++slides;
                EXPECT_TRUE(sounding[channel]) << "position " << position << " row " << cell / 4 << " channel "
                                               << channel + 1;
            } else if (period != 0) {
                sounding[channel] = true;
            }
            if ((command == 0xC && parameter == 0) || (command == 0xE && parameter >> 4 == 0xC)) {
                sounding[channel] = false;
            }
        }
    }
    EXPECT_GT(slides, 0);
}

struct Expression {
    const char* what;
    int channel;  // 0 to 3, or -1 for any
    int command;
    int sub;      // the E command's first nibble, or -1
};
void PrintTo(const Expression& e, std::ostream* out) { *out << e.what; }

class ModuleExpression : public ModuleResource, public testing::WithParamInterface<Expression> {};

// The song's expression: vibrato and slides on the lead (channel 4), volume
// slides and set volume for dynamics, note cut and retrigger on the drums
// (channel 1).
TEST_P(ModuleExpression, IsPlayedSomewhereInTheSong) {
    const Expression& e = GetParam();
    int found = 0;
    for (int p = 0; p < PatternCount; ++p) {
        for (int cell = 0; cell < 64 * 4; ++cell) {
            const uint8_t* c = &module[PatternAt + p * PatternSize + cell * 4];
            int command = c[2] & 0x0F, parameter = c[3];
            if (e.channel >= 0 && cell % 4 != e.channel) continue;
            if (command != e.command || parameter == 0) continue;
            if (e.sub >= 0 && parameter >> 4 != e.sub) continue;
            ++found;
        }
    }
    EXPECT_GT(found, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, ModuleExpression,
    testing::Values(Expression{"LeadVibrato", 3, 0x4, -1}, Expression{"LeadSlideUp", 3, 0x1, -1},
                    Expression{"LeadSlideDown", 3, 0x2, -1}, Expression{"LeadPortamento", 3, 0x3, -1},
                    Expression{"VolumeSlide", -1, 0xA, -1}, Expression{"SetVolume", -1, 0xC, -1},
                    Expression{"ChordArpeggio", 2, 0x0, -1}, Expression{"DrumNoteCut", 0, 0xE, 0xC},
                    Expression{"DrumRetrigger", 0, 0xE, 0x9}),
    [](const auto& info) { return std::string(info.param.what); });

// Every cell plays a note of the period table with a sample that has data,
// and no effect changes speed or tempo or jumps, breaks, loops or delays a
// pattern: one pass is exactly 35 × 64 rows at speed 6 and tempo 125.
TEST_F(ModuleResource, PatternsHoldPlayableNotesAndKeepTheStandardTiming) {
    std::vector<SampleRecord> records = ReadSampleRecords(module);
    std::set<int> periods(std::begin(Periods), std::end(Periods));
    for (int p = 0; p < PatternCount; ++p) {
        int notes = 0;
        for (int cell = 0; cell < 64 * 4; ++cell) {
            const uint8_t* c = &module[PatternAt + p * PatternSize + cell * 4];
            int sample = (c[0] & 0xF0) | c[2] >> 4;
            int period = (c[0] & 0x0F) << 8 | c[1];
            int command = c[2] & 0x0F, parameter = c[3];
            SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(cell / 4) + " channel " +
                         std::to_string(cell % 4 + 1));
            if (period != 0) {
                ++notes;
                EXPECT_TRUE(periods.count(period)) << "period " << period;
                ASSERT_GE(sample, 1) << "a note without a sample";
                EXPECT_GT(records[sample - 1].length, 0) << "a note on an empty sample";
            } else {
                EXPECT_EQ(sample, 0) << "a sample without a note resets the volume";
            }
            EXPECT_NE(command, 0xB) << "position jump";
            EXPECT_NE(command, 0xD) << "pattern break";
            EXPECT_NE(command, 0xF) << "speed or tempo change";
            if (command == 0xE) {
                EXPECT_NE(parameter >> 4, 0x6) << "pattern loop";
                EXPECT_NE(parameter >> 4, 0xE) << "pattern delay";
            }
            if (command == 0xC) {
                EXPECT_LE(parameter, 64) << "volume";
            }
        }
        EXPECT_GT(notes, 0) << "pattern " << p << " is empty";
    }
}

}  // namespace
