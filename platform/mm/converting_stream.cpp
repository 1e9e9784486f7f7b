// A stream in the caller's PCM format over a device stream in another PCM format.
// Output buffers are converted when written; input buffers are captured in the device's
// format and converted into the caller's buffer when they finish. Positions are in the
// caller's bytes: whole buffers as the caller sized them, the one in progress scaled.
#include <deque>
#include <memory>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/mm/wave_format.h"

namespace mmfront {
namespace {

class ConvertingStream : public mmdrv::WaveStream {
  public:
    ConvertingStream(Direction direction, std::unique_ptr<mmdrv::WaveStream> inner,
                     const mmcommon::WaveFormat& outer, const mmcommon::WaveFormat& device_format)
        : direction_(direction), outer_(outer), device_(device_format), inner_(std::move(inner)) {}

    // The device stream goes first, so that no callback meets the buffers gone.
    ~ConvertingStream() override { inner_.reset(); }

    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        const uint64_t frames = bytes / outer_.block_align;
        uint64_t device_frames = mmcommon::converted_frames(outer_, frames, device_);
        // Input: enough device frames to fill every caller frame.
        if (direction_ == Direction::input &&
            mmcommon::converted_frames(device_, device_frames, outer_) < frames)
            ++device_frames;
        const DWORD device_bytes = static_cast<DWORD>(device_frames * device_.block_align);
        // One spare byte, so that an empty buffer still hands the device a valid pointer.
        // Left uninitialised: output bytes are all converted into it, and of input only
        // the bytes the device reports recorded are read.
        std::shared_ptr<BYTE[]> buffer =
            std::make_shared_for_overwrite<BYTE[]>(device_bytes + size_t{1});
        if (direction_ == Direction::output)
            mmcommon::convert_pcm(outer_, data, bytes, device_, buffer.get(), device_bytes);
        inner_->submit(
            buffer.get(), device_bytes,
            [this, data, bytes, device_bytes, buffer, finished = std::move(finished)](DWORD done) {
                DWORD outer_bytes;
                if (direction_ == Direction::input) {
                    outer_bytes = static_cast<DWORD>(
                        mmcommon::convert_pcm(device_, buffer.get(), done, outer_, data, bytes));
                } else {
                    outer_bytes = done >= device_bytes
                                      ? bytes
                                      : static_cast<DWORD>(uint64_t{bytes} * done / device_bytes);
                }
                {
                    std::lock_guard lock(mutex_);
                    outer_done_ += outer_bytes;
                    device_done_ += done;
                }
                finished(outer_bytes);
            });
    }

    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }

    void reset() override {
        inner_->reset();
        std::lock_guard lock(mutex_);
        outer_done_ = 0;
        device_done_ = 0;
    }

    uint64_t position_bytes() override {
        const uint64_t device_position = inner_->position_bytes();
        std::lock_guard lock(mutex_);
        uint64_t partial = device_position > device_done_ ? device_position - device_done_ : 0;
        partial = device_.avg_bytes_per_sec
                      ? partial * outer_.avg_bytes_per_sec / device_.avg_bytes_per_sec
                      : 0;
        partial -= partial % outer_.block_align;
        return outer_done_ + partial;
    }

    MMRESULT get_volume(DWORD* volume) override { return inner_->get_volume(volume); }
    MMRESULT set_volume(DWORD volume) override { return inner_->set_volume(volume); }

  private:
    const Direction direction_;
    const mmcommon::WaveFormat outer_, device_;
    std::mutex mutex_;
    uint64_t outer_done_ = 0, device_done_ = 0;
    std::unique_ptr<mmdrv::WaveStream> inner_;
};

}  // namespace

std::unique_ptr<mmdrv::WaveStream> make_converting_stream(
    Direction direction, std::unique_ptr<mmdrv::WaveStream> inner,
    const mmcommon::WaveFormat& outer, const mmcommon::WaveFormat& device_format) {
    return std::make_unique<ConvertingStream>(direction, std::move(inner), outer, device_format);
}

}  // namespace mmfront
