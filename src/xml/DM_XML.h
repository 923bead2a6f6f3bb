#pragma once

#include "platform/DateTime.h"
#include "platform/XmlDocument.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct TInvoiceDocument;

// A chain of element names from a start node: {"cac:InvoicePeriod", "cbc:StartDate"}.
using XmlPath = std::initializer_list<std::string_view>;

// The UBL namespaces the documents bind to the prefixes "cbc", "cac" and "ext".
inline constexpr std::string_view UblCbcNamespace =
    "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
inline constexpr std::string_view UblCacNamespace =
    "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
inline constexpr std::string_view UblExtNamespace =
    "urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2";

// What a writer does with a file already at its path.
enum class TExistingFile { Replace, Refuse };

// The XML data module: UBL writers, value formatting and path helpers. Holds no state; one global
// instance DM_XML.
class TDM_XML {
public:
    TDM_XML() = default;
    ~TDM_XML() = default;

    // ---- Writers ----

    // Writes the document as a UBL 2.1 Invoice (Peppol BIS Billing 3.0) to `path` through a
    // temporary file and a rename, and returns its XML text. Changes `document`: an empty delivery
    // address takes the customer's, and the VAT breakdown is rebuilt. Throws on any failure
    // (a non-finite amount, a folder that cannot be written); no file is written then.
    static std::string WriteInvoice(const std::filesystem::path& path, TInvoiceDocument& document);

    // The text that WriteInvoice saves, without saving it; the same changes to `document`.
    static std::string InvoiceXml(TInvoiceDocument& document);

    // The finished Invoice document in memory, whose text InvoiceXml gives; the same changes to
    // `document`.
    static platform::XmlDocument BuildInvoiceDocument(TInvoiceDocument& document);

    // Writes the document as a UBL 2.1 CreditNote (Peppol BIS Billing 3.0, type code 381) that
    // refers to the credited invoice, to `path` through a temporary file and a rename, and returns
    // its XML text. Amounts keep their signs. Changes `document` as WriteInvoice does. Throws on any
    // failure, and with TExistingFile::Refuse when a file is at `path`; no file is written then.
    static std::string WriteCreditNote(const std::filesystem::path& path, TInvoiceDocument& document,
                                       TExistingFile existing = TExistingFile::Replace);

    // The text that WriteCreditNote saves, without saving it; the same changes to `document`.
    static std::string CreditNoteXml(TInvoiceDocument& document);

    // The finished CreditNote document in memory, whose text CreditNoteXml gives; the same changes
    // to `document`.
    static platform::XmlDocument BuildCreditNoteDocument(TInvoiceDocument& document);

    // Writes a credit note (IsCreditNote of its header) with WriteCreditNote and any other
    // document with WriteInvoice; returns the XML text. Throws as they do.
    static std::string WriteDocument(const std::filesystem::path& path, TInvoiceDocument& document);

    // ---- Path helpers ----

    // Text of the first child element whose local name is `name`; "" when none or `name` is
    // empty. Throws platform::XmlError when that child holds anything but one text or CDATA.
    static std::string GetChildTextByLocalName(platform::XmlNode node, std::string_view name);

    // The first child element matched by `name`; empty when none. A bare name matches the local
    // name; "cbc:ID", "cac:…", "ext:…" match that UBL namespace whatever prefix binds it (or a
    // default namespace); any other qualified name matches the qualified name exactly.
    static platform::XmlNode FindChild(platform::XmlNode node, std::string_view name);

    // The number in a text with "." as the only decimal separator; 0 when it is not a number.
    static double ParseDecimal(std::string_view text);
    // The same reading; nothing when the text is not a number (also for "").
    static std::optional<double> TryParseDecimal(std::string_view text);

    // Walks `path` from `node`, reusing the first matching child on each level and appending a
    // missing one (every level anew with forceNew), then sets the text. False, creating nothing,
    // for an empty node, path or text; false on an error of the XML layer (elements appended
    // before it stay).
    static bool SetPathText(platform::XmlNode node, XmlPath path, std::string_view text,
                            bool forceNew = false);

    // SetPathText with FormatIsoDate of `date`; false, creating nothing, for a date of 0.
    static bool SetPathDate(platform::XmlNode node, XmlPath path, platform::TDateTime date,
                            bool forceNew = false);

    // Text of the text element at the end of `path`; "" when anything is missing, the path is
    // empty, or the element is not a plain text element.
    static std::string GetPathText(platform::XmlNode node, XmlPath path);

    // ParseDecimal of GetPathText; 0 when missing or not a number.
    static double GetPathFloat(platform::XmlNode node, XmlPath path);

    // ---- Value texts ("." decimal separator, no grouping, whatever the locale) ----

    // Two decimals of RoundToCents, the model's rounding: halves away from zero, a half cent a
    // binary hair below it included ("0.13" for 0.125, "1.01" for 1.005). Throws
    // platform::EConvertError for NaN or infinity, as do the other formatters.
    static std::string FormatAmount(double value);
    // Four decimals, or two when the four-decimal text ends in "00" ("12.3450", "12.50").
    static std::string FormatPrice(double value);
    // At most six decimals, trailing zeros and a bare "." dropped ("21", "2.5", "12.345679").
    static std::string FormatDecimal(double value);
    // "yyyy-mm-dd" of the calendar date; the time of day is dropped; 0 gives "1899-12-30".
    static std::string FormatIsoDate(platform::TDateTime date);
};

// The one instance the program uses.
extern TDM_XML DM_XML;
