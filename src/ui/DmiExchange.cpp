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
    const TBatchNotice notice = CombineNotices(DMI->BatchNotices);
    DMI->BatchNotices.clear();
    return notice;
}
