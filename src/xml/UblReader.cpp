#include "xml/UblReader.h"

#include "platform/Timestamp.h"
#include "model/DocumentRecords.h"
#include "model/LineAmounts.h"
#include "model/TaxCategory.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "xml/DM_XML.h"
#include "xml/UblSections.h"

#include <array>
#include <optional>
#include <system_error>

using platform::XmlNode;
using platform::XmlNodeKind;

std::uintmax_t MaxDocumentBytes = DefaultMaxDocumentBytes;

namespace {

// The UBL component namespace an element lies in, whatever prefix binds it.
enum class UblSpace : unsigned char { Other, Basic, Aggregate };

UblSpace SpaceOf(std::string_view uri)
{
    if (uri == UblCbcNamespace)
        return UblSpace::Basic;
    if (uri == UblCacNamespace)
        return UblSpace::Aggregate;
    return UblSpace::Other;
}

// The UBL space each prefix in scope at one element stands for, each looked up once: all the
// children of an element share its scope.
class PrefixSpaces {
public:
    explicit PrefixSpaces(XmlNode element) : element_(element) {}

    XmlNode Element() const { return element_; }

    // The scope of `child`, an element in this one: this very scope unless the child declares
    // namespaces itself.
    PrefixSpaces Inner(XmlNode child) const
    {
        if (child.DeclaresNamespaces())
            return PrefixSpaces(child);
        PrefixSpaces inner = *this;
        inner.element_ = child;
        return inner;
    }

    UblSpace Of(std::string_view prefix)
    {
        for (std::size_t i = 0; i < count_; ++i)
            if (known_[i].prefix == prefix)
                return known_[i].space;
        const UblSpace space = SpaceOf(element_.LookupNamespaceUri(prefix));
        if (count_ < known_.size())
            known_[count_++] = {prefix, space};
        return space;
    }

private:
    struct Known {
        std::string_view prefix;
        UblSpace space;
    };
    XmlNode element_;
    std::array<Known, 4> known_; // the first count_ only
    std::size_t count_ = 0;
};

// The element children of one node with their names read once: the reader asks each element
// for many children, and reading names is what a lookup costs. Only elements of the UBL
// component namespaces match: an element of another vocabulary that happens to be called "ID"
// is not the document's number.
class Children {
public:
    explicit Children(XmlNode parent) : scope_(ScopeOf(parent)), outer_(innermost_)
    {
        innermost_ = this;
        for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
            const std::string_view qualified = child.NodeName(); // "" for anything but an element
            if (qualified.empty())
                continue;
            std::size_t colon = 0;
            while (colon < qualified.size() && qualified[colon] != ':')
                ++colon;
            const bool prefixed = colon < qualified.size();
            const std::string_view prefix = prefixed ? qualified.substr(0, colon) : std::string_view();
            // A child may bind its prefix to another namespace itself.
            const std::optional<std::string_view> own = child.OwnNamespaceUri(prefix);
            Entry entry{child, prefixed ? qualified.substr(colon + 1) : qualified,
                        own ? SpaceOf(*own) : scope_.Of(prefix)};
            if (count_ < inline_.size())
                inline_[count_] = entry;
            else
                overflow_.push_back(entry);
            ++count_;
        }
    }
    ~Children() { innermost_ = outer_; }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Find among the children of `parent` without reading all their names first: for one look-up.
    static XmlNode FindOne(XmlNode parent, std::string_view name)
    {
        std::string_view local = name;
        UblSpace space = UblSpace::Other; // either UBL namespace
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            local = name.substr(colon + 1);
            space = name.substr(0, colon) == "cac" ? UblSpace::Aggregate : UblSpace::Basic;
        }
        std::optional<PrefixSpaces> scope;
        for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling()) {
            const std::string_view qualified = child.NodeName(); // "" for anything but an element
            std::size_t colon = 0;
            while (colon < qualified.size() && qualified[colon] != ':')
                ++colon;
            const bool prefixed = colon < qualified.size();
            if ((prefixed ? qualified.substr(colon + 1) : qualified) != local)
                continue;
            const std::string_view prefix = prefixed ? qualified.substr(0, colon) : std::string_view();
            const std::optional<std::string_view> own = child.OwnNamespaceUri(prefix);
            if (!own && !scope)
                scope.emplace(ScopeOf(parent));
            const UblSpace found = own ? SpaceOf(*own) : scope->Of(prefix);
            if (found != UblSpace::Other && (space == UblSpace::Other || found == space))
                return child;
        }
        return {};
    }

    // The first child matched by `name`: "cbc:ID" or "cac:Item" in that UBL namespace, whatever
    // prefix the document binds to it; a bare name in either of the two.
    XmlNode Find(std::string_view name) const
    {
        std::string_view local = name;
        UblSpace space = UblSpace::Other; // either UBL namespace
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            local = name.substr(colon + 1);
            space = name.substr(0, colon) == "cac" ? UblSpace::Aggregate : UblSpace::Basic;
        }
        for (std::size_t i = 0; i < count_; ++i) {
            const Entry& entry = At(i);
            if (entry.local == local && entry.space != UblSpace::Other &&
                (space == UblSpace::Other || entry.space == space))
                return entry.node;
        }
        return {};
    }

    // Calls `visit` with each child of the UBL aggregate namespace whose local name is one of the
    // two, in document order.
    template <class Visit>
    void ForEachAggregate(std::string_view first, std::string_view second, Visit visit) const
    {
        for (std::size_t i = 0; i < count_; ++i) {
            const Entry& entry = At(i);
            if (entry.space == UblSpace::Aggregate && (entry.local == first || entry.local == second))
                visit(entry.node);
        }
    }

    template <class Visit>
    void ForEachAggregate(std::string_view localName, Visit visit) const
    {
        ForEachAggregate(localName, localName, visit);
    }

