// Profiles: the built-in ones load and the default one keeps its promises; broken
// profiles are refused with file, line and key; WAV files are read and written; the
// program refuses a broken profile before any test runs.
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pcm_format.h"
#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/virtual_driver.h"
#include "platform/drivers/virtual/wav_file.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/profile/profile_bounds.h"
#include "platform/selection/selection.h"
#include "test_profiles.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for files a test writes, removed afterwards.
class TempDir {
  public:
    // mkdtemp replaces the X's in the buffer it is given and returns that same buffer, so the
    // pattern has to be a writable string that lives until the path is copied from it.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "profile_test.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // The children of the death tests here end with _exit, which runs no destructors, so they
    // leave the directory to the parent. remove_all deletes a symbolic link itself and not the
    // file it names.
    ~TempDir() { fs::remove_all(path_); }
    // An empty name gives the directory with a trailing slash, which one test uses as the base for
    // relative paths. An absolute name would replace the directory altogether.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Replaces what the file held before. The stream is a temporary, closed at the end of the
    // statement, so the text is in the file when this returns. Binary mode and the string's own
    // length keep zero bytes intact.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }

  private:
    fs::path path_;
};

// use_devices changes the devices of the whole process, which is why the counts are asked again
// after each call. Starting with "none" shows that the devices counted later come from "default".
TEST(Profiles, BuiltInProfilesLoad) {
    std::string reason;
    ASSERT_TRUE(test_profiles::use_devices("none", &reason)) << reason;
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    ASSERT_TRUE(test_profiles::use_devices("default", &reason)) << reason;
    EXPECT_GE(waveOutGetNumDevs(), 2u);
    EXPECT_GE(waveInGetNumDevs(), 2u);
    EXPECT_EQ(kernel::clock_mode(), kernel::ClockMode::simulated);
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    // An unknown name is refused with the name in angle brackets in place of a file. This reads
    // into a local profile and leaves the devices in use as they are.
    EXPECT_FALSE(mmprofile::read_builtin_profile("nosuch", &profile, &error));
    EXPECT_EQ(error.file, "<builtin nosuch>");
}

// What the checks of mmtest rely on: every announced format opens with each kind of
// flags, the two impossible records do not, and the output mapper opens every format an
// input device announces (the capture test plays its recordings there).
TEST(Profiles, DefaultProfileOpensWhatItAnnounces) {
    std::string reason;
    ASSERT_TRUE(test_profiles::use_devices("default", &reason)) << reason;
    // The order matters: a rate's position here selects its group of four bits in dwFormats.
    const DWORD rates[] = {11025, 22050, 44100, 48000, 96000};
    // Calls `action` with the PCM record of each standard format whose bit is set in `formats`. A
    // mask without any of these bits leads to no call and so to no check.
    auto each_announced = [&](DWORD formats, auto&& action) {
        for (int r = 0; r < 5; ++r)
            for (WORD bits : {8, 16})
                for (WORD channels : {1, 2}) {
                    // Within a rate's four bits, 16-bit samples add 2 and stereo adds 1. For 44100
                    // Hz, 16 bits, stereo this is 2 * 4 + 2 + 1 = 11, so the bit is 0x800, which
                    // is WAVE_FORMAT_4S16.
                    DWORD bit = 1u << (r * 4 + (bits == 16 ? 2 : 0) + (channels == 2 ? 1 : 0));
                    if (formats & bit) action(pcm(rates[r], bits, channels));
                }
    };
    // The byte rate agrees with the rate and the block align, 22050 * 2 = 44100. It is the sample
    // size of 11 bits that no device here is to take.
    const WAVEFORMATEX eleven_bits = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 11, 0};
    // Consistent in itself, with a block align of 4 and 8,000,000 bytes per second derived from
    // the rate, so that the rate alone is the reason to refuse it.
    const WAVEFORMATEX two_mhz = pcm(2000000, 16, 2);
    // The mapper is checked like a device of its own, with its own capabilities; the numbered
    // devices follow it.
    std::vector<UINT> outputs = {WAVE_MAPPER}, inputs = {WAVE_MAPPER};
    for (UINT id = 0; id < waveOutGetNumDevs(); ++id) outputs.push_back(id);
    for (UINT id = 0; id < waveInGetNumDevs(); ++id) inputs.push_back(id);
    for (UINT id : outputs) {
        SCOPED_TRACE(testing::Message() << "output " << id);
        WAVEOUTCAPSA caps;
        ASSERT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        each_announced(caps.dwFormats, [&](const WAVEFORMATEX& format) {
            // WAVE_FORMAT_QUERY asks whether the format would open without opening it, so no
            // handle is passed and there is nothing to close. The braces give the three flags one
            // type, which the list needs.
            for (DWORD flags : {0u, unsigned{WAVE_FORMAT_DIRECT}, unsigned{WAVE_MAPPED}})
                EXPECT_EQ(waveOutOpen(nullptr, id, &format, 0, 0, WAVE_FORMAT_QUERY | flags),
                          MMSYSERR_NOERROR)
                    << format.nSamplesPerSec << "x" << format.wBitsPerSample << "x"
                    << format.nChannels;
        });
        // WAVE_FORMAT_DIRECT rules out a conversion on the way, so the answer is about the format
        // itself and not about what it could be converted to.
        EXPECT_EQ(
            waveOutOpen(nullptr, id, &eleven_bits, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT),
            WAVERR_BADFORMAT);
        EXPECT_EQ(waveOutOpen(nullptr, id, &two_mhz, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT),
                  WAVERR_BADFORMAT);
    }
    for (UINT id : inputs) {
        SCOPED_TRACE(testing::Message() << "input " << id);
        WAVEINCAPSA caps;
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        each_announced(caps.dwFormats, [&](const WAVEFORMATEX& format) {
            for (DWORD flags : {0u, unsigned{WAVE_FORMAT_DIRECT}, unsigned{WAVE_MAPPED}})
                EXPECT_EQ(waveInOpen(nullptr, id, &format, 0, 0, WAVE_FORMAT_QUERY | flags),
                          MMSYSERR_NOERROR);
            // Ties the two directions together: whatever an input announces, the output mapper has
            // to accept, here without flags and so with conversion allowed.
            EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY),
                      MMSYSERR_NOERROR);
        });
        EXPECT_EQ(waveInOpen(nullptr, id, &two_mhz, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT),
                  WAVERR_BADFORMAT);
    }
}

