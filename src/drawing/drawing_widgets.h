#pragma once

#include <QWidget>

#include "drawing/day_shape.h"
#include "drawing/stamp.h"

// Thin widget wrappers so layouts can hold the drawn pieces. Each paints its
// piece into its whole rectangle and nothing else, so the parent's
// background shows through.
namespace tovik::drawing {

class StampWidget : public QWidget {
public:
    explicit StampWidget(const Stamp& stamp, QWidget* parent = nullptr);
    const Stamp& stamp() const { return stamp_; }
    void setStamp(const Stamp& stamp);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Stamp stamp_;
};

class DayShapeWidget : public QWidget {
public:
    explicit DayShapeWidget(const DayShape& shape, QWidget* parent = nullptr);
    void setShape(const DayShape& shape);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DayShape shape_;
};

// Exactly one point high, as wide as the row leaves it.
class LeaderWidget : public QWidget {
public:
    explicit LeaderWidget(const Leader& leader, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Leader leader_;
};

}  // namespace tovik::drawing
