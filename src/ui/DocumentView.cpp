#include "ui/DocumentView.h"

#include "model/TaxCategory.h"
#include "platform/NumberText.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QList>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A number the stream would have written without throwing.
std::string NonFiniteText(double value)
{
    if (std::isnan(value))
        return "nan";
    return value < 0 ? "-inf" : "inf";
}

QColor ToQColor(TViewColour colour)
{
    switch (colour) {
    case TViewColour::Green: return QColor(0, 128, 0);
    case TViewColour::Red: return QColor(255, 0, 0);
    case TViewColour::Blue: return QColor(0, 0, 255);
    case TViewColour::Black: break;
    }
    return QColor(0, 0, 0);
}

// Least room between a label and its value, and between two columns.
constexpr double Gap = 12;

QList<QTextOption::Tab> RightTabs(const std::vector<double>& positions)
{
    QList<QTextOption::Tab> tabs;
    for (double position : positions)
        tabs.append(QTextOption::Tab(position, QTextOption::RightTab));
    return tabs;
}

QFont LineFont(const QTextEdit* view, const TViewLine& line)
{
    QFont font = view->font();
    font.setPointSize(line.Size);
    font.setBold(line.Bold);
    return font;
}

// The line's parts between its tabs, and how wide each is in the line's font.
struct TMeasuredLine {
    QStringList Parts;
    std::vector<double> Widths;
};

TMeasuredLine Measure(const QTextEdit* view, const TViewLine& line)
{
    TMeasuredLine measured;
    measured.Parts = QString::fromStdString(line.Text).split(QLatin1Char('\t'));
    const QFontMetricsF metrics(LineFont(view, line), view->viewport());
    for (const QString& part : measured.Parts)
        measured.Widths.push_back(metrics.horizontalAdvance(part));
    return measured;
}

// A table row that begins with a label rather than with a tab.
bool IsLabelRow(const TMeasuredLine& row)
{
    return row.Parts.size() > 1 && !row.Parts.front().isEmpty();
}

void Add(std::vector<TViewLine>& lines, std::string text, TViewColour colour, int size, bool bold)
{
    lines.push_back({std::move(text), colour, size, bold, TViewLayout::Document});
}

} // namespace

std::string FormatViewAmount(double value)
{
    return std::isfinite(value) ? platform::FormatFixed(value, 2) : NonFiniteText(value);
}

std::string FormatViewDate(platform::TDateTime date)
{
    // The reader gives a date the document does not state as 0; its day, 30-12-1899, would
    // read as a real date.
    if (date == 0)
        return {};
    if (!std::isfinite(date))
        return NonFiniteText(date);
    const platform::CalendarDate day = platform::DecodeDate(date);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", day.day, day.month, day.year);
    return text;
}

std::string ViewText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            shown += ' ';
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            shown += ' '; // C1 controls, U+0085 (next line) among them
            ++i;
        } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            shown += ' '; // line and paragraph separators
            i += 2;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

