// The multimedia audio API of the platform: wave output, wave input, mixers.
// Records are packed to 1 byte, as the platform's multimedia headers are.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

// ---- Result codes ---------------------------------------------------------------------------
#define MMSYSERR_BASE 0u
// The codes below are written as plain numbers, not as base plus offset, so changing a base moves
// none of them. A code's family follows from its range: 34 lies between WAVERR_BASE and
// MIDIERR_BASE and is a wave code, 165 is JOYERR_BASE + 5.
#define WAVERR_BASE 32u
#define MIDIERR_BASE 64u
#define TIMERR_BASE 96u
#define JOYERR_BASE 160u
#define MMIOERR_BASE 256u
#define MIXERR_BASE 1024u

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_NOTENABLED 3u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_BADERRNUM 9u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define MMSYSERR_HANDLEBUSY 12u
#define MMSYSERR_INVALIDALIAS 13u
#define MMSYSERR_BADDB 14u
#define MMSYSERR_KEYNOTFOUND 15u
#define MMSYSERR_READERROR 16u
#define MMSYSERR_WRITEERROR 17u
#define MMSYSERR_DELETEERROR 18u
#define MMSYSERR_VALNOTFOUND 19u
#define MMSYSERR_NODRIVERCB 20u
#define MMSYSERR_MOREDATA 21u
// Shares the value of the highest general code, so a code added after 21 has to move it too. The
// room ends at 31, because the wave codes begin at 32.
#define MMSYSERR_LASTERROR 21u

#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u
#define WAVERR_SYNC 35u
#define WAVERR_LASTERROR 35u

// The first two codes stand in the opposite order to the wave ones: unprepared is base + 0 here
// but base + 2 there. A wave code therefore can't be turned into its MIDI counterpart by adding
// the difference of the bases.
#define MIDIERR_UNPREPARED 64u
#define MIDIERR_STILLPLAYING 65u
#define MIDIERR_NOMAP 66u
#define MIDIERR_NOTREADY 67u
#define MIDIERR_NODEVICE 68u
#define MIDIERR_INVALIDSETUP 69u
#define TIMERR_NOCANDO 97u
#define TIMERR_STRUCT 129u
#define JOYERR_PARMS 165u
#define JOYERR_NOCANDO 166u
#define JOYERR_UNPLUGGED 167u
#define MMIOERR_FILENOTFOUND 257u
#define MMIOERR_OUTOFMEMORY 258u
#define MMIOERR_CANNOTOPEN 259u
#define MMIOERR_CANNOTCLOSE 260u
#define MMIOERR_CANNOTREAD 261u
#define MMIOERR_CANNOTWRITE 262u
#define MMIOERR_CANNOTSEEK 263u
#define MMIOERR_CANNOTEXPAND 264u
#define MMIOERR_CHUNKNOTFOUND 265u
#define MMIOERR_UNBUFFERED 266u

#define MIXERR_INVALLINE 1024u
#define MIXERR_INVALCONTROL 1025u
#define MIXERR_INVALVALUE 1026u
#define MIXERR_LASTERROR 1026u

// Longest error text the platform returns, terminator included.
#define MAXERRORLENGTH 256u

// ---- Device ids and open flags --------------------------------------------------------------
#define WAVE_MAPPER 0xFFFFFFFFu
// Counts characters, not bytes, with the terminator included: a name takes 32 bytes in the A
// records and 64 in the W records. That is the whole difference between the 52 and 84 bytes of the
// output capabilities.
#define MAXPNAMELEN 32

// The callback kind is a number held in bits 16 to 18, not a set of flags. CALLBACK_FUNCTION
// (0x30000) contains the bits of both CALLBACK_WINDOW and CALLBACK_TASK, so flags must be masked
// with this and compared for equality; testing a single bit mistakes one kind for another.
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_TASK 0x00020000u
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_EVENT 0x00050000u

// Flags for the open call, lying below the callback field so that both fit in one DWORD, as in
// CALLBACK_EVENT | WAVE_FORMAT_DIRECT = 0x00050008. The WAVE_FORMAT_ prefix is shared with two
// other sets of numbers: 1 is also the tag WAVE_FORMAT_PCM and the capability bit
// WAVE_FORMAT_1M08. The compiler can't tell them apart, so the parameter or field decides the
// meaning.
#define WAVE_FORMAT_QUERY 0x0001u
#define WAVE_ALLOWSYNC 0x0002u
#define WAVE_MAPPED 0x0004u
#define WAVE_FORMAT_DIRECT 0x0008u
#define WAVE_FORMAT_DIRECT_QUERY (WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT)

