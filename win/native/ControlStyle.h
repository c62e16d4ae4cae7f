#pragma once
// How the native controls are drawn: Qt's Fusion, except for the edges that show a control's
// shape, which Fusion draws a shade darker than the window (on a dark card, darker than the field
// itself, so that a field has no visible edge). Those are drawn in the palette's Dark role, which
// the window sets to its theme's edge colour: the outlines of text fields, the border of menus and
// the scroll bar's thumb, which stands out from its groove (Fusion draws it paler than the groove).
// Push buttons (in the dialogs of Qt's own) are flat, as the buttons the window draws itself: the
// Button role's face, the Light role's under the pointer, an edge in the Mid role, the highlight's
// edge for the default and the focused one. Fusion's face is lighter than the role it is given, which
// left a disabled label unreadable on it and a disabled default button the brightest of its row.

#include <QProxyStyle>

namespace Tessarine::Win::Native {

class ControlStyle : public QProxyStyle {
    Q_OBJECT

public:
    ControlStyle();

    // Makes this the application's style, once; later calls change nothing.
    static void Install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace Tessarine::Win::Native
