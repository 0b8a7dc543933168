#pragma once

#include <QString>

#include "app/printing/printer.h"

namespace app {

// A line printed above everything a document shows, so that whoever takes it from the printer
// can tell it from a new order: a repeat ("ПОВТОР"), a document printed on another printer than
// its own ("ДЛЯ BAR"), a copy asked for on the panel ("КОПИЯ").
inline constexpr int MarkSize = 12;
// How far the document's own texts move down under the mark.
inline constexpr int MarkHeight = 40;

// The document with text at (0, 0) in size MarkSize and its own texts MarkHeight dots lower.
TPrintDocument WithMark(const TPrintDocument& document, const QString& text);

// A copy someone asked for on the panel: "КОПИЯ" above everything the document showed, and a
// copy by its description, so that it is no job's document and opens no drawer.
TPrintDocument CopyOf(const TPrintDocument& document);

}  // namespace app
