// The runtime of a window program: the real backends on Qt's loop, with Qt windows and polkit rights.
#include <host/LinuxBackends.h>
#include <host/PolkitPrivileges.h>
#include <qt/DesktopIdentity.h>
#include <qt/QtEventLoop.h>
#include <qt/QtUserInterface.h>

#include <QApplication>
#include <QIcon>

#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

host::PrivilegedTool removalTool()
{
    return {"/bin/rm", {"-rf", QLX_MV26_INSTALLDIR}, QLX_MV26_POLKIT_ACTION, "/usr/bin/pkexec",
            QLX_MV26_REMOVAL_HELPER};
}

// Declared in the order they must come up; they go down in reverse, the application last.
struct QtServices {
    QtServices() : application(argc, argv)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QGuiApplication::setDesktopFileName(QString::fromLatin1(qt::kDesktopFileName));
        QApplication::setWindowIcon(suiteIcon());
    }

    // The theme's, where the desktop has it installed; else the one the program carries.
    static QIcon suiteIcon()
    {
        QIcon carried;
        for (const char* size : {"32x32", "64x64", "256x256"})
            carried.addFile(QStringLiteral(":/qlx-mv26/%1/%2.png").arg(QLatin1String(size), QLatin1String(qt::kIconName)));
        return QIcon::fromTheme(QString::fromLatin1(qt::kIconName), carried);
    }

    // The programs take no arguments, so Qt sees none but the name.
    int argc = 1;
    char* argv[2] = {program_invocation_name, nullptr};
    QApplication application;
    qt::QtEventLoop loop;
    qt::QtUserInterface ui;
    host::PolkitPrivileges privileges{removalTool(), geteuid()};
    host::WindowServices window{ui, privileges};
};

}  // namespace

Runtime& runtime()
{
    static QtServices services;
    static Runtime& theRuntime = host::makeLinuxRuntime(services.loop, services.loop, &services.window);
    return theRuntime;
}

}  // namespace platform
