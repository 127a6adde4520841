// The floor of `tovik --shot --demo`: a plain Qt program that starts on the
// offscreen platform, renders one 404-point widget (a label on a filled
// ground, as tall as the demo receipt) at two pixels per point and writes it
// to two PNG files.
//
//   bench_shot_floor DIR
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_shot_floor DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget widget;
    widget.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&widget);
    layout->addWidget(new QLabel(QStringLiteral(
        "TOVIK\nTue, Dec 15 2026\n\napi-gateway\n  Add rate limiting to the public endpoints\n"
        "  errors.go, gateway_test.go, handlers.go +1\n  Fix the flaky auth integration test\n\n"
        "checkout-flow\n  Debug the failed webhook retry\n  Summary.tsx, cart.test.tsx, cart.tsx +3\n\n"
        "docs-site\n  Rewrite the getting-started guide\n\ninfra\n  read backend.tf, iam.tf +5\n\n"
        "END OF DAY  7 items\n\nCopy all")));
    widget.resize(404, 528);
    for (const char* name : {"/floor-light.png", "/floor-dark.png"}) {
        QImage image(808, 1056, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        widget.render(&image);
        if (!image.save(QString::fromLocal8Bit(argv[1]) + QString::fromLatin1(name), "png")) return 1;
    }
    return 0;
}
