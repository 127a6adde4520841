/*
 * Builds the receipt widget on the shared model and computes the paper outline a window can be cut
 * to.
 */
#include "app/receipt_content.h"

#include "drawing/torn_paper.h"
#include "model/tovik_model.h"
#include "views/receipt_view.h"

namespace tovik::app {

QWidget* makeReceiptContent(model::TovikModel& model, model::settings::Store& settings, std::function<void()> onHide,
                            double margin) {
    views::ReceiptView::Options options;
    options.animateReveal = true;
    options.settings = &settings;
    options.margin = margin;
    auto* view = new views::ReceiptView(&model, options);
    // With the view as context, the connection ends when the view is destroyed; onHide must not be
    // empty, or calling it throws.
    QObject::connect(view, &views::ReceiptView::hideRequested, view, [onHide = std::move(onHide)] { onHide(); });
    return view;
}

// The path starts at the origin and adds no margin, so size must be the paper's own.
QPainterPath receiptOutline(const QSizeF& size) {
    // The paper's edge as the receipt draws it: 10-point teeth, 5 deep.
    return drawing::TornPaper{10, 5}.path(QRectF(QPointF(0, 0), size));
}

}  // namespace tovik::app
