/*
 * Tests the UBL reader through LoadUblDocument, ReadDocumentDate and ReadInvoiceLine, feeding it
 * hand-built XML from small string helpers (Invoice, CreditNote, Line, Item, UnitPrice). A
 * complete reading goes through Read, which requires an empty failure text. A partial reading,
 * where the reader stops at the first value it cannot hold, keeps what came before and names the
 * element and text in failure; those tests call LoadUblDocument directly. Input that cannot be
 * parsed or has a refused root or DOCTYPE throws instead. The fixture puts a recognisable profile
 * into the global CurrentSender and clears it afterwards; some tests also change the global
 * MaxDocumentBytes or the TZ variable and restore them.
 */
#include "xml/UblReader.h"

#include "config/Settings.h"
#include "model/CreditNote.h"
#include "model/DocumentTotals.h"
#include "model/LineAmounts.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/TextEncoding.h"
#include "xml/DM_XML.h"

#include "FakeDialogs.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <tuple>
#include <string>
#include <vector>

using platform::EncodeDate;

namespace {

// Binds the cac and cbc prefixes to the two UBL component namespaces. Invoice and CreditNote put
// it on their roots, and several tests splice it into hand-made roots so that the usual prefixes
// resolve there too.
const std::string kNamespaces =
    R"(xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" )"
    R"(xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2")";

// An Invoice root around `body`, with cac and cbc bound as usual.
std::string Invoice(const std::string& body)
{
    // Unlike CreditNote, this text starts with an XML declaration of exactly 38 characters; the
    // DOCTYPE test strips it with substr(38) so it can put its own declaration and DOCTYPE in
    // front of the root.
    return R"(<?xml version="1.0" encoding="UTF-8"?><Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" )" +
           kNamespaces + ">" + body + "</Invoice>";
}

std::string CreditNote(const std::string& body)
{
    // There is no XML declaration here, so every credit-note test also shows that a text without
    // one is read.
    return R"(<CreditNote xmlns="urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2" )" + kNamespaces + ">" +
           body + "</CreditNote>";
}

// Reads a text and expects a complete reading.
TInvoiceDocument Read(const std::string& xml)
{
    // The preset text shows whether the reader writes failure at all: a reader that left it
    // untouched would fail the expectation below, so a complete reading must clear it to the empty
    // string.
    std::string failure = "not touched";
    // An empty path sends the reader to the text argument.
    TInvoiceDocument document = LoadUblDocument({}, xml, failure);
    EXPECT_EQ(failure, "");
    return document;
}

std::string Line(const std::string& inside)
{
    // Wraps the caller's elements in an InvoiceLine with the fixed ID 1. Callers supply the
    // quantity, item and price that a complete line needs, or leave one out on purpose to get a
    // partial reading.
    return "<cac:InvoiceLine><cbc:ID>1</cbc:ID>" + inside + "</cac:InvoiceLine>";
}

// A zero-rated item: a line needs its VAT category, and this one needs no rate.
std::string Item(const std::string& name, const std::string& more = "")
{
    // The extra elements in `more` go inside cac:Item after the category, so callers can add an
    // ItemInstance or other item children without losing the category.
    return "<cac:Item><cbc:Name>" + name +
           "</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent>"
           "</cac:ClassifiedTaxCategory>" +
           more + "</cac:Item>";
}

std::string UnitPrice(const std::string& amount)
{
    // Only a PriceAmount, with no BaseQuantity and no price-level allowance, so the line's read
    // Price equals the amount given.
    return "<cac:Price><cbc:PriceAmount>" + amount + "</cbc:PriceAmount></cac:Price>";
}

// Our own sender profile, so that a reading that keeps it shows.
class UblReader : public ::testing::Test {
protected:
    // Each test starts with the global CurrentSender set to a profile whose endpoint is
    // "own-endpoint". Any reading that copied our own profile into the document's supplier would
    // then show that value.
    void SetUp() override
    {
        CurrentSender = TParty{};
        CurrentSender.EndpointId = "own-endpoint";
        CurrentSender.Name = "Our Company s.r.o.";
    }
    // CurrentSender is global state, so it is cleared here to keep this profile out of other
    // suites that run in the same process.
    void TearDown() override { CurrentSender = TParty{}; }
};

// Local time zone for one test; calendar dates must not move with it.
class ScopedTimeZone {
public:
    // Remembers TZ only if it was set. tzset makes the C library use the new zone at once for any
    // local-time conversion the reader might do.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts TZ back to its earlier value, or removes it if it had none, then calls tzset again so
    // later tests see the original zone.
    ~ScopedTimeZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset; std::optional keeps that case apart from a TZ that was set to an
    // empty string.
    std::optional<std::string> previous_;
};

} // namespace

// ---- Loading ----

TEST_F(UblReader, BothEmptyGiveTheDefaultDocumentWithoutParsing)
{
    // Failure is preset to "x" so the expectation below shows that the reader clears it even on
    // the path that parses nothing.
    std::string failure = "x";
    const TInvoiceDocument document = LoadUblDocument({}, "", failure);
    EXPECT_EQ(failure, "");
    // With neither a file nor a text the result is the default document, whose supplier is our own
    // profile. A parsed document never gets it (see SupplierStartsEmptyNeverFromOurProfile).
    EXPECT_EQ(document.Supplier.EndpointId, "own-endpoint");
    // The defaults are currency EUR and issue date 0, the value that stands for "no date"
    // throughout these tests.
    EXPECT_EQ(document.Header.CurrencyCode, "EUR");
    EXPECT_EQ(document.Header.IssueDate, 0);
}

TEST_F(UblReader, FileWinsWhenItExistsElseTheTextIsRead)
{
    ScratchFolder folder;
    WriteBytes(folder / "doc.xml", Invoice("<cbc:ID>FROM-FILE</cbc:ID>"));
    const std::string text = Invoice("<cbc:ID>FROM-TEXT</cbc:ID>");
    std::string failure;
    // The file's ID wins over the text's when the file exists.
    EXPECT_EQ(LoadUblDocument(folder / "doc.xml", text, failure).Header.Number, "FROM-FILE");
    // A path to a file that does not exist falls back to the text. Without a text the same missing
    // file throws (see the next test).
    EXPECT_EQ(LoadUblDocument(folder / "absent.xml", text, failure).Header.Number, "FROM-TEXT");
    // An empty path reads the text.
    EXPECT_EQ(LoadUblDocument({}, text, failure).Header.Number, "FROM-TEXT");
}

TEST_F(UblReader, FlatDocumentGivesTheDefaultDocument)
{
    // A root named Invoice in no namespace at all is read without a failure message, yet none of
    // its unprefixed elements are taken. Compare RootOtherThanUblInvoiceOrCreditNoteIsRefused,
    // where an Invoice root in another namespace throws.
    const TInvoiceDocument document =
        Read("<Invoice><ID>F-1</ID><IssueDate>2025-01-02</IssueDate><AccountingCustomerParty><Party>"
             "<EndpointID>123</EndpointID></Party></AccountingCustomerParty></Invoice>");
    EXPECT_FALSE(document.Header.IsInvoice);
    EXPECT_EQ(document.Header.Number, "");
    EXPECT_EQ(document.Header.IssueDate, 0);
    EXPECT_EQ(document.Customer.EndpointId, "");
    // The default customer keeps its endpoint scheme "0245". A UBL reading instead leaves the
    // scheme empty when the party states no endpoint.
    EXPECT_EQ(document.Customer.EndpointSchemeId, "0245");
}

TEST_F(UblReader, UnreadableInputThrowsWithFileStatusAndOffset)
{
    ScratchFolder folder;
    WriteBytes(folder / "Empty.xml", "");
    // The first 120 characters end inside the root's start tag, so the file holds no complete
    // element.
    WriteBytes(folder / "Truncated.xml", Invoice("<cbc:ID>1</cbc:ID>").substr(0, 120));
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string text;
    } cases[] = {
        {"empty file", folder / "Empty.xml", ""},
        {"truncated file", folder / "Truncated.xml", ""},
        {"missing file and no text", folder / "Missing.xml", ""},
        {"text without root", {}, "<?xml version=\"1.0\"?>"},
        {"blank text", {}, "   "},
        {"mismatched end tag", {}, "<Invoice><ID>1</Id></Invoice>"},
    };
    // Each case must throw XmlParseError. A return of any kind, even with a failure message,
    // counts as an error through ADD_FAILURE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        try {
            LoadUblDocument(c.file, c.text, failure);
            ADD_FAILURE() << "no exception";
        } catch (const platform::XmlParseError& error) {
            // The error carries the path it was given, which is empty for text input. Its status
            // text is never empty.
            EXPECT_EQ(error.file(), c.file);
            EXPECT_FALSE(error.status().empty());
            // Only for file input must the message name the file, and the file name alone is
            // enough.
            if (!c.file.empty()) {
                EXPECT_NE(std::string(error.what()).find(c.file.filename().string()), std::string::npos);
            }
        }
    }
}

// ---- Untrusted input ----

TEST_F(UblReader, DoctypeIsRefusedAndEntitiesNeverExpand)
{
    // Three nested entities that grow tenfold per level: a is 10 characters, b 100 and c 1000. The
    // DOCTYPE must be refused as a whole, so c never reaches the ID. substr(38) drops Invoice's
    // own declaration so this one stands first.
    const std::string laughs = std::string("<?xml version=\"1.0\"?><!DOCTYPE Invoice [<!ENTITY a \"aaaaaaaaaa\">") +
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
                               Invoice("<cbc:ID>&c;</cbc:ID>").substr(38);
    // A DOCTYPE with an external system identifier and no internal subset is refused in the same
    // way; the DOCTYPE alone is enough.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE Invoice SYSTEM \"file:///etc/passwd\">" + Invoice("<cbc:ID>1</cbc:ID>").substr(38);
    for (const std::string& text : {laughs, external}) {
        std::string failure;
        EXPECT_THROW(LoadUblDocument({}, text, failure), platform::XmlParseError);
    }
    // The same refusal applies to a DOCTYPE read from a file in the test data directory, not only
    // to text input.
    const std::filesystem::path file = std::filesystem::path(TEST_DATA_DIR) / "DoctypeWithEntities.xml";
    std::string failure;
    EXPECT_THROW(LoadUblDocument(file, "", failure), platform::XmlParseError);

    // Without a DOCTYPE an unknown entity reference stays as written.
    EXPECT_EQ(Read(Invoice("<cbc:ID>A&amp;B &c;</cbc:ID>")).Header.Number, "A&B &c;");
}