// One row of the table below: a profile text and the refusal expected for it. Unlike the mixer
// rows, the texts may be broken TOML, since they go to the parser of whole profiles as they are.
struct Broken {
    const char* what;
    const char* text;
    int line;
    // Names the innermost thing that can be blamed: a single list item such as
    // output[0].formats[1] for a wrong name in a list, or the whole table, as output[1], when a
    // required key is absent.
    const char* key;
    const char* message;  // a part of the message
};

const Broken broken[] = {
    {"unknown top-level key", "clock = \"simulated\"\ncolour = 1\n", 2, "colour", "unknown key"},
    {"unknown device key", "[[output]]\nname = \"x\"\nformats = [\"4S16\"]\nvolumee = 1\n", 4,
     "output[0].volumee", "unknown key"},
    {"input key on an output", "[[output]]\nname = \"x\"\nformats = [\"4S16\"]\nfrequency = 440\n",
     4, "output[0].frequency", "unknown key"},
    {"wrong type", "[[input]]\nname = 5\n", 2, "input[0].name", "must be a string"},
    {"bad clock", "clock = \"fast\"\n", 1, "clock", "\"simulated\" or \"realtime\""},
    {"out of range", "[[output]]\nname = \"x\"\nformats = 1\nmid = 70000\n", 4, "output[0].mid",
     "from 0 to 65535"},
    {"minor version above 255",
     "[[output]]\nname = \"x\"\nformats = 1\ndriver_version = \"1.256\"\n", 4,
     "output[0].driver_version", "MAJOR.MINOR"},
    {"unknown format name", "[[output]]\nname = \"x\"\nformats = [\"4S16\", \"4S17\"]\n", 3,
     "output[0].formats[1]", "4S17"},
    {"missing name", "[[output]]\nname = \"x\"\nformats = 1\n\n[[output]]\nformats = 1\n", 5,
     "output[1]", "needs a name"},
    {"nothing it takes", "[[input]]\nname = \"x\"\n", 1, "input[0]", "needs formats or takes"},
    {"takes without rates", "[[output]]\nname = \"x\"\ntakes = { bits = [16], channels = [2] }\n",
     3, "output[0].takes", "needs rates"},
    {"unknown tag",
     "[[output]]\nname = \"x\"\ntakes = { rates = [8000], bits = [8], channels = [1], tags = "
     "[\"gsm\"] }\n",
     3, "output[0].takes.tags[0]", "must be one of"},
    {"unknown result code",
     "[[output]]\nname = \"x\"\nformats = 1\n[[output.answer]]\noperation = "
     "\"waveOutOpen\"\nresult = \"MMSYSERR_NOPE\"\n",
     6, "output[0].answer[0].result", "MMSYSERR_NOPE"},
    {"operation of the other direction",
     "[[input]]\nname = \"x\"\nformats = 1\n[[input.answer]]\noperation = "
     "\"waveOutOpen\"\nresult "
     "= 1\n",
     5, "input[0].answer[0].operation", "not a wave input operation"},
    {"bad notification",
     "[[output]]\nname = \"x\"\nformats = 1\nnotifications = { open = \"sometimes\" }\n", 4,
     "output[0].notifications.open", "never"},
    {"unknown time format",
     "[[output]]\nname = \"x\"\nformats = 1\ntime_format_answers = { TIME_SMPTE = "
     "\"TIME_FRAMES\" "
     "}\n",
     4, "output[0].time_format_answers.TIME_SMPTE", "TIME_FRAMES"},
    {"recording file missing", "[[input]]\nname = \"x\"\nformats = 1\nrecord = \"file\"\n", 1,
     "input[0]", "needs a file"},
    {"unreadable recording",
     "[[input]]\nname = \"x\"\nformats = 1\nrecord = \"file\"\nfile = "
     "\"/nonexistent/in.wav\"\n",
     5, "input[0].file", "cannot read /nonexistent/in.wav"},
    {"recording a directory",
     "[[input]]\nname = \"x\"\nformats = 1\nrecord = \"file\"\nfile = \"/\"\n", 5, "input[0].file",
     "cannot read /: it is a directory"},
    {"recording a file that fails to read",
     "[[input]]\nname = \"x\"\nformats = 1\nrecord = \"file\"\nfile = \"/proc/self/mem\"\n", 5,
     "input[0].file", "cannot read /proc/self/mem: Input/output error"},
    {"playing into a directory", "[[output]]\nname = \"x\"\nformats = 1\nwav_file = \"/\"\n", 4,
     "output[0].wav_file", "cannot write /: it is a directory"},
    {"playing into a device", "[[output]]\nname = \"x\"\nformats = 1\nwav_file = \"/dev/full\"\n",
     4, "output[0].wav_file", "cannot write /dev/full: it is a device, not a regular file"},
    {"playing into a missing directory",
     "[[output]]\nname = \"x\"\nformats = 1\nwav_file = \"/nonexistent/out.wav\"\n", 4,
     "output[0].wav_file",
     "cannot write /nonexistent/out.wav: its directory: No such file or directory"},
    {"unknown mapper direction", "[mapper.both]\nbusy = true\n", 1, "mapper.both", "unknown key"},
    {"device deviation on the mapper", "[mapper.input]\nspeed = 2.0\n", 2, "mapper.input.speed",
     "unknown key"},
    {"loopback without the output it hears",
     "[[input]]\nname = \"x\"\nformats = 1\nrecord = \"loopback\"\n", 1, "input[0]", "needs hears"},
    {"loopback of an output that is not there",
     "[[output]]\nname = \"o\"\nformats = 1\n[[input]]\nname = \"x\"\nformats = 1\nrecord = "
     "\"loopback\"\nhears = 1\n",
     8, "input[0].hears", "names no output device"},
    {"hears without loopback",
     "[[output]]\nname = \"o\"\nformats = 1\n[[input]]\nname = \"x\"\nformats = 1\nhears = 0\n", 7,
     "input[0].hears", "only with record = \"loopback\""},
    {"sound deviation of an output on an input",
     "[[input]]\nname = \"x\"\nformats = 1\nplays_silence = true\n", 4, "input[0].plays_silence",
     "unknown key"},
    {"gain out of range", "[[output]]\nname = \"o\"\nformats = 1\ngain = -1\n", 4, "output[0].gain",
     ""},
    {"dropped channel out of range", "[[output]]\nname = \"o\"\nformats = 1\ndrops_channel = 32\n",
     4, "output[0].drops_channel", "a channel number from 0 to 31"},
    {"broken TOML", "[[output]\nname = \"x\"\n", 1, "output", "expected ']]'"},
    // The outputs and the mixers are read while the text is parsed; a refusal of theirs
    // still yields as it did when the whole tree was read first: the outputs' to the TOML,
    // the root's keys and the clock, the mixers' to every other part.
    {"broken TOML after a refused output", "[[output]]\nname = \"x\"\n[[input]\n", 3, "input",
     "expected ']]'"},
    {"unknown key after a refused output", "[[output]]\nname = \"x\"\n[colour]\n", 3, "colour",
     "unknown key"},
    {"refused clock before a refused output", "clock = \"x\"\n[[output]]\nname = \"x\"\n", 1,
     "clock", "must be"},
    {"refused output after a refused input", "[[input]]\nname = \"i\"\n[[output]]\nname = \"o\"\n",
     3, "output[0]", "needs formats or takes"},
    {"second output refused", "[[output]]\nname = \"a\"\nformats = 1\n[[output]]\nname = \"b\"\n",
     4, "output[1]", "needs formats or takes"},
    {"broken TOML after a refused mixer", "[[mixer]]\ncolour = 1\n[[output]\n", 3, "output",
     "expected ']]'"},
    {"unknown key after a refused mixer", "[[mixer]]\ncolour = 1\n[colour]\n", 3, "colour",
     "unknown key"},
    {"refused output after a refused mixer", "[[mixer]]\ncolour = 1\n[[output]]\nname = \"x\"\n", 3,
     "output[0]", "needs formats or takes"},
    {"refused mapper after a refused mixer", "[[mixer]]\ncolour = 1\n[mapper.input]\nspeed = 2.0\n",
     4, "mapper.input.speed", "unknown key"},
    {"second mixer refused", "[[mixer]]\nname = \"a\"\n[[mixer]]\nmid = 1\n", 3, "mixer[1].name",
     "missing"},
};