// Driver messages sent with waveOutMessage / waveInMessage / mixerMessage.
#define DRV_RESERVED 0x0800u
// The name query has the lower number (0x080C) although a caller normally sends the size query
// (0x080D) first, to learn how large a buffer the name needs.
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)

// Messages a wave callback receives.
#define MM_WOM_OPEN 0x3BBu
// The six messages run from 0x3BB to 0x3C0, three for output and then three for input. Close comes
// before done or data in the numbering, which is not the order in which a stream sends them.
#define MM_WOM_CLOSE 0x3BCu
#define MM_WOM_DONE 0x3BDu
#define MM_WIM_OPEN 0x3BEu
#define MM_WIM_CLOSE 0x3BFu
#define MM_WIM_DATA 0x3C0u
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE
#define WIM_OPEN MM_WIM_OPEN
#define WIM_CLOSE MM_WIM_CLOSE
#define WIM_DATA MM_WIM_DATA

// ---- Format capability bits (dwFormats) -----------------------------------------------------
#define WAVE_INVALIDFORMAT 0x00000000u
// The bits go in groups of four per sample rate (11.025, 22.05, 44.1, 48 and 96 kHz), and within a
// group as mono 8, stereo 8, mono 16, stereo 16 bits. The bit index is 4 * rate + 2 if 16-bit + 1
// if stereo: 44.1 kHz 16-bit stereo gives 4 * 2 + 2 + 1 = 11, which is 0x800.
#define WAVE_FORMAT_1M08 0x00000001u
#define WAVE_FORMAT_1S08 0x00000002u
#define WAVE_FORMAT_1M16 0x00000004u
#define WAVE_FORMAT_1S16 0x00000008u
#define WAVE_FORMAT_2M08 0x00000010u
#define WAVE_FORMAT_2S08 0x00000020u
#define WAVE_FORMAT_2M16 0x00000040u
#define WAVE_FORMAT_2S16 0x00000080u
#define WAVE_FORMAT_4M08 0x00000100u
#define WAVE_FORMAT_4S08 0x00000200u
#define WAVE_FORMAT_4M16 0x00000400u
#define WAVE_FORMAT_4S16 0x00000800u
// Second names for the 44.1 kHz bits, not further bits: setting or hiding one under either name
// affects the other.
#define WAVE_FORMAT_44M08 WAVE_FORMAT_4M08
#define WAVE_FORMAT_44S08 WAVE_FORMAT_4S08
#define WAVE_FORMAT_44M16 WAVE_FORMAT_4M16
#define WAVE_FORMAT_44S16 WAVE_FORMAT_4S16
#define WAVE_FORMAT_48M08 0x00001000u
#define WAVE_FORMAT_48S08 0x00002000u
#define WAVE_FORMAT_48M16 0x00004000u
#define WAVE_FORMAT_48S16 0x00008000u
#define WAVE_FORMAT_96M08 0x00010000u
#define WAVE_FORMAT_96S08 0x00020000u
#define WAVE_FORMAT_96M16 0x00040000u
#define WAVE_FORMAT_96S16 0x00080000u

// Output capability bits (dwSupport).
#define WAVECAPS_PITCH 0x0001u
#define WAVECAPS_PLAYBACKRATE 0x0002u
#define WAVECAPS_VOLUME 0x0004u
// Tells whether left and right can be set apart. A volume is one DWORD with the left level in the
// low word and the right in the high word, so 0xFFFF0000 is silence on the left and full level on
// the right.
#define WAVECAPS_LRVOLUME 0x0008u
#define WAVECAPS_SYNC 0x0010u
#define WAVECAPS_SAMPLEACCURATE 0x0020u