TEST_F(UblReader, InputOverTheSizeLimitIsRefusedBeforeParsing)
{
    ScratchFolder folder;
    const std::string text = Invoice("<cbc:ID>BIG</cbc:ID>");
    WriteBytes(folder / "big.xml", text);
    // MaxDocumentBytes is global. Its default must be 64 MiB, which is 67,108,864 bytes, and it is
    // restored at the end so later tests see that default.
    const std::uintmax_t saved = MaxDocumentBytes;
    EXPECT_EQ(saved, 64ull * 1024 * 1024);
    // A limit one below the text's size makes the input exactly one byte too long, for the text
    // and for the file with the same bytes.
    MaxDocumentBytes = text.size() - 1;
    std::string failure;
    EXPECT_THROW(LoadUblDocument({}, text, failure), platform::XmlParseError);
    try {
        LoadUblDocument(folder / "big.xml", "", failure);
        ADD_FAILURE() << "no exception";
    } catch (const platform::XmlParseError& error) {
        // Offset -1 shows the refusal came before parsing, with no position in the text to report.
        EXPECT_EQ(error.offset(), -1);
        EXPECT_EQ(error.file(), folder / "big.xml");
    }
    // A limit equal to the size is accepted, so a document may be exactly as long as the limit.
    MaxDocumentBytes = text.size();
    EXPECT_EQ(LoadUblDocument(folder / "big.xml", "", failure).Header.Number, "BIG");
    // This restore runs only if nothing above threw past the EXPECTs; every call above sits inside
    // EXPECT_THROW or try.
    MaxDocumentBytes = saved;
}

// ---- Header ----

TEST_F(UblReader, ReadsHeaderFields)
{
    const TInvoiceDocument document = Read(Invoice(R"(
        <cbc:ID> INV-7 </cbc:ID>
        <cbc:IssueDate>2025-03-01</cbc:IssueDate>
        <cbc:DueDate>2025-03-31</cbc:DueDate>
        <cbc:TaxPointDate>2025-02-28</cbc:TaxPointDate>
        <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
        <cbc:Note>First note</cbc:Note>
        <cbc:Note>Second note</cbc:Note>
        <cbc:DocumentCurrencyCode> CZK </cbc:DocumentCurrencyCode>
        <cbc:BuyerReference>BR-1</cbc:BuyerReference>
        <cac:InvoicePeriod><cbc:StartDate>2025-02-01</cbc:StartDate><cbc:EndDate>2025-02-28</cbc:EndDate></cac:InvoicePeriod>
        <cac:OrderReference><cbc:ID>PO-9</cbc:ID></cac:OrderReference>
        <cac:ContractDocumentReference><cbc:ID>CT-3</cbc:ID></cac:ContractDocumentReference>
        <cac:ProjectReference><cbc:ID>PR-4</cbc:ID></cac:ProjectReference>
        <cac:Delivery><cbc:ActualDeliveryDate>2025-02-20</cbc:ActualDeliveryDate>
          <cac:DeliveryLocation><cac:Address><cbc:StreetName>Hlavná 1</cbc:StreetName><cbc:CityName>Košice</cbc:CityName>
            <cbc:PostalZone>04001</cbc:PostalZone><cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country>
          </cac:Address></cac:DeliveryLocation></cac:Delivery>
        <cac:PaymentTerms><cbc:Note>14 days</cbc:Note></cac:PaymentTerms>
        <cac:LegalMonetaryTotal><cbc:PayableRoundingAmount>0.04</cbc:PayableRoundingAmount></cac:LegalMonetaryTotal>)"));
    const TDocumentHeader& h = document.Header;
    EXPECT_TRUE(h.IsInvoice);
    // " INV-7 " is read trimmed, and so is the currency " CZK ".
    EXPECT_EQ(h.Number, "INV-7");
    EXPECT_EQ(h.IssueDate, EncodeDate(2025, 3, 1));
    EXPECT_EQ(h.DueDate, EncodeDate(2025, 3, 31));
    EXPECT_EQ(h.TaxPointDate, EncodeDate(2025, 2, 28));
    // Of the two Note elements only the first is kept.
    EXPECT_EQ(h.Note, "First note");
    EXPECT_EQ(h.CurrencyCode, "CZK");
    EXPECT_EQ(h.BuyerReference, "BR-1");
    EXPECT_EQ(h.PeriodStartDate, EncodeDate(2025, 2, 1));
    EXPECT_EQ(h.PeriodEndDate, EncodeDate(2025, 2, 28));
    EXPECT_EQ(h.OrderReference, "PO-9");
    EXPECT_EQ(h.ContractReference, "CT-3");
    EXPECT_EQ(h.ProjectReference, "PR-4");
    EXPECT_EQ(h.ActualDeliveryDate, EncodeDate(2025, 2, 20));
    EXPECT_EQ(h.PaymentTermsNote, "14 days");
    // Exact equality holds because the text "0.04" parses to the same double as the literal 0.04.
    EXPECT_EQ(h.PayableRoundingAmount, 0.04);
    // The type code is kept as a number, so writing the document back can state it again.
    EXPECT_EQ(h.TypeCode, 380);
    EXPECT_EQ(document.DeliveryAddress.StreetName, "Hlavná 1");
    EXPECT_EQ(document.DeliveryAddress.CityName, "Košice");
    EXPECT_EQ(document.DeliveryAddress.PostalZone, "04001");
    EXPECT_EQ(document.DeliveryAddress.CountryCode, "SK");
}

TEST_F(UblReader, AbsentDatesReadAsNotGiven)
{
    // An empty DueDate element counts as absent rather than as an unreadable date: Read requires
    // an empty failure text.
    const TInvoiceDocument document = Read(Invoice("<cbc:ID>1</cbc:ID><cbc:DueDate></cbc:DueDate>" +
                                                   Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" +
                                                        Item("x", "<cac:ItemInstance><cbc:SerialID>S1</cbc:SerialID>"
                                                                  "</cac:ItemInstance>") +
                                                        UnitPrice("1"))));
    const TDocumentHeader& h = document.Header;
    // Every header date reads as 0 when not stated, including the credited invoice date, which an
    // invoice has no element for.
    for (const double date : {h.IssueDate, h.DueDate, h.TaxPointDate, h.ActualDeliveryDate, h.PeriodStartDate,
                              h.PeriodEndDate, h.CreditedInvoiceDate})
        EXPECT_EQ(date, 0);
    ASSERT_EQ(document.Lines.size(), 1u);
    EXPECT_EQ(document.Lines[0].SerialId, "S1");
    // An ItemInstance with only a serial number leaves all three item dates at 0.
    EXPECT_EQ(document.Lines[0].BestBeforeDate, 0);
    EXPECT_EQ(document.Lines[0].ManufactureDate, 0);
    EXPECT_EQ(document.Lines[0].ExpiryDate, 0);
}

TEST_F(UblReader, CalendarDateStaysThatDayInEveryTimeZone)
{
    // The zones run from eight hours behind UTC to fourteen ahead. A reading that went through
    // local time would move some date by a day in at least one of them.
    for (const char* zone : {"America/Los_Angeles", "UTC", "Pacific/Kiritimati", "Europe/Bratislava"}) {
        SCOPED_TRACE(zone);
        // The scope ends with each loop turn, so TZ is restored before the next zone is set.
        ScopedTimeZone scoped(zone);
        EXPECT_EQ(ReadDocumentDate("2025-03-01"), EncodeDate(2025, 3, 1));
        EXPECT_EQ(ReadDocumentDate("2025-03-01Z"), EncodeDate(2025, 3, 1));
        // A zone offset on a bare date does not move the day.
        EXPECT_EQ(ReadDocumentDate("2025-03-01-08:00"), EncodeDate(2025, 3, 1));
        // A leap day at +14:00 stays 29 February.
        EXPECT_EQ(ReadDocumentDate("2024-02-29+14:00"), EncodeDate(2024, 2, 29));
        // A space between date and time reads the same as the T.
        EXPECT_EQ(ReadDocumentDate("2025-03-01 10:30:00Z"), ReadDocumentDate("2025-03-01T10:30:00Z"));
        // A date-time is the day written, whichever day its zone makes it elsewhere.
        bool withTime = false;
        // 23:30 at -05:00 is 04:30 UTC on 2 March, yet the day written, 1 March, is kept. withTime
        // reports that a time part was present.
        EXPECT_EQ(ReadDocumentDate("2025-03-01T23:30:00-05:00", &withTime), EncodeDate(2025, 3, 1));
        EXPECT_TRUE(withTime);
        // 00:30 at +14:00 is 10:30 UTC on 28 February; the written day, 1 March, still wins.
        EXPECT_EQ(ReadDocumentDate("2025-03-01T00:30:00+14:00"), EncodeDate(2025, 3, 1));
        // The basic form without hyphens and colons is accepted as well.
        EXPECT_EQ(ReadDocumentDate("20250301T233000Z"), EncodeDate(2025, 3, 1));
        // A zone with no time part leaves withTime false.
        EXPECT_EQ(ReadDocumentDate("2025-03-01+01:00", &withTime), EncodeDate(2025, 3, 1));
        EXPECT_FALSE(withTime);
    }
}

