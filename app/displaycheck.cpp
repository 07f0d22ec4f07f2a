#include "app/displaycheck.h"

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tsim {
namespace {

const char* programName = "tanksim";
QtMessageHandler previousHandler = nullptr;
bool displayFailed = false;

bool inCategory(const QMessageLogContext& context, const char* category) {
    return context.category && qstrcmp(context.category, category) == 0;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The X11 plugin says it cannot connect; then the plugin loader says the
    // plugin did not load; then a fatal message ends the start-up.
    if (type == QtWarningMsg && inCategory(context, "qt.qpa.xcb")
        && message.startsWith(QLatin1String("could not connect to display"))) {
        displayFailed = true;
        return;
    }
    if (displayFailed && type != QtFatalMsg && inCategory(context, "qt.qpa.plugin")) return;
    if (displayFailed && type == QtFatalMsg) {
        const char* todo = "run it in a desktop session, or set DISPLAY to a running X server";
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            std::fprintf(stderr, "%s: cannot open the display (DISPLAY is not set): %s\n",
                         programName, todo);
        else
            std::fprintf(stderr, "%s: cannot open the display \"%s\": %s\n", programName,
                         display.constData(), todo);
        std::fflush(stderr);
        // The application object is half made: leave without running any
        // clean-up that could touch it.
        std::_Exit(1);
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void reportMissingDisplay(const char* program) {
    programName = program;
    previousHandler = qInstallMessageHandler(handler);
}

}  // namespace tsim
