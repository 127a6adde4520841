/*
 * Thin widgets that each keep their own copy of a drawing value and have it paint itself over the
 * widget's full area. Where a setter exists, it replaces the copy and requests a repaint.
 */
#include "drawing/drawing_widgets.h"

#include <QPainter>

namespace tovik::drawing {

StampWidget::StampWidget(const Stamp& stamp, QWidget* parent) : QWidget(parent), stamp_(stamp) {
    // Decoration only: the character carries no meaning of its own.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void StampWidget::setStamp(const Stamp& stamp) {
    stamp_ = stamp;
    // Only schedules the repaint; paintEvent runs later and reads the copy stored by then.
    update();
}

void StampWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    stamp_.paint(painter, QRectF(rect()));
}

DayShapeWidget::DayShapeWidget(const DayShape& shape, QWidget* parent) : QWidget(parent), shape_(shape) {
    // The whole strip is one element for assistive technology.
    setAccessibleName(QStringLiteral("Activity by hour"));
}

void DayShapeWidget::setShape(const DayShape& shape) {
    shape_ = shape;
    update();
}

void DayShapeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    shape_.paint(painter, QRectF(rect()));
}

LeaderWidget::LeaderWidget(const Leader& leader, QWidget* parent) : QWidget(parent), leader_(leader) {
    // The cast truncates, so a kHeight below 1 would leave the widget no height to draw in.
    setFixedHeight(static_cast<int>(Leader::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
}

void LeaderWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    leader_.paint(painter, QRectF(rect()));
}

}  // namespace tovik::drawing
