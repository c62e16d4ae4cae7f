#pragma once
// Where a 2-D overlay holds anything. Most of a window's overlay is empty (a toolbar, a button or two
// and a line of hints over the case), and blending all of it over every frame costs a software
// rasteriser a pass over the whole window; the composite draws only what this finds.

#include <QImage>
#include <QRect>
#include <vector>

namespace Tessarine::Win::Render {

// The side of the square tiles the overlay is looked at in.
inline constexpr int OverlayTile = 32;

// The tiles of a premultiplied ARGB32 overlay that hold a pixel other than fully transparent black,
// in pixels with rows from the top; tiles next to each other in a row of tiles are one rectangle,
// and the tiles along the right and bottom edges are cut to the image. Nothing for a null image.
std::vector<QRect> CoveredTiles(const QImage& overlay, int tile = OverlayTile);

} // namespace Tessarine::Win::Render
