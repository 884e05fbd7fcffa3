// While it lives, the calling thread (the one the USB backend runs on) opens files, and asks
// access(2), as a desktop user does: without root's right to open any file whatever its mode, so
// that a node's mode decides. Nothing changes for a test that does not run as root.
#pragma once

namespace emulation {

class OrdinaryFileAccess {
public:
    OrdinaryFileAccess();
    ~OrdinaryFileAccess();
    OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
    OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;

private:
    bool dropped_ = false;
    int securebits_ = 0;
};

}  // namespace emulation