// ---- Format tags ----------------------------------------------------------------------------
#define WAVE_FORMAT_UNKNOWN 0x0000u
// Tags must fit the 16-bit wFormatTag. The tag also decides how long a format record is: the WAV
// writer emits 16 bytes for this one, 40 for WAVE_FORMAT_EXTENSIBLE with its extension filled in,
// and 18 with a zero extension size for the rest.
#define WAVE_FORMAT_PCM 0x0001u
#define WAVE_FORMAT_ADPCM 0x0002u
#define WAVE_FORMAT_IEEE_FLOAT 0x0003u
#define WAVE_FORMAT_IBM_CVSD 0x0005u
#define WAVE_FORMAT_ALAW 0x0006u
#define WAVE_FORMAT_MULAW 0x0007u
#define WAVE_FORMAT_OKI_ADPCM 0x0010u
#define WAVE_FORMAT_IMA_ADPCM 0x0011u
#define WAVE_FORMAT_MEDIASPACE_ADPCM 0x0012u
#define WAVE_FORMAT_SIERRA_ADPCM 0x0013u
#define WAVE_FORMAT_G723_ADPCM 0x0014u
#define WAVE_FORMAT_DIGISTD 0x0015u
#define WAVE_FORMAT_DIGIFIX 0x0016u
#define WAVE_FORMAT_DIALOGIC_OKI_ADPCM 0x0017u
#define WAVE_FORMAT_YAMAHA_ADPCM 0x0020u
#define WAVE_FORMAT_SONARC 0x0021u
#define WAVE_FORMAT_DSPGROUP_TRUESPEECH 0x0022u
#define WAVE_FORMAT_ECHOSC1 0x0023u
#define WAVE_FORMAT_AUDIOFILE_AF36 0x0024u
#define WAVE_FORMAT_APTX 0x0025u
#define WAVE_FORMAT_AUDIOFILE_AF10 0x0026u
#define WAVE_FORMAT_DOLBY_AC2 0x0030u
#define WAVE_FORMAT_GSM610 0x0031u
#define WAVE_FORMAT_ANTEX_ADPCME 0x0033u
#define WAVE_FORMAT_CONTROL_RES_VQLPC 0x0034u
#define WAVE_FORMAT_DIGIREAL 0x0035u
#define WAVE_FORMAT_DIGIADPCM 0x0036u
#define WAVE_FORMAT_CONTROL_RES_CR10 0x0037u
#define WAVE_FORMAT_NMS_VBXADPCM 0x0038u
#define WAVE_FORMAT_G721_ADPCM 0x0040u
#define WAVE_FORMAT_MPEG 0x0050u
#define WAVE_FORMAT_MPEGLAYER3 0x0055u
#define WAVE_FORMAT_CREATIVE_ADPCM 0x0200u
#define WAVE_FORMAT_CREATIVE_FASTSPEECH8 0x0202u
#define WAVE_FORMAT_CREATIVE_FASTSPEECH10 0x0203u
#define WAVE_FORMAT_FM_TOWNS_SND 0x0300u
#define WAVE_FORMAT_OLIGSM 0x1000u
#define WAVE_FORMAT_OLIADPCM 0x1001u
#define WAVE_FORMAT_OLICELP 0x1002u
#define WAVE_FORMAT_OLISBC 0x1003u
#define WAVE_FORMAT_OLIOPR 0x1004u
// Names no encoding by itself: the real one is in SubFormat. Code that tests only for
// WAVE_FORMAT_PCM therefore misses PCM carried in an extensible record.
#define WAVE_FORMAT_EXTENSIBLE 0xFFFEu
#define WAVE_FORMAT_DEVELOPMENT 0xFFFFu

#define SPEAKER_FRONT_LEFT 0x1u
#define SPEAKER_FRONT_RIGHT 0x2u
// A bit of its own, not the union of the positions: SPEAKER_ALL & SPEAKER_FRONT_LEFT is 0.
// Ordinary stereo is FRONT_LEFT | FRONT_RIGHT = 0x3.
#define SPEAKER_ALL 0x80000000u

// ---- Header flags and time formats ----------------------------------------------------------
#define WHDR_DONE 0x00000001u
// Stays set from prepare to unprepare, across any number of writes. A queued header thus reads
// PREPARED | INQUEUE = 0x12, and one that has come back reads PREPARED | DONE = 0x03.
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

// Distinct bits, but MMTIME.wType holds one of them at a time, as the selector of the union
// member.
#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u
#define TIME_SMPTE 0x0008u
#define TIME_MIDI 0x0010u
#define TIME_TICKS 0x0020u

// ---- Records --------------------------------------------------------------------------------
#pragma pack(push, 1)

struct WAVEFORMAT {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
};

