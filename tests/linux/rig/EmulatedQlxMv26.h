// A QLX-MV26 served over USB/IP to the kernel's vhci-hcd: a full-speed USB Audio Class 1 device with
// an AudioControl interface (feature unit 13) and a streaming interface whose isochronous setting is
// never used. Every control request is recorded with the time it came.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace rig {

// How the device answers the loudness control of unit 13 (the DRC switch), reads and writes alike.
enum class Answer { ok, stall, silence, slow };

struct DeviceScript {
    bool declaresLoudness = true;      // on the master channel of unit 13
    Answer answer = Answer::ok;
    std::chrono::milliseconds slowBy{400};
    std::uint8_t loudnessAtPowerUp = 1;
    // For this long after it is attached the device answers no class request at all (the
    // driver's probe waits out its time-outs), as one slow to start does.
    std::chrono::milliseconds silentFor{0};
};

struct SeenRequest {
    std::chrono::steady_clock::time_point at;
    std::array<std::uint8_t, 8> setup{};
    std::vector<std::uint8_t> data;  // what a host-to-device request carried
    bool answered = true;            // false: stalled, or never answered
};

class EmulatedQlxMv26 {
public:
    explicit EmulatedQlxMv26(DeviceScript script);
    ~EmulatedQlxMv26();
    EmulatedQlxMv26(const EmulatedQlxMv26&) = delete;
    EmulatedQlxMv26& operator=(const EmulatedQlxMv26&) = delete;

    // Serves one end of a fresh socket pair; the other end is for vhci-hcd's attach file, and the
    // caller closes it once attached.
    int startServing();
    // Ends the serving thread; the kernel sees the device leave if it had not detached it first.
    void stop();
    bool serving() const { return serving_; }

    std::vector<SeenRequest> requests() const;
    std::uint8_t loudness() const;
    static std::vector<std::uint8_t> configurationDescriptor(bool declaresLoudness);

private:
    struct Reply {
        std::int32_t status = 0;
        std::vector<std::uint8_t> data;
        bool never = false;
        std::chrono::milliseconds delay{0};
    };
    void serve(int fd);
    Reply control(const std::array<std::uint8_t, 8>& setup, const std::vector<std::uint8_t>& out);
    Reply standard(const std::array<std::uint8_t, 8>& setup);
    Reply classRequest(const std::array<std::uint8_t, 8>& setup, const std::vector<std::uint8_t>& out);

    const DeviceScript script_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> unitValues_;  // (selector, channel)
    std::vector<std::uint8_t> samplingRate_{0x80, 0xBB, 0x00};
    std::chrono::steady_clock::time_point attached_{};
    std::thread thread_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> serving_{false};
};

const char* answerName(Answer answer);

}  // namespace rig
