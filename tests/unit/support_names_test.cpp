/*
 * Tests the functions that turn wave API numbers into text: device ids, result codes, format tags,
 * time formats, open flags and capability bits. Expected names sit in maps written out here, and
 * scans over whole ranges of numbers show that values outside the maps take the unknown form. The
 * returned pointers lead into buffers that a later call of the same function may overwrite, so
 * several tests check which calls disturb which results. Result texts also contain a description
 * from the system, which is fetched at run time for the comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/mmsystem.h"
#include "support/names.h"

namespace {

// Builds the text expected for a number without a name. The caller passes the format because the
// width differs: eight hex digits for result codes, at least four for tags and time formats. The
// longest result here, "Unknown(0xffffffff)", has 19 characters and fits the 32 bytes.
std::string unknown_form(const char* format, unsigned value) {
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The published names, written out here independently of the code under test.
const std::map<unsigned, std::string> expected_result_codes = {
    {0, "MMSYSERR_NOERROR"},       {1, "MMSYSERR_ERROR"},          {2, "MMSYSERR_BADDEVICEID"},
    {3, "MMSYSERR_NOTENABLED"},    {4, "MMSYSERR_ALLOCATED"},      {5, "MMSYSERR_INVALHANDLE"},
    {6, "MMSYSERR_NODRIVER"},      {7, "MMSYSERR_NOMEM"},          {8, "MMSYSERR_NOTSUPPORTED"},
    {9, "MMSYSERR_BADERRNUM"},     {10, "MMSYSERR_INVALFLAG"},     {11, "MMSYSERR_INVALPARAM"},
    {32, "WAVERR_BADFORMAT"},      {33, "WAVERR_STILLPLAYING"},    {34, "WAVERR_UNPREPARED"},
    {35, "WAVERR_SYNC"},           {64, "MIDIERR_UNPREPARED"},     {65, "MIDIERR_STILLPLAYING"},
    {67, "MIDIERR_NOTREADY"},      {68, "MIDIERR_NODEVICE"},       {69, "MIDIERR_INVALIDSETUP"},
    {97, "TIMERR_NOCANDO"},        {129, "TIMERR_STRUCT"},         {165, "JOYERR_PARMS"},
    {166, "JOYERR_NOCANDO"},       {167, "JOYERR_UNPLUGGED"},      {257, "MMIOERR_FILENOTFOUND"},
    {258, "MMIOERR_OUTOFMEMORY"},  {259, "MMIOERR_CANNOTOPEN"},    {260, "MMIOERR_CANNOTCLOSE"},
    {261, "MMIOERR_CANNOTREAD"},   {262, "MMIOERR_CANNOTWRITE"},   {263, "MMIOERR_CANNOTSEEK"},
    {264, "MMIOERR_CANNOTEXPAND"}, {265, "MMIOERR_CHUNKNOTFOUND"}, {266, "MMIOERR_UNBUFFERED"},
    {1024, "MIXERR_INVALLINE"},    {1025, "MIXERR_INVALCONTROL"},  {1026, "MIXERR_INVALVALUE"},
};

const std::map<unsigned, std::string> expected_format_tags = {
    {0x0001, "WAVE_FORMAT_PCM"},
    {0x0002, "WAVE_FORMAT_ADPCM"},
    {0x0005, "WAVE_FORMAT_IBM_CVSD"},
    {0x0006, "WAVE_FORMAT_ALAW"},
    {0x0007, "WAVE_FORMAT_MULAW"},
    {0x0010, "WAVE_FORMAT_OKI_ADPCM"},
    {0x0011, "WAVE_FORMAT_IMA_ADPCM"},
    {0x0012, "WAVE_FORMAT_MEDIASPACE_ADPCM"},
    {0x0013, "WAVE_FORMAT_SIERRA_ADPCM"},
    {0x0014, "WAVE_FORMAT_G723_ADPCM"},
    {0x0015, "WAVE_FORMAT_DIGISTD"},
    {0x0016, "WAVE_FORMAT_DIGIFIX"},
    {0x0017, "WAVE_FORMAT_DIALOGIC_OKI_ADPCM"},
    {0x0020, "WAVE_FORMAT_YAMAHA_ADPCM"},
    {0x0021, "WAVE_FORMAT_SONARC"},
    {0x0022, "WAVE_FORMAT_DSPGROUP_TRUESPEECH"},
    {0x0023, "WAVE_FORMAT_ECHOSC1"},
    {0x0024, "WAVE_FORMAT_AUDIOFILE_AF36"},
    {0x0025, "WAVE_FORMAT_APTX"},
    {0x0026, "WAVE_FORMAT_AUDIOFILE_AF10"},
    {0x0030, "WAVE_FORMAT_DOLBY_AC2"},
    {0x0031, "WAVE_FORMAT_GSM610"},
    {0x0033, "WAVE_FORMAT_ANTEX_ADPCME"},
    {0x0034, "WAVE_FORMAT_CONTROL_RES_VQLPC"},
    {0x0035, "WAVE_FORMAT_DIGIREAL"},
    {0x0036, "WAVE_FORMAT_DIGIADPCM"},
    {0x0037, "WAVE_FORMAT_CONTROL_RES_CR10"},
    {0x0038, "WAVE_FORMAT_NMS_VBXADPCM"},
    {0x0040, "WAVE_FORMAT_G721_ADPCM"},
    {0x0050, "WAVE_FORMAT_MPEG"},
    {0x0055, "WAVE_FORMAT_MPEGLAYER3"},
    {0x0200, "WAVE_FORMAT_CREATIVE_ADPCM"},
    {0x0202, "WAVE_FORMAT_CREATIVE_FASTSPEECH8"},
    {0x0203, "WAVE_FORMAT_CREATIVE_FASTSPEECH10"},
    {0x0300, "WAVE_FORMAT_FM_TOWNS_SND"},
    {0x1000, "WAVE_FORMAT_OLIGSM"},
    {0x1001, "WAVE_FORMAT_OLIADPCM"},
    {0x1002, "WAVE_FORMAT_OLICELP"},
    {0x1003, "WAVE_FORMAT_OLISBC"},
    {0x1004, "WAVE_FORMAT_OLIOPR"},
    {0xFFFE, "WAVE_FORMAT_EXTENSIBLE"},
    {0xFFFF, "WAVE_FORMAT_DEVELOPMENT"},
};

// The values are single bits but do not combine: 3 is expected as "Unknown(0x0003)", not as two
// names.
const std::map<unsigned, std::string> expected_time_formats = {
    {1, "TIME_MS"},    {2, "TIME_SAMPLES"}, {4, "TIME_BYTES"},
    {8, "TIME_SMPTE"}, {0x10, "TIME_MIDI"}, {0x20, "TIME_TICKS"},
};

TEST(DeviceLabel, MapperAndSignedDecimal) {
    // -1 is the one negative id with a name; -2 below must come out as a plain signed number.
    EXPECT_STREQ(support::device_label(-1), "WAVE_MAPPER");
    EXPECT_STREQ(support::device_label(0), "0");
    EXPECT_STREQ(support::device_label(12), "12");
    EXPECT_STREQ(support::device_label(-2), "-2");
    // The longest label, 11 characters, so the buffer needs at least 12 bytes with the terminator.
    EXPECT_STREQ(support::device_label(INT32_MIN), "-2147483648");
    EXPECT_STREQ(support::device_label(INT32_MAX), "2147483647");
}

TEST(DeviceLabel, NextCallOverwritesTheResult) {
    const char* first = support::device_label(3);
    support::device_label(7);
    // The first pointer now reads "7", because both calls write to the same buffer.
    EXPECT_STREQ(first, "7");
}

TEST(ResultCodeName, NamesExactlyThePublishedCodes) {
    EXPECT_EQ(expected_result_codes.size(), 39u);
    // The scan runs to 1280, past the highest published code, 1026, so it covers the gaps between
    // the groups and the stretch after the last one.
    for (unsigned code = 0; code <= 0x500; ++code) {
        auto found = expected_result_codes.find(code);
        std::string expected = found != expected_result_codes.end()
                                   ? found->second
                                   : unknown_form("Unknown(0x%08x)", code);
        EXPECT_EQ(support::result_code_name(code), expected) << "code " << code;
    }
    // 66 lies in a gap between two MIDI codes, 65 and 67, and is 0x42 in hex.
    EXPECT_STREQ(support::result_code_name(66), "Unknown(0x00000042)");
    EXPECT_STREQ(support::result_code_name(0xFFFFFFFFu), "Unknown(0xffffffff)");
    // Cut down to 16 bits this code would be 0 and come out as MMSYSERR_NOERROR, so the check
    // shows that the full width is used.
    EXPECT_STREQ(support::result_code_name(0x10000u), "Unknown(0x00010000)");
}

TEST(FormatTagName, NamesExactlyThePublishedTags) {
    EXPECT_EQ(expected_format_tags.size(), 42u);
    // Covers each value a WORD can hold. The counter is wider than a WORD on purpose: a 16-bit one
    // would wrap from 0xFFFF to 0 and the loop would not end.
    for (unsigned tag = 0; tag <= 0xFFFF; ++tag) {
        auto found = expected_format_tags.find(tag);
        std::string expected = found != expected_format_tags.end()
                                   ? found->second
                                   : unknown_form("Unknown(0x%04x)", tag);
        // Fatal, unlike the check in the result code scan, so a broken table stops at the first
        // wrong tag instead of reporting up to 65536 failures.
        ASSERT_EQ(support::format_tag_name(static_cast<WORD>(tag)), expected) << "tag " << tag;
    }
    EXPECT_STREQ(support::format_tag_name(0), "Unknown(0x0000)");
}

TEST(TimeFormatName, NamesTheSixFormats) {
    for (unsigned type = 0; type <= 0x1000; ++type) {
        auto found = expected_time_formats.find(type);
        std::string expected = found != expected_time_formats.end()
                                   ? found->second
                                   : unknown_form("Unknown(0x%04x)", type);
        EXPECT_EQ(support::time_format_name(type), expected) << "type " << type;
    }
    // Four digits are a minimum width, not a limit, so a larger value prints in full. 0x10001
    // below would turn into TIME_MS if its upper half were lost.
    EXPECT_STREQ(support::time_format_name(0x10000), "Unknown(0x10000)");
    EXPECT_STREQ(support::time_format_name(0x10001), "Unknown(0x10001)");
    EXPECT_STREQ(support::time_format_name(0xFFFFFFFFu), "Unknown(0xffffffff)");
}

TEST(OpenFlagsText, CallbackFirstThenBitsInOrder) {
    struct Case {
        DWORD flags;
        const char* text;
    };
    // The text starts with the callback type, a number held in bits 16 to 18, not a set of flags:
    // 0x30000 is CALLBACK_FUNCTION, not window plus thread. The flag names follow in a fixed order
    // that is not the order of their values: 0x00009 puts WAVE_FORMAT_DIRECT (8) before
    // WAVE_FORMAT_QUERY (1).
    const Case cases[] = {
        {0, "CALLBACK_NULL"},
        {0x10000, "CALLBACK_WINDOW"},
        {0x20000, "CALLBACK_THREAD"},
        {0x30000, "CALLBACK_FUNCTION"},
        {0x50000, "CALLBACK_EVENT"},
        {0x50008, "CALLBACK_EVENT|WAVE_FORMAT_DIRECT"},
        {0x3000F,
         "CALLBACK_FUNCTION|WAVE_ALLOWSYNC|WAVE_FORMAT_DIRECT|WAVE_FORMAT_QUERY|WAVE_MAPPED"},
        {0x00009, "CALLBACK_NULL|WAVE_FORMAT_DIRECT|WAVE_FORMAT_QUERY"},
        // Callback types without a name: the first bit name has no leading bar.
        {0x40000, ""},
        {0x60000, ""},
        {0x70000, ""},
        {0x40001, "WAVE_FORMAT_QUERY"},
        {0x7000C, "WAVE_FORMAT_DIRECT|WAVE_MAPPED"},
        {0x60006, "WAVE_ALLOWSYNC|WAVE_MAPPED"},
        // Bits outside the callback mask and the four flags are ignored.
        {0xFFF8FFF0u, "CALLBACK_NULL"},
        {0xFFFFFFFFu, "WAVE_ALLOWSYNC|WAVE_FORMAT_DIRECT|WAVE_FORMAT_QUERY|WAVE_MAPPED"},
        {0x80050002u, "CALLBACK_EVENT|WAVE_ALLOWSYNC"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(support::open_flags_text(c.flags), c.text)
            << std::hex << "flags 0x" << c.flags;
}

TEST(OpenModeName, DirectWinsOverMappedAndOtherBitsAreIgnored) {
    struct Case {
        DWORD flags;
        const char* mode;
    };
    // With both mode bits set, the direct mode is the one reported. Callback types and the sync
    // and query flags do not count as a mode and give an empty name.
    const Case cases[] = {
        {0, ""},
        {CALLBACK_EVENT, ""},
        {WAVE_MAPPED | CALLBACK_EVENT, "WAVE_MAPPED"},
        {WAVE_FORMAT_DIRECT, "WAVE_FORMAT_DIRECT"},
        {WAVE_FORMAT_DIRECT | WAVE_MAPPED, "WAVE_FORMAT_DIRECT"},
        {WAVE_ALLOWSYNC | WAVE_FORMAT_QUERY, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(support::open_mode_name(c.flags), c.mode) << std::hex << "flags 0x" << c.flags;
        // Without a mode the whole text is empty, so a bare "flags=" must not appear.
        std::string quoted = *c.mode != 0 ? std::string("flags=") + c.mode : "";
        EXPECT_EQ(support::open_mode_flags_text(c.flags), quoted)
            << std::hex << "flags 0x" << c.flags;
    }
}

TEST(CapsSupportText, NamesSeparatedByOneBlank) {
    struct Case {
        DWORD bits;
        const char* text;
    };
    // Here the separator is a blank instead of a bar, with none at the end. Six low bits have
    // names; 0x40 is the first without one, and 0xFFFFFFC0 sets the unnamed bits together. 0x0C is
    // 0x04 plus 0x08 and gives two names, lowest bit first.
    const Case cases[] = {
        {0, ""},
        {0x40, ""},
        {0xFFFFFFC0u, ""},
        {0x01, "WAVECAPS_PITCH"},
        {0x02, "WAVECAPS_PLAYBACKRATE"},
        {0x04, "WAVECAPS_VOLUME"},
        {0x08, "WAVECAPS_LRVOLUME"},
        {0x10, "WAVECAPS_SYNC"},
        {0x20, "WAVECAPS_SAMPLEACCURATE"},
        {0x0C, "WAVECAPS_VOLUME WAVECAPS_LRVOLUME"},
        {0x30, "WAVECAPS_SYNC WAVECAPS_SAMPLEACCURATE"},
        {0xFFFFFFFFu,
         "WAVECAPS_PITCH WAVECAPS_PLAYBACKRATE WAVECAPS_VOLUME WAVECAPS_LRVOLUME WAVECAPS_SYNC "
         "WAVECAPS_SAMPLEACCURATE"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(support::caps_support_text(c.bits), c.text) << std::hex << "bits 0x" << c.bits;
}

TEST(CapsSupportText, EmptyResultAfterANonEmptyOne) {
    // Fills the buffer with the longest text first. If a function only appended names without
    // clearing the buffer, the call with no names would return this old text.
    support::caps_support_text(0x3F);
    EXPECT_STREQ(support::caps_support_text(0), "");
    support::open_flags_text(0x3000F);
    EXPECT_STREQ(support::open_flags_text(0x40000), "");
}

// Asks the system for its own description of a code, through either the output or the input
// function, since both have this signature. A code the system cannot describe fails the check and
// yields an empty string.
std::string description_of(MMRESULT (*get_text)(MMRESULT, LPSTR, UINT), MMRESULT code) {
    char text[MAXERRORLENGTH] = "";
    EXPECT_EQ(get_text(code, text, sizeof text), MMSYSERR_NOERROR);
    return text;
}

TEST(ResultText, JoinsNameAndServiceDescription) {
    // The wording of the description belongs to the system, so it is fetched instead of written
    // out. The plain numbers are the same codes again: 4 is MMSYSERR_ALLOCATED and 32 is
    // WAVERR_BADFORMAT.
    EXPECT_EQ(support::output_result_text(MMSYSERR_ALLOCATED),
              "MMSYSERR_ALLOCATED(" + description_of(waveOutGetErrorTextA, 4) + ")");
    EXPECT_EQ(support::input_result_text(WAVERR_BADFORMAT),
              "WAVERR_BADFORMAT(" + description_of(waveInGetErrorTextA, 32) + ")");
    // A code the service describes but the name table does not know.
    EXPECT_EQ(support::output_result_text(MMSYSERR_HANDLEBUSY),
              "Unknown(0x0000000c)(" + description_of(waveOutGetErrorTextA, 12) + ")");
}

TEST(ResultText, UndescribedCodeGivesTheFailureText) {
    // When the system has no description, the text names the call that failed, with the code in
    // hex without padding: 66 becomes 42 and 1024 becomes 400. The 9 is the call's own result,
    // MMSYSERR_BADERRNUM. The name is not used, even for a code the name table knows, such as
    // MIXERR_INVALLINE.
    EXPECT_STREQ(support::output_result_text(66), "waveOutGetErrorText(42) failed with error 9");
    EXPECT_STREQ(support::output_result_text(MIXERR_INVALLINE),
                 "waveOutGetErrorText(400) failed with error 9");
    EXPECT_STREQ(support::input_result_text(0xFFFFFFFFu),
                 "waveInGetErrorText(ffffffff) failed with error 9");
}

TEST(ResultText, EachOperationKeepsItsOwnBuffers) {
    const char* output = support::output_result_text(MMSYSERR_NOERROR);
    // A copy is needed because the pointer leads into a buffer; comparing the pointer with itself
    // later would prove nothing.
    std::string output_copy = output;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(output_copy.rfind("MMSYSERR_NOERROR(", 0), 0u) << output_copy;

    const char* input = support::input_result_text(MMSYSERR_BADDEVICEID);
    std::string input_copy = input;
    // 66 has no name, so this call really formats text; a known code might not touch the buffer at
    // all.
    support::result_code_name(66);  // formats into result_code_name's own buffer
    support::device_label(5);
    // One side is a std::string, so the characters are compared, not the addresses.
    EXPECT_EQ(output, output_copy);
    EXPECT_EQ(input, input_copy);
    EXPECT_EQ(input_copy.rfind("MMSYSERR_BADDEVICEID(", 0), 0u) << input_copy;
}

TEST(Names, FormattedResultsOfDifferentOperationsCoexist) {
    // The six results are collected before the first check. If two functions shared a buffer, the
    // earlier pointer would read the later text. The code, tag and time values have no names, so
    // those calls have to format a text.
    const char* label = support::device_label(5);
    const char* code = support::result_code_name(66);
    const char* tag = support::format_tag_name(3);
    const char* time = support::time_format_name(0);
    const char* flags = support::open_flags_text(0x50008);
    const char* caps = support::caps_support_text(0x0C);
    EXPECT_STREQ(label, "5");
    EXPECT_STREQ(code, "Unknown(0x00000042)");
    EXPECT_STREQ(tag, "Unknown(0x0003)");
    EXPECT_STREQ(time, "Unknown(0x0000)");
    EXPECT_STREQ(flags, "CALLBACK_EVENT|WAVE_FORMAT_DIRECT");
    EXPECT_STREQ(caps, "WAVECAPS_VOLUME WAVECAPS_LRVOLUME");
}

}  // namespace
