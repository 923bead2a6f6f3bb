/*
 * Builds the in-memory invoice models the golden tests compare against, one per case listed in
 * GoldenInvoices(). Each case starts from BaseDocument, which fixes the parties, dates and
 * references. It then adds lines through AddInvoiceLine, and allowances or charges either on a
 * line through AddLineAllowanceCharge or on the document's Allowances and Charges lists. Only
 * SampleInvoice touches shared state: it swaps the settings' CurrentSender for the call and puts
 * it back. Every value is a literal, so each run yields the same models.
 */
#include "GoldenInvoices.h"

#include "config/Settings.h"
#include "model/BuiltInSenders.h"
#include "model/LineAmounts.h"
#include "model/SampleInvoice.h"
#include "platform/DateTime.h"

namespace {

using platform::EncodeDate;

// A built-in company as a document party: no access point credentials.
TParty Company(int index)
{
    // Copies the built-in entry and empties its access point user and password, so no credentials
    // reach a golden model; index must be a valid position in BuiltInSenders.
    TParty party = BuiltInSenders[index];
    party.ApiUserId.clear();
    party.ApiPassword.clear();
    return party;
}

// Two complete parties, fixed dates, one day of delivery; the lines are the caller's.
TInvoiceDocument BaseDocument(const std::string& number)
{
    TInvoiceDocument document;
    document.Supplier = Company(0);
    document.Customer = Company(1);
    document.Header.Number = number;
    // The due date falls 14 days after issue, matching the payment terms note, and delivery is
    // three days before issue.
    document.Header.IssueDate = EncodeDate(2026, 3, 2);
    document.Header.DueDate = EncodeDate(2026, 3, 16);
    document.Header.ActualDeliveryDate = EncodeDate(2026, 2, 27);
    // The buyer reference and the supplier's payment id both derive from the number, e.g. "CAT-S"
    // gives "REF-CAT-S" and "VS:CAT-S".
    document.Header.BuyerReference = "REF-" + number;
    document.Header.PaymentTermsNote = "Splatnosť 14 dní";
    document.Supplier.Account.PaymentId = "VS:" + number;
    return document;
}

TInvoiceLine Line(const std::string& name, double quantity, double price, double vatPercent, TTaxCategory category)
{
    TInvoiceLine line;
    line.Name = name;
    line.Quantity = quantity;
    line.Price = price;
    line.VatPercent = vatPercent;
    line.TaxCategory = category;
    return line;
}

// A line-level record: the callers here set either a percentage with amount 0 or a fixed amount
// with percentage 0, and the last argument sets AppliesToPrice.
TAllowanceCharge Record(double percent, double amount, const std::string& reason, bool appliesToPrice = false)
{
    TAllowanceCharge record;
    record.MultiplierPercent = percent;
    record.Amount = amount;
    record.Reason = reason;
    record.AppliesToPrice = appliesToPrice;
    return record;
}

// A document-level record, which unlike a line record carries its own base amount, VAT rate and
// category.
TAllowanceCharge DocumentRecord(double percent, double base, double amount, double vatPercent, TTaxCategory category,
                                const std::string& reason)
{
    TAllowanceCharge record;
    record.MultiplierPercent = percent;
    record.BaseAmount = base;
    record.Amount = amount;
    record.VatPercent = vatPercent;
    record.TaxCategory = category;
    record.Reason = reason;
    return record;
}

// The two wrappers differ only in the flag passed to AddLineAllowanceCharge: false here, true in
// AddCharge.
void AddAllowance(TInvoiceLine& line, TAllowanceCharge record) { AddLineAllowanceCharge(line, record, false); }
void AddCharge(TInvoiceLine& line, TAllowanceCharge record) { AddLineAllowanceCharge(line, record, true); }

// The main window's sample invoice, at a fixed moment, from the first built-in company as the
// own sender (the settings' sender is put back afterwards).
TInvoiceDocument SampleInvoice()
{
    // The scope's destructor restores the previous sender after BuildSampleInvoice has returned
    // its document, and also when that call throws.
    struct SenderScope {
        TParty saved = CurrentSender;
        SenderScope() { CurrentSender = Company(0); }
        ~SenderScope() { CurrentSender = saved; }
    } sender;
    return BuildSampleInvoice("FA2026005", 0, EncodeDate(2026, 3, 2) + 0.4375); // 10:30
}

// One document per VAT category, with the exemption the category needs.
TInvoiceDocument CategoryInvoice(const std::string& number, TTaxCategory category, double vatPercent)
{
    // Two lines at the given rate and category: 3 × 41.5 = 124.5 and 2.5 × 12.34 = 30.85 net, one
    // with a fractional quantity.
    TInvoiceDocument document = BaseDocument(number);
    AddInvoiceLine(document, Line("Služba " + number, 3, 41.5, vatPercent, category));
    AddInvoiceLine(document, Line("Materiál " + number, 2.5, 12.34, vatPercent, category));
    return document;
}

TInvoiceDocument DocumentPercentages()
{
    TInvoiceDocument document = BaseDocument("DOC-PERCENT");
    AddInvoiceLine(document, Line("Konzultácia", 8, 60, 23, tcStandard));
    AddInvoiceLine(document, Line("Kniha", 4, 19.9, 5, tcStandard));
    // Each percentage record names as its base the net of the lines at its rate: 8 × 60 = 480 at
    // 23 % and 4 × 19.9 = 79.6 at 5 %. The amounts are left 0.
    document.Allowances.push_back(DocumentRecord(5, 480, 0, 23, tcStandard, "Zľava za objem"));
    document.Allowances.push_back(DocumentRecord(2.5, 79.6, 0, 5, tcStandard, "Vernostná zľava"));
    document.Charges.push_back(DocumentRecord(1.5, 480, 0, 23, tcStandard, "Poistenie zásielky"));
    return document;
}

TInvoiceDocument DocumentFixedAmounts()
{
    TInvoiceDocument document = BaseDocument("DOC-FIXED");
    AddInvoiceLine(document, Line("Tlačiareň", 1, 249.99, 23, tcStandard));
    // Only fixed amounts here: the percentage and base are 0, against one line of 249.99.
    document.Allowances.push_back(DocumentRecord(0, 0, 20, 23, tcStandard, "Zľava na akciu"));
    document.Charges.push_back(DocumentRecord(0, 0, 6.5, 23, tcStandard, "Doprava"));
    document.Charges.push_back(DocumentRecord(0, 0, 1.2, 23, tcStandard, "Balné"));
    return document;
}

TInvoiceDocument LineAndPriceLevel()
{
    TInvoiceDocument document = BaseDocument("LINE-PRICE");
    TInvoiceLine line = Line("Stolička", 4, 85, 23, tcStandard);
    // A line-level charge and allowance on one line, one fixed (12.5) and one a percentage (7.5),
    // with the price level untouched.
    AddCharge(line, Record(0, 12.5, "Montáž"));
    AddAllowance(line, Record(7.5, 0, "Množstevná zľava"));
    AddInvoiceLine(document, line);

    line = Line("Stôl", 2, 320, 23, tcStandard);
    AddAllowance(line, Record(0, 32, "Akciová cena", true));
    AddInvoiceLine(document, line);

    line = Line("Lampa", 3, 45.5, 23, tcStandard);
    AddAllowance(line, Record(10, 0, "Zľava z ceny", true));
    AddInvoiceLine(document, line);

    // A price charge and two price allowances cannot be stated: folded into the net price.
    line = Line("Polica", 5, 27.3333, 23, tcStandard);
    AddCharge(line, Record(0, 1.25, "Povrchová úprava", true));
    AddInvoiceLine(document, line);

    // Two price allowances, one fixed and one a percentage, beside a fixed line-level charge of
    // 15.
    line = Line("Skriňa", 1, 510, 23, tcStandard);
    AddAllowance(line, Record(0, 10, "Zľava 1", true));
    AddAllowance(line, Record(5, 0, "Zľava 2", true));
    AddCharge(line, Record(0, 15, "Doprava k zákazníkovi"));
    AddInvoiceLine(document, line);
    return document;
}

TInvoiceDocument PrepaidAndRounding()
{
    TInvoiceDocument document = BaseDocument("PREPAID");
    AddInvoiceLine(document, Line("Kurz", 1, 199.99, 23, tcStandard));
    AddInvoiceLine(document, Line("Skriptá", 1, 15.33, 5, tcStandard));
    // The two lines' net is 199.99 + 15.33 = 215.32; the prepaid 100 and the rounding of -0.02 are
    // set directly on the header.
    document.Header.PrepaidAmount = 100;
    document.Header.PayableRoundingAmount = -0.02;
    return document;
}

TInvoiceDocument SeveralRates()
{
    TInvoiceDocument document = BaseDocument("RATES");
    // Sets CZK as the currency. The lines carry rates 23 (two lines), 19, 5 (two lines) and an
    // exempt 0, and the last line has a half-unit quantity.
    document.Header.CurrencyCode = "CZK";
    AddInvoiceLine(document, Line("Notebook", 1, 18990, 23, tcStandard));
    AddInvoiceLine(document, Line("Potraviny", 12, 45.9, 19, tcStandard));
    AddInvoiceLine(document, Line("Lieky", 2, 120.45, 5, tcStandard));
    AddInvoiceLine(document, Line("Ubytovanie", 2, 1650, 5, tcStandard));
    AddInvoiceLine(document, Line("Poštovné", 1, 89, 0, tcExempt));
    AddInvoiceLine(document, Line("Kábel", 0.5, 33.3, 23, tcStandard));
    return document;
}

TInvoiceDocument HeaderAndItemDetails()
{
    TInvoiceDocument document = BaseDocument("DETAILS");
    // Fills the optional header dates and references, a separate delivery address and extra
    // customer address fields.
    document.Header.TaxPointDate = EncodeDate(2026, 2, 28);
    document.Header.PeriodStartDate = EncodeDate(2026, 2, 1);
    document.Header.PeriodEndDate = EncodeDate(2026, 2, 28);
    document.Header.OrderReference = "OBJ-77";
    document.Header.ContractReference = "ZML-2025-12";
    document.Header.ProjectReference = "PRJ-9";
    document.Header.PaymentMeansCode = 30;
    document.DeliveryAddress.StreetName = "Skladová 12";
    document.DeliveryAddress.CityName = "Trnava";
    document.DeliveryAddress.PostalZone = "91701";
    document.DeliveryAddress.CountryCode = "SK";
    document.Customer.Address.AdditionalStreetName = "Budova B";
    document.Customer.Department = "Nákup";
    document.Customer.PostBox = "P.O.Box 12";

    // The first line sets every item detail field and two properties, while the second sets just
    // two fields, so both a full and a sparse line are covered.
    TInvoiceLine line = Line("Vŕtačka", 2, 89.9, 23, tcStandard);
    line.Description = "Príklepová vŕtačka 750 W";
    line.BuyersItemId = "B-1001";
    line.SellersItemId = "S-2002";
    line.StandardItemId = "8588000123456";
    line.OriginCountry = "DE";
    line.UnitCode = "H87";
    AddItemProperty(line, "Farba", "modrá");
    AddItemProperty(line, "Príkon", "750 W");
    line.ManufactureDate = EncodeDate(2025, 11, 3);
    line.BestBeforeDate = EncodeDate(2030, 11, 3);
    line.SerialId = "VR-0099";
    line.LotNumber = "L-2025-45";
    line.ExpiryDate = EncodeDate(2031, 1, 31);
    AddInvoiceLine(document, line);

    line = Line("Vrtáky", 1, 14.2, 23, tcStandard);
    line.SellersItemId = "S-2003";
    line.SerialId = "SADA-7";
    AddInvoiceLine(document, line);
    return document;
}

TInvoiceDocument EscapedCharacters()
{
    // Ampersands, angle brackets and both quote marks appear in the number, both names, the note,
    // a reference, and the line's name, description and property value. Each is a character XML
    // must escape.
    TInvoiceDocument document = BaseDocument("ZNAKY&<1>");
    document.Supplier.Name = "Šťastný & syn, s.r.o. <export>";
    document.Customer.Name = "Ľubovnianske \"pivo\" 'Žiar' & spol.";
    document.Header.Note = "Ďakujeme: \"úhrada\" < 30 dní & bez zľavy > 0";
    document.Header.OrderReference = "OBJ<7>&\"8\"";
    TInvoiceLine line = Line("Čučoriedky & maliny <bio>", 3, 4.75, 19, tcStandard);
    line.Description = "Ôsmy \"výber\" 'áno'";
    AddItemProperty(line, "Pôvod", "Poľana & Vihorlat");
    AddInvoiceLine(document, line);
    return document;
}

} // namespace

