#pragma once

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <string>
#include <memory>

#include "drawing/theme.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "views/receipt_middle.h"
#include "views/units.h"

class QScrollArea;
class QShortcut;
class QTimer;

// The receipt as drawn in the panel: a strip of torn paper 404 points wide
// holding the header with the date navigation, the day's projects and lines,
// and the footer with the total, the hour strip and "Copy all". It draws
// what the model publishes and sends every action back to it.
namespace tovik::views {

class CopyToast;

class ReceiptView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal revealed READ revealed WRITE setRevealed)
public:
    static constexpr qreal kWidth = 404;
    static constexpr qreal kPadding = 16;
    static constexpr int kRevealMilliseconds = 680;
    static constexpr int kRevealSafetyMilliseconds = 900;
    // The paper stays in the printer this long at most waiting for the new
    // day; it then comes out at once with what there is.
    static constexpr int kDayWaitMilliseconds = 2000;
    static constexpr int kToastMilliseconds = 180;
    static constexpr int kRefreshFadeMilliseconds = 150;

    struct Options {
        // Whether a newly shown date prints out; off for still images.
        bool animateReveal = true;
        // Empty room around the paper, in which the shadows fall.
        qreal margin = 0;
        // Where the last printed date is kept (the user's settings when
        // none is given). Not owned.
        model::settings::Store* settings = nullptr;
        // The middle section's height limit; from the screen when absent.
        std::optional<qreal> middleLimit;
    };

    ReceiptView(model::TovikModel* model, Options options, QWidget* parent = nullptr);
    ~ReceiptView() override;

    // The colour scheme to draw in; `unspecified` follows the desktop.
    void setColorScheme(drawing::ColorScheme scheme);
    drawing::ColorScheme colorScheme() const;

    // Changes the empty room around the paper (a compositor came or went);
    // the paper keeps its size, the view grows or shrinks around it.
    void setMargin(qreal margin);
    qreal margin() const { return options_.margin; }

    // The paper within the view (the view less its margin).
    QRectF paperRect() const;
    qreal revealed() const { return revealed_; }
    void setRevealed(qreal revealed);
    bool isPrinting() const;
    // Whether the middle section scrolls (it is taller than its limit).
    bool isScrolling() const;
    qreal middleLimit() const;
    ProjectList* projectList() const { return list_; }

    // The tests used when a date is shown.
    bool shouldPrint() const;
    void startReveal();
    // "Copy all": the shown day as plain text to the clipboard.
    void copyDay();
    // The hot key the hide button's tooltip names; empty when none is bound.
    void setHotKeyText(const QString& key);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The hide button was pressed.
    void hideRequested();
    // The natural size changed; a window holding the view fits itself to it.
    void sizeHintChanged(QSize size);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void buildHeader();
    void buildFooter();
    void refreshHeader(bool animate);
    void refreshDay();
    void refreshEmptyText();
    void refreshToast(bool animate);
    void relayout();
    void placeMiddle(qreal top, qreal height);
    void onDateChanged();
    // The new day has arrived: out comes the paper.
    void printWhenDayIsIn();
    bool shownDayIsIn() const;
    QString lastPrintedDay() const;
    void setLastPrintedDay(const QString& date);
    QImage shadowImage(int which, qreal pixelRatio) const;
    // Shadows and torn paper for the whole view, made once per size,
    // scheme and pixel ratio.
    const QImage& background(qreal pixelRatio);

    QPointer<model::TovikModel> model_;
    Options options_;
    std::unique_ptr<model::settings::Store> ownSettings_;
    qreal revealed_ = 1;
    bool shownOnce_ = false;
    QSize sizeHint_;

    TextUnit* title_ = nullptr;
    SymbolButton* hide_ = nullptr;
    TextUnit* date_ = nullptr;
    SymbolButton* previous_ = nullptr;
    SymbolButton* next_ = nullptr;
    SymbolButton* refresh_ = nullptr;
    RuleUnit* rule_ = nullptr;
    // Under the rule, when some of the day is known from the prompt history alone.
    TextUnit* historyNote_ = nullptr;
    // Under the rule too, when Tovik's own history could not be used: the
    // day is read from the live transcripts alone. The reason is its tooltip.
    TextUnit* storeNote_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    // The date of the day the list shows.
    std::string listedDate_;
    ProjectList* list_ = nullptr;
    BottomFade* fade_ = nullptr;
    EmptyState* empty_ = nullptr;
    RuleUnit* doubleRule_ = nullptr;
    TextUnit* endOfDay_ = nullptr;
    LeaderUnit* totalLeader_ = nullptr;
    TextUnit* itemCount_ = nullptr;
    HourStrip* strip_ = nullptr;
    PillButton* copyAll_ = nullptr;
    CopyToast* toast_ = nullptr;
    QShortcut* copyShortcut_ = nullptr;

    QVariantAnimation* reveal_ = nullptr;
    // Between a date's change and the arrival of its day, the paper is
    // held back: the band would show the day being left, and the receipt
    // would change its size mid-way.
    bool waitingForDay_ = false;
    QTimer* dayWait_ = nullptr;

    // The paper's edges with their shadows, kept while the size, the scheme
    // and the pixel ratio stay the same (the shadows' blurred outlines are
    // made for it and let go).
    struct BackgroundCache {
        QImage image;
        QSize size;
        qreal pixelRatio = 0;
        bool dark = false;
    } background_;
};

// The dark pill that confirms a copy: the label in `surface` on an `ink`
// capsule. It fades in and out, sliding 4 points unless motion is reduced.
class CopyToast : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal presence READ presence WRITE setPresence)
public:
    static constexpr qreal kAboveBottom = 24;
    static constexpr qreal kSlide = 4;
    // A ring of paper around the pill, so it stands clear of the ink-filled
    // "Copy all" button it sits over.
    static constexpr qreal kRing = 1.5;
    // The label's distance from the pill's ends.
    static constexpr qreal kTextInset = 10;

    explicit CopyToast(QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // The widest the pill may be; a longer label is shortened in the middle
    // to fit, so both the start of a name and " copied" stay.
    void setMaximumCapsuleWidth(qreal width);
    // The label as drawn.
    QString shownText() const;
    qreal presence() const { return presence_; }
    void setPresence(qreal presence);
    // Shows or hides the pill, animated over `milliseconds` (0: at once).
    void present(bool shown, int milliseconds, bool slide);
    bool isPresented() const { return target_ > 0; }
    QSizeF capsuleSize() const;
    // The widget: the pill, its ring and the room it slides in.
    QSizeF frameSize() const;
    static QFont font();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    qreal maximumWidth_ = 1e6;
    qreal presence_ = 0;
    qreal target_ = 0;
    bool slide_ = true;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace tovik::views