private:
    struct Entry {
        XmlNode node;
        std::string_view local;
        UblSpace space = UblSpace::Other;
    };
    const Entry& At(std::size_t i) const { return i < inline_.size() ? inline_[i] : overflow_[i - inline_.size()]; }

    // The reader goes down the tree: the children of an element are read while those of its
    // parent are, whose scope it shares but for what it binds itself. Only an element whose
    // parent's children are not being read looks its prefixes up through its ancestors.
    static PrefixSpaces ScopeOf(XmlNode parent)
    {
        if (const XmlNode outer = parent.Parent())
            for (const Children* reading = innermost_; reading; reading = reading->outer_)
                if (reading->scope_.Element() == outer)
                    return reading->scope_.Inner(parent);
        return PrefixSpaces(parent);
    }

    // The Children being built or read on this thread, innermost first, linked through outer_.
    static inline thread_local const Children* innermost_ = nullptr;

    PrefixSpaces scope_;
    const Children* outer_;
    std::array<Entry, 16> inline_;
    std::vector<Entry> overflow_;
    std::size_t count_ = 0;
};

// The element at the end of `path`, each step matched as Children::Find does; empty when any is
// missing.
XmlNode Walk(XmlNode node, XmlPath path)
{
    for (const std::string_view name : path) {
        if (node.IsEmpty())
            break;
        node = Children::FindOne(node, name);
    }
    return node;
}

// The text an element holds; its text and CDATA pieces are joined, so a value written as CDATA
// reads like plain text. "" for a missing element and for one that holds elements.
std::string TextOf(XmlNode element)
{
    XmlNode child = element.FirstChild();
    if (child.IsEmpty())
        return {};
    XmlNodeKind kind = child.Kind();
    XmlNode next = child.NextSibling();
    // Nearly every value is one text node: read it without walking further.
    if (next.IsEmpty())
        return kind == XmlNodeKind::Text || kind == XmlNodeKind::CData ? child.NodeValue() : std::string();
    std::string text;
    for (;;) {
        if (kind == XmlNodeKind::Text || kind == XmlNodeKind::CData)
            text += child.NodeValue();
        else if (kind == XmlNodeKind::Element)
            return {};
        child = next;
        if (child.IsEmpty())
            return text;
        kind = child.Kind();
        next = child.NextSibling();
    }
}

// A stated value the model cannot hold as stated (a VAT category it does not know, a number or a
// date that is none): read as another, it would be written back as another. It makes the reading
// of the whole document partial, never just of one line.
class UnreadableValue : public platform::Exception {
public:
    using Exception::Exception;
};

constexpr const char* kPartlyRead = "; doklad je načítaný len čiastočne.";

