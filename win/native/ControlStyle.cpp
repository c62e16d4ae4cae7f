/*
 * Draws the window's controls over Fusion. Line-edit frames, push-button panels, plain and menu
 * frames and scroll bars are drawn here, and every other element is passed to Fusion unchanged.
 * Each override saves the painter, draws a single outline or fill in palette colours and restores
 * it, so nothing it sets leaks to later drawing. Install makes one the application's style, and
 * skips this when the current style already is one.
 */
#include "win/native/ControlStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace Tessarine::Win::Native {

namespace {

// Corner radius shared by field frames and button panels, so both have the same outline.
constexpr qreal FieldRadius = 3;
// The thumb keeps clear of its groove's sides, so the groove shows around it.
constexpr int ThumbInset = 2;

// Blends each channel in a straight line: share 0 gives from, 1 gives to, and 0.35 lands a third
// of the way. Alpha is not carried, so the result is opaque.
QColor Mix(const QColor& from, const QColor& to, qreal share) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * share),
                            float(from.greenF() + (to.greenF() - from.greenF()) * share),
                            float(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

// QProxyStyle takes ownership of the Fusion style it wraps.
ControlStyle::ControlStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ControlStyle::Install() {
    // The check keeps a repeated call from replacing an installed ControlStyle with a new one.
    // QApplication takes ownership of the style it is given.
    if (qobject_cast<ControlStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new ControlStyle);
    }
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    switch (element) {
    case PE_FrameLineEdit: {
        // One line of the edge colour, with or without the keys: the accent would not reach the
        // edge's contrast on a dark card, and the caret already tells which field has them.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(option->palette.color(QPalette::Dark), 1));
        painter->setBrush(Qt::NoBrush);
        // Insetting half a pixel on each side centres the one-pixel pen on the rect's outer
        // pixels, so the line stays sharp and is not clipped.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), FieldRadius, FieldRadius);
        painter->restore();
        return;
    }
    case PE_PanelButtonCommand: {
        const State state = option->state;
        const bool enabled = (state & State_Enabled) != 0;
        const QPalette& palette = option->palette;
        QColor face = palette.color(QPalette::Button);
        // Pressed or checked beats hover. A disabled button keeps the plain Button face whatever
        // its state.
        if (enabled && (state & (State_Sunken | State_On))) {
            face = palette.color(QPalette::Mid);
        } else if (enabled && (state & State_MouseOver)) {
            face = palette.color(QPalette::Light);
        }
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const bool isDefault = button != nullptr && (button->features & QStyleOptionButton::DefaultButton);
        // The outline is Highlight for the default button or the focused one, and only while
        // enabled; otherwise it is Mid.
        const bool marked = enabled && (isDefault || (state & State_HasFocus));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(palette.color(marked ? QPalette::Highlight : QPalette::Mid), 1));
        painter->setBrush(face);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), FieldRadius, FieldRadius);
        painter->restore();
        return;
    }
    case PE_PanelMenu:
        // Fusion draws a menu's border with its background, a shade off the menu's own colour.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        [[fallthrough]];
    case PE_Frame:
    case PE_FrameMenu: {
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::Dark), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void ControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QPalette& palette = option->palette;
    if (bar->subControls & SC_ScrollBarGroove) {
        painter->fillRect(option->rect, palette.color(QPalette::Window));
    }
    QStyleOptionSlider arrows = *bar;
    // A copy limited to the arrows lets Fusion draw them without its own groove or slider covering
    // the ones drawn here.
    arrows.subControls &= SC_ScrollBarAddLine | SC_ScrollBarSubLine;
    if (arrows.subControls != SC_None) {
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
    }
    if (bar->subControls & SC_ScrollBarSlider) {
        const bool horizontal = bar->orientation == Qt::Horizontal;
        // Asking through proxy() means a style wrapping this one still decides where the slider
        // sits.
        QRectF thumb = proxy()->subControlRect(control, bar, SC_ScrollBarSlider, widget);
        // The inset is across the bar only: a horizontal thumb 10 px tall becomes 6, and its
        // length is unchanged.
        thumb = horizontal ? thumb.adjusted(0, ThumbInset, 0, -ThumbInset) : thumb.adjusted(ThumbInset, 0, -ThumbInset, 0);
        // Under the pointer or held, it deepens towards the text.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) != 0 &&
                            (bar->state & (State_MouseOver | State_Sunken)) != 0;
        const QColor edge = palette.color(QPalette::Dark);
        const QColor fill = active ? Mix(edge, palette.color(QPalette::WindowText), 0.35) : edge;
        // Half the shorter side gives rounded ends, so a 6 by 40 thumb gets radius 3.
        const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(thumb, radius, radius);
        painter->restore();
    }
}

} // namespace Tessarine::Win::Native