TEST(Profiles, BrokenProfilesAreRefusedWithFileLineAndKey) {
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.what);
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        // A row that is accepted by mistake ends the test here, since the error would then hold
        // nothing to compare.
        ASSERT_FALSE(mmprofile::parse_profile(b.text, "broken.toml", "", &profile, &error));
        EXPECT_EQ(error.file, "broken.toml");
        EXPECT_EQ(error.line, b.line);
        EXPECT_EQ(error.key, b.key);
        EXPECT_NE(error.message.find(b.message), std::string::npos) << error.message;
        // Holds for all rows, whatever part of the message they ask for: a refusal has to give a
        // reason.
        EXPECT_FALSE(error.message.empty());
    }
}

// Versions in their usual form and in the forms only the stream takes read alike; those
// out of range are refused whichever way they are read.
TEST(Profiles, DriverVersionsReadInEveryForm) {
    // The major number is shifted left by eight bits and the minor one fills the low byte. Digits
    // are decimal despite leading zeros: "05.010" is 5 and 10, hence 0x050A. The largest major,
    // 16777215, fills the upper 24 bits; one more would not fit a DWORD. Zero can mark a refusal
    // because no accepted row here expects version 0.0.
    const struct {
        const char* text;
        DWORD expected;  // 0: refused
    } cases[] = {
        {"5.1", 0x0501},
        {"05.010", 0x050A},
        {"1.255", 0x01FF},
        {"16777215.0", 0xFFFFFF00},
        {" 2.3", 0x0203},
        {"2. 3", 0x0203},
        {"1.256", 0},
        {"16777216.0", 0},
        {"0000000001.2", 0x0102},
        {"5.", 0},
        {".1", 0},
        {"5.1x", 0},
        {"5.1.2", 0},
    };
    for (const auto& c : cases) {
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        // The rest of the output is valid, so the version alone decides whether the profile is
        // read.
        const std::string text =
            std::string("[[output]]\nname = \"x\"\nformats = 1\ndriver_version = \"") + c.text +
            "\"\n";
        const bool read = mmprofile::parse_profile(text, "v.toml", "", &profile, &error);
        // Has to stop on a mismatch: the next check looks at the first output, which is there only
        // if the profile was read.
        ASSERT_EQ(read, c.expected != 0) << c.text << ": " << mmprofile::describe(error);
        if (read)
            EXPECT_EQ(profile.devices.outputs[0]->info.driver_version, c.expected) << c.text;
        else
            EXPECT_EQ(error.key, "output[0].driver_version") << c.text;
    }
}