std::vector<TViewLine> DocumentViewLines(const TInvoiceDocument& document)
{
    using C = TViewColour;
    const TDocumentHeader& header = document.Header;
    const TParty& supplier = document.Supplier;
    const TParty& customer = document.Customer;
    std::vector<TViewLine> lines;
    if (header.IsInvoice) {
        Add(lines, "Faktúra č.\t" + ViewText(header.Number), C::Green, 14, true);
        Add(lines, "Dátum vystavenia:\t" + FormatViewDate(header.IssueDate), C::Black, 10, false);
        Add(lines, "Dátum splatnosti:\t" + FormatViewDate(header.DueDate), C::Black, 10, false);
        Add(lines, "Dátum dodania:\t" + FormatViewDate(header.ActualDeliveryDate), C::Black, 10, false);
        Add(lines, "Dátum zdaniteľného plnenia:\t" + FormatViewDate(header.TaxPointDate), C::Black, 10, false);
    } else {
        Add(lines, "Dobropis č.\t" + ViewText(header.Number), C::Red, 14, true);
        Add(lines, "K faktúre číslo:\t" + ViewText(header.CreditedInvoiceNumber), C::Blue, 10, true);
        Add(lines, "Dátum vystavenia faktúry:\t" + FormatViewDate(header.CreditedInvoiceDate), C::Blue, 10, false);
        Add(lines, "Dátum vystavenia dobropisu:\t" + FormatViewDate(header.IssueDate), C::Black, 10, false);
        Add(lines, "Dátum zdaniteľného plnenia:\t" + FormatViewDate(header.TaxPointDate), C::Black, 10, false);
    }

    Add(lines, "Dodávateľ: " + ViewText(supplier.Name), C::Blue, 12, false);
    Add(lines, "IČO:\t" + ViewText(supplier.CompanyNumber), C::Black, 10, false);
    if (!supplier.VatNumber.empty())
        Add(lines, "IČ DPH:\t" + ViewText(supplier.VatNumber), C::Black, 10, false);
    if (!supplier.TaxNumber.empty())
        Add(lines, "DIČ:\t" + ViewText(supplier.TaxNumber), C::Black, 10, false);
    Add(lines, "Banka:\t" + ViewText(supplier.Account.AccountName), C::Black, 10, false);
    Add(lines, "IBAN:\t" + ViewText(supplier.Account.Iban), C::Black, 10, false);
    Add(lines, "SWIFT:\t" + ViewText(supplier.Account.Bic), C::Black, 10, false);
    Add(lines, "ID platby:\t" + ViewText(supplier.Account.PaymentId), C::Black, 10, false);
    Add(lines, "Poznámka k platbe: " + ViewText(header.PaymentTermsNote), C::Black, 10, false);

    Add(lines, "Odberateľ: " + ViewText(customer.Name), C::Blue, 12, false);
    Add(lines, "IČO:\t" + ViewText(customer.CompanyNumber), C::Black, 10, false);
    if (!customer.VatNumber.empty())
        Add(lines, "IČ DPH:\t" + ViewText(customer.VatNumber), C::Black, 10, false);
    if (!customer.TaxNumber.empty())
        Add(lines, "DIČ:\t" + ViewText(customer.TaxNumber), C::Black, 10, false);

    Add(lines, "Celková suma s DPH:\t" + FormatViewAmount(document.ReceivedTaxInclusiveAmount), C::Blue, 12, false);
    Add(lines, "Cena k úhrade:\t" + FormatViewAmount(document.ReceivedPayableAmount), C::Blue, 12, true);
    Add(lines, "Prijatá záloha:\t" + FormatViewAmount(document.ReceivedPrepaidAmount), C::Blue, 10, false);
    Add(lines, "Prirážka celkom:\t" + FormatViewAmount(document.ReceivedChargeTotalAmount), C::Black, 10, false);
    Add(lines, "Zľava celkom:\t" + FormatViewAmount(document.ReceivedAllowanceTotalAmount), C::Black, 10, false);
    Add(lines, "Zaokrúhlenie:\t" + FormatViewAmount(header.PayableRoundingAmount), C::Black, 10, false);
    return lines;
}

std::vector<TViewLine> VatSummaryLines(const TInvoiceDocument& document)
{
    std::vector<TViewLine> lines;
    lines.push_back({"\tDPH\tZáklad\tDaň\tObrat", TViewColour::Black, 10, true, TViewLayout::Table});
    for (const TTaxSubtotal& subtotal : document.ReceivedTaxSubtotals) {
        const std::string label = TaxCategoryToText(subtotal.TaxCategory);
        const std::string turnover = FormatViewAmount(subtotal.TaxableAmount + subtotal.TaxAmount);
        std::string text;
        if (!label.empty()) {
            // Only the total for these categories: rate, base and tax say nothing there.
            text = label + (subtotal.TaxCategory == tcReverseCharge ? "\t\t" : "\t\t\t") + turnover;
        } else {
            // The rate is cut to whole percent, never rounded (10.5 shows as 10%).
            const double rate = subtotal.VatPercent;
            const std::string percent = std::isfinite(rate) ? platform::FormatFixed(std::trunc(rate), 0)
                                                            : NonFiniteText(rate);
            text = "\t" + percent + "%\t" + FormatViewAmount(subtotal.TaxableAmount) + "\t" +
                   FormatViewAmount(subtotal.TaxAmount) + "\t" + turnover;
        }
        lines.push_back({text, TViewColour::Black, 10, false, TViewLayout::Table});
    }
    return lines;
}

