#pragma once

#include <QImage>

namespace test_support {

// The pixels of the image that are clearly green: the ink of the tests' markup, which colours its
// text green, where a label took it for rich text. Nothing the service draws is green.
inline int GreenInk(const QImage& image) {
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            green += qGreen(pixel) > qRed(pixel) + 40 && qGreen(pixel) > qBlue(pixel) + 40;
        }
    }
    return green;
}

}  // namespace test_support
