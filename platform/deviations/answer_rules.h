// Answers: the rule that makes an operation return a given code, and the facts of a call it
// matches on. Part of the deviations layer (platform/deviations/deviations.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace mmdev {

// The facts of one call that a result rule can match on.
struct CallFacts {
    const char* operation = "";      // the published name: "waveOutOpen", "mixerGetLineInfoA", ...
    bool null_record = false;        // the call's record pointer was null
    std::optional<UINT> size;        // the size the caller gave (caps size, cbStruct, header size)
    std::optional<DWORD> flags;      // the call's flags
    std::optional<WORD> format_tag;  // wave opens: the format asked for
    std::optional<DWORD> samples_per_sec;
    std::optional<WORD> bits_per_sample;
    std::optional<WORD> channels;
    std::optional<DWORD> format_bit;  // wave opens: the dwFormats bit of the format, 0 for none
    std::optional<UINT> message;      // waveOutMessage / waveInMessage
};

// "This operation answers `result`": every condition that is set must hold.
struct ResultRule {
    std::string operation;
    MMRESULT result = MMSYSERR_NOERROR;
    std::optional<bool> null_record;
    std::optional<UINT> size;
    std::optional<DWORD> flags_all;  // all these flag bits set
    std::optional<DWORD> flags;      // the flags equal this
    std::optional<WORD> format_tag;
    std::optional<DWORD> samples_per_sec;
    std::optional<WORD> bits_per_sample;
    std::optional<WORD> channels;
    std::optional<DWORD> formats_any;  // the format's dwFormats bit is one of these
    std::optional<UINT> message;
};

// The first rule that matches the call, if any.
std::optional<MMRESULT> match_result_rule(const std::vector<ResultRule>& rules,
                                          const CallFacts& call);

}  // namespace mmdev
