/*
 * Builds the two compiled-in sender profiles once, during static initialization, from one helper
 * that fills the fields both share; CurrentSender starts as a default party until the settings
 * fill it.
 */
#include "model/BuiltInSenders.h"

namespace {

// Both companies share the contact data, the bank and the seat.
TParty MakeSender(const char* name, const char* taxNumber, const char* companyNumber, const char* iban)
{
    TParty party;
    // The endpoint identifier is the bare tax number; only VatNumber gets the "SK" prefix.
    party.EndpointId = taxNumber;
    party.Name = name;
    party.TaxNumber = taxNumber;
    party.CompanyNumber = companyNumber;
    party.VatNumber = std::string("SK") + taxNumber;
    party.Email = "podpora@viverada.sk";
    party.Telephone = "+421255667788";
    party.EndpointSchemeId = "0245";
    // Must follow the VatNumber line so it copies the prefixed value: tax number 2120345678 gives
    // user id SK2120345678.
    party.ApiUserId = party.VatNumber;
    party.Account.AccountName = "Prvá stavebná banka, a.s.";
    party.Account.Iban = iban;
    party.Account.Bic = "PRSBSKBX";
    party.Address.CityName = "Bratislava";
    party.Address.StreetName = "Záhradnícka";
    party.Address.PostalZone = "82108";
    party.Address.BuildingNumber = "7";
    party.Address.CountryCode = "SK";
    return party;
}

} // namespace

const std::array<TParty, 2> BuiltInSenders{
    MakeSender("Tatranská softvérová, s.r.o.", "2120345678", "51234564", "SK1377000000002100345678"),
    MakeSender("Dunajské účtovníctvo, s.r.o.", "2120876538", "52876543", "SK0477000000002200876543"),
};

TParty CurrentSender;
