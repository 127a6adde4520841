/*
 * Builds a sheet showing three worn stamps in their moods and the plain glyph at two sizes, with
 * labels beneath. Small helpers make a stamp, fix its widget's size and stack it over a label, and
 * characterSheet sets the columns side by side. The widgets are created without a parent and pass
 * to the sheet through its layouts, so the returned pointer owns the whole tree.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "export/export_images.h"
#include "drawing/drawing_widgets.h"
#include "drawing/stamp.h"
#include "drawing/theme.h"

namespace tovik::exporting {

namespace {

drawing::Stamp sheetStamp(const drawing::Theme::Palette& palette, drawing::Stamp::Mood mood, double fill, bool glyph) {
    drawing::Stamp stamp;
    stamp.mood = mood;
    stamp.fill = fill;
    stamp.ink = palette.accent;
    stamp.paper = palette.surface;
    stamp.glyph = glyph;
    // The glyph takes no wear at either size. At 32 by 32 the height limits the fit and it is
    // drawn 120 * 32 / 132 = 29.1 points wide, above kMinWornWidth, so it is this zero that keeps
    // it plain.
    stamp.distress = glyph ? 0 : 1;
    return stamp;
}

QLabel* sheetLabel(const QString& text, const drawing::Theme::Palette& palette) {
    auto* label = new QLabel(text);
    label->setFont(monospacedFont(10));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, palette.mid);
    label->setPalette(colours);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A column of a picture and its label, 12 points apart, centred.
QWidget* labelledColumn(QWidget* picture, const QString& text, const drawing::Theme::Palette& palette) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addWidget(sheetLabel(text, palette), 0, Qt::AlignHCenter);
    return column;
}

drawing::StampWidget* fixedStamp(const drawing::Stamp& stamp, int width, int height) {
    auto* widget = new drawing::StampWidget(stamp);
    widget->setFixedSize(width, height);
    return widget;
}

}  // namespace

std::unique_ptr<QWidget> characterSheet(drawing::ColorScheme scheme) {
    const drawing::Theme::Palette& palette = drawing::Theme::palette(scheme);
    auto sheet = std::make_unique<QWidget>();
    sheet->setAutoFillBackground(true);
    QPalette ground = sheet->palette();
    ground.setColor(QPalette::Window, palette.surface);
    sheet->setPalette(ground);

    auto* row = new QHBoxLayout(sheet.get());
    row->setContentsMargins(34, 34, 34, 34);
    row->setSpacing(26);
    // Holds the sheet at its layout's size hint, so its size follows from its contents and the
    // export can pass an empty QSizeF.
    row->setSizeConstraint(QLayout::SetFixedSize);

    struct MoodColumn {
        const char* label;
        double fill;
        drawing::Stamp::Mood mood;
    };
    for (const MoodColumn& c : {MoodColumn{"a full day", 1.0, drawing::Stamp::Mood::awake},
                                MoodColumn{"a quiet day", 0.15, drawing::Stamp::Mood::dozing},
                                MoodColumn{"just copied", 0.8, drawing::Stamp::Mood::pleased}}) {
        // At 86 by 150 the width limits the fit (86 / 120 = 0.72), so the stamp is about 95 points
        // high, with some 28 points free above and below.
        QWidget* stamp = fixedStamp(sheetStamp(palette, c.mood, c.fill, false), 86, 150);
        row->addWidget(labelledColumn(stamp, QString::fromUtf8(c.label), palette), 0, Qt::AlignBottom);
    }

    // The glyphs at the sizes the menu bar and small icons use.
    auto* glyphs = new QWidget;
    // As high as the mood stamps, so with the same spacing and bottom alignment the labels stand
    // level.
    glyphs->setFixedHeight(150);
    auto* glyphRow = new QHBoxLayout(glyphs);
    glyphRow->setContentsMargins(0, 0, 0, 0);
    glyphRow->setSpacing(10);
    const drawing::Stamp glyph = sheetStamp(palette, drawing::Stamp::Mood::awake, 1, true);
    glyphRow->addWidget(fixedStamp(glyph, 32, 32), 0, Qt::AlignVCenter);
    glyphRow->addWidget(fixedStamp(glyph, 16, 16), 0, Qt::AlignVCenter);
    row->addWidget(labelledColumn(glyphs, QStringLiteral("glyph 32 / 16"), palette), 0, Qt::AlignBottom);
    return sheet;
}

int exportCharacterSheets(const std::string& outDir, std::ostream& out, std::ostream& err) {
    return exportSchemePair(
        outDir, "tovik-character-",
        [](drawing::ColorScheme scheme) {
            std::unique_ptr<QWidget> sheet = characterSheet(scheme);
            return renderView(*sheet, QSizeF(), kImagePixelsPerPoint);
        },
        out, err);
}

}  // namespace tovik::exporting
