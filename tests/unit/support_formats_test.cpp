/*
 * Checks the tables of wave formats in the support code against values written out by hand, and
 * the functions that turn a table row into a wave format record. Records are preset to 0xA5 before
 * most fills, so a byte the fill skips shows up as a mismatch. The short PCM record is judged
 * against the full one, which relies on the first test having proved the full one right. The last
 * test covers the limit check on rate, bits, channels and byte count.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/formats.h"

namespace {

// The last two columns are derived: block_align is channels * bits / 8 and bytes_per_second is
// rate * block_align. For 44100 Hz, 16 bits, 2 channels that gives 4 and 176400. A caps_bit of 0
// marks a format that has no capability bit.
struct ExpectedRow {
    DWORD caps_bit, rate, bits, channels, block_align, bytes_per_second;
};

// The list as published: rate, then bits, then channels.
// clang-format off
const ExpectedRow expected_rows[] = {
    {0, 8000, 8, 1, 1, 8000},
    {0, 8000, 8, 2, 2, 16000},
    {0, 8000, 16, 1, 2, 16000},
    {0, 8000, 16, 2, 4, 32000},
    {0x1, 11025, 8, 1, 1, 11025},
    {0x2, 11025, 8, 2, 2, 22050},
    {0x4, 11025, 16, 1, 2, 22050},
    {0x8, 11025, 16, 2, 4, 44100},
    {0, 12000, 16, 2, 4, 48000},
    {0, 16000, 8, 1, 1, 16000},
    {0, 16000, 8, 2, 2, 32000},
    {0, 16000, 16, 1, 2, 32000},
    {0, 16000, 16, 2, 4, 64000},
    {0x10, 22050, 8, 1, 1, 22050},
    {0x20, 22050, 8, 2, 2, 44100},
    {0x40, 22050, 16, 1, 2, 44100},
    {0x80, 22050, 16, 2, 4, 88200},
    {0x100, 44100, 8, 1, 1, 44100},
    {0x200, 44100, 8, 2, 2, 88200},
    {0x400, 44100, 16, 1, 2, 88200},
    {0x800, 44100, 16, 2, 4, 176400},
    {0x1000, 48000, 8, 1, 1, 48000},
    {0x2000, 48000, 8, 2, 2, 96000},
    {0x4000, 48000, 16, 1, 2, 96000},
    {0x8000, 48000, 16, 2, 4, 192000},
    {0x10000, 96000, 8, 1, 1, 96000},
    {0x20000, 96000, 8, 2, 2, 192000},
    {0x40000, 96000, 16, 1, 2, 192000},
    {0x80000, 96000, 16, 2, 4, 384000},
};
// clang-format on

TEST(StandardFormats, RowsAndTheRecordsBuiltFromThem) {
    // Equal lengths are enforced at compile time, because the loop below uses one index for both
    // tables and would run off the end of the shorter one.
    static_assert(sizeof expected_rows / sizeof expected_rows[0] == support::kStandardFormatCount);
    ASSERT_EQ(support::kStandardFormatCount, 29u);
    for (size_t i = 0; i < support::kStandardFormatCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const support::StandardFormat& row = support::standard_formats[i];
        const ExpectedRow& want = expected_rows[i];
        EXPECT_EQ(row.caps_bit, want.caps_bit);
        EXPECT_EQ(row.sample_rate, want.rate);
        EXPECT_EQ(row.bits_per_sample, want.bits);
        EXPECT_EQ(row.channels, want.channels);

        WAVEFORMATEX format;
        memset(&format, 0xA5, sizeof format);  // every field must be written
        support::fill_standard_format(row, &format);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, want.channels);
        EXPECT_EQ(format.nSamplesPerSec, want.rate);
        EXPECT_EQ(format.wBitsPerSample, want.bits);
        EXPECT_EQ(format.nBlockAlign, want.block_align);
        EXPECT_EQ(format.nAvgBytesPerSec, want.bytes_per_second);
        EXPECT_EQ(format.cbSize, 0);
    }
}

// The 16-byte record carries the same fields and nothing past them: the guarded tests put
// it right before a no-access page.
TEST(StandardFormats, ShortRecordStopsAtSixteenBytes) {
    for (const support::StandardFormat& row : support::standard_formats) {
        SCOPED_TRACE(testing::Message()
                     << row.sample_rate << "x" << row.bits_per_sample << "x" << row.channels);
        WAVEFORMATEX full;
        support::fill_standard_format(row, &full);
        BYTE bytes[sizeof(WAVEFORMATEX)];
        memset(bytes, 0xA5, sizeof bytes);
        support::fill_pcm_record(row, reinterpret_cast<PCMWAVEFORMAT*>(bytes));
        // Compares the first 16 bytes, the part that both record types lay out alike.
        EXPECT_EQ(memcmp(bytes, &full, sizeof(PCMWAVEFORMAT)), 0);
        // Bytes 16 and 17 are where the longer record keeps cbSize. The preset value must survive
        // there, since the short record ends before them.
        EXPECT_EQ(bytes[16], 0xA5);
        EXPECT_EQ(bytes[17], 0xA5);
    }
}

TEST(StandardFormats, EachCapabilityBitOnce) {
    DWORD seen = 0;
    int with_bit = 0;
    for (const support::StandardFormat& row : support::standard_formats) {
        if (row.caps_bit == 0) continue;
        ++with_bit;
        // Subtracting 1 flips the lowest set bit and those below it, so the AND is 0 for a single
        // bit: 0x400 & 0x3FF is 0, while 0x500 & 0x4FF leaves 0x400.
        EXPECT_EQ(row.caps_bit & (row.caps_bit - 1), 0u) << "not a single bit: " << row.caps_bit;
        // Must come before the OR below; afterwards the row's own bit would be found in seen.
        EXPECT_EQ(seen & row.caps_bit, 0u) << "repeated bit: " << row.caps_bit;
        seen |= row.caps_bit;
    }
    EXPECT_EQ(with_bit, 20);
    // Twenty different single bits that add up to 0xFFFFF fill bits 0 to 19 without a gap.
    EXPECT_EQ(seen, 0xFFFFFu);
}

TEST(StandardFormats, PcmSubFormatBytes) {
    // Compared as raw memory, so the integer fields at the front of the GUID are listed low byte
    // first, as a little-endian machine stores them.
    const BYTE expected[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(memcmp(&KSDATAFORMAT_SUBTYPE_PCM, expected, sizeof expected), 0);
}

// Every row describes a record that holds together, and the fill writes all of it.
TEST(SpecialFormats, RowsAndTheRecordsBuiltFromThem) {
    ASSERT_EQ(support::kSpecialFormatCount, 6u);
    int extensible_rows = 0;
    for (size_t i = 0; i < support::kSpecialFormatCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const support::SpecialFormat& row = support::special_formats[i];
        const bool extensible = row.tag == WAVE_FORMAT_EXTENSIBLE;
        extensible_rows += extensible;
        // 22 is what WAVEFORMATEXTENSIBLE adds after the 18 bytes of WAVEFORMATEX.
        EXPECT_EQ(row.extra_bytes, extensible ? 22 : 0);
        EXPECT_EQ(row.avg_bytes_per_sec, row.sample_rate * row.block_align);
        // ADPCM is left out because its block holds a compressed run of samples, so block align
        // does not follow from channels and bits.
        if (row.tag != WAVE_FORMAT_ADPCM) {
            EXPECT_EQ(row.block_align, row.channels * row.bits_per_sample / 8);
        }

        WAVEFORMATEXTENSIBLE record;
        memset(&record, 0xA5, sizeof record);  // every byte must be written
        WAVEFORMATEX* format = support::fill_special_format(row, &record);
        // Fatal on failure, since the checks below read through this pointer. It has to be the
        // head of the caller's own record for the extension fields to belong to the same format.
        ASSERT_EQ(format, &record.Format);
        EXPECT_EQ(format->wFormatTag, row.tag);
        EXPECT_EQ(format->nChannels, row.channels);
        EXPECT_EQ(format->nSamplesPerSec, row.sample_rate);
        EXPECT_EQ(format->nAvgBytesPerSec, row.avg_bytes_per_sec);
        EXPECT_EQ(format->nBlockAlign, row.block_align);
        EXPECT_EQ(format->wBitsPerSample, row.bits_per_sample);
        EXPECT_EQ(format->cbSize, row.extra_bytes);
        // Rows that are not extensible must still get zeros in the extension, not the 0xA5 left
        // from the preset.
        EXPECT_EQ(record.Samples.wValidBitsPerSample, extensible ? row.bits_per_sample : 0);
        EXPECT_EQ(record.dwChannelMask, extensible ? SPEAKER_ALL : 0u);
        const GUID none{};
        EXPECT_EQ(
            memcmp(&record.SubFormat, extensible ? &KSDATAFORMAT_SUBTYPE_PCM : &none, sizeof(GUID)),
            0);
    }
    EXPECT_EQ(extensible_rows, 4);
}

TEST(RealFormats, TheLargestRealFormatIsWithinAndAnythingBeyondIsNot) {
    struct Case {
        DWORD rate;
        WORD bits;
        WORD channels;
        uint64_t bytes;
        double seconds;
        bool within;
    };
    // The top case is 384000 * 32 channels * 4 bytes = 49152000 bytes a second. Five times that
    // passes over 5 seconds, and one byte more in 1 second fails. Other failing rows break a
    // single limit with a byte count that matches the format: 33 bits take 5 bytes a sample, so 5
    // * 2 * 44100 = 441000.
    const Case cases[] = {
        {384000, 32, 32, 49152000, 1.0, true},
        {384000, 32, 32, 5 * 49152000ull, 5.0, true},
        {384000, 32, 32, 49152001, 1.0, false},  // a block align no real format has
        {384001, 16, 2, 1536004, 1.0, false},
        {4294967295u, 16, 2, 0, 1.0, false},  // the bytes wrapped to nothing
        {44100, 16, 33, 2910600, 1.0, false},
        {44100, 16, 65535, 2889990, 1.0, false},
        {44100, 33, 2, 441000, 1.0, false},
        {44100, 65535, 2, 722534400, 1.0, false},
        {44100, 16, 2, 176400, 1.0, true},
    };
    for (const Case& c : cases) {
        // Average bytes and block align stay 0; the amount of data reaches the check through the
        // separate bytes and seconds arguments.
        WAVEFORMATEX format = {WAVE_FORMAT_PCM, c.channels, c.rate, 0, 0, c.bits, 0};
        EXPECT_EQ(support::within_real_formats(&format, c.bytes, c.seconds), c.within)
            << c.rate << "x" << c.bits << "x" << c.channels << " " << c.bytes << " bytes";
    }
}

}  // namespace