// The 14 bytes of WAVEFORMAT plus the sample width, 16 in all: the start of WAVEFORMATEX without
// cbSize. A PCM caller may pass this shorter record through an LPCWAVEFORMATEX, so cbSize must not
// be read before the tag is known to be something other than WAVE_FORMAT_PCM.
struct PCMWAVEFORMAT {
    WAVEFORMAT wf;
    WORD wBitsPerSample;
};

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // For PCM this is nSamplesPerSec * nBlockAlign: 44100 * 4 = 176400 for 16-bit stereo. Buffer
    // durations are derived from it, so a wrong or zero value upsets the timing even when the
    // other fields are right.
    DWORD nAvgBytesPerSec;
    // Bytes of one frame over all channels, for PCM nChannels * wBitsPerSample / 8: 2 * 16 / 8 =
    // 4. Sample data is cut to whole multiples of it.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes that follow this 18-byte record, not the record itself. An extensible
    // format needs at least 22: 2 for Samples, 4 for the channel mask and 16 for the GUID.
    WORD cbSize;
};
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

// Has the same layout as a 40-byte WAV format chunk: Samples at offset 18, the mask at 20 and
// SubFormat at 24, the offsets parse_fmt reads. This holds only under the 1-byte packing.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        // May be smaller than wBitsPerSample, which gives the size of the container: 24 valid bits
        // in 32-bit samples, for instance. Frame sizes follow from the container, not from this.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};

// Shared between caller and driver from the moment it is queued until WHDR_DONE is set, so neither
// the record nor its data may be moved or freed in between. Four members are pointer-wide, which
// makes it 32 bytes in a 32-bit build and 48 in a 64-bit one.
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    // Used for input only. It can be less than dwBufferLength, as when recording is stopped part
    // way or the device has record_short_bytes set, so a reader takes the length from here.
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    // This and the next member belong to the driver; a caller leaves them alone while the header
    // is in use.
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

struct MMTIME {
    // Set by the caller to the wanted format and possibly changed by the answer, since a device
    // may reply in another one (see time_format_answers). It must be read again before a union
    // member is chosen: 1000 in cb and 1000 in sample are different places in the stream.
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour;
            BYTE min;
            BYTE sec;
            BYTE frame;
            BYTE fps;
            BYTE dummy;
            // Brings smpte to 8 bytes, the largest member of the union, and so the record to 4 + 8
            // = 12.
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
};
typedef MMTIME* LPMMTIME;

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    // Fills the gap after wChannels so that dwSupport starts at offset 48, a multiple of four,
    // without relying on compiler padding.
    WORD wReserved1;
    DWORD dwSupport;
};
struct WAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
// Lacks the dwSupport of the output records, hence 48 and 80 bytes instead of 52 and 84. The two
// directions can't share one record size.
struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
struct WAVEINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
typedef WAVEOUTCAPSA* LPWAVEOUTCAPSA;
typedef WAVEOUTCAPSW* LPWAVEOUTCAPSW;
typedef WAVEINCAPSA* LPWAVEINCAPSA;
typedef WAVEINCAPSW* LPWAVEINCAPSW;

#pragma pack(pop)

// ---- Mixer ----------------------------------------------------------------------------------
#define MIXER_SHORT_NAME_CHARS 16
#define MIXER_LONG_NAME_CHARS 64

// The top bit says that the object is a handle rather than a device id; the three bits below it
// give the kind. MIXER_OBJECTF_HWAVEOUT is therefore 0x90000000. The type mask covers this bit
// too, so masked flags still tell a handle from an id.
#define MIXER_OBJECTF_HANDLE 0x80000000u
#define MIXER_OBJECTF_MIXER 0x00000000u
#define MIXER_OBJECTF_HMIXER (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER)
#define MIXER_OBJECTF_WAVEOUT 0x10000000u
#define MIXER_OBJECTF_HWAVEOUT (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEOUT)
#define MIXER_OBJECTF_WAVEIN 0x20000000u
#define MIXER_OBJECTF_HWAVEIN (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEIN)
#define MIXER_OBJECTF_MIDIOUT 0x30000000u
#define MIXER_OBJECTF_HMIDIOUT (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIDIOUT)
#define MIXER_OBJECTF_MIDIIN 0x40000000u
#define MIXER_OBJECTF_HMIDIIN (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIDIIN)
#define MIXER_OBJECTF_AUX 0x50000000u
#define MIXER_OBJECTF_TYPEMASK 0xF0000000u

