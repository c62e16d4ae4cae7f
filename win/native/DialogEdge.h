#pragma once
// The edge of a dialog of the program's own where no window manager frames it. On a bare X server a
// dialog is a bare rectangle of its face, and over a card of the same colour it reads as loose
// text. It takes the line the window's menus and fields are drawn with, the palette's Dark role (the
// theme's edge colour, at 3:1 against the cards in both themes), round its whole window; the window
// under it casts the shadow.

class QWidget;

namespace Tessarine::Win::Native::DialogEdge {

// Gives the dialog (a top-level widget) its edge, from now on, when no window manager runs.
void Give(QWidget& dialog);

} // namespace Tessarine::Win::Native::DialogEdge