std::vector<GoldenInvoice> GoldenInvoices()
{
    // The order and names are fixed. Each name is the file stem of its golden document, so
    // renaming a case means renaming its file.
    return {
        {"SampleInvoice", SampleInvoice()},
        {"CategoryStandard", CategoryInvoice("CAT-S", tcStandard, 23)},
        {"CategoryZeroRated", CategoryInvoice("CAT-Z", tcZeroRated, 0)},
        {"CategoryExempt", CategoryInvoice("CAT-E", tcExempt, 0)},
        {"CategoryReverseCharge", CategoryInvoice("CAT-AE", tcReverseCharge, 0)},
        {"CategoryIntraCommunity", CategoryInvoice("CAT-K", tcIntraCommunity, 0)},
        {"CategoryExport", CategoryInvoice("CAT-G", tcExport, 0)},
        {"DocumentPercentages", DocumentPercentages()},
        {"DocumentFixedAmounts", DocumentFixedAmounts()},
        {"LineAndPriceLevel", LineAndPriceLevel()},
        {"PrepaidAndRounding", PrepaidAndRounding()},
        {"SeveralRates", SeveralRates()},
        {"HeaderAndItemDetails", HeaderAndItemDetails()},
        {"EscapedCharacters", EscapedCharacters()},
    };
}

std::filesystem::path GoldenDirectory()
{
    // Converts the GOLDEN_DIR macro's value into a path.
    return GOLDEN_DIR;
}
