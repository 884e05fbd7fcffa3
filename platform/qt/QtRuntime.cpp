// The runtime of a window program: the real backends on Qt's loop, with Qt windows and polkit rights.
#include "LinuxBackends.h"
#include "rights/PolkitPrivileges.h"
#include <qt/DesktopIdentity.h>
#include <qt/IconAfterFirstFrame.h>
#include <qt/QtEventLoop.h>
#include <qt/QtUserInterface.h>
#include <qt/TerminationOnLoop.h>
#include <qt/SessionBusAutolaunch.h>
#include <platform/CommandLine.h>

#include <AppKit/NSApplication.h>

#include <QApplication>
#include <QWidget>
#include <QIcon>

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

host::PrivilegedTool removalTool()
{
    return {"/bin/rm", {"-rf", QLX_MV26_INSTALLDIR}, QLX_MV26_POLKIT_ACTION, "/usr/bin/pkexec",
            QLX_MV26_REMOVAL_HELPER};
}

// The options QGuiApplication, QApplication and the xcb plugin read and take out of the arguments.
constexpr ToolkitOption kQtOptions[] = {
    {"platform", true},    {"platformpluginpath", true}, {"platformtheme", true},  {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},        {"qwindowtitle", true},   {"title", true},
    {"qwindowicon", true}, {"icon", true},               {"reverse", false},       {"session", true},
    {"testability", false}, {"style", true},              {"style=", false},        {"stylesheet", true},
    {"stylesheet=", false}, {"widgetcount", false},       {"display", true},        {"name", true},
    {"visual", true},      {"nograb", false},            {"dograb", false},        {"qmljsdebugger=", false},
};

// The command line as main() had it, for QApplication; argv outlives the process's run.
struct QtArguments {
    int argc = 1;
    std::vector<char*> argv{program_invocation_name, nullptr};
};

QtArguments& qtArguments()
{
    static QtArguments arguments;
    return arguments;
}

// Declared in the order they must come up; they go down in reverse, all but the application.
struct QtServices {
    // The session bus looked for before Qt first asks for it.
    QtServices()
        : arguments((qt::refuseSessionBusAutolaunch(), qtArguments())),
          application(*new QApplication(arguments.argc, arguments.argv.data()))
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QGuiApplication::setDesktopFileName(QString::fromLatin1(qt::kDesktopFileName));
    }

    // The copy the program carries, the same picture the theme has where the suite is installed:
    // looking it up in the theme reads the theme's whole index first.
    static QIcon suiteIcon()
    {
        QIcon carried;
        for (const char* size : {"32x32", "64x64", "256x256"})
            carried.addFile(QStringLiteral(":/qlx-mv26/%1/%2.png").arg(QLatin1String(size), QLatin1String(qt::kIconName)));
        return carried;
    }

    // Qt takes its own options out of these, so they are a copy of their own.
    QtArguments arguments;
    // Never destroyed: these go down among the exit handlers, where Qt's own statics (its input
    // devices, for one) may be gone already and QApplication's destructor would touch them. The
    // process ending takes it along.
    QApplication& application;
    qt::IconAfterFirstFrame icon{&suiteIcon};
    qt::QtEventLoop loop;
    qt::QtUserInterface ui;
    qt::TerminationOnLoop termination{loop, [] {
        // An alert's own loop would hold the run up; what it asks is moot once the program ends.
        if (QWidget* alert = QApplication::activeModalWidget())
            alert->close();
        NSApp->terminate(nullptr);
    }};
    host::PolkitPrivileges privileges{removalTool(), geteuid()};
    host::WindowServices window{ui, privileges};
};

}  // namespace

std::optional<int> takeCommandLine(int argc, const char* argv[])
{
    if (const std::optional<int> answered = answerCommandLine(argc, argv, kQtOptions))
        return answered;
    QtArguments& kept = qtArguments();
    kept.argv.clear();
    for (int i = 0; i < argc; ++i)
        kept.argv.push_back(const_cast<char*>(argv[i]));
    if (argc < 1)
        kept.argv.push_back(program_invocation_name);
    kept.argc = static_cast<int>(kept.argv.size());
    kept.argv.push_back(nullptr);
    return std::nullopt;
}

Runtime& runtime()
{
    static QtServices services;
    static Runtime& theRuntime = host::makeLinuxRuntime(services.loop, services.loop, &services.window);
    return theRuntime;
}

}  // namespace platform
