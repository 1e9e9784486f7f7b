// Reading a device profile: the clock, the output and input devices, the mapper's
// deviations, and the mixers (mixer_profile.cpp).
#include "platform/profile/profile.h"

#include <algorithm>

#include "builtin_profiles.h"
#include "platform/common/regular_file.h"
#include "platform/common/utf16.h"
#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/loopback.h"
#include "platform/drivers/virtual/wav_file.h"
#include "platform/profile/mixer_profile.h"
#include "platform/profile/profile_bounds.h"
#include "platform/profile/profile_deviations.h"
#include "platform/profile/profile_names.h"
#include "platform/profile/profile_reader.h"

namespace mmprofile {

// A profile is read into the records of the drivers and of the deviations layer.
using namespace mmdrv;
using namespace mmdrv::virt;
using namespace mmdev;
namespace {

constexpr WORD kMaxChannels = 32;

std::vector<std::string_view> device_keys(Direction direction) {
    std::vector<std::string_view> keys = {"name",           "mid",       "pid",
                                          "driver_version", "channels",  "formats",
                                          "takes",          "interface", "volume"};
    if (direction == Direction::output)
        keys.insert(keys.end(), {"support", "wav_file", "smpte_fps"});
    else
        keys.insert(keys.end(), {"record", "frequency", "amplitude", "file", "hears"});
    auto deviations = deviation_keys(direction == Direction::output ? DeviationScope::output_device
                                                                    : DeviationScope::input_device);
    keys.insert(keys.end(), deviations.begin(), deviations.end());
    return keys;
}

std::string resolve_path(const std::string& base_dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || base_dir.empty()) return path;
    return base_dir + "/" + path;
}

void read_takes(ProfileReader& reader, const toml::table& table, const std::string& path,
                FormatSupport* takes) {
    if (!reader.only_keys(table, path, {"rates", "bits", "channels", "tags"})) return;
    const bool rates = reader.integers(table, "rates", path, 1, 0xFFFFFFFFll, &takes->rates);
    const bool bits = reader.integers(table, "bits", path, 1, 64, &takes->bits);
    const bool channels =
        reader.integers(table, "channels", path, 1, kMaxChannels, &takes->channels);
    if (reader.failed()) return;
    if (!rates || !bits || !channels) {
        reader.fail(table, path, "needs rates, bits and channels");
        return;
    }
    if (const toml::array* tags = reader.array(table, "tags", path)) {
        takes->pcm = false;
        for (size_t i = 0; i < tags->size(); ++i) {
            const toml::node& item = (*tags)[i];
            std::optional<WORD> tag =
                item.is_string() ? format_tag_named(item.as_string()->get()) : std::nullopt;
            if (!tag) {
                reader.fail(item, ProfileReader::join(path, "tags") + "[" + std::to_string(i) + "]",
                            "must be one of \"pcm\", \"extensible\", \"mulaw\", \"alaw\", "
                            "\"adpcm\", \"float\"");
                return;
            }
            switch (*tag) {
                case WAVE_FORMAT_PCM:
                    takes->pcm = true;
                    break;
                case WAVE_FORMAT_EXTENSIBLE:
                    takes->extensible = true;
                    break;
                case WAVE_FORMAT_MULAW:
                    takes->mulaw = true;
                    break;
                case WAVE_FORMAT_ALAW:
                    takes->alaw = true;
                    break;
                case WAVE_FORMAT_ADPCM:
                    takes->adpcm = true;
                    break;
                default:
                    takes->ieee_float = true;
                    break;
            }
        }
    }
}

// The dwFormats bits of every PCM format the lists take.
DWORD announced_by(const FormatSupport& takes) {
    DWORD bits = 0;
    if (!takes.pcm) return 0;
    for (const mmcommon::CapsBit& caps : mmcommon::caps_bits)
        if (std::count(takes.rates.begin(), takes.rates.end(), caps.rate) &&
            std::count(takes.bits.begin(), takes.bits.end(), caps.bits) &&
            std::count(takes.channels.begin(), takes.channels.end(), caps.channels))
            bits |= caps.bit;
    return bits;
}

void read_device(ProfileReader& reader, const toml::table& table, const std::string& path,
                 Direction direction, size_t index, const std::string& base_dir,
                 const std::vector<std::unique_ptr<VirtualDevice>>& outputs, VirtualDevice* device,
                 WaveDeviations* deviations) {
    // The lists are the same for every device of a direction: made once.
    static const std::vector<std::string_view> output_keys = device_keys(Direction::output);
    static const std::vector<std::string_view> input_keys = device_keys(Direction::input);
    if (!reader.only_keys(table, path, direction == Direction::output ? output_keys : input_keys))
        return;
    device->direction = direction;
    WaveDeviceInfo& info = device->info;

    auto name = reader.string(table, "name", path);
    if (!reader.failed() && !name) reader.fail(table, path, "needs a name");
    if (reader.failed()) return;
    info.name = std::move(*name);
    if (auto mid = reader.integer(table, "mid", path, 0, 0xFFFF))
        info.mid = static_cast<WORD>(*mid);
    if (auto pid = reader.integer(table, "pid", path, 0, 0xFFFF))
        info.pid = static_cast<WORD>(*pid);
    info.driver_version = reader.version(table, "driver_version", path).value_or(0x0100);

    auto announced = reader.format_bits(table, "formats", path);
    if (const toml::table* takes = reader.table(table, "takes", path))
        read_takes(reader, *takes, ProfileReader::join(path, "takes"), &device->takes);
    else if (!reader.failed())
        device->takes.announced_only = true;
    if (reader.failed()) return;
    if (device->takes.announced_only && !announced) {
        reader.fail(table, path, "needs formats or takes");
        return;
    }
    info.formats = announced ? *announced : announced_by(device->takes);

    WORD widest = 2;
    if (!device->takes.announced_only && !device->takes.channels.empty())
        widest = *std::max_element(device->takes.channels.begin(), device->takes.channels.end());
    info.channels = static_cast<WORD>(
        reader.integer(table, "channels", path, 1, kMaxChannels).value_or(widest));

    if (direction == Direction::output) {
        info.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
        const toml::node* support = table.get("support");
        if (support && support->is_array()) {
            info.support = 0;
            const toml::array& names = *support->as_array();
            for (size_t i = 0; i < names.size(); ++i) {
                std::optional<DWORD> bit = names[i].is_string()
                                               ? support_bit_named(names[i].as_string()->get())
                                               : std::nullopt;
                if (!bit) {
                    reader.fail(
                        names[i],
                        ProfileReader::join(path, "support") + "[" + std::to_string(i) + "]",
                        "must be one of \"pitch\", \"playbackrate\", \"volume\", \"lrvolume\", "
                        "\"sync\", \"sampleaccurate\"");
                    return;
                }
                info.support |= *bit;
            }
        } else if (support) {
            if (auto bits = reader.integer(table, "support", path, 0, 0xFFFFFFFFll))
                info.support = static_cast<DWORD>(*bits);
        }
        if (auto wav = reader.string(table, "wav_file", path)) {
            // Refused now rather than found unwritable when the first samples come.
            device->wav_path = resolve_path(base_dir, *wav);
            std::string reason;
            if (!mmcommon::can_write_regular_file(device->wav_path, &reason)) {
                reader.fail(*table.get("wav_file"), ProfileReader::join(path, "wav_file"),
                            "cannot write " + device->wav_path + ": " + reason);
                return;
            }
        }
        if (auto fps = reader.integer(table, "smpte_fps", path, 0, 255))
            info.smpte_fps = static_cast<BYTE>(*fps);
    }

    const char* kind = direction == Direction::output ? "output" : "input";
    info.interface_name = mmcommon::utf16_of(
        reader.string(table, "interface", path)
            .value_or(std::string("virtual:") + kind + ":" + std::to_string(index)));
    if (auto volume = reader.integer(table, "volume", path, 0, 0xFFFFFFFFll))
        device->volume = static_cast<DWORD>(*volume);

    if (direction == Direction::input) {
        auto record = reader.string(table, "record", path).value_or("silence");
        if (record == "tone")
            device->source = RecordSource::tone;
        else if (record == "file")
            device->source = RecordSource::file;
        else if (record == "loopback")
            device->source = RecordSource::loopback;
        else if (record != "silence" && !reader.failed())
            reader.fail(*table.get("record"), ProfileReader::join(path, "record"),
                        "must be \"silence\", \"tone\", \"file\" or \"loopback\"");
        // A loopback input hears an output listed before it; its interface name is that
        // output's with ".monitor", as a sound server names a sink's monitor.
        auto hears = reader.integer(table, "hears", path, 0, 0xFFFF);
        if (reader.failed()) return;
        if (device->source == RecordSource::loopback) {
            if (!hears || *hears >= static_cast<int64_t>(outputs.size())) {
                reader.fail(hears ? *table.get("hears") : static_cast<const toml::node&>(table),
                            hears ? ProfileReader::join(path, "hears") : path,
                            hears ? "names no output device" : "record = \"loopback\" needs hears");
                return;
            }
            VirtualDevice& output = *outputs[static_cast<size_t>(*hears)];
            if (!output.monitor) output.monitor = std::make_shared<Monitor>();
            device->hears = static_cast<UINT>(*hears);
            device->heard = output.monitor;
            if (!table.get("interface"))
                info.interface_name = output.info.interface_name + u".monitor";
        } else if (hears) {
            reader.fail(*table.get("hears"), ProfileReader::join(path, "hears"),
                        "is read only with record = \"loopback\"");
            return;
        }
        if (auto frequency = reader.number(table, "frequency", path, 1.0, 1000000.0))
            device->frequency = *frequency;
        if (auto amplitude = reader.number(table, "amplitude", path, 0.0, 1.0))
            device->amplitude = *amplitude;
        auto file = reader.string(table, "file", path);
        if (reader.failed()) return;
        if (device->source == RecordSource::file && !file) {
            reader.fail(table, path, "record = \"file\" needs a file");
            return;
        }
        if (file && device->source != RecordSource::file) {
            reader.fail(*table.get("file"), ProfileReader::join(path, "file"),
                        "is read only with record = \"file\"");
            return;
        }
        if (file) {
            auto wav = std::make_shared<WavData>();
            std::string reason;
            if (!read_wav(resolve_path(base_dir, *file), wav.get(), &reason)) {
                reader.fail(*table.get("file"), ProfileReader::join(path, "file"), reason);
                return;
            }
            device->recording = std::move(wav);
        }
    }

    read_deviations(reader, table, path,
                    direction == Direction::output ? DeviationScope::output_device
                                                   : DeviationScope::input_device,
                    deviations, &device->timing, &device->sound);
}

// The devices of one direction and their deviations, as the profile lists them.
struct DeviceList {
    std::vector<std::unique_ptr<VirtualDevice>>* devices;
    std::vector<WaveDeviations>* deviations;
};

// Element `index` of the array `key` (a device table), into the list.
void read_device_at(ProfileReader& reader, const toml::table& table, std::string_view key,
                    size_t index, Direction direction, const std::string& base_dir,
                    const std::vector<std::unique_ptr<VirtualDevice>>& outputs, DeviceList into) {
    auto device = std::make_unique<VirtualDevice>();
    WaveDeviations device_deviations;
    read_device(reader, table, std::string(key) + "[" + std::to_string(index) + "]", direction,
                index, base_dir, outputs, device.get(), &device_deviations);
    into.devices->push_back(std::move(device));
    into.deviations->push_back(std::move(device_deviations));
}

void read_devices(ProfileReader& reader, const toml::table& root, std::string_view key,
                  Direction direction, const std::string& base_dir,
                  const std::vector<std::unique_ptr<VirtualDevice>>& outputs, DeviceList into) {
    const toml::array* list = reader.array(root, key, "");
    if (!list) return;
    for (size_t i = 0; i < list->size() && !reader.failed(); ++i) {
        const toml::node& node = (*list)[i];
        if (!node.is_table()) {
            reader.fail(node, std::string(key) + "[" + std::to_string(i) + "]", "must be a table");
            return;
        }
        read_device_at(reader, *node.as_table(), key, i, direction, base_dir, outputs, into);
    }
}

void read_mapper(ProfileReader& reader, const toml::table& root, Profile* profile) {
    const toml::table* mapper = reader.table(root, "mapper", "");
    if (!mapper || !reader.only_keys(*mapper, "mapper", {"output", "input"})) return;
    struct Side {
        const char* key;
        DeviationScope scope;
        WaveDeviations* deviations;
    } sides[] = {{"output", DeviationScope::output_mapper, &profile->deviations.mapper_output},
                 {"input", DeviationScope::input_mapper, &profile->deviations.mapper_input}};
    for (const Side& side : sides) {
        std::string path = std::string("mapper.") + side.key;
        const toml::table* table = reader.table(*mapper, side.key, "mapper");
        if (!table || !reader.only_keys(*table, path, deviation_keys(side.scope))) continue;
        read_deviations(reader, *table, path, side.scope, side.deviations, nullptr, nullptr);
        if (auto name = reader.string(*table, "interface", path))
            side.deviations->interface_name = mmcommon::utf16_of(*name);
        if (auto fps = reader.integer(*table, "smpte_fps", path, 0, 255))
            side.deviations->smpte_fps = static_cast<BYTE>(*fps);
    }
}

}  // namespace