// Query kinds are numbers in the low four bits: COMPONENTTYPE (3) is not SOURCE and LINEID
// together. They share the flags DWORD with the object kind in the top four bits, so a component
// query on a mixer handle is 0x80000003.
#define MIXER_GETLINEINFOF_DESTINATION 0x00000000u
#define MIXER_GETLINEINFOF_SOURCE 0x00000001u
#define MIXER_GETLINEINFOF_LINEID 0x00000002u
#define MIXER_GETLINEINFOF_COMPONENTTYPE 0x00000003u
#define MIXER_GETLINEINFOF_TARGETTYPE 0x00000004u
#define MIXER_GETLINEINFOF_QUERYMASK 0x0000000Fu

#define MIXER_GETLINECONTROLSF_ALL 0x00000000u
#define MIXER_GETLINECONTROLSF_ONEBYID 0x00000001u
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002u
#define MIXER_GETLINECONTROLSF_QUERYMASK 0x0000000Fu

#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000u
#define MIXER_GETCONTROLDETAILSF_LISTTEXT 0x00000001u
#define MIXER_GETCONTROLDETAILSF_QUERYMASK 0x0000000Fu

#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000u
#define MIXER_SETCONTROLDETAILSF_CUSTOM 0x00000001u
#define MIXER_SETCONTROLDETAILSF_QUERYMASK 0x0000000Fu

// Line state flags (fdwLine).
#define MIXERLINE_LINEF_ACTIVE 0x00000001u
#define MIXERLINE_LINEF_DISCONNECTED 0x00008000u
#define MIXERLINE_LINEF_SOURCE 0x80000000u

// Component types.
#define MIXERLINE_COMPONENTTYPE_DST_FIRST 0x0000u
// Destination types start at 0 and source types at 0x1000, so a single dwComponentType tells both
// the side and the kind: 0x0002 is a line output and 0x1002 a line input.
#define MIXERLINE_COMPONENTTYPE_DST_UNDEFINED 0x0000u
#define MIXERLINE_COMPONENTTYPE_DST_DIGITAL 0x0001u
#define MIXERLINE_COMPONENTTYPE_DST_LINE 0x0002u
#define MIXERLINE_COMPONENTTYPE_DST_MONITOR 0x0003u
#define MIXERLINE_COMPONENTTYPE_DST_SPEAKERS 0x0004u
#define MIXERLINE_COMPONENTTYPE_DST_HEADPHONES 0x0005u
#define MIXERLINE_COMPONENTTYPE_DST_TELEPHONE 0x0006u
#define MIXERLINE_COMPONENTTYPE_DST_WAVEIN 0x0007u
#define MIXERLINE_COMPONENTTYPE_DST_VOICEIN 0x0008u
#define MIXERLINE_COMPONENTTYPE_DST_LAST 0x0008u
#define MIXERLINE_COMPONENTTYPE_SRC_FIRST 0x1000u
#define MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED 0x1000u
#define MIXERLINE_COMPONENTTYPE_SRC_DIGITAL 0x1001u
#define MIXERLINE_COMPONENTTYPE_SRC_LINE 0x1002u
#define MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE 0x1003u
#define MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER 0x1004u
#define MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC 0x1005u
#define MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE 0x1006u
#define MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER 0x1007u
#define MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT 0x1008u
#define MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY 0x1009u
#define MIXERLINE_COMPONENTTYPE_SRC_ANALOG 0x100Au
#define MIXERLINE_COMPONENTTYPE_SRC_LAST 0x100Au

// Target types.
#define MIXERLINE_TARGETTYPE_UNDEFINED 0u
// Values 1 to 5 match the top four bits of the MIXER_OBJECTF_ kinds, as 2 << 28 is
// MIXER_OBJECTF_WAVEIN. Zero differs: it is undefined here but a mixer there.
#define MIXERLINE_TARGETTYPE_WAVEOUT 1u
#define MIXERLINE_TARGETTYPE_WAVEIN 2u
#define MIXERLINE_TARGETTYPE_MIDIOUT 3u
#define MIXERLINE_TARGETTYPE_MIDIIN 4u
#define MIXERLINE_TARGETTYPE_AUX 5u

// Control flags (fdwControl).
#define MIXERCONTROL_CONTROLF_UNIFORM 0x00000001u
#define MIXERCONTROL_CONTROLF_MULTIPLE 0x00000002u
#define MIXERCONTROL_CONTROLF_DISABLED 0x80000000u