namespace {

// Right-aligned tab stops in pixels from the text's left edge: the document's one and the VAT
// table's four.
struct TViewStops {
    std::vector<double> Document;
    std::vector<double> Table;
    double Visible = std::numeric_limits<double>::infinity(); // see VisibleTextWidth
};

// The stops at 4000 twips and at 400, 2000, 3000 and 4000 twips, as the view has them when the
// texts are narrow enough.
TViewStops ClassicViewStops(const QTextEdit* view)
{
    // Stops are given in twips (1/1440 inch).
    const double pixelsPerTwip = view->logicalDpiX() / 1440.0;
    return {{4000 * pixelsPerTwip}, {400 * pixelsPerTwip, 2000 * pixelsPerTwip, 3000 * pixelsPerTwip, 4000 * pixelsPerTwip}};
}

// How far right a value may end and still be seen whole without scrolling: the viewport less the
// margins and a vertical scroll bar that a long document brings. Unlimited while the view is not
// shown, as its size means nothing then.
double VisibleTextWidth(const QTextEdit* view)
{
    if (!view->isVisible())
        return std::numeric_limits<double>::infinity();
    const QTextFrameFormat frame = view->document()->rootFrame()->frameFormat();
    double width = view->viewport()->width() - frame.leftMargin() - frame.rightMargin();
    if (!view->verticalScrollBar()->isVisible())
        width -= view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    return width;
}

// Width of a document line's label, the gap and its value.
double LabelAndValueWidth(const TMeasuredLine& measured)
{
    return measured.Widths.front() + Gap + measured.Widths.back();
}

// The stops for these lines: the classic ones, moved right only as far as every label and value
// (and every column of the table) need to stand apart, measured with each line's own font. The
// document's stop stays within the visible width: a line too wide for it (a long number in the
// heading's large font) does not push every value out of sight.
TViewStops ViewStops(const QTextEdit* view, const std::vector<TViewLine>& lines)
{
    TViewStops stops = ClassicViewStops(view);
    const double visible = VisibleTextWidth(view);
    stops.Visible = visible;
    stops.Document.back() = std::min(stops.Document.back(), visible);
    std::vector<double> widest(stops.Table.size(), 0); // per column of the table
    double labelRow = 0;                               // label, gap and value of a label row
    for (const TViewLine& line : lines) {
        const TMeasuredLine measured = Measure(view, line);
        if (measured.Parts.size() < 2)
            continue;
        if (line.Layout == TViewLayout::Document) {
            const double needed = LabelAndValueWidth(measured);
            if (needed <= visible)
                stops.Document.back() = std::max(stops.Document.back(), needed);
        } else if (IsLabelRow(measured)) {
            labelRow = std::max(labelRow, measured.Widths.front() + Gap + measured.Widths.back());
        } else {
            for (std::size_t column = 0; column < widest.size() && column + 1 < measured.Widths.size(); ++column)
                widest[column] = std::max(widest[column], measured.Widths[column + 1]);
        }
    }
    // A value is right-aligned at its stop: it begins a gap after the previous column's stop.
    for (std::size_t column = 0; column < widest.size(); ++column) {
        const double left = column == 0 ? 0 : stops.Table[column - 1] + Gap;
        stops.Table[column] = std::max(stops.Table[column], left + widest[column]);
    }
    stops.Table.back() = std::max(stops.Table.back(), labelRow);
    return stops;
}

// One line with the stops of its layout.
void AppendWithStops(QTextEdit* view, const TViewLine& line, const TViewStops& stops)
{
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    std::vector<double> positions = line.Layout == TViewLayout::Document ? stops.Document : stops.Table;
    QString text = QString::fromStdString(line.Text);
    int size = line.Size;
    if (line.Layout == TViewLayout::Document) {
        // A line wider than the stop leaves: its value follows the label instead of overlapping it.
        const TMeasuredLine measured = Measure(view, line);
        if (measured.Parts.size() > 1 && LabelAndValueWidth(measured) > positions.back())
            text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        // A heading still too wide shrinks, down to the body's size, rather than losing its end.
        // A line that keeps its tab fits already.
        QFont font = LineFont(view, line);
        while (size > 10 && !text.contains(QLatin1Char('\t')) &&
               QFontMetricsF(font, view->viewport()).horizontalAdvance(text) > stops.Visible)
            font.setPointSize(--size);
    } else {
        const TMeasuredLine measured = Measure(view, line);
        if (IsLabelRow(measured)) {
            // The tabs before the last one stop right behind the label; the last one reaches the
            // table's last column.
            const double last = positions.back();
            positions.clear();
            for (qsizetype tab = 0; tab + 2 < measured.Parts.size(); ++tab)
                positions.push_back(measured.Widths.front() + 1 + static_cast<double>(tab));
            positions.push_back(last);
        }
    }
    const QList<QTextOption::Tab> tabs = RightTabs(positions);
    if (cursor.blockFormat().tabPositions() != tabs) {
        QTextBlockFormat block = cursor.blockFormat();
        block.setTabPositions(tabs);
        cursor.setBlockFormat(block);
    }
    QTextCharFormat look;
    look.setForeground(ToQColor(line.Colour));
    look.setFontPointSize(size);
    look.setFontWeight(line.Bold ? QFont::Bold : QFont::Normal);
    // insertText never reads markup: the text is shown exactly as it stands.
    cursor.insertText(text, look);
    cursor.insertBlock();
}

} // namespace

