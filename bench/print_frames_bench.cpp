// The receipt's print-out, frame by frame, on a real window system (run it
// under Xvfb; scripts/bench-print.sh does): the receipt in a frameless,
// translucent top-level window steps one day back, the new day takes
// `--load-ms` to read, and every frame the window system is given (each
// paint of the receipt) is timed until the paper is fully out.
//
// The floor, measured in the same run and the same way: a window of the same
// size whose only content is a band growing along the same curve over the
// same 0.68 seconds, with no day to read.
//
//   bench_print_frames [--rounds=N] [--load-ms=MS]
//
// Prints, per program, the median over the rounds of the largest gap
// between two frames, of the 95th-percentile gap and of the number of
// frames, and the ratio of the receipt's median largest gap to the floor's.
// The target: no gap over two frames at 60 Hz (33.3 ms) on a quiet machine.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "views/receipt_view.h"

namespace {

using namespace tovik;

constexpr double kTargetGapMs = 2 * 1000.0 / 60;

// The moments at which a widget was painted.
class FrameClock : public QObject {
public:
    explicit FrameClock(const QElapsedTimer& clock) : clock_(clock) {}
    std::vector<double> times;
    bool recording = false;
    // Which frames count: those with paper out. While the paper is in the
    // printer nothing the user sees changes.
    std::function<bool()> counts = [] { return true; };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (recording && event->type() == QEvent::Paint && counts())
            times.push_back(clock_.nsecsElapsed() / 1e6);
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& clock_;
};

struct Round {
    double largestGap = 0;
    double p95Gap = 0;
    double frames = 0;
};

Round summarise(const std::vector<double>& times) {
    Round round;
    round.frames = static_cast<double>(times.size());
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (gaps.empty()) return round;
    std::sort(gaps.begin(), gaps.end());
    round.largestGap = gaps.back();
    round.p95Gap = gaps[std::min(gaps.size() - 1, static_cast<size_t>(gaps.size() * 0.95))];
    return round;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// The floor: a band along the print-out's curve, and nothing else.
class Band : public QWidget {
public:
    qreal share = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width(), height() * share), QColor(0xfa, 0xf8, 0xf3));
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    int loadMs = 220;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--load-ms=", 10) == 0) loadMs = std::max(0, std::atoi(argv[i] + 10));
    }
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();

    // Two busy days, alternately shown; each load takes `loadMs` off the
    // main thread, as reading transcripts does.
    const std::string today = "2026-12-15";
    const std::string yesterday = "2026-12-14";
    model::Services services;
    services.day = [loadMs](const std::string& date, model::LoadControl&) {
        QThread::msleep(static_cast<unsigned long>(loadMs));
        Day day = demo::demoDay();
        day.date = date;
        return day;
    };
    services.statement = [](const std::string& from, const std::string& to, model::LoadControl&) {
        return Statement{from, to, {}, Activity{}};
    };
    services.today = [today] { return today; };
    services.putOnClipboard = [](const QString&) {};

    QTemporaryDir folder;
    model::settings::Store settings(folder.filePath("settings.ini"));
    Day first = demo::demoDay();
    first.date = today;
    model::TovikModel model(first, std::nullopt, services);
    views::ReceiptView::Options options;
    options.settings = &settings;
    options.animateReveal = true;
    views::ReceiptView view(&model, options);
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.move(40, 40);
    view.show();
    waitUntil([&] { return view.isVisible(); }, 2000);
    QThread::msleep(300);
    QCoreApplication::processEvents();

    Band band;
    band.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    band.resize(view.size());
    band.move(500, 40);
    band.show();
    QVariantAnimation curve;
    curve.setDuration(views::ReceiptView::kRevealMilliseconds);
    curve.setStartValue(0.0);
    curve.setEndValue(1.0);
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(QPointF(0.23, 1), QPointF(0.32, 1), QPointF(1, 1));
    curve.setEasingCurve(easing);
    QObject::connect(&curve, &QVariantAnimation::valueChanged, &band, [&band](const QVariant& value) {
        band.share = value.toReal();
        band.update();
    });

    FrameClock receiptFrames(clock);
    FrameClock floorFrames(clock);
    receiptFrames.counts = [&view] { return view.revealed() > 0; };
    view.installEventFilter(&receiptFrames);
    band.installEventFilter(&floorFrames);

    std::vector<double> largest[2], p95[2], frames[2];
    for (int round = 0; round < rounds; ++round) {
        // The receipt: the date changes, the day is read, the paper comes out.
        receiptFrames.times.clear();
        model::settings::write(settings, model::settings::lastPrintedDay, QString());
        receiptFrames.recording = true;
        model.load(round % 2 == 0 ? yesterday : today);
        waitUntil([&] { return view.isPrinting(); }, 1000);
        waitUntil([&] { return !view.isPrinting() && view.revealed() >= 1; }, 5000);
        QCoreApplication::processEvents();
        receiptFrames.recording = false;
        const Round r = summarise(receiptFrames.times);

        floorFrames.times.clear();
        floorFrames.recording = true;
        curve.start();
        waitUntil([&] { return curve.state() != QAbstractAnimation::Running; }, 5000);
        QCoreApplication::processEvents();
        floorFrames.recording = false;
        const Round f = summarise(floorFrames.times);

        largest[0].push_back(r.largestGap);
        p95[0].push_back(r.p95Gap);
        frames[0].push_back(r.frames);
        largest[1].push_back(f.largestGap);
        p95[1].push_back(f.p95Gap);
        frames[1].push_back(f.frames);
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }

    std::printf("print-out frames, %d rounds, day read in %d ms (medians)\n", rounds, loadMs);
    std::printf("%-10s %14s %14s %8s\n", "", "largest gap", "95% gap", "frames");
    const char* names[2] = {"receipt", "floor"};
    for (int i = 0; i < 2; ++i)
        std::printf("%-10s %11.1f ms %11.1f ms %8.0f\n", names[i], median(largest[i]), median(p95[i]),
                    median(frames[i]));
    const double floorGap = std::max(median(largest[1]), 1e-3);
    std::printf("largest gap: receipt / floor %.2f; receipt / target (%.1f ms) %.2f\n", median(largest[0]) / floorGap,
                kTargetGapMs, median(largest[0]) / kTargetGapMs);
    return 0;
}
