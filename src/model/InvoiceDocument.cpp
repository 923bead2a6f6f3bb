/*
 * Orders VAT breakdown keys, fills a new document's supplier from the current sender profile, and
 * normalizes a payment means code read from a document. The key order is a strict weak order that
 * std::map can rely on, even for NaN percents. The constructor copies the sender field by field
 * rather than assigning the whole party. The code normalizer keeps a fixed set of integers.
 */
#include "model/InvoiceDocument.h"

#include "model/BuiltInSenders.h"
#include "platform/NumberText.h"

#include <cmath>

bool TVatKey::operator<(const TVatKey& other) const
{
    const bool nan = std::isnan(VatPercent);
    const bool otherNan = std::isnan(other.VatPercent);
    // When exactly one percent is NaN, the number comes first: 20 < NaN gives true and NaN < 20
    // gives false. Two NaNs fall through to the category.
    if (nan != otherNan)
        return otherNan;
    // Exact comparison, so 20 and 19.9999999 are separate keys.
    if (!nan && VatPercent != other.VatPercent)
        return VatPercent < other.VatPercent;
    return TaxCategory < other.TaxCategory;
}

TInvoiceDocument::TInvoiceDocument()
{
    // Everything the settings hold except the API password, which never enters a document.
    Supplier.EndpointId = CurrentSender.EndpointId;
    // Fields not listed here keep their defaults, among them ApiPassword, PostBox, Department,
    // Account.PaymentId and the address ID fields. The copied EndpointSchemeId replaces the "0245"
    // default.
    Supplier.Name = CurrentSender.Name;
    Supplier.TaxNumber = CurrentSender.TaxNumber;
    Supplier.CompanyNumber = CurrentSender.CompanyNumber;
    Supplier.VatNumber = CurrentSender.VatNumber;
    Supplier.Email = CurrentSender.Email;
    Supplier.Telephone = CurrentSender.Telephone;
    Supplier.EndpointSchemeId = CurrentSender.EndpointSchemeId;
    Supplier.ApiUserId = CurrentSender.ApiUserId;
    Supplier.Account.AccountName = CurrentSender.Account.AccountName;
    Supplier.Account.Iban = CurrentSender.Account.Iban;
    Supplier.Account.Bic = CurrentSender.Account.Bic;
    Supplier.Address.CityName = CurrentSender.Address.CityName;
    Supplier.Address.StreetName = CurrentSender.Address.StreetName;
    Supplier.Address.PostalZone = CurrentSender.Address.PostalZone;
    Supplier.Address.BuildingNumber = CurrentSender.Address.BuildingNumber;
    Supplier.Address.CountryCode = CurrentSender.Address.CountryCode;
}

std::int32_t NormalizePaymentMeansCode(const std::string& code)
{
    const std::int32_t value = platform::StrToInt(code);
    switch (value) {
    case 10: case 30: case 48: case 54: case 55: case 58: case 97:
        return value;
    default:
        // Any other integer, such as 31, becomes 58, while 30 stays 30.
        return 58;
    }
}
