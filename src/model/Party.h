#pragma once

#include <string>

// A payment account. The settings keep the bank's name in AccountName.
struct TPaymentAccount {
    std::string AccountName;
    std::string Iban;
    std::string Bic;
    std::string PaymentId; // remittance reference of a document, written as cbc:PaymentID
};

// A postal address; also a document's delivery address.
struct TPostalAddress {
    std::string CityName;
    std::string StreetName; // the writers join the building number to it
    std::string PostalZone;
    std::string BuildingNumber;
    std::string CountryCode = "SK";
    std::string AdditionalStreetName;
    std::string AddressIdSchemeId;
    std::string AddressIdAgencyId;
    std::string AddressId;
};

// A company: our own sender profile, a built-in sender, a document's supplier or customer.
// Plain value record; copies are deep. An empty text means "not given".
struct TParty {
    std::string EndpointId; // Peppol electronic address (cbc:EndpointID)
    std::string Name;
    std::string TaxNumber;     // DIČ
    std::string CompanyNumber; // IČO
    std::string VatNumber;     // IČ DPH
    std::string Email;
    std::string Telephone;
    std::string PostBox;
    std::string EndpointSchemeId = "0245"; // default applies only at construction
    std::string ApiUserId;
    std::string ApiPassword; // plain in memory only; never enters a document
    std::string Department;
    TPaymentAccount Account;
    TPostalAddress Address;
};
