#pragma once

#include "AccessPointFixture.h"

#include "accesspoint/BatchLock.h"
#include "config/WorkFolders.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

// A small UBL invoice; texts are put in as XML (escape them yourself where needed).
inline std::string SmallInvoice(const std::string& number, const std::string& customerId = "87654321",
                                const std::string& issueDate = "2025-03-01", const std::string& supplierId = "12345678")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\""
           " xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\""
           " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
           "  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:fdc:peppol.eu:2017:poacc:billing:3.0"
           "</cbc:CustomizationID>\n"
           "  <cbc:ProfileID>urn:fdc:peppol.eu:2017:poacc:billing:01:1.0</cbc:ProfileID>\n"
           "  <cbc:ID>" + number + "</cbc:ID>\n"
           "  <cbc:IssueDate>" + issueDate + "</cbc:IssueDate>\n"
           "  <cbc:DueDate>2025-03-15</cbc:DueDate>\n"
           "  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>\n"
           "  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>\n"
           "  <cac:AccountingSupplierParty><cac:Party>\n"
           "    <cbc:EndpointID schemeID=\"0245\">" + supplierId + "</cbc:EndpointID>\n"
           "    <cac:PostalAddress><cbc:CityName>Bratislava</cbc:CityName>"
           "<cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>\n"
           "    <cac:PartyLegalEntity><cbc:RegistrationName>Dodávateľ s.r.o.</cbc:RegistrationName>"
           "</cac:PartyLegalEntity>\n"
           "  </cac:Party></cac:AccountingSupplierParty>\n"
           "  <cac:AccountingCustomerParty><cac:Party>\n"
           "    <cbc:EndpointID schemeID=\"0245\">" + customerId + "</cbc:EndpointID>\n"
           "    <cac:PostalAddress><cbc:CityName>Košice</cbc:CityName>"
           "<cac:Country><cbc:IdentificationCode>SK</cbc:IdentificationCode></cac:Country></cac:PostalAddress>\n"
           "    <cac:PartyLegalEntity><cbc:RegistrationName>Odberateľ a.s.</cbc:RegistrationName>"
           "</cac:PartyLegalEntity>\n"
           "  </cac:Party></cac:AccountingCustomerParty>\n"
           "  <cac:TaxTotal><cbc:TaxAmount currencyID=\"EUR\">2.30</cbc:TaxAmount>\n"
           "    <cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"EUR\">10.00</cbc:TaxableAmount>"
           "<cbc:TaxAmount currencyID=\"EUR\">2.30</cbc:TaxAmount>\n"
           "      <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>23</cbc:Percent>"
           "<cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>\n"
           "  </cac:TaxTotal>\n"
           "  <cac:LegalMonetaryTotal>\n"
           "    <cbc:LineExtensionAmount currencyID=\"EUR\">10.00</cbc:LineExtensionAmount>\n"
           "    <cbc:TaxExclusiveAmount currencyID=\"EUR\">10.00</cbc:TaxExclusiveAmount>\n"
           "    <cbc:TaxInclusiveAmount currencyID=\"EUR\">12.30</cbc:TaxInclusiveAmount>\n"
           "    <cbc:PayableAmount currencyID=\"EUR\">12.30</cbc:PayableAmount>\n"
           "  </cac:LegalMonetaryTotal>\n"
           "  <cac:InvoiceLine><cbc:ID>1</cbc:ID>"
           "<cbc:InvoicedQuantity unitCode=\"C62\">2</cbc:InvoicedQuantity>"
           "<cbc:LineExtensionAmount currencyID=\"EUR\">10.00</cbc:LineExtensionAmount>\n"
           "    <cac:Item><cbc:Name>Tovar</cbc:Name><cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID>"
           "<cbc:Percent>23</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>"
           "</cac:ClassifiedTaxCategory></cac:Item>\n"
           "    <cac:Price><cbc:PriceAmount currencyID=\"EUR\">5.00</cbc:PriceAmount></cac:Price>\n"
           "  </cac:InvoiceLine>\n"
           "</Invoice>\n";
}

// Log stamps fixed at 5 March 2026 09:04:07 local time while it lives.
struct FixedLogClock {
    static constexpr const char* kStamp = "\r\n>>> 05.03.2026 09:04:07\r\n";
    FixedLogClock()
    {
        platform::SetClock([] {
            return platform::ToTimePoint(platform::EncodeDate(2026, 3, 5) + (9 * 3600 + 4 * 60 + 7) / 86400.0);
        });
    }
    ~FixedLogClock() { platform::SetClock({}); }
    FixedLogClock(const FixedLogClock&) = delete;
    FixedLogClock& operator=(const FixedLogClock&) = delete;
};

// The work folders, the fake access point and the data module of AccessPointFixture, with
// helpers to fill INBOX and look into the folders and logs.
class BatchFixture : public AccessPointFixture {
protected:
    std::filesystem::path Folder(const char* name) const { return WorkingPath / name; }

    std::filesystem::path PutInInbox(const std::string& name, const std::string& bytes) const
    {
        const auto path = Folder("INBOX") / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Names of the entries of a work folder, sorted; hidden temporary files included.
    std::vector<std::string> Names(const char* folder) const
    {
        return FileNames(Folder(folder));
    }

    std::string ErrorLogText() const { return ReadBytes(Folder("ERROR") / "errorLog.txt"); }
    std::string Read(const char* folder, const std::string& name) const
    {
        return ReadBytes(Folder(folder) / name);
    }
    // The file as if its writer had finished with it `age` ago (by the file's own time).
    static void Age(const std::filesystem::path& file, std::chrono::seconds age = std::chrono::minutes(2))
    {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
    }
    // Sets the file's modification time, as a writer on a machine with another clock would.
    static void SetModified(const std::filesystem::path& file, std::chrono::system_clock::time_point when)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // Runs the send batch with this program's clock `ahead` of the real one, as a later exchange
    // would; the clock is back afterwards.
    int SendInvoicesAt(std::chrono::seconds ahead)
    {
        platform::SetClock([ahead] { return std::chrono::system_clock::now() + ahead; });
        const int sent = dmi->SendInvoices();
        platform::SetClock({});
        return sent;
    }
    bool Exists(const std::filesystem::path& path) const
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    }

    // What start-up does with the lock a killed batch left behind: it must read as ours and dead.
    void RemoveStaleLock() const
    {
        const std::filesystem::path lock = GetLockFilePath();
        if (!TBatchLock::Exists(lock))
            return;
        ASSERT_TRUE(TBatchLock::IsOwnDeadLock(lock)) << "start-up would keep the lock a killed batch left";
        std::filesystem::remove(lock);
    }

    // Names of ERROR without the error log.
    std::vector<std::string> ErrorNames() const
    {
        auto names = Names("ERROR");
        names.erase(std::remove(names.begin(), names.end(), "errorLog.txt"), names.end());
        return names;
    }
};
