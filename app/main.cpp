#include <QApplication>
#include <QIcon>

#include "app/commandline.h"
#include "app/displaycheck.h"
#include "app/tsimform.h"
#include "solver/random.h"

int main(int argc, char** argv) {
    if (const auto status = tsim::answerCommandLine(argc, argv)) return *status;
    if (const auto status = tsim::refuseUnknownArguments(argc, argv)) return *status;
    tsim::Random random = tsim::Random::fromClock();

    // The window keeps its pixel sizes on every display.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tsim::reportMissingDisplay("tanksim");
    QApplication app(argc, argv);
    // Qt has taken its options out of the command line; what is left, neither knows.
    if (const auto status = tsim::refuseLeftArguments(argc, argv)) return *status;
    // Ties the window to its installed desktop entry and icon.
    QApplication::setApplicationName(QStringLiteral("tanksim"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tanksim.Tanksim"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tanksim")));

    TsimForm simForm(random);
    simForm.errorReport().guard([&] { simForm.FormCreate(); });
    simForm.show();
    return app.exec();
}