// A stated text for a message: at most 40 bytes, never cut inside a character.
std::string Quoted(std::string_view text)
{
    if (text.size() > 40) {
        std::size_t end = 40;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return "\"" + std::string(text.substr(0, end)) + "…\"";
    }
    return "\"" + std::string(text) + "\"";
}

// Free text (names, notes, descriptions) as written.
std::string Text(XmlNode node, XmlPath path)
{
    return TextOf(Walk(node, path));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks, tabs and line breaks removed at both ends, without copying the text.
std::string Trimmed(std::string text)
{
    std::size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    if (end < text.size())
        text.erase(end);
    if (begin > 0)
        text.erase(0, begin);
    return text;
}

// Codes and identifiers: pretty-printing software may wrap them in blanks and line breaks.
std::string Code(XmlNode node, XmlPath path)
{
    return Trimmed(Text(node, path));
}

// The number an element states; 0 for an absent or empty element. Throws UnreadableValue for a
// text that is not a number ("400,00"): read as 0, a price would make a free line.
double Number(XmlNode element)
{
    const std::string text = Trimmed(TextOf(element));
    if (text.empty())
        return 0;
    if (const std::optional<double> value = TDM_XML::TryParseDecimal(text))
        return *value;
    throw UnreadableValue("Hodnota " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                          " nie je číslo" + kPartlyRead);
}

// The date an element states; 0 for an absent or empty element. Throws UnreadableValue naming
// the element for any other text than a date.
platform::TDateTime DateOf(XmlNode element)
{
    const std::string text = Trimmed(TextOf(element));
    try {
        return ReadDocumentDate(text);
    } catch (const platform::Exception&) {
        throw UnreadableValue("Hodnota " + Quoted(text) + " v prvku " + std::string(element.NodeName()) +
                              " nie je dátum" + kPartlyRead);
    }
}

double Amount(XmlNode node, XmlPath path)
{
    return Number(Walk(node, path));
}

platform::TDateTime Date(XmlNode node, XmlPath path)
{
    return DateOf(Walk(node, path));
}

// The same readings for one child of an element whose children were read once.
std::string Text(const Children& children, std::string_view name)
{
    return TextOf(children.Find(name));
}

std::string Code(const Children& children, std::string_view name)
{
    return Trimmed(Text(children, name));
}

double Amount(const Children& children, std::string_view name)
{
    return Number(children.Find(name));
}

platform::TDateTime Date(const Children& children, std::string_view name)
{
    return DateOf(children.Find(name));
}

// The category of a stated code; "" (no code) is standard rated. Throws UnreadableValue for a
// code outside the six categories.
TTaxCategory ReadTaxCategory(const std::string& code)
{
    if (!code.empty() && TaxCategoryCodeMap.find(code) == TaxCategoryCodeMap.end())
        throw UnreadableValue("Kategória DPH \"" + code +
                                 "\" nie je podporovaná; doklad je načítaný len čiastočne.");
    return TaxCategoryFromCode(code);
}

// Whole decimal numbers only; anything else is an unknown code.
std::int32_t ReadPaymentMeansCode(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 58;
    return NormalizePaymentMeansCode(text);
}

bool IsTwoDigits(std::string_view text, std::size_t at)
{
    return at + 2 <= text.size() && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' &&
           text[at + 1] <= '9';
}

// "Z", "+hh:mm" or "-hh:mm" after a calendar date.
bool IsZone(std::string_view zone)
{
    if (zone == "Z" || zone == "z")
        return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && IsTwoDigits(zone, 1) && zone[3] == ':' &&
           IsTwoDigits(zone, 4);
}

bool IsUblRoot(XmlNode root, std::string_view name, std::string_view rootNamespace)
{
    return root.LocalName() == name && root.NamespaceUri() == rootNamespace;
}

void ReadParty(XmlNode partyNode, TParty& target)
{
    const Children party(partyNode);
    const XmlNode endpoint = party.Find("EndpointID");
    target.EndpointId = Trimmed(TextOf(endpoint));
    // The receiver is addressed with this scheme: only the one the document states, never a default.
    target.EndpointSchemeId = Trimmed(endpoint.Attribute("schemeID"));
    target.CompanyNumber = Code(party.Find("PartyIdentification"), {"ID"});
    target.Name = Text(party.Find("PartyName"), {"Name"});
    // Peppol requires only the legal name; the trading name is optional.
    if (Trimmed(target.Name).empty())
        target.Name = Text(party.Find("PartyLegalEntity"), {"RegistrationName"});
    const Children address(party.Find("PostalAddress"));
    target.Address.StreetName = Text(address, "StreetName");
    target.Address.CityName = Text(address, "CityName");
    target.Address.PostalZone = Code(address, "PostalZone");
    target.Address.CountryCode = Code(address.Find("Country"), {"IdentificationCode"});
    const XmlNode taxScheme = party.Find("PartyTaxScheme");
    const std::string companyId = Code(taxScheme, {"CompanyID"});
    if (Code(taxScheme, {"TaxScheme", "ID"}) == "VAT")
        target.VatNumber = companyId;
    else
        target.TaxNumber = companyId;
    const Children contact(party.Find("Contact"));
    target.Telephone = Code(contact, "Telephone");
    target.Email = Code(contact, "ElectronicMail");
}

void ReadPaymentMeans(XmlNode meansNode, TDocumentHeader& header, TPaymentAccount& account)
{
    const Children means(meansNode);
    header.PaymentMeansCode = ReadPaymentMeansCode(Code(means, "PaymentMeansCode"));
    // A credit note has no header element for its due date: it states it here.
    if (header.DueDate == 0)
        header.DueDate = Date(means, "PaymentDueDate");
    account.PaymentId = Code(means, "PaymentID");
    const Children payee(means.Find("PayeeFinancialAccount"));
    account.Iban = Code(payee, "ID");
    account.AccountName = Text(payee, "Name");
    account.Bic = Code(payee.Find("FinancialInstitutionBranch"), {"ID"});
}

void ReadHeader(XmlNode rootNode, const Children& root, TDocumentHeader& header, TPostalAddress& delivery)
{
    header.IsInvoice = IsUblRoot(rootNode, "Invoice", ubl::InvoiceNamespace);
    // Written back, a credit note must again be one (the credit-note writer states 381).
    if (IsUblRoot(rootNode, "CreditNote", ubl::CreditNoteNamespace))
        header.TypeCode = 381;
    header.Number = Code(root, "ID");
    header.IssueDate = Date(root, "IssueDate");
    header.DueDate = Date(root, "DueDate");
    header.TaxPointDate = Date(root, "TaxPointDate");
    header.Note = Text(root, "Note");
    header.CurrencyCode = Code(root, "DocumentCurrencyCode");
    const Children period(root.Find("cac:InvoicePeriod"));
    header.PeriodStartDate = Date(period, "cbc:StartDate");
    header.PeriodEndDate = Date(period, "cbc:EndDate");
    header.BuyerReference = Code(root, "cbc:BuyerReference");
    header.ContractReference = Code(root.Find("cac:ContractDocumentReference"), {"cbc:ID"});
    header.ProjectReference = Code(root.Find("cac:ProjectReference"), {"cbc:ID"});
    header.ActualDeliveryDate = Date(root.Find("Delivery"), {"ActualDeliveryDate"});
    const Children address(Walk(root.Find("cac:Delivery"), {"cac:DeliveryLocation", "cac:Address"}));
    delivery.StreetName = Text(address, "cbc:StreetName");
    delivery.CityName = Text(address, "cbc:CityName");
    delivery.PostalZone = Code(address, "cbc:PostalZone");
    delivery.CountryCode = Code(address.Find("cac:Country"), {"cbc:IdentificationCode"});
    header.OrderReference = Code(root.Find("OrderReference"), {"ID"});
    if (!header.IsInvoice) {
        const Children credited(Walk(root.Find("BillingReference"), {"InvoiceDocumentReference"}));
        header.CreditedInvoiceNumber = Code(credited, "ID");
        header.CreditedInvoiceDate = Date(credited, "IssueDate");
        // A credit note's tax point is the end of the period it corrects, when it names one.
        if (const platform::TDateTime end = Date(root.Find("InvoicePeriod"), {"EndDate"}); end != 0)
            header.TaxPointDate = end;
    }
}

// A document with a tax currency carries a second TaxTotal holding only the tax amount in that
// currency, before or after the first. The one in the document's currency carries the subtotals.
XmlNode DocumentTaxTotal(const Children& root)
{
    XmlNode withSubtotals;
    root.ForEachAggregate("TaxTotal", [&](XmlNode node) {
        if (withSubtotals.IsEmpty() && !Children(node).Find("cac:TaxSubtotal").IsEmpty())
            withSubtotals = node;
    });
    return withSubtotals.IsEmpty() ? root.Find("TaxTotal") : withSubtotals;
}

void ReadTotals(const Children& root, TInvoiceDocument& document)
{
    // The stated totals first: a subtotal of a category the model cannot hold stops the reading.
    const Children totals(root.Find("LegalMonetaryTotal"));
    document.ReceivedTaxExclusiveAmount = Amount(totals, "TaxExclusiveAmount");
    document.ReceivedTaxInclusiveAmount = Amount(totals, "TaxInclusiveAmount");
    document.ReceivedLineExtensionAmount = Amount(totals, "LineExtensionAmount");
    document.ReceivedPayableAmount = Amount(totals, "PayableAmount");
    document.ReceivedPrepaidAmount = Amount(totals, "PrepaidAmount");
    // Written back, the document asks for what it asked for, not for what was paid already.
    document.Header.PrepaidAmount = document.ReceivedPrepaidAmount;
    document.ReceivedChargeTotalAmount = Amount(totals, "ChargeTotalAmount");
    document.ReceivedAllowanceTotalAmount = Amount(totals, "AllowanceTotalAmount");
    document.Header.PayableRoundingAmount = Amount(totals, "PayableRoundingAmount");
    const XmlNode taxTotal = DocumentTaxTotal(root);
    document.ReceivedTaxAmount = Amount(taxTotal, {"TaxAmount"});
    ReadTaxSubtotals(taxTotal, document.ReceivedTaxSubtotals);
}

void ReadAllowanceChargeList(const Children& parent, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                             std::vector<TAllowanceCharge>& charges)
{
    parent.ForEachAggregate("AllowanceCharge", [&](XmlNode node) {
        const Children element(node);
        const std::string indicator = Code(element, "ChargeIndicator");
        TAllowanceCharge record;
        record.Reason = Text(element, "AllowanceChargeReason");
        record.MultiplierPercent = Amount(element, "MultiplierFactorNumeric");
        // The stated amount is the money, even where percentage and rounded base give another cent.
        const XmlNode amount = element.Find("Amount");
        record.Amount = Number(amount);
        record.AmountStated = !Trimmed(TextOf(amount)).empty();
        record.BaseAmount = Amount(element, "BaseAmount");
        const Children category(element.Find("TaxCategory"));
        record.TaxCategory = ReadTaxCategory(Code(category, "ID"));
        record.VatPercent = Amount(category, "Percent");
        record.TaxSchemeId = Code(category.Find("TaxScheme"), {"ID"});
        record.AppliesToPrice = appliesToPrice;
        // xs:boolean allows "1" as well as "true".
        (indicator == "true" || indicator == "1" ? charges : allowances).push_back(std::move(record));
    });
}

void PerUnit(TAllowanceCharge& record, double baseQuantity)
{
    record.Amount /= baseQuantity;
    record.BaseAmount /= baseQuantity;
}

void ReadItem(XmlNode itemNode, TInvoiceLine& line)
{
    const Children item(itemNode);
    line.Description = Text(item, "Description");
    line.Name = Text(item, "Name");
    line.BuyersItemId = Code(item.Find("cac:BuyersItemIdentification"), {"cbc:ID"});
    line.SellersItemId = Code(item.Find("cac:SellersItemIdentification"), {"cbc:ID"});
    line.StandardItemId = Code(item.Find("StandardItemIdentification"), {"ID"});
    line.OriginCountry = Code(item.Find("cac:OriginCountry"), {"cbc:IdentificationCode"});
    const Children category(item.Find("ClassifiedTaxCategory"));
    line.TaxCategory = ReadTaxCategory(Code(category, "ID"));
    line.VatPercent = Amount(category, "Percent");
    line.TaxSchemeId = Code(category.Find("TaxScheme"), {"ID"});
    item.ForEachAggregate("AdditionalItemProperty", [&](XmlNode property) {
        const Children pair(property);
        AddItemProperty(line, Text(pair, "Name"), Text(pair, "Value"));
    });

    if (const XmlNode instanceNode = item.Find("cac:ItemInstance")) {
        const Children instance(instanceNode);
        line.ManufactureDate = Date(instance, "ManufactureDate");
        line.BestBeforeDate = Date(instance, "BestBeforeDate");
        line.SerialId = Code(instance, "SerialID");
        const Children lot(instance.Find("LotIdentification"));
        line.LotNumber = Code(lot, "LotNumberID");
        line.ExpiryDate = Date(lot, "ExpiryDate");
    }
}

void ReadPrice(XmlNode priceNode, TInvoiceLine& line)
{
    const Children price(priceNode);
    line.Price = Amount(price.Find("AllowanceCharge"), {"BaseAmount"});
    if (line.Price == 0)
        line.Price = Amount(price, "PriceAmount");
    const std::size_t firstAllowance = line.Allowances.size();
    const std::size_t firstCharge = line.Charges.size();
    ReadAllowanceChargeList(price, true, line.Allowances, line.Charges);
    // A price may be stated for several units ("200 per 2"); the model holds it per unit.
    if (const double base = Amount(price, "BaseQuantity"); base > 0 && base != 1) {
        line.Price /= base;
        for (std::size_t i = firstAllowance; i < line.Allowances.size(); ++i)
            PerUnit(line.Allowances[i], base);
        for (std::size_t i = firstCharge; i < line.Charges.size(); ++i)
            PerUnit(line.Charges[i], base);
    }
}

} // namespace

