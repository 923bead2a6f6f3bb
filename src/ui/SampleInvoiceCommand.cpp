// The main window's sample invoice: a trial document for the whole road of an outgoing invoice.
#include "ui/FormMain.h"

#include "accesspoint/ArchiveNames.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "model/SampleInvoice.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/AtomicFile.h"
#include "xml/DM_XML.h"

#include <QLineEdit>

#include <filesystem>
#include <system_error>

QString TFormMain::BuildSampleInvoice()
{
    const std::string number = lbledtInvNumber->text().toStdString();
    if (number.empty()) {
        lbledtInvNumber->setFocus();
        return {};
    }
    const std::filesystem::path inbox = GetInboxPath();
    // Before the settings are read the path is empty: the file would land in the current folder.
    if (inbox.empty())
        throw platform::Exception("Pracovný adresár nie je nastavený.");
    // The number is typed by hand: as a file name it must stay one name inside INBOX.
    const std::string fileName = ArchiveNamePart(number) + ".xml";
    const std::filesystem::path path = inbox / fileName;
    std::error_code error;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    if (exists && !platform::Dialogs().AskYesNo(platform::DialogKind::Warning, "Ukážková faktúra",
                                                "Súbor " + fileName +
                                                    " už v adresári INBOX existuje.\r\n\r\nPrepísať ho?")) {
        lbledtInvNumber->setFocus();
        return {};
    }

    Counterparty = SampleInvoiceCustomer(TestUser);
    TInvoiceDocument document = ::BuildSampleInvoice(number, TestUser);
    if (exists) {
        LastInvoiceXml = QString::fromStdString(TDM_XML::WriteInvoice(path, document));
    } else {
        // Only the file the user agreed to is replaced, never one that appeared since.
        const std::string xml = TDM_XML::InvoiceXml(document);
        platform::WriteNewFileAtomically(path, xml);
        LastInvoiceXml = QString::fromStdString(xml);
    }
    return LastInvoiceXml;
}
