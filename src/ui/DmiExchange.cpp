#include "ui/DmiExchange.h"

#include "ui/ServerDiagnostics.h"

int TDmiExchange::SendInvoices()
{
    return AccessPoint().SendInvoices();
}

int TDmiExchange::ReceiveInvoices()
{
    return AccessPoint().ReceiveInvoices();
}

TBatchNotice TDmiExchange::TakeNotice()
{
    if (!DMI)
        return {};
    // A balloon has room for a few; errorLog.txt and the answers in ERROR hold the rest.
    const TBatchNotice notice = CombineNotices(DMI->BatchNotices, 5);
    DMI->BatchNotices.clear();
    return notice;
}