platform::TDateTime ReadDocumentDate(const std::string& text)
{
    if (text.empty())
        return 0;
    // A calendar date names a day, not midnight UTC: converting it to local time would move it
    // to the day before west of Greenwich.
    const std::string_view view = text;
    if (view.size() >= 10 && view[4] == '-' && view[7] == '-' && IsTwoDigits(view, 5) && IsTwoDigits(view, 8) &&
        IsTwoDigits(view, 0) && IsTwoDigits(view, 2) && (view.size() == 10 || IsZone(view.substr(10)))) {
        const int year = (view[0] - '0') * 1000 + (view[1] - '0') * 100 + (view[2] - '0') * 10 + (view[3] - '0');
        const int month = (view[5] - '0') * 10 + (view[6] - '0');
        const int day = (view[8] - '0') * 10 + (view[9] - '0');
        if (!platform::IsValidDate(year, month, day))
            throw platform::EConvertError("'" + text + "' is not a valid date");
        return platform::EncodeDate(year, month, day);
    }
    return ParseTimestamp(text);
}

void ReadAllowanceCharges(XmlNode node, bool appliesToPrice, std::vector<TAllowanceCharge>& allowances,
                          std::vector<TAllowanceCharge>& charges)
{
    ReadAllowanceChargeList(Children(node), appliesToPrice, allowances, charges);
}