// A profile with a mixer and no wave device at all is complete; neither an output nor an input is
// required.
TEST(Profiles, MixerTablesAreLeftToTheMixers) {
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    EXPECT_TRUE(
        mmprofile::parse_profile("[[mixer]]\nname = \"m\"\n", "mixer.toml", "", &profile, &error))
        << mmprofile::describe(error);
}

TEST(Profiles, RefusalsDescribeThemselvesOnOneLine) {
    // The fixed form is program, file with line, key and message, parted by colons. The program
    // prints this same line for a broken profile, which a later test compares in full.
    EXPECT_EQ(mmprofile::describe({"p.toml", 4, "output[0].volumee", "unknown key"}),
              "mmtest: profile p.toml:4: output[0].volumee: unknown key");
    // A refusal that has no key leaves out that part together with its colon.
    EXPECT_EQ(mmprofile::describe({"p.toml", 1, "", "expected ']'"}),
              "mmtest: profile p.toml:1: expected ']'");
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    // A file that cannot be opened has no line or key to blame, so the description goes from the
    // path straight to the system's reason.
    ASSERT_FALSE(mmprofile::read_profile_file("/nonexistent/p.toml", &profile, &error));
    EXPECT_EQ(
        mmprofile::describe(error),
        "mmtest: profile /nonexistent/p.toml: cannot read the file: No such file or directory");

    // A line feed, an escape sequence or a C1 control in a path, a key or a value is shown
    // as \xNN: the refusal stays one line and sends the terminal nothing.
    ASSERT_FALSE(mmprofile::read_profile_file("/nonexistent/a\nb.toml", &profile, &error));
    // The escape is two hexadecimal digits long, so the "b" after \x0A is the next letter of the
    // file name and not a third digit.
    EXPECT_EQ(mmprofile::describe(error),
              "mmtest: profile /nonexistent/a\\x0Ab.toml: cannot read the file: No such file or "
              "directory");
    ASSERT_FALSE(mmprofile::parse_profile("[[output]]\nname = \"x\"\n\"k\\u001b[2J\\u0085\" = 1\n",
                                          "p.toml", "", &profile, &error));
    std::string line = mmprofile::describe(error);
    EXPECT_EQ(line.find_first_of("\n\x1b\x7f"), std::string::npos) << line;
    // Escaping goes byte by byte: U+0085 is C2 85 in UTF-8 and shows as two escapes, while the
    // printable "[2J" between them stays as it is.
    EXPECT_NE(line.find("k\\x1B[2J\\xC2\\x85"), std::string::npos) << line;
}

