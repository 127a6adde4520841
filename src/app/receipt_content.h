#pragma once

#include <QPainterPath>
#include <QSizeF>
#include <functional>

class QWidget;

namespace tovik::model {
class TovikModel;
namespace settings {
class Store;
}
}

namespace tovik::app {

// How far the receipt's soft shadow reaches beyond the paper: its blur of
// 18 points fades out within 28, and it falls 10 points down.
inline constexpr double kShadowReach = 38;

// The receipt as the panel shows it, for the shared model. `settings` keeps
// the day whose print-out was last played; `onHide` is the hide button.
// `margin` is the room around the paper in which its shadows fall (none
// where the panel is cut to the paper's outline).
QWidget* makeReceiptContent(model::TovikModel& model, model::settings::Store& settings, std::function<void()> onHide,
                            double margin = 0);

// The receipt's outline at a given size: the torn paper's teeth at the top
// and the bottom.
QPainterPath receiptOutline(const QSizeF& size);

}  // namespace tovik::app