void ReadTaxSubtotals(XmlNode taxTotal, std::vector<TTaxSubtotal>& subtotals)
{
    subtotals.clear();
    Children(taxTotal).ForEachAggregate("TaxSubtotal", [&](XmlNode node) {
        const Children element(node);
        TTaxSubtotal subtotal;
        subtotal.TaxableAmount = Amount(element, "TaxableAmount");
        subtotal.TaxAmount = Amount(element, "TaxAmount");
        const Children category(element.Find("TaxCategory"));
        subtotal.VatPercent = Amount(category, "Percent");
        subtotal.TaxCategory = ReadTaxCategory(Code(category, "ID"));
        subtotals.push_back(subtotal);
    });
}

bool ReadInvoiceLine(XmlNode node, TInvoiceLine& line)
{
    ResetInvoiceLine(line);
    if (node.IsEmpty())
        return false;
    try {
        const Children children(node);
        // A credit note states its quantity as CreditedQuantity.
        XmlNode quantity = children.Find("cbc:InvoicedQuantity");
        if (quantity.IsEmpty())
            quantity = children.Find("cbc:CreditedQuantity");
        if (std::string unit = Trimmed(quantity.Attribute("unitCode")); !unit.empty())
            line.UnitCode = std::move(unit);
        line.Quantity = Number(quantity);
        ReadAllowanceChargeList(children, false, line.Allowances, line.Charges);
        if (const XmlNode item = children.Find("cac:Item"))
            ReadItem(item, line);
        if (const XmlNode price = children.Find("cac:Price"))
            ReadPrice(price, line);
        return true;
    } catch (const UnreadableValue&) {
        throw; // the document, not just the line, cannot be read whole
    } catch (const platform::Exception&) {
        return false;
    }
}

