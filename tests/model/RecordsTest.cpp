/*
 * Checks the default values and copy behaviour of the plain record types: parties with their
 * address and bank account, the document header, invoice lines and allowance or charge records.
 * Defaults are compared field by field. Copies are changed after copying to show that the source
 * keeps its values, and ResetInvoiceLine is shown to return a filled line to its defaults. Nothing
 * here calculates; the tests pin what a new record holds before any code fills it.
 */
#include "model/DocumentRecords.h"
#include "model/Party.h"

#include <gtest/gtest.h>

TEST(PartyRecord, DefaultsHoldOnlySchemeAndCountry)
{
    const TParty party;
    // A new party holds only a scheme id and a country code; every other text, including the
    // nested address and account fields and the credential fields, must start empty.
    EXPECT_EQ(party.EndpointSchemeId, "0245");
    EXPECT_EQ(party.Address.CountryCode, "SK");
    for (const std::string* text : {&party.EndpointId, &party.Name, &party.TaxNumber, &party.CompanyNumber,
                                    &party.VatNumber, &party.Email, &party.Telephone, &party.PostBox,
                                    &party.ApiUserId, &party.ApiPassword, &party.Department,
                                    &party.Account.AccountName, &party.Account.Iban, &party.Account.Bic,
                                    &party.Account.PaymentId, &party.Address.CityName, &party.Address.StreetName,
                                    &party.Address.PostalZone, &party.Address.BuildingNumber,
                                    &party.Address.AdditionalStreetName, &party.Address.AddressIdSchemeId,
                                    &party.Address.AddressIdAgencyId, &party.Address.AddressId})
        EXPECT_TRUE(text->empty());
}

TEST(PartyRecord, CopiesAreDeepAndKeepAnEmptyScheme)
{
    // An endpoint scheme deliberately set empty must survive both copying and assignment rather
    // than being refilled with the default scheme.
    TParty source;
    source.Address.StreetName = "Hlavná";
    source.Account.Iban = "SK1377000000002100345678";
    source.EndpointSchemeId = "";

    TParty copy = source;
    // Changing the copy's nested address and account must leave the source alone, so the nested
    // records do not share storage with the source.
    copy.Address.StreetName = "Vedľajšia";
    copy.Account.Iban = "";
    EXPECT_EQ(source.Address.StreetName, "Hlavná");
    EXPECT_EQ(source.Account.Iban, "SK1377000000002100345678");
    EXPECT_EQ(copy.EndpointSchemeId, "");

    TParty assigned;
    assigned = source;
    EXPECT_EQ(assigned.EndpointSchemeId, "");
}

TEST(HeaderRecord, Defaults)
{
    // A new header is not an invoice, and every one of its dates holds 0.
    const TDocumentHeader header;
    EXPECT_FALSE(header.IsInvoice);
    EXPECT_EQ(header.CurrencyCode, "EUR");
    EXPECT_EQ(header.TypeCode, 380);
    EXPECT_EQ(header.PaymentMeansCode, 58);
    for (double date : {header.IssueDate, header.DueDate, header.TaxPointDate, header.ActualDeliveryDate,
                        header.PeriodStartDate, header.PeriodEndDate, header.CreditedInvoiceDate})
        EXPECT_EQ(date, 0);
    EXPECT_EQ(header.PrepaidAmount, 0);
    EXPECT_EQ(header.PayableRoundingAmount, 0);
}

TEST(LineRecord, DefaultsAndAllowanceDefaults)
{
    const TInvoiceLine line;
    EXPECT_EQ(line.UnitCode, "C62");
    EXPECT_EQ(line.TaxSchemeId, "VAT");
    EXPECT_EQ(line.TaxCategory, tcStandard);
    EXPECT_TRUE(line.Charges.empty() && line.Allowances.empty() && line.Properties.empty());

    // A new record is line-level, standard-rated and under the same scheme text as a line, with
    // its four numbers at zero.
    const TAllowanceCharge record;
    EXPECT_EQ(record.TaxSchemeId, "VAT");
    EXPECT_FALSE(record.AppliesToPrice);
    EXPECT_EQ(record.TaxCategory, tcStandard);
    EXPECT_EQ(record.Amount + record.BaseAmount + record.MultiplierPercent + record.VatPercent, 0);
}

TEST(LineRecord, CopyIsDeepAndResetEmptiesEverything)
{
    TInvoiceLine line;
    line.Name = "Služba";
    line.Price = 12.5;
    line.Charges = {TAllowanceCharge{}, TAllowanceCharge{}};
    line.Allowances = {TAllowanceCharge{}};
    line.Properties = {{"Farba", "modrá"}, {"Veľkosť", "L"}, {"Hmotnosť", "2 kg"}};

    // Adding to the copy's charges and changing its first property must leave the original's
    // vectors as they were.
    TInvoiceLine copy = line;
    copy.Charges.push_back(TAllowanceCharge{});
    copy.Properties[0].Value = "červená";
    EXPECT_EQ(line.Charges.size(), 2u);
    EXPECT_EQ(line.Properties[0].Value, "modrá");

    // ResetInvoiceLine empties the record vectors and texts and zeroes the price, but it sets the
    // unit code back to its default rather than to empty.
    ResetInvoiceLine(line);
    EXPECT_TRUE(line.Charges.empty() && line.Allowances.empty() && line.Properties.empty());
    EXPECT_TRUE(line.Name.empty());
    EXPECT_EQ(line.Price, 0);
    EXPECT_EQ(line.UnitCode, "C62");
}
