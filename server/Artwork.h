// The server's own artwork, drawn rather than shipped: the pictures its forms carry in place
// of the product's (the login dialog's header, the about box's own picture).
#pragma once

#include <QImage>
#include <QString>

// A picture of width x height: a diagonal gradient from one colour to another with a title
// written over its upper part. GUI thread.
QImage DrawArtwork(int width, int height, unsigned fromRgb, unsigned toRgb, const QString& title);