bool ParseUblDocument(XmlNode rootNode, TInvoiceDocument& document, std::string& failure)
{
    failure.clear();
    // A received document names its own supplier; never leave our sender profile in its place.
    // Neither party has an endpoint scheme the document does not state.
    document.Supplier = TParty{};
    document.Supplier.EndpointSchemeId.clear();
    document.Customer.EndpointSchemeId.clear();
    if (rootNode.IsEmpty())
        return false;
    try {
        const Children root(rootNode);
        ReadHeader(rootNode, root, document.Header, document.DeliveryAddress);
        if (const XmlNode supplier = Walk(root.Find("AccountingSupplierParty"), {"Party"}))
            ReadParty(supplier, document.Supplier);
        if (const XmlNode customer = Walk(root.Find("AccountingCustomerParty"), {"Party"}))
            ReadParty(customer, document.Customer);
        if (const XmlNode means = root.Find("PaymentMeans"))
            ReadPaymentMeans(means, document.Header, document.Supplier.Account);
        document.Header.PaymentTermsNote = Text(root.Find("PaymentTerms"), {"Note"});
        ReadTotals(root, document);
        ReadAllowanceChargeList(root, false, document.Allowances, document.Charges);
        std::size_t lineCount = 0;
        root.ForEachAggregate("InvoiceLine", "CreditNoteLine", [&](XmlNode) { ++lineCount; });
        document.Lines.reserve(document.Lines.size() + lineCount);
        TInvoiceLine line;
        root.ForEachAggregate("InvoiceLine", "CreditNoteLine", [&](XmlNode child) {
            if (ReadInvoiceLine(child, line))
                AddInvoiceLine(document, line);
        });
        return false;
    } catch (const platform::Exception& error) {
        failure = error.message();
        return true;
    }
}

