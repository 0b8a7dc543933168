#pragma once

#include <QString>

#include "app/printing/printer.h"

namespace app {

// A line printed above everything a document shows, so that whoever takes it from the printer
// can tell it from a new order: a repeat ("ПОВТОР"), a document printed on another printer than
// its own ("ДЛЯ BAR").
inline constexpr int MarkSize = 12;
// How far the document's own texts move down under the mark.
inline constexpr int MarkHeight = 40;

// The document with text at (0, 0) in size MarkSize and its own texts MarkHeight dots lower.
TPrintDocument WithMark(const TPrintDocument& document, const QString& text);

}  // namespace app