bool parse_profile(std::string_view text, const std::string& file, const std::string& base_dir,
                   Profile* profile, ProfileReason* reason) {
    ProfileReader reader(file, reason);
    ProfileReason unused;
    if (!within_profile_bounds(text, file, reason ? reason : &unused)) return false;
    // The output devices and the mixers, most of a large profile's text, are read table by
    // table during the parse (the inputs name outputs of any place in the file, so they wait
    // for the whole). Their refusals are kept aside and reported in the order of a reading of
    // the whole tree: after the TOML's faults and the root's keys and clock, and the mixers'
    // after everything else.
    const DeviceList outputs{&profile->devices.outputs, &profile->deviations.outputs};
    ProfileReason output_reason;
    ProfileReader output_reader(file, &output_reason);
    size_t outputs_taken = 0;
    MixerTables mixers(file);
    const toml::streamed_array streamed[] = {
        {"output",
         [&](size_t index, const toml::table& table) {
             ++outputs_taken;
             if (!output_reader.failed())
                 read_device_at(output_reader, table, "output", index, Direction::output, base_dir,
                                *outputs.devices, outputs);
         }},
        {"mixer",
         [&mixers](size_t index, const toml::table& table) { mixers.take(index, table); }}};
    toml::table root;
    try {
        root = toml::parse(text, streamed);
    } catch (const toml::parse_error& broken) {
        reader.fail(broken.source(), broken.key(), std::string(broken.description()));
        return false;
    }
    if (!reader.only_keys(root, "",
                          {"clock", "output", "input", "mapper", "mixer", "unknown_id", "fault"}))
        return false;
    if (auto clock = reader.string(root, "clock", "")) {
        if (*clock == "realtime")
            profile->devices.clock = kernel::ClockMode::realtime;
        else if (*clock == "simulated")
            profile->devices.clock = kernel::ClockMode::simulated;
        else
            reader.fail(*root.get("clock"), "clock", "must be \"simulated\" or \"realtime\"");
    }
    if (!outputs_taken) {
        read_devices(reader, root, "output", Direction::output, base_dir, *outputs.devices,
                     outputs);
    } else if (!reader.failed() && output_reader.failed()) {
        if (reason) *reason = output_reason;
        return false;
    }
    read_devices(reader, root, "input", Direction::input, base_dir, profile->devices.outputs,
                 {&profile->devices.inputs, &profile->deviations.inputs});
    read_mapper(reader, root, profile);
    read_unknown_ids(reader, root, &profile->deviations);
    read_platform_faults(reader, root, &profile->deviations);
    if (reader.failed()) return false;
    return mixers.finish(root, &profile->devices.mixers, &profile->deviations.mixers, reason);
}

bool read_profile_file(const std::string& path, Profile* profile, ProfileReason* reason) {
    std::string text, unread;
    if (!mmcommon::read_regular_file(path, kMaxProfileBytes, &text, &unread)) {
        if (reason) *reason = ProfileReason{path, 0, "", "cannot read the file: " + unread};
        return false;
    }
    size_t slash = path.rfind('/');
    std::string base_dir = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
    return parse_profile(text, path, base_dir, profile, reason);
}

bool read_builtin_profile(std::string_view name, Profile* profile, ProfileReason* reason) {
    std::string label = "<builtin " + std::string(name) + ">";
    for (const BuiltinProfile& builtin : builtin_profiles)
        if (builtin.name == name) return parse_profile(builtin.text, label, "", profile, reason);
    if (reason) *reason = ProfileReason{label, 0, "", "no such built-in profile"};
    return false;
}

std::vector<std::string_view> builtin_profile_names() {
    std::vector<std::string_view> names;
    for (const BuiltinProfile& builtin : builtin_profiles) names.push_back(builtin.name);
    return names;
}

}  // namespace mmprofile