TInvoiceDocument LoadUblDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                 std::string& failure)
{
    failure.clear();
    TInvoiceDocument document;
    if (fileName.empty() && xmlText.empty())
        return document;
    platform::XmlReadOptions options;
    options.refuseDoctype = true;
    options.maxBytes = MaxDocumentBytes;
    // What the program writes of the document must be XML: bytes that are not UTF-8 are replaced.
    options.replaceMalformedUtf8 = true;
    std::error_code error;
    // With no text to fall back on, a missing file is reported by the layer that reads it.
    const bool fromFile = !fileName.empty() && (std::filesystem::exists(fileName, error) || xmlText.empty());
    const platform::XmlDocument xml =
        fromFile ? platform::XmlDocument::LoadFile(fileName, options) : platform::XmlDocument::Parse(xmlText, options);
    const XmlNode root = xml.DocumentElement();
    // Flat XML (a root without namespace) is passed on unread.
    if (root.IsEmpty() || root.NamespaceUri().empty())
        return document;
    const bool replaced = xml.MalformedUtf8Replaced() > 0;
    // Any other document of the network (an order, an application response, a Cross Industry
    // Invoice) is not misread as an invoice or a credit note.
    if (!IsUblRoot(root, "Invoice", ubl::InvoiceNamespace) && !IsUblRoot(root, "CreditNote", ubl::CreditNoteNamespace))
        throw platform::Exception("Dokument nie je faktúra ani dobropis UBL 2.1: jeho koreňový prvok je " +
                                  Quoted(root.NodeName()) + " v mennom priestore " + Quoted(root.NamespaceUri()) + ".");
    ParseUblDocument(root, document, failure);
    if (replaced) {
        const std::string notice = "Doklad obsahuje bajty, ktoré nie sú platné UTF-8; sú nahradené znakom \xEF\xBF\xBD"
                                   " a jeho texty sa môžu líšiť od pôvodných.";
        failure = failure.empty() ? notice : failure + "\r\n" + notice;
    }
    return document;
}