// Texts beyond the bounds are refused with their line, without deep recursion (50,000
// dotted parts overflowed the stack of the parser used before) or reading them whole.
TEST(Profiles, ProfilesBeyondTheBoundsAreRefusedWithTheirLine) {
    auto repeated = [](const std::string& part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += part;
        return text;
    };
    std::string dotted_key = "clock = \"simulated\"\na";
    for (int i = 0; i < 49999; ++i) dotted_key += ".a";
    std::string dotted_header = "[a";
    for (int i = 0; i < 49999; ++i) dotted_header += ".a";
    // All brackets are closed again, so the depth is the only thing wrong with the text.
    std::string nested = "a = " + std::string(50000, '[') + std::string(50000, ']') + "\n";
    // A single comment, two bytes longer than the bound with its "#" and line feed. Its content
    // would be harmless TOML, so only the size can be refused.
    std::string huge = "#" + std::string(mmprofile::kMaxProfileBytes, ' ') + "\n";
    struct Case {
        const char* what;
        std::string text;
        // Zero stands for a refusal that concerns the text as a whole and has no line, as for the
        // one that is too large.
        int line;
        const char* message;
        // Filled in for the nested arrays only. The array at "a" is the first level and a[0] the
        // second, so "a" with 64 times "[0]" names the 65th, the first one beyond the bound.
        std::string key = "";
    } cases[] = {
        {"dotted key", dotted_key + " = 1\n", 2, "a key of more than 64 dotted parts"},
        {"dotted table header", dotted_header + "]\n", 1, "a key of more than 64 dotted parts"},
        {"nested arrays", nested, 1, "nested more than 64 deep", "a" + repeated("[0]", 64)},
        {"too large", huge, 0, "larger than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        ASSERT_FALSE(mmprofile::parse_profile(c.text, "deep.toml", "", &profile, &error));
        EXPECT_EQ(error.file, "deep.toml");
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.key, c.key);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
    // Dots and brackets in strings (one of several lines) and comments are no key parts
    // and no nesting; the line count goes on through the string.
    const std::string dots(200, '.'), brackets(200, '[');
    // The 200 dots and the 200 brackets are both well over the bound of 64, so counting them in
    // any of the places below would refuse a valid profile.
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    EXPECT_TRUE(mmprofile::parse_profile("[[input]]\nname = \"\"\"" + dots + "\n" + brackets +
                                             "\"\"\" # " + dots + brackets + "\ninterface = '" +
                                             dots + "'\nformats = 1\n",
                                         "dots.toml", "", &profile, &error))
        << mmprofile::describe(error);
    EXPECT_FALSE(mmprofile::parse_profile("[[input]]\nname = \"\"\"" + dots +
                                              "\n\"\"\"\nformats = 1\n"
                                              "[a" +
                                              std::string(70, '.') + "]\n",
                                          "dots.toml", "", &profile, &error));
    EXPECT_EQ(error.line, 5);
}

// A key or a value of a megabyte is cut in the refusal, which says so; the cut keeps
// whole UTF-8 characters.
TEST(Profiles, LongKeysAndValuesAreCutInTheRefusal) {
    // The full key as the refusal knows it. The prefix "output[0]." is 10 characters long, and the
    // profile text below holds just what follows it, hence substr(10).
    const std::string key = "output[0]." + std::string(1 << 20, 'k');
    // Two bytes per character, 1 MiB in all, so that a cut after a fixed number of bytes can fall
    // inside a character.
    std::string accents;
    for (int i = 0; i < (1 << 19); ++i) accents += "\xC3\xA9";  // é
    struct Case {
        const char* what;
        std::string text;
        // The whole described line. At most 100 bytes of a key or value are kept. For the key
        // these include its 10-byte prefix, leaving 90 of the k's. For the value, "MMSYSERR_"
        // takes 9 bytes and 45 accents 90 more; a further accent would make 101, so the cut comes
        // at 99. The size named in the line is that of the uncut text.
        std::string line;
    } cases[] = {
        {"key", "[[output]]\nname = \"x\"\nformats = 1\n" + key.substr(10) + " = 1\n",
         "mmtest: profile long.toml:4: " + key.substr(0, 100) + "... (cut, " +
             std::to_string(key.size()) + " bytes in all): unknown key"},
        {"value",
         "[[output]]\nname = \"x\"\nformats = 1\n[[output.answer]]\noperation = "
         "\"waveOutOpen\"\nresult = \"MMSYSERR_" +
             accents + "\"\n",
         "mmtest: profile long.toml:6: output[0].answer[0].result: unknown result code "
         "\"MMSYSERR_" +
             accents.substr(0, 90) + "... (cut, " + std::to_string(9 + accents.size()) +
             " bytes in all)\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        ASSERT_FALSE(mmprofile::parse_profile(c.text, "long.toml", "", &profile, &error));
        std::string line = mmprofile::describe(error);
        // Checked apart from the exact text, so that the bound on the length is stated by itself.
        EXPECT_LT(line.size(), 400u);
        EXPECT_EQ(line, c.line);
    }
}

// A recording is read up to its bound, whatever the file's size (a sparse 3 GiB file
// here): memory and time do not grow with the file.
TEST(Profiles, LongRecordingsAreKeptUpToTheirBound) {
    // The file is made by the program's own writer and then stretched, so its header is real
    // except for the two sizes patched below.
    TempDir dir;
    {
        // The block ends the writer before the file is resized and patched; otherwise both would
        // be working on the same file.
        mmdrv::virt::WavWriter writer(dir.file("long.wav"), mmcommon::pcm_format(44100, 16, 2));
        const BYTE frame[4] = {1, 2, 3, 4};
        writer.append(frame, sizeof frame);
    }
    // Above 2 GiB but below 4 GiB: the sizes still fit the 32-bit fields of a WAV file, though not
    // a signed 32-bit number.
    const uint64_t size = uint64_t{3} << 30;
    // Extends the file with zeros that take no disk space on a file system with sparse files.
    fs::resize_file(dir.file("long.wav"), size);
    {
        // The data chunk says it holds the rest of the file.
        std::fstream file(dir.file("long.wav"), std::ios::in | std::ios::out | std::ios::binary);
        // The RIFF size leaves out its own 8-byte chunk header, and the data size the 44 bytes
        // before the samples. The offsets 4 and 40 are where a plain 44-byte PCM header keeps
        // them.
        const uint32_t riff = static_cast<uint32_t>(size - 8),
                       data = static_cast<uint32_t>(size - 44);
        file.seekp(4);
        file.write(reinterpret_cast<const char*>(&riff), 4);
        file.seekp(40);
        file.write(reinterpret_cast<const char*>(&data), 4);
    }
    mmdrv::virt::WavData wav;
    std::string reason;
    // A recording over the bound is shortened and not refused: the read has to succeed.
    ASSERT_TRUE(mmdrv::virt::read_wav(dir.file("long.wav"), &wav, &reason)) << reason;
    EXPECT_EQ(wav.data.size(), mmdrv::virt::kLongestRecordingBytes);
    // The kept part is the start of the recording, with the one frame that was written still in
    // front of the zeros.
    EXPECT_EQ(wav.data[0], 1);
    EXPECT_EQ(wav.data[3], 4);
}

// A profile file names its WAV files relative to itself. The input device records the
// file (looping, converted to the stream's format); the output device writes what it played.
TEST(Profiles, WavFilesAreRecordedAndWritten) {
    TempDir dir;
    const WAVEFORMATEX format = pcm(22050, 16, 1);
    // 44100 bytes per second / 10 = 4410 bytes, or 2205 mono frames.
    std::vector<BYTE> samples(format.nAvgBytesPerSec / 10);  // 100 ms, then it loops
    // The pattern repeats after 256 bytes, and 4410 is no multiple of that, so the step back to
    // the file's start is visible in what is recorded.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<BYTE>(i * 7);
    {
        // The block finishes the file before the profile that names it is loaded.
        mmdrv::virt::WavWriter writer(dir.file("in.wav"), mmcommon::pcm_format(22050, 16, 1));
        writer.append(samples.data(), samples.size());
    }
    // Both WAV files are named without a directory and have to be found beside p.toml, whatever
    // the working directory. Stereo is among the formats taken although the file is mono, so that
    // the recording needs a conversion.
    dir.write("p.toml",
              "[[output]]\nname = \"o\"\nwav_file = \"out.wav\"\n"
              "takes = { rates = [22050], bits = [16], channels = [1, 2] }\n"
              "[[input]]\nname = \"i\"\nrecord = \"file\"\nfile = \"in.wav\"\n"
              "takes = { rates = [22050], bits = [16], channels = [1, 2] }\n");
    std::string reason;
    ASSERT_TRUE(test_profiles::use_devices(dir.file("p.toml"), &reason)) << reason;
    kernel::clock_reset_for_tests();

    // Resets itself after each wait that succeeds, so one wait takes one notice. Both streams
    // below use it in turn.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const WAVEFORMATEX stereo = pcm(22050, 16, 2);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &stereo, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    // 5512 stereo frames are 250 ms, well within the wait of 1000 ms. The file has 2205 frames, so
    // recording passes its end twice and stops in the third pass.
    std::vector<BYTE> recorded(5512 * 4);  // the file two and a half times
    WAVEHDR header{};
    // The header points into the vector, which therefore must not be resized while the header is
    // in use. The same header later plays what it recorded.
    header.lpData = reinterpret_cast<char*>(recorded.data());
    header.dwBufferLength = static_cast<DWORD>(recorded.size());
    ASSERT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // Opening has already signalled the event. Unless that notice is taken off first, the next
    // wait would return at once, before the buffer is full.
    WaitForSingleObject(event, 0);  // the open notice
    ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    ASSERT_EQ(header.dwBytesRecorded, recorded.size());
    const size_t file_frames = samples.size() / 2;
    // Both channels of a stereo frame have to equal the one mono sample they come from. The
    // remainder follows the loop: frame 2205 is compared with the file's frame 0 again, and so is
    // frame 4410.
    for (size_t frame = 0; frame < recorded.size() / 4; ++frame)
        for (size_t channel = 0; channel < 2; ++channel)
            ASSERT_EQ(std::memcmp(&recorded[frame * 4 + channel * 2],
                                  &samples[(frame % file_frames) * 2], 2),
                      0)
                << "frame " << frame;
    // The header has to be released while the handle is still open, so this comes before the
    // close.
    ASSERT_EQ(waveInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);

    HWAVEOUT out = nullptr;
    // Plays the recorded bytes in the format they were recorded in, so the written file can be
    // compared with the buffer as it stands.
    ASSERT_EQ(waveOutOpen(&out, 0, &stereo, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    // As for the input, takes off the open notice so that the next wait is for the end of the
    // buffer.
    WaitForSingleObject(event, 0);
    ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    ASSERT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    CloseHandle(event);

    mmdrv::virt::WavData written;
    // Read after the output was closed, when the device has no more to write to it.
    ASSERT_TRUE(mmdrv::virt::read_wav(dir.file("out.wav"), &written, &reason)) << reason;
    EXPECT_EQ(written.format.samples_per_sec, 22050u);
    EXPECT_EQ(written.format.channels, 2);
    // Exact equality also means that no silence was added and no end lost.
    EXPECT_EQ(written.data, recorded);
    // Puts away the devices whose files are in the directory that is about to be removed, so later
    // tests do not run on them.
    ASSERT_TRUE(test_profiles::use_devices("none", &reason)) << reason;
}

// The output file is written only as a regular file of its own: a link planted at the path
// is not followed into the file it names, and a FIFO put there after the profile was read is
// neither waited on nor written. Each in a child with an alarm, so that a hang fails.
TEST(Profiles, WavOutputIsWrittenOnlyToARegularFile) {
    // Sets up the three things a writer may find at its path: a link to a file that is not its
    // own, a FIFO that nobody reads, and an ordinary file longer than the new one.
    TempDir dir;
    dir.write("victim", "someone else's file");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    dir.write("old.wav", std::string(100000, 'x'));
    const BYTE samples[400] = {};
    for (const char* name : {"link.wav", "fifo.wav", "old.wav"}) {
        SCOPED_TRACE(name);
        // A child stuck on the FIFO is ended by the alarm's signal, which is not an exit with code
        // 0. The writer has a block of its own because _exit skips destructors and would leave it
        // unfinished. Exit code 0 for all three names also means that a refused path does not end
        // the process.
        EXPECT_EXIT(
            {
                alarm(5);
                {
                    mmdrv::virt::WavWriter writer(dir.file(name),
                                                  mmcommon::pcm_format(22050, 16, 1));
                    writer.append(samples, sizeof samples);
                }
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
    std::ifstream victim(dir.file("victim"));
    std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "someone else's file");
    // The link must not have been replaced by a new file either; unchanged contents of its target
    // would not show that.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.wav")));
    // A regular file there is ours to replace: the old, longer contents go.
    mmdrv::virt::WavData written;
    std::string reason;
    ASSERT_TRUE(mmdrv::virt::read_wav(dir.file("old.wav"), &written, &reason)) << reason;
    EXPECT_EQ(written.data.size(), sizeof samples);
    // 400 bytes of samples and a short header. The data size in the header could be right with old
    // bytes still behind it, so the length of the file is checked as well.
    EXPECT_LT(fs::file_size(dir.file("old.wav")), 1000u);
}

TEST(Profiles, NotAWavFileIsRefused) {
    TempDir dir;
    // The leading RIFF and WAVE marks are right, but the four bytes after them are too few for the
    // 8-byte header of a chunk.
    dir.write("in.wav", "RIFF....WAVEjunk");
    dir.write("p.toml",
              "[[input]]\nname = \"i\"\nformats = 1\nrecord = \"file\"\nfile = \"in.wav\"\n");
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    ASSERT_FALSE(mmprofile::read_profile_file(dir.file("p.toml"), &profile, &error));
    // The fault lies in the recording, yet the refusal points to the profile line that names it.
    EXPECT_EQ(error.line, 5);
    EXPECT_EQ(error.key, "input[0].file");
    EXPECT_NE(error.message.find("no format or no data"), std::string::npos) << error.message;

    // Chunks without end before the format: empty JUNK chunks, and a RIFF header followed by
    // 4 GiB of zeros (a sparse file), are refused after a bounded walk, at once.
    std::string junk = "RIFF\xff\xff\xff\xffWAVE";
    // An empty chunk is its name and a size of zero, 8 bytes; the length is given because the
    // zeros would end a C string. 2000 of them are more than the 1024 chunks the reader looks at.
    for (int i = 0; i < 2000; ++i) junk.append("JUNK\0\0\0\0", 8);
    dir.write("in.wav", junk);
    // One time limit covers both files that follow.
    auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(mmprofile::read_profile_file(dir.file("p.toml"), &profile, &error));
    EXPECT_NE(error.message.find("no format and data chunk among its first 1024 chunks"),
              std::string::npos)
        << error.message;
    dir.write("in.wav", std::string("RIFF\0\0\0\0WAVE", 12));
    // Zeros read as empty chunks of 8 bytes each, so a walk to the end of 4 GiB would take over
    // 500 million steps.
    fs::resize_file(dir.file("in.wav"), uint64_t{4} << 30);
    ASSERT_FALSE(mmprofile::read_profile_file(dir.file("p.toml"), &profile, &error));
    EXPECT_NE(error.message.find("among its first 1024 chunks"), std::string::npos)
        << error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// What a run of the program left behind. The exit code is -1 if the shell that ran it did not exit
// normally; both output streams are kept whole.
struct ProgramRun {
    int exit_code;
    std::string out, err;
};

// Runs the program through the shell with the profile named in its environment, and waits for it.
// A program that hangs is stopped after 60 seconds, and `timeout` then gives 124 as the exit code,
// so a test that expects 0 or 1 fails instead of hanging too.
ProgramRun run_mmtest(const std::string& devices, const TempDir& dir,
                      const std::string& test = "wave") {
    // The variable is set for this one command and leaves the test process alone. Both streams go
    // to files in `dir`, which the next run there overwrites.
    std::string command = "MM_DEVICES='" + devices + "' timeout 60 " MMTEST_BINARY " " + test +
                          " >" + dir.file("out") + " 2>" + dir.file("err");
    int status = std::system(command.c_str());
    // Called after the command has ended, so the files are complete. A file that is not there
    // reads as an empty string.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir.file("out")),
            slurp(dir.file("err"))};
}

TEST(Profiles, TheProgramRefusesABrokenProfileBeforeAnyTest) {
    TempDir dir;
    dir.write("broken.toml", "[[output]]\nname = \"x\"\nformats = 1\nvolumee = 1\n");
    ProgramRun broken_run = run_mmtest(dir.file("broken.toml"), dir);
    EXPECT_EQ(broken_run.exit_code, 1);
    // Nothing on standard output means that no test had begun to report when the profile was
    // refused.
    EXPECT_EQ(broken_run.out, "");
    EXPECT_EQ(broken_run.err, "mmtest: profile " + dir.file("broken.toml") +
                                  ":4: output[0].volumee: unknown key\n");

    // The same program with good devices ends with 0 and a silent error stream, so the failure
    // above comes from the profile and not from the way the program is run.
    ProgramRun none_run = run_mmtest("none", dir);
    EXPECT_EQ(none_run.exit_code, 0);
    EXPECT_EQ(none_run.err, "");
}

// A directory, a FIFO nobody writes to, an endless device and an oversized file are
// refused at once with the reason, and no test runs.
TEST(Profiles, FilesThatAreNoProfileAreRefusedWithoutBlocking) {
    TempDir dir;
    fs::create_directory(dir.file("dir"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("huge.toml", "");
    // A single byte over the bound. The file is stretched, not written, so it costs no space on a
    // file system with sparse files.
    fs::resize_file(dir.file("huge.toml"), mmprofile::kMaxProfileBytes + 1);
    // Opening a FIFO for reading normally waits for a writer, and reading the devices would not
    // come to an end, so the kind of file has to be known before its contents are asked for.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("dir"), "it is a directory"},
        {dir.file("fifo"), "it is a FIFO, not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {"/dev/urandom", "it is a device, not a regular file"},
        {dir.file("huge.toml"), "it is larger than 4194304 bytes, more than a profile can be"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        ProgramRun run = run_mmtest(path, dir);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        // The refusal names no line, as the file was not read at all.
        EXPECT_EQ(run.err, "mmtest: profile " + path + ": cannot read the file: " + reason + "\n");
    }
}

// Without write permission on the directory. Root writes everywhere, so as root (as in CI)
// the profile is read in a child that has become nobody, on a directory nobody owns.
TEST(Profiles, AnUnwritableWavFileIsRefusedAtLoad) {
    // The number that Linux systems commonly give to the user and group "nobody".
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    fs::create_directory(dir.file("locked"));
    // The owner can list and enter the directory but not create a file in it, which is what
    // writing out.wav would need.
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    // Prints the refusal as "LINE KEY MESSAGE", or "loaded".
    auto read_profile = [&] {
        // Reports on standard error, because that is the stream a death test matches against its
        // pattern.
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        if (mmprofile::parse_profile(
                "[[output]]\nname = \"x\"\nformats = 1\nwav_file = \"locked/out.wav\"\n", "p.toml",
                dir.file(""), &profile, &error))
            fprintf(stderr, "loaded\n");
        else
            fprintf(stderr, "%d %s %s\n", error.line, error.key.c_str(), error.message.c_str());
        // _exit does not flush the streams of the C library, so this has to happen before it.
        fflush(stderr);
    };
    // The 4 is the line of `wav_file` in the text above. "loaded" cannot match, so a profile that
    // is accepted fails the test even though the child still exits with 0.
    const char* refused = "^4 output\\[0\\]\\.wav_file .*Permission denied";
    if (geteuid() != 0) {
        EXPECT_EXIT((read_profile(), _exit(0)), testing::ExitedWithCode(0), refused);
    } else {
        // mkdtemp makes a directory that its owner alone may enter, so the child could not reach
        // "locked" as another user. With "locked" handed over too, the owner's bits set above are
        // the ones that apply to it.
        ASSERT_EQ(chown(dir.file("").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(dir.file("locked").c_str(), kNobody, kNobody), 0);
        // The user is changed in the child, so the test process remains root and can clean up. The
        // group goes first: once the user is no longer root, setgid would be refused. Exit code 2
        // tells a failure to switch from a wrong answer of the profile.
        EXPECT_EXIT(
            {
                if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
                read_profile();
                _exit(0);
            },
            testing::ExitedWithCode(0), refused);
    }
    // Gives the write permission back so that the directory can be emptied and removed at the end.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
}

// In real time, a device whose close is refused sends no close notice: the capture test says
// so for every format without waiting its second for each (40 formats waited 40 s). The run
// is bounded by the 60 s of run_mmtest, and must end far sooner.
TEST(Profiles, RefusedCloseIsNotWaitedFor) {
    TempDir dir;
    // 0xfffff sets the lowest 20 bits of the mask: five rates, each with 8 or 16 bits and one or
    // two channels. The answer makes waveInClose fail each time, and the realtime clock makes any
    // waiting cost real seconds.
    dir.write("p.toml",
              "clock = \"realtime\"\n[[input]]\nname = \"i\"\nformats = 0xfffff\n"
              "answer = [{ operation = \"waveInClose\", result = \"MMSYSERR_ERROR\" }]\n");
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = run_mmtest(dir.file("p.toml"), dir, "capture");
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The missing notice still has to be reported; not waiting for it must not hide it.
    EXPECT_NE(run.out.find("WaitForSingleObject failed for close"), std::string::npos) << run.out;
    EXPECT_NE(run.exit_code, 0);
    // A second's wait for each of the 20 formats would already exceed this. The bound also tells a
    // proper end from a run stopped by `timeout`, whose exit code is not zero either.
    EXPECT_LT(seconds, 15) << run.out;
}

}  // namespace