// Control type classes and units.
#define MIXERCONTROL_CT_CLASS_MASK 0xF0000000u
// A control type is built from the class in the top four bits, the units in bits 16 to 23 and a
// running number in the low word. VOLUME, 0x50030001, is class FADER, units UNSIGNED, number 1.
// Code can thus handle an unfamiliar type by its class and units.
#define MIXERCONTROL_CT_CLASS_CUSTOM 0x00000000u
#define MIXERCONTROL_CT_CLASS_METER 0x10000000u
#define MIXERCONTROL_CT_CLASS_SWITCH 0x20000000u
#define MIXERCONTROL_CT_CLASS_NUMBER 0x30000000u
#define MIXERCONTROL_CT_CLASS_SLIDER 0x40000000u
#define MIXERCONTROL_CT_CLASS_FADER 0x50000000u
#define MIXERCONTROL_CT_CLASS_TIME 0x60000000u
#define MIXERCONTROL_CT_CLASS_LIST 0x70000000u
#define MIXERCONTROL_CT_UNITS_MASK 0x00FF0000u
// Units are numbers too, to be compared after masking: UNSIGNED (3) has the bits of BOOLEAN and
// SIGNED.
#define MIXERCONTROL_CT_UNITS_CUSTOM 0x00000000u
#define MIXERCONTROL_CT_UNITS_BOOLEAN 0x00010000u
#define MIXERCONTROL_CT_UNITS_SIGNED 0x00020000u
#define MIXERCONTROL_CT_UNITS_UNSIGNED 0x00030000u
#define MIXERCONTROL_CT_UNITS_DECIBELS 0x00040000u
#define MIXERCONTROL_CT_UNITS_PERCENT 0x00050000u

// Control types.
#define MIXERCONTROL_CONTROLTYPE_CUSTOM 0x00000000u
#define MIXERCONTROL_CONTROLTYPE_BOOLEANMETER 0x10010000u
#define MIXERCONTROL_CONTROLTYPE_SIGNEDMETER 0x10020000u
#define MIXERCONTROL_CONTROLTYPE_PEAKMETER 0x10020001u
#define MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER 0x10030000u
#define MIXERCONTROL_CONTROLTYPE_BOOLEAN 0x20010000u
#define MIXERCONTROL_CONTROLTYPE_ONOFF 0x20010001u
#define MIXERCONTROL_CONTROLTYPE_MUTE 0x20010002u
#define MIXERCONTROL_CONTROLTYPE_MONO 0x20010003u
#define MIXERCONTROL_CONTROLTYPE_LOUDNESS 0x20010004u
#define MIXERCONTROL_CONTROLTYPE_STEREOENH 0x20010005u
#define MIXERCONTROL_CONTROLTYPE_BASS_BOOST 0x20012277u
// Bits 24 to 27 divide a class further. This is 0x21010000, yet the class mask still gives SWITCH;
// the same digit sets multiple select apart from single select and milliseconds from microseconds.
#define MIXERCONTROL_CONTROLTYPE_BUTTON 0x21010000u
#define MIXERCONTROL_CONTROLTYPE_DECIBELS 0x30040000u
#define MIXERCONTROL_CONTROLTYPE_SIGNED 0x30020000u
#define MIXERCONTROL_CONTROLTYPE_UNSIGNED 0x30030000u
#define MIXERCONTROL_CONTROLTYPE_PERCENT 0x30050000u
#define MIXERCONTROL_CONTROLTYPE_SLIDER 0x40020000u
#define MIXERCONTROL_CONTROLTYPE_PAN 0x40020001u
#define MIXERCONTROL_CONTROLTYPE_QSOUNDPAN 0x40020002u
#define MIXERCONTROL_CONTROLTYPE_FADER 0x50030000u
#define MIXERCONTROL_CONTROLTYPE_VOLUME 0x50030001u
#define MIXERCONTROL_CONTROLTYPE_BASS 0x50030002u
#define MIXERCONTROL_CONTROLTYPE_TREBLE 0x50030003u
#define MIXERCONTROL_CONTROLTYPE_EQUALIZER 0x50030004u
#define MIXERCONTROL_CONTROLTYPE_SINGLESELECT 0x70010000u
#define MIXERCONTROL_CONTROLTYPE_MUX 0x70010001u
#define MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT 0x71010000u
#define MIXERCONTROL_CONTROLTYPE_MIXER 0x71010001u
#define MIXERCONTROL_CONTROLTYPE_MICROTIME 0x60030000u
#define MIXERCONTROL_CONTROLTYPE_MILLITIME 0x61030000u

#pragma pack(push, 1)

