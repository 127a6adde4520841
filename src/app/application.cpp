#include "app/application.h"

#include <QApplication>
#include <iostream>

#include "app/app_delegate.h"
#include "app/instance_server.h"
#include "app/login_item.h"
#include "app/platform/platform.h"
#include "model/settings.h"
#include "model/tovik_model.h"

namespace tovik::app {

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt's tray icon looks for an X11 tray even where there is none to find
// (native Wayland) and says so on standard error; the program says itself,
// once, what it does without a tray.
void dropTrayLookupWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("systemTrayWindowChanged"))) return;
    if (qtHandler != nullptr) qtHandler(type, context, message);
}

void quietenPlatformWarnings() {
    if (!qgetenv("QT_QPA_PLATFORM").startsWith("wayland")) return;
    qtHandler = qInstallMessageHandler(dropTrayLookupWarning);
}

}  // namespace

int runApplication(char* programName, int instanceLock, int instanceListener) {
    const platform::DisplayCheck display = platform::checkDisplay();
    if (!display.available) {
        std::cerr << "tovik: no display to show the tray application on; tovik --help lists the text commands\n";
        return 1;
    }
    if (!display.qtPlatform.isEmpty()) qputenv("QT_QPA_PLATFORM", display.qtPlatform);
    if (!display.note.isEmpty()) std::cerr << display.note.toStdString() << "\n";
    quietenPlatformWarnings();

    // Qt reads options from its command line; the user's arguments are not
    // for it, so it sees the program's name alone. Both must outlive the
    // application object.
    static int argc = 1;
    static char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tovik"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tovik"));
    // Docks and task managers match the windows to the menu entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("tovik"));
    // Closing the dashboard hides it; only "Quit Tovik" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<model::settings::Store> settings = model::settings::openUserStore();
    if (!settings->known())
        std::cerr << "tovik: the settings in " << settings->path().toStdString() << " are not used ("
                  << settings->problem().toStdString() << "); the panel starts in its default place\n";
    AppDelegate delegate(platform::create(), std::make_unique<model::TovikModel>(),
                         std::make_unique<LoginItem>(LoginItem::forThisProgram()), std::move(settings));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);
    delegate.start();
    // Commands from `tovik --toggle` and the like, and a second start.
    InstanceServer commands(instanceLock, instanceListener, [&delegate](instance::Verb verb) {
        switch (verb) {
            case instance::Verb::show:
            case instance::Verb::handOver: delegate.showPanel(); break;
            case instance::Verb::hide: delegate.hidePanel(); break;
            case instance::Verb::toggle: delegate.toggleFromDesktop(); break;
            case instance::Verb::dashboard: delegate.openDashboard(); break;
        }
    });
    return QApplication::exec();
}

}  // namespace tovik::app
