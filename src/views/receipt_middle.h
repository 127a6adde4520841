#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "records/records.h"
#include "views/look.h"
#include "views/units.h"

// The middle of the receipt: one block per project with a heading and one
// row per receipt line, or the stamp and a short message on an empty day.
namespace tovik::views {

// The section's height limit: the larger of 320 and the main screen's visible
// height less 300, or 600 without a screen.
qreal middleHeightLimit(std::optional<qreal> visibleScreenHeight);
// The same for the desktop this process runs on.
qreal middleHeightLimit();

// One receipt line: a bullet, the line's text on up to two lines, and its
// start time, aligned at their tops. A line with a title has an `accent`
// bullet and `ink` text; one without a `faint` bullet and `mid` text.
class LineRow : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString text;
        QString start;
        bool titled = false;
    };

    static constexpr qreal kBulletWidth = 7;
    static constexpr qreal kSpacing = 6;
    static constexpr qreal kMinimumGap = 4;
    static constexpr int kMaxLines = 2;

    explicit LineRow(Content content, QWidget* parent = nullptr);

    // The title, or the name derived from the line's activity.
    static Content contentOf(const WorkItem& item);
    static QFont bulletFont();
    static QFont textFont();
    static QFont timeFont();
    // Room for the text in a row of `width` points.
    static qreal textWidth(const Content& content, qreal width);
    static qreal heightFor(const Content& content, qreal width);

    const Content& content() const { return content_; }
    Role bulletRole() const { return content_.titled ? Role::accent : Role::faint; }
    Role textRole() const { return content_.titled ? Role::ink : Role::mid; }
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Content content_;
};

// The day's projects, in order, as a list whose rows are made only when they
// come into view (or are asked for); the rest are only measured.
class ProjectList : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kPadding = 16;
    static constexpr qreal kTop = 12;
    static constexpr qreal kBottom = 24;
    static constexpr qreal kBlockSpacing = 12;
    static constexpr qreal kRowSpacing = 4;

    explicit ProjectList(QWidget* parent = nullptr);

    void setDay(const Day& day, qreal width);
    qreal naturalHeight() const { return height_; }
    // Makes the rows that meet `visible` (list coordinates), and a screenful
    // around them.
    void buildRowsIn(const QRectF& visible);
    int builtRowCount() const;
    int entryCount() const { return static_cast<int>(entries_.size()); }

    QSize sizeHint() const override;

signals:
    void copyProjectRequested(int index);

private:
    struct Entry {
        int project = 0;
        int item = -1;  // -1: the project's heading
        qreal y = 0;
        qreal height = 0;
        LineRow::Content line;
        QWidget* widget = nullptr;
    };
    QWidget* makeWidget(const Entry& entry);

    std::vector<Entry> entries_;
    std::vector<QString> names_;
    std::vector<int64_t> counts_;
    qreal width_ = 0;
    qreal height_ = 0;
};

// The empty day: the dozing stamp, "Nothing logged yet" and a line that
// depends on whether today is shown.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);
    void setToday(bool today);
    // Says something else than "nothing logged": the day is still being
    // read, or the user must be told why nothing is shown.
    void setText(const QString& title, const QString& message);
    qreal naturalHeight(qreal width) const;
    static QString message(bool today);
    static QString title() { return QStringLiteral("Nothing logged yet"); }
    // Places the parts for the current size (see SectionHeading::arrange).
    void arrange();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    StampUnit* stamp_;
    TextUnit* title_;
    TextUnit* message_;
};

// Paints the palette's surface rising from transparent at its top to opaque
// at its bottom: over the foot of a scrolling list it fades the last lines
// out, as a mask would on the plain paper.
class BottomFade : public QWidget {
    Q_OBJECT
public:
    explicit BottomFade(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tovik::views