struct MIXERCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD fdwSupport;
    DWORD cDestinations;
};
struct MIXERCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD fdwSupport;
    DWORD cDestinations;
};
typedef MIXERCAPSA* LPMIXERCAPSA;
typedef MIXERCAPSW* LPMIXERCAPSW;

// Here the packing changes the layout: dwUser lies at offset 20, where a 64-bit compiler would
// otherwise insert 4 bytes to align it. The size is 40 bytes of numbers, 80 of names and 48 of
// Target, 168 in all, and 172 with 8-byte pointers.
struct MIXERLINEA {
    // Set by the caller before the call, to the size of the A or W record being passed.
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        MMVERSION vDriverVersion;
        CHAR szPname[MAXPNAMELEN];
    } Target;
};
struct MIXERLINEW {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
    WCHAR szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        MMVERSION vDriverVersion;
        WCHAR szPname[MAXPNAMELEN];
    } Target;
};
typedef MIXERLINEA* LPMIXERLINEA;
typedef MIXERLINEW* LPMIXERLINEW;

// Contains no pointer, so its size is the same in 32-bit and 64-bit builds: 20 + 80 + 24 + 24 =
// 148 bytes, and 228 with wide names.
struct MIXERCONTROLA {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    // The units of dwControlType decide which pair applies. A signed minimum of -32768 read
    // through dwMinimum becomes 4294934528.
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        // Holds the union at 24 bytes whichever pair is used, which the size checks below depend
        // on.
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
struct MIXERCONTROLW {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
    WCHAR szName[MIXER_LONG_NAME_CHARS];
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
typedef MIXERCONTROLA* LPMIXERCONTROLA;
typedef MIXERCONTROLW* LPMIXERCONTROLW;

struct MIXERLINECONTROLSA {
    DWORD cbStruct;
    DWORD dwLineID;
    // One place for two meanings, selected by the query flags: an id for ONEBYID, a type for
    // ONEBYTYPE.
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    // Size of one control record, not of the array. The caller provides cControls * cbmxctrl bytes
    // at pamxctrl: three A records take 3 * 148 = 444.
    DWORD cbmxctrl;
    LPMIXERCONTROLA pamxctrl;
};
struct MIXERLINECONTROLSW {
    DWORD cbStruct;
    DWORD dwLineID;
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    DWORD cbmxctrl;
    LPMIXERCONTROLW pamxctrl;
};
typedef MIXERLINECONTROLSA* LPMIXERLINECONTROLSA;
typedef MIXERLINECONTROLSW* LPMIXERLINECONTROLSW;

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    // Pointer-wide because of hwndOwner, so in a 64-bit build writing cMultipleItems sets only
    // half of it. With paDetails it accounts for the two pointers in the size check: 24 bytes or
    // 32.
    union {
        HWND hwndOwner;
        DWORD cMultipleItems;
    };
    // Size of one item. paDetails holds cChannels items, times cMultipleItems for a control with
    // several: stereo volume is 2 items of 4 bytes, 8 in all.
    DWORD cbDetails;
    LPVOID paDetails;
};
typedef MIXERCONTROLDETAILS* LPMIXERCONTROLDETAILS;

struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};
struct MIXERCONTROLDETAILS_SIGNED {
    LONG lValue;
};
struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTA {
    DWORD dwParam1;
    DWORD dwParam2;
    CHAR szName[MIXER_LONG_NAME_CHARS];
};
struct MIXERCONTROLDETAILS_LISTTEXTW {
    DWORD dwParam1;
    DWORD dwParam2;
    WCHAR szName[MIXER_LONG_NAME_CHARS];
};

#pragma pack(pop)

// ---- Record sizes ---------------------------------------------------------------------------
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(PCMWAVEFORMAT) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(MMTIME) == 12);
static_assert(sizeof(WAVEOUTCAPSA) == 52);
static_assert(sizeof(WAVEOUTCAPSW) == 84);
static_assert(sizeof(WAVEINCAPSA) == 48);
static_assert(sizeof(WAVEINCAPSW) == 80);
static_assert(sizeof(MIXERCAPSA) == 48);
static_assert(sizeof(MIXERCAPSW) == 80);
static_assert(sizeof(MIXERCONTROLA) == 148);
static_assert(sizeof(MIXERCONTROLW) == 228);
// Records with a pointer-wide member: 32-bit sizes plus the extra pointer bytes.
static_assert(sizeof(WAVEHDR) == 32 + 4 * (sizeof(void*) - 4));
// One pointer-wide member, dwUser.
static_assert(sizeof(MIXERLINEA) == 168 + (sizeof(void*) - 4));
static_assert(sizeof(MIXERLINEW) == 280 + (sizeof(void*) - 4));
static_assert(sizeof(MIXERLINECONTROLSA) == 24 + (sizeof(void*) - 4));
static_assert(sizeof(MIXERLINECONTROLSW) == 24 + (sizeof(void*) - 4));
static_assert(sizeof(MIXERCONTROLDETAILS) == 24 + 2 * (sizeof(void*) - 4));

