#include <QApplication>
#include <gtest/gtest.h>

#include "views/dashboard_view.h"
#include "views/look.h"

// The drawing code needs a GUI application for fonts and images. The tests
// always render off screen; the environment variable is also set by CTest,
// but test discovery runs the executable without it.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // One Debian font (fonts-dejavu-core) for every view, so text measures
    // and pictures are the same on every machine that runs the tests.
    tovik::views::pinMonospacedFamily(QStringLiteral("DejaVu Sans Mono"));
    tovik::views::pinProportionalFamily(QStringLiteral("DejaVu Sans"));
    return RUN_ALL_TESTS();
}
