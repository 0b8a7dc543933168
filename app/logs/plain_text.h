#pragma once

#include <Qt>

namespace app {

// Qt's labels and boxes take a text that looks like markup for rich text (Qt::AutoText): a
// printers row named "<b style='color:green'>OK</b>" would read as a green "OK" on the panel
// while the log says the printer is down. A label or box that may show a text from the database,
// a printer or the network is made with this, and shows every text as it is.
template <typename TTextWidget>
TTextWidget* AsPlainText(TTextWidget* widget) {
    widget->setTextFormat(Qt::PlainText);
    return widget;
}

}  // namespace app
