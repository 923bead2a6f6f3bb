#pragma once

#include "model/InvoiceDocument.h"
#include "platform/DateTime.h"

#include <QStringList>

#include <string>
#include <vector>

class QFont;
class QPaintDevice;
class QTextEdit;

// Colours of the document view's lines.
enum class TViewColour { Black, Green, Red, Blue };

// Tab stops of a paragraph: the document's one right stop, or the VAT table's four.
enum class TViewLayout { Document, Table };

// One line of the document view: its text (tabs move to the layout's right-aligned stops) and
// its look.
struct TViewLine {
    std::string Text;
    TViewColour Colour = TViewColour::Black;
    int Size = 10; // points
    bool Bold = false;
    TViewLayout Layout = TViewLayout::Document;
    bool operator==(const TViewLine&) const = default;
};

// An amount of the view: two decimals, "." as separator, no grouping, "-" for a negative
// value; the value itself is formatted, without rounding to cents first.
std::string FormatViewAmount(double value);

// A date of the view: "dd-mm-yyyy"; a date of 0 (not given in the document) gives "".
std::string FormatViewDate(platform::TDateTime date);

// A text of the document as it is shown: on one line, every control character (line breaks and
// tabs included) a blank, so a received text can neither start a line nor move to a tab stop.
std::string ViewText(const std::string& text);

// The view of a document above its VAT recapitulation: invoice or credit-note heading and dates,
// supplier with payment data, customer, and the totals as the document states them.
std::vector<TViewLine> DocumentViewLines(const TInvoiceDocument& document);

// The VAT recapitulation: a header and one row per tax subtotal as the document lists them.
std::vector<TViewLine> VatSummaryLines(const TInvoiceDocument& document);

// Sets up the control once: read-only, text only (no rich text pasted, no link followed), no
// word wrap, both scroll bars as the text needs them, out of the tab order, on the tooltip background.
void PrepareDocumentView(QTextEdit* view);

// Clears the view and prepares it for the document: left margin and the document's tab stop.
void ClearDocumentView(QTextEdit* view);

// Appends these lines to the view, each as AppendViewLine does, with tab stops moved right of
// the classic ones only as far as every label and value (and every column of the table) of these
// lines need to stand apart, measured with each line's own font. In a table row that starts with
// a label the last value stands in the table's last column, the empty columns before it lying
// under the label.
void AppendViewLines(QTextEdit* view, const std::vector<TViewLine>& lines);

// Appends one line to the view as plain text (never markup) in its colour, size and weight, with
// the classic stops of its layout (at 4000 twips, or at 400, 2000, 3000 and 4000 twips); a change
// of layout applies to this line and the ones after it.
void AppendViewLine(QTextEdit* view, const TViewLine& line);

// What the view shows, kept so that it can be shown again when the view's width changes.
struct TViewContent {
    std::vector<TViewLine> Notes;    // the program's own texts above the document, each wrapped to
                                     // the view's width (its line breaks kept), then an empty line
    std::vector<TViewLine> Document; // laid out together (AppendViewLines)
    std::vector<TViewLine> Vat;      // laid out together below it
    std::vector<TViewLine> Tail;     // the program's own texts below it, each wrapped as the notes are
};

// Clears the view and shows the content, the notes and the tail wrapped to ViewWrapWidth as it is now.
void ShowViewContent(QTextEdit* view, const TViewContent& content);

// The width a line of the view has without scrolling: the viewport less the margins and a
// vertical scroll bar, whether or not one shows yet. Unlimited while the view is not shown.
double ViewWrapWidth(const QTextEdit* view);

// The text in lines no wider than `width` pixels in `font` on `device` (the screen when null): broken
// between words, a word too long for a line (a path) where it must, and at every line break.
QStringList WrappedToWidth(const QString& text, const QFont& font, double width, QPaintDevice* device = nullptr);
