// What a window program leaves out of its way to the first frame, and does not lose by it.
#include <qt/IconAfterFirstFrame.h>
#include <qt/SessionBusAutolaunch.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for one test and puts the old value back after it.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so the name must outlive the object; the tests here pass
    // string literals.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        // The old value is copied into a string before set() runs, because setenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    // An empty old_ means the variable did not exist before, so it is unset again and not left as
    // an empty string.
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// Owns a fresh directory under /tmp, and optionally a socket named bus inside it, for as long as
// one test case runs.
struct RuntimeDir {
    RuntimeDir()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qlx-runtime-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~RuntimeDir()
    {
        // A descriptor of -1 means listenOnBusSocket was not called. Closing a Unix socket leaves
        // its file behind, so remove_all takes that away with the directory.
        if (socketFd >= 0)
            close(socketFd);
        std::filesystem::remove_all(path);
    }
    void listenOnBusSocket()
    {
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = path + "/bus";
        // The address is zeroed and the copy stops one byte short of the array, so the path stays
        // null-terminated. The bind below creates the socket file.
        socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    std::string path;
    int socketFd = -1;
};

// One starting environment: what the address variable holds, where unset means absent, and what
// the runtime directory contains.
struct BusCase {
    const char* name;
    std::optional<std::string> address;
    enum { kNoRuntimeDir, kEmptyRuntimeDir, kBusSocket, kBusFile } runtime;
    std::optional<std::string> expected;  // unset: the address is left as it was
};

class SessionBusAutolaunchTest : public testing::TestWithParam<BusCase> {};

TEST_P(SessionBusAutolaunchTest, RefusedOnlyWhereNoBusCanBeFound)
{
    const BusCase& c = GetParam();
    RuntimeDir dir;
    if (c.runtime == BusCase::kBusSocket)
        dir.listenOnBusSocket();
    // An ordinary file with the bus name: its mere existence must not count as a bus.
    if (c.runtime == BusCase::kBusFile)
        std::fclose(std::fopen((dir.path + "/bus").c_str(), "w"));
    // Declared after dir, so both variables are restored before the directory they refer to is
    // deleted.
    ScopedEnv runtime("XDG_RUNTIME_DIR",
                      c.runtime == BusCase::kNoRuntimeDir ? std::nullopt : std::optional<std::string>(dir.path));
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);

    platform::qt::refuseSessionBusAutolaunch();

    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset expectation falls back to the starting address. AddressGiven must keep its
    // unix:path value, while RuntimeSocketIsABus has neither and so the variable must still be
    // absent.
    const std::optional<std::string> expected = c.expected ? c.expected : c.address;
    if (expected)
        EXPECT_STREQ(now, expected->c_str());
    else
        EXPECT_EQ(now, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionBusAutolaunchTest,
    testing::Values(BusCase{"NoAddressNoRuntimeDir", std::nullopt, BusCase::kNoRuntimeDir, "disabled:"},
                    BusCase{"NoAddressNoSocket", std::nullopt, BusCase::kEmptyRuntimeDir, "disabled:"},
                    BusCase{"EmptyAddressNoSocket", "", BusCase::kEmptyRuntimeDir, "disabled:"},
                    BusCase{"NotASocketIsNoBus", std::nullopt, BusCase::kBusFile, "disabled:"},
                    BusCase{"RuntimeSocketIsABus", std::nullopt, BusCase::kBusSocket, std::nullopt},
                    BusCase{"AddressGiven", "unix:path=/run/user/1000/bus", BusCase::kEmptyRuntimeDir, std::nullopt},
                    BusCase{"AddressGivenAndSocket", "unix:abstract=x", BusCase::kBusSocket, std::nullopt}),
    [](const testing::TestParamInfo<BusCase>& info) { return std::string(info.param.name); });

TEST(IconAfterFirstFrameTest, WindowGetsTheIconOnceItHasBeenDrawn)
{
    // The window icon belongs to the whole application, so one left by an earlier test would
    // satisfy the wait below at once.
    QApplication::setWindowIcon(QIcon());
    int made = 0;
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    platform::qt::IconAfterFirstFrame icon([&] {
        ++made;
        return QIcon(picture);
    });
    QWidget window;
    EXPECT_EQ(made, 0) << "nothing decoded before a window is drawn";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The icon arrives through the event loop some time after exposure, so the test keeps
    // processing events until the window reports one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.windowIcon().isNull(); }));
    EXPECT_EQ(made, 1);
    // Reads a pixel in the middle of the 16 by 16 picture, to prove that the icon is the one the
    // callback returned.
    EXPECT_EQ(window.windowIcon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));

    // A second window does not make it again, and carries it too.
    QWidget second;
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    // Gives events already queued a chance to run, so a second call of the callback would show in
    // the count.
    QTest::qWait(0);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(second.windowIcon().isNull());
    QApplication::setWindowIcon(QIcon());
}

}  // namespace
