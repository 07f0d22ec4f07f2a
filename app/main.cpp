#include <QApplication>

#include "random.h"
#include "tsimform.h"

int main(int argc, char** argv) {
    tsim::Random random = tsim::Random::fromClock();

    // The window keeps its pixel sizes on every display.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);

    TsimForm simForm(random);
    simForm.errorReport().guard([&] { simForm.FormCreate(); });
    simForm.show();
    return app.exec();
}
