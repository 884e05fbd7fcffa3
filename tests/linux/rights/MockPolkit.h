// A private bus with a mocked polkit authority on it, standing in for the system bus.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace linuxtest {

class MockPolkit {
public:
    enum class Kind {
        Template,  // python-dbusmock's polkitd: refuses all but the allowed actions
        Dismissing,  // every dialog is cancelled by the person
    };
    explicit MockPolkit(Kind kind);
    ~MockPolkit();
    MockPolkit(const MockPolkit&) = delete;
    MockPolkit& operator=(const MockPolkit&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    void allow(const std::string& action);

    struct Check {
        std::string action;
        unsigned flags = 0;
    };
    std::vector<Check> checks();

private:
    void callMock(const char* method, const char* signature, ...);

    pid_t daemon_ = 0;
    pid_t mock_ = 0;
    std::string address_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

}  // namespace linuxtest