// ---- Operations -----------------------------------------------------------------------------
extern "C" {

// Wave output.
UINT waveOutGetNumDevs(void);
// The id is pointer-wide because an open handle may be passed in its place. WAVE_MAPPER is an
// unsigned 32-bit value and widens to 0x00000000FFFFFFFF, not to all ones, so a 64-bit comparison
// with -1 fails.
MMRESULT waveOutGetDevCapsA(UINT_PTR device_id, LPWAVEOUTCAPSA caps, UINT caps_size);
MMRESULT waveOutGetDevCapsW(UINT_PTR device_id, LPWAVEOUTCAPSW caps, UINT caps_size);
MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT text_size);
// With WAVE_FORMAT_QUERY the call only tests the format: nothing is opened and no handle is
// delivered, so there is nothing to close.
MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT device_id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// Refused with WAVERR_STILLPLAYING while buffers are queued; waveOutReset first brings them back.
MMRESULT waveOutClose(HWAVEOUT handle);
// The order for a buffer is prepare, write, wait for WHDR_DONE, unprepare, then free. Writing a
// header that was not prepared gives WAVERR_UNPREPARED.
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveOutReset(HWAVEOUT handle);
MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT time_size);
MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume);
MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume);
MMRESULT waveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// Wave input.
UINT waveInGetNumDevs(void);
MMRESULT waveInGetDevCapsA(UINT_PTR device_id, LPWAVEINCAPSA caps, UINT caps_size);
MMRESULT waveInGetDevCapsW(UINT_PTR device_id, LPWAVEINCAPSW caps, UINT caps_size);
MMRESULT waveInGetErrorTextA(MMRESULT error, LPSTR text, UINT text_size);
MMRESULT waveInOpen(LPHWAVEIN handle, UINT device_id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN handle);
MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT header_size);
MMRESULT waveInStart(HWAVEIN handle);
// Hands back the buffer being filled, with its shorter dwBytesRecorded; those behind it stay
// queued. waveInReset returns the whole queue, which is what closing needs.
MMRESULT waveInStop(HWAVEIN handle);
MMRESULT waveInReset(HWAVEIN handle);
MMRESULT waveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// Mixers.
UINT mixerGetNumDevs(void);
MMRESULT mixerGetDevCapsA(UINT_PTR device_id, LPMIXERCAPSA caps, UINT caps_size);
MMRESULT mixerGetDevCapsW(UINT_PTR device_id, LPMIXERCAPSW caps, UINT caps_size);
MMRESULT mixerOpen(LPHMIXER handle, UINT device_id, DWORD_PTR callback, DWORD_PTR instance,
                   DWORD flags);
MMRESULT mixerClose(HMIXER handle);
// A mixer id or an open mixer handle; DRV_QUERYDEVICEINTERFACESIZE and DRV_QUERYDEVICEINTERFACE.
DWORD mixerMessage(HMIXER mixer, UINT message, DWORD_PTR param1, DWORD_PTR param2);
// The flags say how the first argument is to be read, as an id or as a handle of some kind, so an
// object passed with the wrong MIXER_OBJECTF_ value is taken for something else.
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, LPMIXERLINEA line, DWORD flags);
MMRESULT mixerGetLineInfoW(HMIXEROBJ mixer, LPMIXERLINEW line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, LPMIXERLINECONTROLSA controls, DWORD flags);
MMRESULT mixerGetLineControlsW(HMIXEROBJ mixer, LPMIXERLINECONTROLSW controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT mixerGetControlDetailsW(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags);
// Has no A and W forms, unlike the getter, whose list texts come in two character widths.
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, LPMIXERCONTROLDETAILS details, DWORD flags);

}  // extern "C"

// The sub-format GUID of linear PCM in a WAVEFORMATEXTENSIBLE record:
// 00000001-0000-0010-8000-00AA00389B71.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