void PrepareDocumentView(QTextEdit* view)
{
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setLineWrapMode(QTextEdit::NoWrap);
    // Both scroll bars, shown once the text needs them, as a rich edit shows them. Bars shown
    // over an empty view were painted at start-up for nothing (their patterned page fill alone
    // starts a pool of painting threads).
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setFocusPolicy(Qt::ClickFocus);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    view->setFont(font);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
    view->setPalette(palette);
}

void ClearDocumentView(QTextEdit* view)
{
    view->clear();
    QTextFrameFormat frame = view->document()->rootFrame()->frameFormat();
    frame.setLeftMargin(30);
    view->document()->rootFrame()->setFrameFormat(frame);
    QTextCursor cursor(view->document());
    QTextBlockFormat block;
    block.setTabPositions(RightTabs(ClassicViewStops(view).Document));
    cursor.setBlockFormat(block);
    view->setTabChangesFocus(false);
}

void AppendViewLines(QTextEdit* view, const std::vector<TViewLine>& lines)
{
    const TViewStops stops = ViewStops(view, lines);
    for (const TViewLine& line : lines)
        AppendWithStops(view, line, stops);
}

void AppendViewLine(QTextEdit* view, const TViewLine& line)
{
    AppendWithStops(view, line, ClassicViewStops(view));
}

double ViewWrapWidth(const QTextEdit* view)
{
    return VisibleTextWidth(view);
}

QStringList WrappedToWidth(const QString& text, const QFont& font, double width, QPaintDevice* device)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty() || !std::isfinite(width)) {
            lines.append(paragraph);
            continue;
        }
        // Laid out as the view lays out its text, so that a line measured to fit does fit; a word
        // too long for a line (a path) breaks where it must, after a "/" where it can.
        QTextLayout layout(paragraph, font, device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    return lines;
}

namespace {

// Each of the texts in lines that fit the view's width as it is now.
std::vector<TViewLine> WrappedViewLines(const QTextEdit* view, const std::vector<TViewLine>& texts)
{
    std::vector<TViewLine> lines;
    const double width = ViewWrapWidth(view);
    for (const TViewLine& text : texts)
        for (const QString& line : WrappedToWidth(QString::fromStdString(text.Text), LineFont(view, text), width, view->viewport()))
            lines.push_back({line.toStdString(), text.Colour, text.Size, text.Bold, text.Layout});
    return lines;
}

} // namespace

void ShowViewContent(QTextEdit* view, const TViewContent& content)
{
    // Cleared first: the width depends on the margins it sets.
    ClearDocumentView(view);
    std::vector<TViewLine> notes = WrappedViewLines(view, content.Notes);
    if (!notes.empty())
        notes.push_back({});
    AppendViewLines(view, notes);
    AppendViewLines(view, content.Document);
    AppendViewLines(view, content.Vat);
    for (const TViewLine& line : WrappedViewLines(view, content.Tail))
        AppendViewLine(view, line);
}