TEST_F(UblReader, DateTextsThatAreNotDatesThrow)
{
    // Each text is wrong in a different way: day-first with dots, 30 February, month and day
    // without leading zeros, a trailing letter, a word, month 13 and hour 25. All must throw, and
    // none may read as 0.
    for (const char* text : {"01.03.2025", "2025-02-30", "2025-3-1", "2025-03-01X", "yesterday", "2025-13-01",
                             "2025-03-01T25:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ReadDocumentDate(text), platform::Exception);
    }
    // Only the empty text reads as 0, meaning "no date", without throwing.
    EXPECT_EQ(ReadDocumentDate(""), 0);
}

TEST_F(UblReader, FailureStopsTheReadingAndKeepsWhatWasRead)
{
    // FakeDialogs records any dialog the code opens. The list must stay empty, so a failure is
    // reported only through the failure text.
    FakeDialogs dialogs;
    std::string failure;
    // Number and issue date come before the unreadable due date "31.03.2025" and are kept. The
    // supplier, totals and line stated after it are not read.
    const TInvoiceDocument document = LoadUblDocument(
        {},
        Invoice("<cbc:ID>INV-1</cbc:ID><cbc:IssueDate>2025-03-01</cbc:IssueDate><cbc:DueDate>31.03.2025</cbc:DueDate>"
                "<cac:AccountingSupplierParty><cac:Party><cbc:EndpointID>SUP</cbc:EndpointID></cac:Party></cac:AccountingSupplierParty>"
                "<cac:LegalMonetaryTotal><cbc:PayableAmount>10</cbc:PayableAmount></cac:LegalMonetaryTotal>" +
                Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>")),
        failure);
    // The failure message quotes the text that could not be read.
    EXPECT_NE(failure.find("31.03.2025"), std::string::npos);
    EXPECT_TRUE(dialogs.shown.empty()) << "the reader must never wait for a click";
    EXPECT_EQ(document.Header.Number, "INV-1");
    EXPECT_EQ(document.Header.IssueDate, EncodeDate(2025, 3, 1));
    // PayableAmount 10 is stated but reads as 0, because the reading stopped before the totals.
    EXPECT_EQ(document.ReceivedPayableAmount, 0);
    EXPECT_TRUE(document.Lines.empty());
    // Never our own profile in place of the document's supplier.
    EXPECT_EQ(document.Supplier.EndpointId, "");
    EXPECT_EQ(document.Supplier.Name, "");
}

TEST_F(UblReader, CreditNoteReadsBillingReferenceTaxPointAndLines)
{
    const TInvoiceDocument document = Read(CreditNote(R"(
        <cbc:ID>CN-1</cbc:ID><cbc:IssueDate>2025-04-02</cbc:IssueDate><cbc:TaxPointDate>2025-04-01</cbc:TaxPointDate>
        <cbc:CreditNoteTypeCode>381</cbc:CreditNoteTypeCode>
        <cac:InvoicePeriod><cbc:EndDate>2025-03-31</cbc:EndDate></cac:InvoicePeriod>
        <cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>INV-9</cbc:ID>
          <cbc:IssueDate>2025-03-15</cbc:IssueDate></cac:InvoiceDocumentReference></cac:BillingReference>
        <cac:BillingReference><cac:InvoiceDocumentReference><cbc:ID>INV-10</cbc:ID></cac:InvoiceDocumentReference></cac:BillingReference>
        <cac:CreditNoteLine><cbc:ID>1</cbc:ID><cbc:CreditedQuantity unitCode="HUR">3</cbc:CreditedQuantity>
          <cac:Item><cbc:Name>Service</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent>
          <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory></cac:Item>
          <cac:Price><cbc:PriceAmount>50</cbc:PriceAmount></cac:Price></cac:CreditNoteLine>)"));
    const TDocumentHeader& h = document.Header;
    // A CreditNote root gives IsInvoice false.
    EXPECT_FALSE(h.IsInvoice);
    // Known as a credit note, so that writing it back states a credit note again.
    EXPECT_EQ(h.TypeCode, 381);
    EXPECT_TRUE(IsCreditNote(h));
    // Of two BillingReference elements, the first gives the credited invoice number and its issue
    // date.
    EXPECT_EQ(h.CreditedInvoiceNumber, "INV-9");
    EXPECT_EQ(h.CreditedInvoiceDate, EncodeDate(2025, 3, 15));
    // The InvoicePeriod end date, 31 March, takes the place of the stated TaxPointDate of 1 April.
    EXPECT_EQ(h.TaxPointDate, EncodeDate(2025, 3, 31));
    ASSERT_EQ(document.Lines.size(), 1u);
    // CreditedQuantity is read as the line quantity, with its unitCode as the line unit.
    EXPECT_EQ(document.Lines[0].Quantity, 3);
    EXPECT_EQ(document.Lines[0].UnitCode, "HUR");
    EXPECT_EQ(document.Lines[0].Price, 50);
    // 3 × 50 = 150.
    EXPECT_EQ(LineNetAmount(document.Lines[0]), 150);

    // Without an InvoicePeriod the credit note's own tax point date stays.
    EXPECT_EQ(Read(CreditNote("<cbc:TaxPointDate>2025-04-01</cbc:TaxPointDate>")).Header.TaxPointDate,
              EncodeDate(2025, 4, 1));
}

// A credit note states its due date in the payment means, having no header element for it; a
// document that states both dates is read by its header's.
TEST_F(UblReader, DueDateFromTheHeaderElseFromThePaymentMeans)
{
    // A PaymentMeans with code 30 and a due date of 2 May, shared by the cases that state one.
    const std::string means = "<cac:PaymentMeans><cbc:PaymentMeansCode>30</cbc:PaymentMeansCode>"
                              "<cbc:PaymentDueDate>2025-05-02</cbc:PaymentDueDate></cac:PaymentMeans>";
    const struct {
        const char* name;
        std::string xml;
        double dueDate;
    } cases[] = {
        {"CreditNoteWithPaymentDueDate", CreditNote("<cbc:ID>CN-1</cbc:ID>" + means), EncodeDate(2025, 5, 2)},
        {"CreditNoteWithoutOne", CreditNote("<cbc:ID>CN-1</cbc:ID><cac:PaymentMeans><cbc:PaymentMeansCode>30"
                                            "</cbc:PaymentMeansCode></cac:PaymentMeans>"),
         0},
        {"InvoiceWithPaymentDueDateOnly", Invoice("<cbc:ID>F-1</cbc:ID>" + means), EncodeDate(2025, 5, 2)},
        {"InvoiceWithBoth", Invoice("<cbc:ID>F-1</cbc:ID><cbc:DueDate>2025-04-30</cbc:DueDate>" + means),
         EncodeDate(2025, 4, 30)},
    };
    // The four cases cover each combination. A credit note with a payment due date reads it, and
    // one without reads 0. An invoice with only the payment due date reads it. An invoice with
    // both reads its header date, 30 April, over 2 May.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.xml).Header.DueDate, c.dueDate);
    }
}

// A VAT category outside the six the model holds ("O" not subject to VAT, "L", "M", or a code in
// the wrong case) is never read as another one: the reading stops there as partly read, naming
// the code, after the stated totals.
TEST_F(UblReader, CategoryTheModelCannotHoldStopsTheReading)
{
    // Builds a TaxCategory with the given code, used for document allowances, line allowances and
    // subtotals alike.
    const auto category = [](const std::string& code) {
        return "<cac:TaxCategory><cbc:ID>" + code + "</cbc:ID><cbc:Percent>0</cbc:Percent>"
               "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>";
    };
    // Builds a complete line of 1 × 100 with the given item category. Line-level records go before
    // the item, where UBL puts them.
    const auto line = [](const std::string& code, const std::string& records) {
        return "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity unitCode=\"C62\">1</cbc:InvoicedQuantity>" +
               records + "<cac:Item><cbc:Name>Služba</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>" + code +
               "</cbc:ID><cbc:Percent>0</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>"
               "</cac:ClassifiedTaxCategory></cac:Item><cac:Price><cbc:PriceAmount>100</cbc:PriceAmount></cac:Price>"
               "</cac:InvoiceLine>";
    };
    // Totals of 100 that every case states, so ReceivedPayableAmount shows whether the totals were
    // read before the stop.
    const std::string totals =
        "<cac:LegalMonetaryTotal><cbc:LineExtensionAmount>100</cbc:LineExtensionAmount>"
        "<cbc:TaxExclusiveAmount>100</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount>100</cbc:TaxInclusiveAmount>"
        "<cbc:PayableAmount>100</cbc:PayableAmount></cac:LegalMonetaryTotal>";
    // A TaxTotal with one subtotal of 100 taxable and 0 tax in the given category.
    const auto subtotal = [&](const std::string& code) {
        return "<cac:TaxTotal><cbc:TaxAmount>0</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxableAmount>100</cbc:TaxableAmount>"
               "<cbc:TaxAmount>0</cbc:TaxAmount>" + category(code) + "</cac:TaxSubtotal></cac:TaxTotal>";
    };
    // Left open on purpose: each case appends its TaxCategory and closes the AllowanceCharge
    // itself.
    const std::string allowance = "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
                                  "<cbc:Amount>1</cbc:Amount>";
    const struct {
        const char* name;
        std::string body;
        const char* code;
    } cases[] = {
        {"LineNotSubjectToVat", subtotal("Z") + totals + line("O", ""), "O"},
        {"SubtotalNotSubjectToVat", subtotal("O") + totals + line("Z", ""), "O"},
        {"DocumentAllowance", allowance + category("L") + "</cac:AllowanceCharge>" + subtotal("Z") + totals + line("Z", ""),
         "L"},
        {"LineAllowance", subtotal("Z") + totals + line("Z", allowance + category("M") + "</cac:AllowanceCharge>"), "M"},
        {"CodeInLowerCase", subtotal("Z") + totals + line("z", ""), "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        const TInvoiceDocument document =
            LoadUblDocument({}, Invoice("<cbc:ID>F-O</cbc:ID>" + c.body), failure);
        // The failure names the refused code in double quotes, so a lowercase "z" is reported as
        // written.
        EXPECT_NE(failure.find(std::string("\"") + c.code + "\""), std::string::npos) << failure;
        EXPECT_EQ(document.Header.Number, "F-O");
        // Payable 100 is read in every case, even when the allowance with "L" stands before the
        // totals in the text. The totals come first in the reader's order, not in the text's.
        EXPECT_EQ(document.ReceivedPayableAmount, 100) << "the stated totals are read first";
        // Nothing holds a category the document does not state.
        for (const TInvoiceLine& l : document.Lines) {
            EXPECT_EQ(l.TaxCategory, tcZeroRated);
            for (const auto* records : {&l.Allowances, &l.Charges})
                EXPECT_TRUE(records->empty());
        }
        EXPECT_TRUE(document.Allowances.empty());
        for (const TTaxSubtotal& t : document.ReceivedTaxSubtotals)
            EXPECT_EQ(t.TaxCategory, tcZeroRated);
    }
}

// ---- Parties and payment ----

TEST_F(UblReader, ReadsBothParties)
{
    // A party template: with() replaces %E and %N with the endpoint and the name. The scheme "
    // 0088 " and the ID " 12345678 " carry blanks that the reader must trim.
    const std::string party = R"(
        <cbc:EndpointID schemeID=" 0088 ">%E</cbc:EndpointID>
        <cac:PartyIdentification><cbc:ID> 12345678 </cbc:ID></cac:PartyIdentification>
        <cac:PartyIdentification><cbc:ID>other</cbc:ID></cac:PartyIdentification>
        <cac:PartyName><cbc:Name>%N</cbc:Name></cac:PartyName>
        <cac:PostalAddress><cbc:StreetName>Street 5</cbc:StreetName><cbc:CityName>Town</cbc:CityName>
          <cbc:PostalZone>81101</cbc:PostalZone><cac:Country><cbc:IdentificationCode>CZ</cbc:IdentificationCode></cac:Country></cac:PostalAddress>
        <cac:PartyTaxScheme><cbc:CompanyID>SK2020202020</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
        <cac:PartyTaxScheme><cbc:CompanyID>2020202020</cbc:CompanyID><cac:TaxScheme><cbc:ID>TAX</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
        <cac:Contact><cbc:Telephone>+421 900 000 000</cbc:Telephone><cbc:ElectronicMail>a@b.sk</cbc:ElectronicMail></cac:Contact>)";
    auto with = [&](const std::string& endpoint, const std::string& name) {
        std::string text = party;
        text.replace(text.find("%E"), 2, endpoint);
        text.replace(text.find("%N"), 2, name);
        return "<cac:Party>" + text + "</cac:Party>";
    };
    const TInvoiceDocument document =
        Read(Invoice("<cac:AccountingSupplierParty>" + with("SUP-1", "Seller") + "</cac:AccountingSupplierParty>" +
                     "<cac:AccountingCustomerParty>" + with("CUS-1", "Buyer") + "</cac:AccountingCustomerParty>"));
    // Both parties are read by the same rules, so the shared expectations are checked for each.
    for (const TParty* p : {&document.Supplier, &document.Customer}) {
        EXPECT_EQ(p->EndpointSchemeId, "0088");
        // Of two PartyIdentification elements, the first, trimmed, gives the company number.
        EXPECT_EQ(p->CompanyNumber, "12345678");
        EXPECT_EQ(p->Address.StreetName, "Street 5");
        EXPECT_EQ(p->Address.CityName, "Town");
        EXPECT_EQ(p->Address.PostalZone, "81101");
        EXPECT_EQ(p->Address.CountryCode, "CZ");
        EXPECT_EQ(p->VatNumber, "SK2020202020");
        // The TAX scheme stated after the VAT one leaves TaxNumber empty.
        EXPECT_EQ(p->TaxNumber, "");
        EXPECT_EQ(p->Telephone, "+421 900 000 000");
        EXPECT_EQ(p->Email, "a@b.sk");
    }
    EXPECT_EQ(document.Supplier.EndpointId, "SUP-1");
    EXPECT_EQ(document.Supplier.Name, "Seller");
    EXPECT_EQ(document.Customer.EndpointId, "CUS-1");
    EXPECT_EQ(document.Customer.Name, "Buyer");
}

TEST_F(UblReader, PartyDetails)
{
    struct Case {
        const char* name;
        const char* party;
        const char* endpointScheme;
        const char* partyName;
        const char* taxNumber;
        const char* vatNumber;
        const char* country;
    } cases[] = {
        // A party carries only the scheme its document states: none without an endpoint.
        {"scheme absent reads none", "<cbc:EndpointID>1</cbc:EndpointID>", "", "", "", "", ""},
        {"empty scheme reads none", "<cbc:EndpointID schemeID=\" \">1</cbc:EndpointID>", "", "", "", "", ""},
        {"scheme read", "<cbc:EndpointID schemeID=\"9950\">1</cbc:EndpointID>", "9950", "", "", "", ""},
        {"legal name when no trading name",
         "<cac:PartyLegalEntity><cbc:RegistrationName>Legal s.r.o.</cbc:RegistrationName></cac:PartyLegalEntity>",
         "", "Legal s.r.o.", "", "", ""},
        {"trading name wins",
         "<cac:PartyName><cbc:Name>Trade</cbc:Name></cac:PartyName>"
         "<cac:PartyLegalEntity><cbc:RegistrationName>Legal</cbc:RegistrationName></cac:PartyLegalEntity>",
         "", "Trade", "", "", ""},
        {"blank trading name falls back",
         "<cac:PartyName><cbc:Name> </cbc:Name></cac:PartyName>"
         "<cac:PartyLegalEntity><cbc:RegistrationName>Legal</cbc:RegistrationName></cac:PartyLegalEntity>",
         "", "Legal", "", "", ""},
        {"tax scheme other than VAT gives the tax number",
         "<cac:PartyTaxScheme><cbc:CompanyID>2020</cbc:CompanyID><cac:TaxScheme><cbc:ID>vat</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>",
         "", "", "2020", "", ""},
        {"VAT with blanks around it",
         "<cac:PartyTaxScheme><cbc:CompanyID>SK1</cbc:CompanyID><cac:TaxScheme><cbc:ID>\n VAT\n</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>",
         "", "", "", "SK1", ""},
        {"address without country", "<cac:PostalAddress><cbc:CityName>X</cbc:CityName></cac:PostalAddress>", "", "", "",
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case puts only its own elements into the customer party.
        const TInvoiceDocument document = Read(Invoice(std::string("<cac:AccountingCustomerParty><cac:Party>") + c.party +
                                                       "</cac:Party></cac:AccountingCustomerParty>"));
        EXPECT_EQ(document.Customer.EndpointSchemeId, c.endpointScheme);
        EXPECT_EQ(document.Customer.Name, c.partyName);
        EXPECT_EQ(document.Customer.TaxNumber, c.taxNumber);
        EXPECT_EQ(document.Customer.VatNumber, c.vatNumber);
        // An address stated without a country reads CountryCode as empty. A party with no address
        // at all keeps the default "SK" (see the next test).
        EXPECT_EQ(document.Customer.Address.CountryCode, c.country);
    }
}

TEST_F(UblReader, SupplierStartsEmptyNeverFromOurProfile)
{
    // A UBL document that states no parties at all.
    const TInvoiceDocument document = Read(Invoice("<cbc:ID>1</cbc:ID>"));
    EXPECT_EQ(document.Supplier.EndpointId, "");
    EXPECT_EQ(document.Supplier.Name, "");
    // Neither party states an endpoint, so neither has a scheme.
    EXPECT_EQ(document.Supplier.EndpointSchemeId, "");
    EXPECT_EQ(document.Customer.EndpointSchemeId, "");
    EXPECT_EQ(document.Customer.EndpointId, "");
    // With no PostalAddress stated, the customer keeps its default country SK.
    EXPECT_EQ(document.Customer.Address.CountryCode, "SK");
}

TEST_F(UblReader, PaymentMeans)
{
    struct Case {
        const char* code;
        int expected;
    } cases[] = {{"30", 30}, {" 31\n", 58}, {"58", 58}, {"97", 97}, {"abc", 58}, {"", 58},
                 {"0x1E", 58}, {"-30", 58}, {"3.0", 58}, {"99999999999999", 58}, {" 10 ", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("code '") + c.code + "'");
        // The document states two PaymentMeans. Only the first gives the payment ID, account, name
        // and branch; the second's code 10 and payment ID "second" are not taken.
        const TInvoiceDocument document = Read(Invoice(
            std::string("<cac:PaymentMeans><cbc:PaymentMeansCode>") + c.code + "</cbc:PaymentMeansCode>"
            "<cbc:PaymentID>VS123</cbc:PaymentID><cac:PayeeFinancialAccount><cbc:ID> SK3112000000198742637541 </cbc:ID>"
            "<cbc:Name>Main account</cbc:Name><cac:FinancialInstitutionBranch><cbc:ID>TATRSKBX</cbc:ID>"
            "</cac:FinancialInstitutionBranch></cac:PayeeFinancialAccount></cac:PaymentMeans>"
            "<cac:PaymentMeans><cbc:PaymentMeansCode>10</cbc:PaymentMeansCode><cbc:PaymentID>second</cbc:PaymentID></cac:PaymentMeans>"
            "<cac:LegalMonetaryTotal><cbc:PayableAmount>1</cbc:PayableAmount></cac:LegalMonetaryTotal>" +
            Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" + Item("x") + UnitPrice("1"))));
        // The trimmed codes 30, 58, 97 and 10 are kept, while 31 reads as 58. Texts such as "abc",
        // "", "0x1E", "-30", "3.0" and an over-long number also read as 58. Read requires no
        // failure, so none of these stops the reading.
        EXPECT_EQ(document.Header.PaymentMeansCode, c.expected);
        EXPECT_EQ(document.Supplier.Account.PaymentId, "VS123");
        // The IBAN is read trimmed.
        EXPECT_EQ(document.Supplier.Account.Iban, "SK3112000000198742637541");
        EXPECT_EQ(document.Supplier.Account.AccountName, "Main account");
        EXPECT_EQ(document.Supplier.Account.Bic, "TATRSKBX");
        EXPECT_EQ(document.ReceivedPayableAmount, 1) << "the reading went on after the code";
    }
    const TInvoiceDocument none = Read(Invoice("<cbc:ID>1</cbc:ID>"));
    // No PaymentMeans at all also gives 58 and no account.
    EXPECT_EQ(none.Header.PaymentMeansCode, 58);
    EXPECT_EQ(none.Supplier.Account.Iban, "");
}

// ---- Allowances, charges, tax subtotals, totals ----

// Only xs:boolean's four texts tell a charge from an allowance; any other indicator, or none,
// would put the money on one side by guess ("TRUE" made a charge of 25 an allowance of 25).
TEST_F(UblReader, ChargeIndicatorDecidesTheList)
{
    // This local enum named Read hides the helper Read inside the test, so the documents are read
    // with LoadUblDocument directly.
    enum class Read { Charge, Allowance, Partial };
    struct Case {
        const char* indicator;
        Read read;
    } cases[] = {{"<cbc:ChargeIndicator>true</cbc:ChargeIndicator>", Read::Charge},
                 {"<cbc:ChargeIndicator>1</cbc:ChargeIndicator>", Read::Charge},
                 {"<cbc:ChargeIndicator> true\n</cbc:ChargeIndicator>", Read::Charge},
                 {"<cbc:ChargeIndicator>false</cbc:ChargeIndicator>", Read::Allowance},
                 {"<cbc:ChargeIndicator>0</cbc:ChargeIndicator>", Read::Allowance},
                 {"<cbc:ChargeIndicator>TRUE</cbc:ChargeIndicator>", Read::Partial},
                 {"<cbc:ChargeIndicator>yes</cbc:ChargeIndicator>", Read::Partial},
                 {"<cbc:ChargeIndicator></cbc:ChargeIndicator>", Read::Partial},
                 {"", Read::Partial}};
    // "true", "1" and a padded " true" give a charge; "false" and "0" an allowance. Uppercase,
    // "yes", an empty indicator and none at all stop the reading.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indicator);
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument(
            {}, Invoice(std::string("<cac:AllowanceCharge>") + c.indicator + "<cbc:Amount>5</cbc:Amount></cac:AllowanceCharge>"),
            failure);
        // A partial reading puts the record in neither list.
        EXPECT_EQ(document.Charges.size(), c.read == Read::Charge ? 1u : 0u);
        EXPECT_EQ(document.Allowances.size(), c.read == Read::Allowance ? 1u : 0u);
        if (c.read == Read::Partial) {
            // A partial reading names the indicator element in its failure.
            EXPECT_NE(failure.find("cbc:ChargeIndicator"), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
    }
}

TEST_F(UblReader, ReadsAllowanceAndChargeFields)
{
    const TInvoiceDocument document = Read(Invoice(R"(
        <cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>
          <cbc:AllowanceChargeReason>Freight</cbc:AllowanceChargeReason>
          <cbc:MultiplierFactorNumeric>10</cbc:MultiplierFactorNumeric><cbc:BaseAmount>200</cbc:BaseAmount>
          <cac:TaxCategory><cbc:ID>AE</cbc:ID><cbc:Percent>0</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>
        </cac:AllowanceCharge>
        <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>7.5</cbc:Amount>
          <cac:TaxCategory><cbc:ID></cbc:ID><cbc:Percent>20</cbc:Percent></cac:TaxCategory></cac:AllowanceCharge>
        <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>2.5</cbc:Amount></cac:AllowanceCharge>)"));
    ASSERT_EQ(document.Charges.size(), 1u);
    const TAllowanceCharge& charge = document.Charges[0];
    EXPECT_EQ(charge.Reason, "Freight");
    // MultiplierFactorNumeric 10 is read as a percent, with a BaseAmount of 200 and no Amount
    // stated.
    EXPECT_EQ(charge.MultiplierPercent, 10);
    EXPECT_EQ(charge.Amount, 0);
    EXPECT_EQ(charge.BaseAmount, 200);
    // EffectiveAmount gives 20, which is 10% of the base 200, while the stated Amount stays 0.
    EXPECT_EQ(EffectiveAmount(charge), 20);
    // AE reads as reverse charge, and the stated scheme VAT is kept.
    EXPECT_EQ(charge.TaxCategory, tcReverseCharge);
    EXPECT_EQ(charge.TaxSchemeId, "VAT");
    EXPECT_FALSE(charge.AppliesToPrice);
    ASSERT_EQ(document.Allowances.size(), 2u);
    EXPECT_EQ(document.Allowances[0].Amount, 7.5);
    EXPECT_EQ(EffectiveAmount(document.Allowances[0]), 7.5);
    // An empty category ID with 20% reads as standard rated. With no TaxScheme stated, the scheme
    // ID is empty.
    EXPECT_EQ(document.Allowances[0].TaxCategory, tcStandard);
    EXPECT_EQ(document.Allowances[0].VatPercent, 20);
    EXPECT_EQ(document.Allowances[0].TaxSchemeId, "");
    // A record without any TaxCategory is still read, with its amount.
    EXPECT_EQ(document.Allowances[1].Amount, 2.5);
}

TEST_F(UblReader, ReadsFirstTaxTotalAndTotals)
{
    // Lines, allowance and charge that give the stated totals.
    const std::string standard = "<cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent></cac:TaxCategory>";
    // A worked case. The line of 210 at S23 and the line of 50 at Z give 260. Minus the allowance
    // of 15 plus the charge of 5 gives 250 tax exclusive. The S base of 210 − 15 + 5 = 200 carries
    // 23%, which is 46. Then 250 + 46 = 296, and 296 − prepaid 100 − rounding 0.01 = 195.99
    // payable.
    const std::string body =
        "<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>15</cbc:Amount>" + standard +
        "</cac:AllowanceCharge><cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
        "<cbc:Amount>5</cbc:Amount>" + standard + "</cac:AllowanceCharge>" +
        Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity><cac:Item><cbc:Name>x</cbc:Name><cac:ClassifiedTaxCategory>"
             "<cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item>" +
             UnitPrice("210")) +
        Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" + Item("y") + UnitPrice("50"));
    std::string failure;
    // Called directly because the second TaxTotal, in CZK, adds a failure message while the
    // reading goes on.
    const TInvoiceDocument document = LoadUblDocument({}, Invoice(body + R"(
        <cac:TaxTotal><cbc:TaxAmount currencyID="EUR">46.00</cbc:TaxAmount>
          <cac:TaxSubtotal><cbc:TaxableAmount>200</cbc:TaxableAmount><cbc:TaxAmount>46</cbc:TaxAmount>
            <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent></cac:TaxCategory></cac:TaxSubtotal>
          <cac:TaxSubtotal><cbc:TaxableAmount>50</cbc:TaxableAmount><cbc:TaxAmount>0</cbc:TaxAmount>
            <cac:TaxCategory><cbc:ID> Z </cbc:ID><cbc:Percent>0</cbc:Percent></cac:TaxCategory></cac:TaxSubtotal>
        </cac:TaxTotal>
        <cac:TaxTotal><cbc:TaxAmount currencyID="CZK">1150</cbc:TaxAmount></cac:TaxTotal>
        <cac:LegalMonetaryTotal>
          <cbc:LineExtensionAmount>260</cbc:LineExtensionAmount><cbc:TaxExclusiveAmount>250</cbc:TaxExclusiveAmount>
          <cbc:TaxInclusiveAmount>296</cbc:TaxInclusiveAmount><cbc:AllowanceTotalAmount>15</cbc:AllowanceTotalAmount>
          <cbc:ChargeTotalAmount>5</cbc:ChargeTotalAmount><cbc:PrepaidAmount>100</cbc:PrepaidAmount>
          <cbc:PayableRoundingAmount>-0.01</cbc:PayableRoundingAmount><cbc:PayableAmount> 195.99 </cbc:PayableAmount>
        </cac:LegalMonetaryTotal>)"), failure);
    // The VAT in another currency is not kept, and not dropped silently.
    EXPECT_NE(failure.find("1150 CZK"), std::string::npos) << failure;
    // The VAT comes from the first TaxTotal, the one in the document currency EUR.
    EXPECT_EQ(document.ReceivedTaxAmount, 46);
    ASSERT_EQ(document.ReceivedTaxSubtotals.size(), 2u);
    EXPECT_EQ(document.ReceivedTaxSubtotals[0].TaxableAmount, 200);
    EXPECT_EQ(document.ReceivedTaxSubtotals[0].TaxAmount, 46);
    EXPECT_EQ(document.ReceivedTaxSubtotals[0].VatPercent, 23);
    EXPECT_EQ(document.ReceivedTaxSubtotals[0].TaxCategory, tcStandard);
    // " Z " is trimmed before the code is mapped.
    EXPECT_EQ(document.ReceivedTaxSubtotals[1].TaxCategory, tcZeroRated);
    EXPECT_EQ(document.ReceivedLineExtensionAmount, 260);
    EXPECT_EQ(document.ReceivedTaxExclusiveAmount, 250);
    EXPECT_EQ(document.ReceivedTaxInclusiveAmount, 296);
    EXPECT_EQ(document.ReceivedAllowanceTotalAmount, 15);
    EXPECT_EQ(document.ReceivedChargeTotalAmount, 5);
    EXPECT_EQ(document.ReceivedPrepaidAmount, 100);
    EXPECT_EQ(document.Header.PrepaidAmount, 100) << "written back, the document states it again";
    // A negative rounding amount is kept with its sign.
    EXPECT_EQ(document.Header.PayableRoundingAmount, -0.01);
    // " 195.99 " is trimmed before it is parsed.
    EXPECT_EQ(document.ReceivedPayableAmount, 195.99);

    // A document with no TaxTotal gives no subtotals.
    EXPECT_TRUE(Read(Invoice("<cbc:ID>1</cbc:ID>")).ReceivedTaxSubtotals.empty());
}

// With a tax currency the document states its VAT twice; the view needs the document currency's.
TEST_F(UblReader, TaxTotalOfTheDocumentCurrencyWhereverTheTaxCurrencysStands)
{
    const std::string inDocumentCurrency = R"(<cac:TaxTotal><cbc:TaxAmount currencyID="CZK">1000</cbc:TaxAmount>
          <cac:TaxSubtotal><cbc:TaxableAmount currencyID="CZK">4000</cbc:TaxableAmount>
            <cbc:TaxAmount currencyID="CZK">1000</cbc:TaxAmount>
            <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>25</cbc:Percent></cac:TaxCategory></cac:TaxSubtotal>
        </cac:TaxTotal>)";
    const std::string inTaxCurrency = R"(<cac:TaxTotal><cbc:TaxAmount currencyID="EUR">40.00</cbc:TaxAmount></cac:TaxTotal>)";
    // 4000 at 25% gives 1000 CZK VAT, which matches inDocumentCurrency. The last case's 160 at 25%
    // gives 40.
    const auto lineAt25 = [](const char* price) {
        return Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity><cac:Item><cbc:Name>x</cbc:Name>"
                    "<cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>25</cbc:Percent>"
                    "</cac:ClassifiedTaxCategory></cac:Item>" +
                    UnitPrice(price));
    };
    // The same result is expected whether the tax-currency TaxTotal comes before or after the
    // document-currency one.
    for (const bool taxCurrencyFirst : {true, false}) {
        SCOPED_TRACE(taxCurrencyFirst ? "tax currency first" : "tax currency second");
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument({}, Invoice(
            "<cbc:DocumentCurrencyCode>CZK</cbc:DocumentCurrencyCode><cbc:TaxCurrencyCode>EUR</cbc:TaxCurrencyCode>" +
            (taxCurrencyFirst ? inTaxCurrency + inDocumentCurrency : inDocumentCurrency + inTaxCurrency) +
            lineAt25("4000")), failure);
        // The model keeps the document's currency alone: the tax currency and its VAT are named.
        for (const char* named : {"cbc:TaxCurrencyCode", "\"EUR\"", " 40 ", "\"CZK\""})
            EXPECT_NE(failure.find(named), std::string::npos) << named << " not in: " << failure;
        // Everything named must come in a single message; a CR LF pair would split it into
        // several.
        EXPECT_EQ(failure.find("\r\n"), std::string::npos) << "one message: " << failure;
        ASSERT_EQ(document.Lines.size(), 1u) << "the reading goes on";
        // The VAT comes from the CZK TaxTotal, wherever it stands.
        EXPECT_EQ(document.ReceivedTaxAmount, 1000);
        ASSERT_EQ(document.ReceivedTaxSubtotals.size(), 1u);
        EXPECT_EQ(document.ReceivedTaxSubtotals[0].TaxableAmount, 4000);
        EXPECT_EQ(document.ReceivedTaxSubtotals[0].VatPercent, 25);
    }
    // Without subtotals anywhere the first TaxTotal is read; the other is named.
    std::string failure;
    // With no subtotals in either TaxTotal, the first, EUR 40, is read; it matches the default
    // document currency EUR. The second, 7, is only named in the failure.
    EXPECT_EQ(LoadUblDocument({}, Invoice(inTaxCurrency + "<cac:TaxTotal><cbc:TaxAmount>7</cbc:TaxAmount></cac:TaxTotal>" +
                                          lineAt25("160")), failure)
                  .ReceivedTaxAmount,
              40);
    EXPECT_NE(failure.find("cac:TaxTotal"), std::string::npos) << failure;
}

// ---- Lines ----

TEST_F(UblReader, ReadsLineFields)
{
    const TInvoiceDocument document = Read(Invoice(Line(R"(
        <cbc:InvoicedQuantity unitCode="KGM"> 2.5 </cbc:InvoicedQuantity>
        <cbc:LineExtensionAmount>20.00</cbc:LineExtensionAmount>
        <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>1</cbc:Amount></cac:AllowanceCharge>
        <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>2</cbc:Amount></cac:AllowanceCharge>
        <cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator><cbc:Amount>3</cbc:Amount></cac:AllowanceCharge>
        <cac:Item>
          <cbc:Description>Long text</cbc:Description><cbc:Name>Apples</cbc:Name>
          <cac:BuyersItemIdentification><cbc:ID>B-1</cbc:ID></cac:BuyersItemIdentification>
          <cac:SellersItemIdentification><cbc:ID>S-1</cbc:ID></cac:SellersItemIdentification>
          <cac:StandardItemIdentification><cbc:ID schemeID="0160">4000000000000</cbc:ID></cac:StandardItemIdentification>
          <cac:OriginCountry><cbc:IdentificationCode>AT</cbc:IdentificationCode></cac:OriginCountry>
          <cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>10</cbc:Percent>
            <cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:ClassifiedTaxCategory>
          <cac:AdditionalItemProperty><cbc:Name>Colour</cbc:Name><cbc:Value>Red</cbc:Value></cac:AdditionalItemProperty>
          <cac:AdditionalItemProperty><cbc:Name>Empty</cbc:Name><cbc:Value></cbc:Value></cac:AdditionalItemProperty>
          <cac:AdditionalItemProperty><cbc:Name>Size</cbc:Name><cbc:Value>L</cbc:Value></cac:AdditionalItemProperty>
          <cac:ItemInstance><cbc:ManufactureDate>2025-01-01</cbc:ManufactureDate><cbc:BestBeforeDate>2025-06-30</cbc:BestBeforeDate>
            <cbc:SerialID>SER</cbc:SerialID><cac:LotIdentification><cbc:LotNumberID>LOT</cbc:LotNumberID>
            <cbc:ExpiryDate>2025-12-31</cbc:ExpiryDate></cac:LotIdentification></cac:ItemInstance>
        </cac:Item>
        <cac:Price><cbc:PriceAmount>8</cbc:PriceAmount>
          <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>2</cbc:Amount><cbc:BaseAmount>10</cbc:BaseAmount></cac:AllowanceCharge>
        </cac:Price>)")));
    ASSERT_EQ(document.Lines.size(), 1u);
    const TInvoiceLine& line = document.Lines[0];
    // The quantity " 2.5 " is read trimmed, with its unit KGM.
    EXPECT_EQ(line.UnitCode, "KGM");
    EXPECT_EQ(line.Quantity, 2.5);
    EXPECT_EQ(line.Description, "Long text");
    EXPECT_EQ(line.Name, "Apples");
    EXPECT_EQ(line.BuyersItemId, "B-1");
    EXPECT_EQ(line.SellersItemId, "S-1");
    // The schemeID of the standard item ID is not part of the ID.
    EXPECT_EQ(line.StandardItemId, "4000000000000");
    EXPECT_EQ(line.OriginCountry, "AT");
    EXPECT_EQ(line.TaxCategory, tcStandard);
    EXPECT_EQ(line.VatPercent, 10);
    EXPECT_EQ(line.TaxSchemeId, "VAT");
    // The property with an empty Value is dropped, leaving Colour and Size.
    ASSERT_EQ(line.Properties.size(), 2u);
    EXPECT_EQ(line.Properties[0].Name, "Colour");
    EXPECT_EQ(line.Properties[1].Value, "L");
    EXPECT_EQ(line.ManufactureDate, EncodeDate(2025, 1, 1));
    EXPECT_EQ(line.BestBeforeDate, EncodeDate(2025, 6, 30));
    EXPECT_EQ(line.SerialId, "SER");
    EXPECT_EQ(line.LotNumber, "LOT");
    EXPECT_EQ(line.ExpiryDate, EncodeDate(2025, 12, 31));
    // Price is the gross 10 taken from the price allowance's BaseAmount, not the net PriceAmount
    // of 8.
    EXPECT_EQ(line.Price, 10);
    // Line-level records first, then the price-level one.
    ASSERT_EQ(line.Allowances.size(), 3u);
    EXPECT_FALSE(line.Allowances[1].AppliesToPrice);
    EXPECT_TRUE(line.Allowances[2].AppliesToPrice);
    EXPECT_EQ(line.Allowances[2].Amount, 2);
    ASSERT_EQ(line.Charges.size(), 1u);
    // 2.5 × 8 = 20 from the net price, minus line allowances 1 + 2, plus the charge of 3, gives
    // 20, the stated LineExtensionAmount. The price-level allowance is counted only once.
    EXPECT_EQ(LineNetAmount(line), 20);
}

TEST_F(UblReader, LinePriceCases)
{
    struct Case {
        const char* name;
        const char* price;
        double expectedPrice;
        // All cases use quantity 4, so the net is 4 times the net unit price.
        double expectedNet; // quantity 4
    } cases[] = {
        {"price amount", "<cac:Price><cbc:PriceAmount>8</cbc:PriceAmount></cac:Price>", 8, 32},
        {"zero base amount", "<cac:Price><cbc:PriceAmount>8</cbc:PriceAmount><cac:AllowanceCharge><cbc:ChargeIndicator>false"
         "</cbc:ChargeIndicator><cbc:Amount>0</cbc:Amount><cbc:BaseAmount>0</cbc:BaseAmount></cac:AllowanceCharge></cac:Price>", 8, 32},
        {"price for two units", "<cac:Price><cbc:PriceAmount>200</cbc:PriceAmount><cbc:BaseQuantity unitCode=\"C62\">2</cbc:BaseQuantity></cac:Price>", 100, 400},
        {"gross and discount for two units",
         "<cac:Price><cbc:PriceAmount>16</cbc:PriceAmount><cbc:BaseQuantity>2</cbc:BaseQuantity><cac:AllowanceCharge>"
         "<cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>4</cbc:Amount><cbc:BaseAmount>20</cbc:BaseAmount>"
         "</cac:AllowanceCharge></cac:Price>", 10, 32},
        {"base quantity zero ignored", "<cac:Price><cbc:PriceAmount>8</cbc:PriceAmount><cbc:BaseQuantity>0</cbc:BaseQuantity></cac:Price>", 8, 32},
        // PriceAmount is the net price also without a gross price: the gross is net + allowance.
        {"allowance without gross price", "<cac:Price><cbc:PriceAmount>8</cbc:PriceAmount><cac:AllowanceCharge>"
         "<cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>2</cbc:Amount></cac:AllowanceCharge></cac:Price>", 10, 32},
        {"allowance without gross price for two units",
         "<cac:Price><cbc:PriceAmount>16</cbc:PriceAmount><cbc:BaseQuantity>2</cbc:BaseQuantity><cac:AllowanceCharge>"
         "<cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>4</cbc:Amount></cac:AllowanceCharge></cac:Price>", 10, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked for "gross and discount for two units": PriceAmount 16 per 2 units is 8 net per
        // unit, and the BaseAmount 20 per 2 units gives a gross price of 10, so 4 × 8 = 32.
        // Without a BaseAmount, the allowance of 4 per 2 units adds 2 to the net 8, again giving
        // 10.
        const TInvoiceDocument document =
            Read(Invoice(Line(std::string("<cbc:InvoicedQuantity>4</cbc:InvoicedQuantity>") + Item("x") + c.price)));
        ASSERT_EQ(document.Lines.size(), 1u);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, since prices divided by a
        // BaseQuantity need not come out exact.
        EXPECT_DOUBLE_EQ(document.Lines[0].Price, c.expectedPrice);
        EXPECT_DOUBLE_EQ(LineNetAmount(document.Lines[0]), c.expectedNet);
    }
}

TEST_F(UblReader, LineTaxCategories)
{
    struct Case {
        const char* category;
        TTaxCategory expected;
        double percent;
        const char* scheme;
    } cases[] = {
        {"<cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>", tcZeroRated, 0, "VAT"},
        {"<cbc:ID>S</cbc:ID><cbc:Percent>0</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>", tcExempt, 0, "VAT"},
        {"<cbc:ID>AE</cbc:ID><cbc:Percent>0</cbc:Percent>", tcReverseCharge, 0, ""},
        {"<cbc:ID>K</cbc:ID>", tcIntraCommunity, 0, ""},
        {"<cbc:ID>G</cbc:ID>", tcExport, 0, ""},
        // No code at all is standard rated; a code outside the six stops the reading (above).
        {"<cbc:ID> </cbc:ID><cbc:Percent>23</cbc:Percent>", tcStandard, 23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        const TInvoiceDocument document = Read(Invoice(
            Line(std::string("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity><cac:Item><cac:ClassifiedTaxCategory>") +
                 c.category + "</cac:ClassifiedTaxCategory></cac:Item>" + UnitPrice("1"))));
        ASSERT_EQ(document.Lines.size(), 1u);
        // "S" with a 0 percent rate reads as exempt, while a blank code with 23 percent reads as
        // standard.
        EXPECT_EQ(document.Lines[0].TaxCategory, c.expected);
        EXPECT_EQ(document.Lines[0].VatPercent, c.percent);
        // The scheme ID is only what the category states, so K, G and AE without a TaxScheme give
        // "".
        EXPECT_EQ(document.Lines[0].TaxSchemeId, c.scheme);
    }
}

// A line left out would change the totals written back without a word: a value of a line that
// is not what it claims stops the reading, with the element named.
TEST_F(UblReader, LineWithAnUnreadableDateMakesTheReadingPartial)
{
    std::string failure;
    const TInvoiceDocument document = LoadUblDocument(
        {},
        Invoice(Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" + Item("first") + UnitPrice("1")) +
                Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" +
                     Item("bad", "<cac:ItemInstance><cbc:ManufactureDate>01.01.2025</cbc:ManufactureDate>"
                                 "</cac:ItemInstance>") +
                     UnitPrice("1")) +
                Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" + Item("third") + UnitPrice("1")) +
                "<cac:LegalMonetaryTotal><cbc:PayableAmount>3</cbc:PayableAmount></cac:LegalMonetaryTotal>"),
        failure);
    EXPECT_NE(failure.find("cbc:ManufactureDate"), std::string::npos) << failure;
    EXPECT_NE(failure.find("01.01.2025"), std::string::npos) << failure;
    // Only the first line is kept. The second stops the reading, and the third, though complete,
    // is never reached.
    ASSERT_EQ(document.Lines.size(), 1u);
    EXPECT_EQ(document.Lines[0].Name, "first");
    // The payable amount of 3, stated after the lines in the text, is still read.
    EXPECT_EQ(document.ReceivedPayableAmount, 3);
}

// A number that is none is never read as 0: a price of "400,00" would make a free line.
TEST_F(UblReader, StatedNumberThatIsNoneMakesTheReadingPartial)
{
    // A line with a valid quantity and item; each case adds its price or records.
    const auto line = [](const std::string& inside) {
        return Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity>" + Item("Tovar") + inside);
    };
    struct Case {
        const char* name;
        std::string body;
        const char* element;
        const char* text;
    };
    const Case cases[] = {
        {"decimal comma", line("<cac:Price><cbc:PriceAmount>400,00</cbc:PriceAmount></cac:Price>"), "cbc:PriceAmount",
         "400,00"},
        {"no-break space", line("<cac:Price><cbc:PriceAmount>400\xC2\xA0</cbc:PriceAmount></cac:Price>"),
         "cbc:PriceAmount", "400\xC2\xA0"},
        {"quantity with its unit", Line("<cbc:InvoicedQuantity>2 ks</cbc:InvoicedQuantity>"), "cbc:InvoicedQuantity",
         "2 ks"},
        {"line allowance amount",
         line("<cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator><cbc:Amount>5 EUR</cbc:Amount>"
              "</cac:AllowanceCharge>"),
         "cbc:Amount", "5 EUR"},
        {"rate with a percent sign",
         Line("<cbc:InvoicedQuantity>1</cbc:InvoicedQuantity><cac:Item><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID>"
              "<cbc:Percent>23%</cbc:Percent></cac:ClassifiedTaxCategory></cac:Item>"),
         "cbc:Percent", "23%"},
        {"payable amount", "<cac:LegalMonetaryTotal><cbc:PayableAmount>1.234.5</cbc:PayableAmount></cac:LegalMonetaryTotal>",
         "cbc:PayableAmount", "1.234.5"},
        {"taxable amount of a subtotal",
         "<cac:TaxTotal><cbc:TaxAmount>23</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxableAmount>sto</cbc:TaxableAmount>"
         "</cac:TaxSubtotal></cac:TaxTotal>",
         "cbc:TaxableAmount", "sto"},
        {"base quantity", line("<cac:Price><cbc:PriceAmount>4</cbc:PriceAmount><cbc:BaseQuantity>x</cbc:BaseQuantity>"
                               "</cac:Price>"),
         "cbc:BaseQuantity", "x"},
        {"not a finite number", line("<cac:Price><cbc:PriceAmount>inf</cbc:PriceAmount></cac:Price>"),
         "cbc:PriceAmount", "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        const TInvoiceDocument document =
            LoadUblDocument({}, Invoice("<cbc:ID>F-1</cbc:ID>" + c.body), failure);
        EXPECT_NE(failure.find(c.element), std::string::npos) << failure;
        // The failure quotes the bad text exactly, blanks included, as the no-break space case
        // shows.
        EXPECT_NE(failure.find(std::string("\"") + c.text + "\""), std::string::npos) << failure;
        // No line is kept, so a bad number never yields a line of 0.
        EXPECT_TRUE(document.Lines.empty());
        // The number read before the fault stays.
        EXPECT_EQ(document.Header.Number, "F-1");
    }

    // Blanks around a number are no fault. (An element stating no number is one: see StatedMoney.)
    const TInvoiceDocument document =
        Read(Invoice(line("<cac:Price><cbc:PriceAmount> 400.00\n</cbc:PriceAmount></cac:Price>")));
    ASSERT_EQ(document.Lines.size(), 1u);
    // " 400.00\n" is trimmed and read as 400.
    EXPECT_EQ(document.Lines[0].Price, 400);
}

// A line without its quantity, item or price would be read as a free line: the reading stops
// there, naming what is missing.
TEST_F(UblReader, IncompleteLinesMakeTheReadingPartial)
{
    const struct {
        const char* name;
        std::string line;
        const char* missing;
    } cases[] = {
        {"empty line", "<cac:InvoiceLine/>", "cbc:InvoicedQuantity"},
        {"no quantity", Line(Item("no quantity") + UnitPrice("1")), "cbc:InvoicedQuantity"},
        {"element in place of the quantity",
         Line("<cbc:InvoicedQuantity><cbc:Nested>1</cbc:Nested></cbc:InvoicedQuantity>" + Item("x") + UnitPrice("1")),
         "cbc:InvoicedQuantity"},
        {"no item", Line("<cbc:InvoicedQuantity>2</cbc:InvoicedQuantity>" + UnitPrice("1")), "cac:Item"},
        {"empty price", Line("<cbc:InvoicedQuantity>2</cbc:InvoicedQuantity>" + Item("x") + "<cac:Price/>"),
         "cbc:PriceAmount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument({}, Invoice("<cbc:ID>F-1</cbc:ID>" + c.line), failure);
        // The failure names the first element missing, checked in the order quantity, item, price:
        // an empty line names the quantity, and a line with only a quantity and price names the
        // item.
        EXPECT_NE(failure.find(c.missing), std::string::npos) << failure;
        EXPECT_TRUE(document.Lines.empty());
    }

    // An empty unit code is none: the default unit stays.
    const TInvoiceDocument document =
        Read(Invoice(Line("<cbc:InvoicedQuantity unitCode=\"\">2</cbc:InvoicedQuantity>" + Item("x") + UnitPrice("1"))));
    ASSERT_EQ(document.Lines.size(), 1u);
    EXPECT_EQ(document.Lines[0].Quantity, 2);
    // unitCode="" leaves the default unit C62.
    EXPECT_EQ(document.Lines[0].UnitCode, "C62");
}

TEST_F(UblReader, ValuesInCdataAndAroundCommentsAreRead)
{
    const TInvoiceDocument document = Read(Invoice(
        "<cbc:ID><![CDATA[A<1>]]></cbc:ID><cbc:Note>x <![CDATA[& y]]></cbc:Note>"
        "<cac:AccountingCustomerParty><cac:Party><cac:PartyName><cbc:Name><!-- legal -->Buyer</cbc:Name></cac:PartyName>"
        "</cac:Party></cac:AccountingCustomerParty>"));
    // CDATA keeps "<" and ">" as plain text.
    EXPECT_EQ(document.Header.Number, "A<1>");
    // The text and the CDATA section are joined: "x " followed by "& y".
    EXPECT_EQ(document.Header.Note, "x & y");
    // The comment inside Name is skipped, and only the text remains.
    EXPECT_EQ(document.Customer.Name, "Buyer");
}

// ---- Prefixes ----

// One document written with different prefixes (or none) for the same UBL namespaces.
TEST_F(UblReader, PrefixesDoNotMatterOnlyNamespaces)
{
    const std::string cacNs = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
    const std::string cbcNs = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
    const std::string body = R"(
        <B:ID>P-1</B:ID><B:IssueDate>2025-05-05</B:IssueDate><B:BuyerReference>BR</B:BuyerReference>
        <A:InvoicePeriod><B:StartDate>2025-04-01</B:StartDate><B:EndDate>2025-04-30</B:EndDate></A:InvoicePeriod>
        <A:ContractDocumentReference><B:ID>CT</B:ID></A:ContractDocumentReference>
        <A:ProjectReference><B:ID>PR</B:ID></A:ProjectReference>
        <A:Delivery><A:DeliveryLocation><A:Address><B:CityName>Nitra</B:CityName>
          <A:Country><B:IdentificationCode>SK</B:IdentificationCode></A:Country></A:Address></A:DeliveryLocation></A:Delivery>
        <A:AccountingCustomerParty><A:Party><B:EndpointID schemeID="0245">2020</B:EndpointID></A:Party></A:AccountingCustomerParty>
        <A:AllowanceCharge><B:ChargeIndicator>true</B:ChargeIndicator><B:Amount>4</B:Amount>
          <A:TaxCategory><B:ID>S</B:ID><B:Percent>23</B:Percent></A:TaxCategory></A:AllowanceCharge>
        <A:TaxTotal><B:TaxAmount>23.92</B:TaxAmount><A:TaxSubtotal><B:TaxableAmount>104</B:TaxableAmount>
          <B:TaxAmount>23.92</B:TaxAmount><A:TaxCategory><B:ID>S</B:ID><B:Percent>23</B:Percent></A:TaxCategory></A:TaxSubtotal></A:TaxTotal>
        <A:InvoiceLine><B:ID>1</B:ID><B:InvoicedQuantity unitCode="H87">2</B:InvoicedQuantity>
          <A:Item><B:Name>Pen</B:Name><A:SellersItemIdentification><B:ID>PEN</B:ID></A:SellersItemIdentification>
            <A:ClassifiedTaxCategory><B:ID>S</B:ID><B:Percent>23</B:Percent></A:ClassifiedTaxCategory>
            <A:ItemInstance><B:SerialID>7</B:SerialID></A:ItemInstance></A:Item>
          <A:Price><B:PriceAmount>50</B:PriceAmount></A:Price></A:InvoiceLine>)";
    // A: and B: become the given prefixes; an empty prefix declares the namespace on each element.
    auto replaced = [&](const std::string& a, const std::string& b) {
        // A is processed before B, and each regex touches only its own placeholder, so a target
        // prefix that equals the other placeholder's cannot be rewritten twice.
        std::string text = body;
        for (auto [from, to, ns] : {std::tuple{std::string("A"), a, cacNs}, std::tuple{std::string("B"), b, cbcNs}}) {
            // With an empty prefix, each opening tag declares its own default xmlns for the
            // namespace. In ECMAScript syntax, "$1" puts back the element name captured by (\w+).
            const std::string declared = to.empty() ? "<$1 xmlns=\"" + ns + "\"" : "<" + to + ":$1";
            text = std::regex_replace(text, std::regex("<" + from + ":(\\w+)"), declared);
            // Closing tags lose the prefix or get the new one, matching their opening tags.
            text = std::regex_replace(text, std::regex("</" + from + ":"), to.empty() ? "</" : "</" + to + ":");
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"cac and cbc", Invoice(replaced("cac", "cbc"))},
        {"other prefixes", "<ubl:Invoice xmlns:ubl=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" xmlns:ns1=\"" +
                               cacNs + "\" xmlns:ns2=\"" + cbcNs + "\">" + replaced("ns1", "ns2") + "</ubl:Invoice>"},
        {"swapped prefixes", "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" xmlns:cbc=\"" + cacNs +
                                 "\" xmlns:cac=\"" + cbcNs + "\">" + replaced("cbc", "cac") + "</Invoice>"},
        {"default namespaces",
         "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\">" + replaced("", "") + "</Invoice>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four spellings must give the same model, field by field.
        const TInvoiceDocument d = Read(c.xml);
        EXPECT_TRUE(d.Header.IsInvoice);
        EXPECT_EQ(d.Header.Number, "P-1");
        EXPECT_EQ(d.Header.IssueDate, EncodeDate(2025, 5, 5));
        EXPECT_EQ(d.Header.BuyerReference, "BR");
        EXPECT_EQ(d.Header.PeriodStartDate, EncodeDate(2025, 4, 1));
        EXPECT_EQ(d.Header.PeriodEndDate, EncodeDate(2025, 4, 30));
        EXPECT_EQ(d.Header.ContractReference, "CT");
        EXPECT_EQ(d.Header.ProjectReference, "PR");
        EXPECT_EQ(d.DeliveryAddress.CityName, "Nitra");
        EXPECT_EQ(d.DeliveryAddress.CountryCode, "SK");
        EXPECT_EQ(d.Customer.EndpointId, "2020");
        EXPECT_EQ(d.Charges.size(), 1u);
        ASSERT_EQ(d.ReceivedTaxSubtotals.size(), 1u);
        EXPECT_EQ(d.ReceivedTaxSubtotals[0].TaxableAmount, 104);
        ASSERT_EQ(d.Lines.size(), 1u);
        EXPECT_EQ(d.Lines[0].UnitCode, "H87");
        EXPECT_EQ(d.Lines[0].SellersItemId, "PEN");
        EXPECT_EQ(d.Lines[0].SerialId, "7");
        EXPECT_EQ(d.Lines[0].Price, 50);
    }
}

TEST_F(UblReader, ElementsOfOtherNamespacesAreNotUblAggregates)
{
    // The foreign AllowanceCharge's unprefixed children belong to the Invoice namespace, not to
    // cbc, and nothing is taken from them.
    const TInvoiceDocument document = Read(
        "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" xmlns:x=\"urn:example:other\">"
        "<x:AllowanceCharge><ChargeIndicator>true</ChargeIndicator><Amount>4</Amount></x:AllowanceCharge></Invoice>");
    EXPECT_TRUE(document.Charges.empty());
    EXPECT_TRUE(document.Allowances.empty());
}

// Elements of another vocabulary that share a UBL element's name are not read as it: a foreign
// ID is not the document's number, a foreign payment means not its payment.
TEST_F(UblReader, SameNamedElementsOfOtherNamespacesAreNotRead)
{
    const TInvoiceDocument document = Read(
        "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" " + kNamespaces +
        " xmlns:x=\"urn:example:other\">"
        "<x:ID>FOREIGN</x:ID><ID>DEFAULT-NAMESPACE</ID><cbc:ID>F-1</cbc:ID>"
        "<x:IssueDate>2020-01-01</x:IssueDate><cbc:IssueDate>2026-03-02</cbc:IssueDate>"
        "<x:DueDate>not a date</x:DueDate><x:Note>foreign note</x:Note>"
        "<x:PaymentMeans><x:PaymentMeansCode>10</x:PaymentMeansCode></x:PaymentMeans>"
        "<cac:LegalMonetaryTotal><x:PayableAmount>999</x:PayableAmount><cbc:PayableAmount>12</cbc:PayableAmount>"
        "</cac:LegalMonetaryTotal>"
        "<x:InvoiceLine><cbc:InvoicedQuantity>1</cbc:InvoicedQuantity></x:InvoiceLine>"
        "<cac:InvoiceLine><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity>2</cbc:InvoicedQuantity>"
        "<cbc:ID xmlns:cbc=\"urn:example:other\">x</cbc:ID>" +
        Item("x") + UnitPrice("6") + "</cac:InvoiceLine></Invoice>");
    EXPECT_EQ(document.Header.Number, "F-1");
    EXPECT_EQ(document.Header.IssueDate, EncodeDate(2026, 3, 2));
    // The foreign DueDate "not a date" would stop the reading if it were parsed. Read requires no
    // failure, so it never is.
    EXPECT_EQ(document.Header.DueDate, 0);
    EXPECT_EQ(document.Header.Note, "");
    // The foreign PaymentMeans with code 10 is ignored, leaving the default 58.
    EXPECT_EQ(document.Header.PaymentMeansCode, 58);
    // 12 from the cbc element, not 999 from the foreign one.
    EXPECT_EQ(document.ReceivedPayableAmount, 12);
    ASSERT_EQ(document.Lines.size(), 1u);
    // Only the UBL line, with quantity 2, is read. Neither the foreign InvoiceLine nor the locally
    // rebound cbc:ID inside the line is taken.
    EXPECT_EQ(document.Lines[0].Quantity, 2);
}

// Prefixes that differ only inside are told apart, whichever of them the document uses first.
TEST_F(UblReader, PrefixesThatDifferOnlyInsideAreToldApart)
{
    const std::string declarations = "xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
                                     "xmlns:ubcbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\" "
                                     "xmlns:ubxbc=\"urn:example:other\" xmlns:c=\"urn:example:other\" "
                                     "xmlns:b=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\"";
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"foreign first", "<ubxbc:ID>FOREIGN</ubxbc:ID><ubcbc:ID>F-1</ubcbc:ID>"},
        {"foreign last", "<ubcbc:Note>n</ubcbc:Note><ubxbc:ID>FOREIGN</ubxbc:ID><ubcbc:ID>F-1</ubcbc:ID>"},
        {"one letter", "<c:ID>FOREIGN</c:ID><b:ID>F-1</b:ID>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ubcbc and ubxbc have the same length and the same outer letters, and c and b are single
        // letters. Only the whole prefix tells them apart, in any order of appearance.
        EXPECT_EQ(Read("<Invoice " + declarations + ">" + c.body + "</Invoice>").Header.Number, "F-1");
    }
}

// A declaration on an inner element holds for that element's subtree only: sibling subtrees
// before and after it read with the root's bindings, and a prefix the root leaves unbound can
// name UBL inside one element.
TEST_F(UblReader, DeclarationsOfAnInnerElementHoldForItsSubtreeOnly)
{
    const std::string cbcNs = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
    // Rebinds cbc to UBL again on the category itself, so it reads even inside an Item that bound
    // cbc elsewhere.
    const std::string zeroRated = "<cac:ClassifiedTaxCategory xmlns:cbc=\"" + cbcNs +
                                  "\"><cbc:ID>Z</cbc:ID><cbc:Percent>0</cbc:Percent></cac:ClassifiedTaxCategory>";
    const TInvoiceDocument document = Read(Invoice(
        "<cbc:ID>F-1</cbc:ID>"
        "<cac:InvoiceLine><cbc:ID>2</cbc:ID><cbc:InvoicedQuantity>2</cbc:InvoicedQuantity>"
        "<cac:Item xmlns:cbc=\"urn:example:other\"><cbc:Name>foreign</cbc:Name>" + zeroRated + "</cac:Item>"
        "<cac:Price><cbc:PriceAmount>5</cbc:PriceAmount></cac:Price></cac:InvoiceLine>"
        "<cac:InvoiceLine><cbc:ID>3</cbc:ID><cbc:InvoicedQuantity>3</cbc:InvoicedQuantity>"
        "<cac:Item xmlns:x=\"" + cbcNs + "\"><x:Name>Tehla</x:Name><cac:ClassifiedTaxCategory><x:ID>Z</x:ID>"
        "<x:Percent>0</x:Percent></cac:ClassifiedTaxCategory></cac:Item>"
        "<cac:Price xmlns=\"" + cbcNs + "\"><PriceAmount>7</PriceAmount></cac:Price></cac:InvoiceLine>"
        "<cbc:Note>after the lines</cbc:Note>"));
    EXPECT_EQ(document.Header.Number, "F-1");
    EXPECT_EQ(document.Header.Note, "after the lines");
    ASSERT_EQ(document.Lines.size(), 2u);
    EXPECT_EQ(document.Lines[0].Quantity, 2);
    EXPECT_EQ(document.Lines[0].Name, "") << "only the item rebinds cbc";
    EXPECT_EQ(document.Lines[0].TaxCategory, tcZeroRated) << "and its category binds it back";
    EXPECT_EQ(document.Lines[0].Price, 5);
    EXPECT_EQ(document.Lines[1].Quantity, 3);
    EXPECT_EQ(document.Lines[1].Name, "Tehla");
    // The 7 comes from an unprefixed PriceAmount, under a default namespace set to cbc on
    // cac:Price.
    EXPECT_EQ(document.Lines[1].Price, 7);

    // A line whose own cbc is another vocabulary states no UBL quantity: none is taken from it.
    std::string failure;
    const TInvoiceDocument foreign = LoadUblDocument(
        {},
        Invoice("<cac:InvoiceLine xmlns:cbc=\"urn:example:other\"><cbc:ID>1</cbc:ID><cbc:InvoicedQuantity>9"
                "</cbc:InvoicedQuantity>" + Item("x") + UnitPrice("1") + "</cac:InvoiceLine>"),
        failure);
    // The line's quantity is in a foreign namespace, so the line has no quantity and the failure
    // names cbc:InvoicedQuantity.
    EXPECT_NE(failure.find("cbc:InvoicedQuantity"), std::string::npos) << failure;
    EXPECT_TRUE(foreign.Lines.empty());

    // A line read on its own finds its prefixes on its ancestors.
    const platform::XmlDocument xml = platform::XmlDocument::Parse(
        "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" " + kNamespaces +
        " xmlns:u=\"" + cbcNs + "\"><cac:InvoiceLines><cac:InvoiceLine><u:InvoicedQuantity>4</u:InvoicedQuantity>"
        "<cac:Item><cbc:Name>Pero</cbc:Name><cac:ClassifiedTaxCategory><u:ID>Z</u:ID><u:Percent>0</u:Percent>"
        "</cac:ClassifiedTaxCategory></cac:Item><cac:Price><u:PriceAmount>1</u:PriceAmount></cac:Price>"
        "</cac:InvoiceLine></cac:InvoiceLines></Invoice>");
    TInvoiceLine line;
    // DocumentElement is the Invoice, its first child the InvoiceLines wrapper, and that wrapper's
    // first child the line. u is declared only on the root.
    ASSERT_TRUE(ReadInvoiceLine(xml.DocumentElement().FirstChild().FirstChild(), line));
    EXPECT_EQ(line.Quantity, 4);
    EXPECT_EQ(line.Name, "Pero");
}

// Only a UBL 2.1 Invoice or CreditNote is read; any other document of the network is refused
// with its root named, never read as a credit note.
TEST_F(UblReader, RootOtherThanUblInvoiceOrCreditNoteIsRefused)
{
    struct Case {
        const char* name;
        std::string xml;
        const char* root;
    };
    const Case cases[] = {
        {"Order", "<Order xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Order-2\" " + kNamespaces +
                      "><cbc:ID>O-1</cbc:ID></Order>",
         "Order"},
        {"ApplicationResponse",
         "<ApplicationResponse xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:ApplicationResponse-2\" " +
             kNamespaces + "><cbc:ID>AR-1</cbc:ID></ApplicationResponse>",
         "ApplicationResponse"},
        {"Cross Industry Invoice",
         "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\">"
         "<rsm:ExchangedDocument/></rsm:CrossIndustryInvoice>",
         "rsm:CrossIndustryInvoice"},
        {"Invoice of another namespace", "<Invoice xmlns=\"urn:example:invoice\"><ID>1</ID></Invoice>", "Invoice"},
        {"CreditNote in the Invoice namespace",
         "<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>", "CreditNote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        try {
            LoadUblDocument({}, c.xml, failure);
            ADD_FAILURE() << "read without failure";
        } catch (const platform::Exception& e) {
            // The message names the root in double quotes, with its prefix if it has one. A
            // CreditNote root in the Invoice namespace is refused too.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.root + "\""), std::string::npos) << e.what();
        }
    }
}

// Bytes that are not UTF-8 read as U+FFFD, with a message; written back, the document is XML.
TEST_F(UblReader, MalformedUtf8IsReplacedAndReported)
{
    std::string failure;
    TInvoiceDocument document = LoadUblDocument(
        {},
        Invoice("<cbc:ID>F-1</cbc:ID><cbc:Note>Ko\x9Aice \xFF</cbc:Note><cac:AccountingCustomerParty><cac:Party>"
                "<cac:PartyName><cbc:Name>Firma \xC3\x28</cbc:Name></cac:PartyName></cac:Party></cac:AccountingCustomerParty>" +
                Line("<cbc:InvoicedQuantity unitCode=\"H\x87" "8\">1</cbc:InvoicedQuantity>" + Item("x") + UnitPrice("1"))),
        failure);
    EXPECT_NE(failure.find("UTF-8"), std::string::npos) << failure;
    // Each byte that is not UTF-8 becomes one U+FFFD, stored as its three-byte UTF-8 form.
    EXPECT_EQ(document.Header.Note, "Ko\xEF\xBF\xBDice \xEF\xBF\xBD");
    // Only the first byte of the broken pair is replaced; the second is a valid "(" and stays.
    EXPECT_EQ(document.Customer.Name, "Firma \xEF\xBF\xBD(");
    ASSERT_EQ(document.Lines.size(), 1u) << "the reading goes on to the end";
    // The bad byte in an attribute value is replaced too, and the line is kept.
    EXPECT_EQ(document.Lines[0].UnitCode, "H\xEF\xBF\xBD" "8");

    // Written back through TDM_XML, the replaced text must stay valid UTF-8 and parse again.
    const std::string written = TDM_XML::InvoiceXml(document);
    EXPECT_TRUE(platform::IsValidUtf8(written));
    EXPECT_NO_THROW(platform::XmlDocument::Parse(written));

    // Well-formed bytes whose character reference names a surrogate read as U+FFFD too.
    document = LoadUblDocument({}, Invoice("<cbc:ID>F&#xD800;1</cbc:ID>"), failure);
    EXPECT_NE(failure.find("UTF-8"), std::string::npos) << failure;
    EXPECT_EQ(document.Header.Number, "F\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "1");

    // Reset so the expectation below shows the reader clears failure.
    failure = "not touched";
    // A non-ASCII letter and a character reference to a valid code point are not reported.
    LoadUblDocument({}, Invoice("<cbc:ID>Košice &#x17E;</cbc:ID>"), failure);
    EXPECT_EQ(failure, "") << "well-formed UTF-8 is no fault";
}

TEST_F(UblReader, LineReaderRefusesAnEmptyNode)
{
    TInvoiceLine line;
    // A leftover name shows whether the reader resets the line it is given.
    line.Name = "left over";
    // A null node gives false, and the line is reset to its defaults: an empty name and unit C62.
    EXPECT_FALSE(ReadInvoiceLine({}, line));
    EXPECT_EQ(line.Name, "");
    EXPECT_EQ(line.UnitCode, "C62");
}

// Other software may save its documents as UTF-16 with a byte order mark.
TEST_F(UblReader, ReadsUtf16FileWithByteOrderMark)
{
    const std::string text = Invoice("<cbc:ID>U16-1</cbc:ID>");
    // FF FE is the little-endian byte order mark.
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each character gives UTF-16LE here only because the Invoice text is ASCII.
    for (const char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    ScratchFolder folder;
    WriteBytes(folder / "utf16.xml", utf16);
    std::string failure;
    // The XML declaration inside still names UTF-8, and the file is read all the same, without a
    // failure.
    EXPECT_EQ(LoadUblDocument(folder / "utf16.xml", "", failure).Header.Number, "U16-1");
    EXPECT_EQ(failure, "");
}
