#include "ui/DmiExchange.h"

#include "accesspoint/FailureAdvice.h"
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
    // Each notice says what to do after what happened (the advice is our own text, nothing to mask).
    std::vector<TBatchNotice> notices = DMI->BatchNotices.Items();
    for (TBatchNotice& notice : notices) {
        // Says what to do itself: a set-aside document does not go again by itself, a refused one
        // is mended where it was written.
        if (notice.Awaiting > 0 || !notice.Step.empty())
            continue;
        const std::string advice = FailureAdvice(notice.Title + "\r\n" + notice.Text);
        if (!advice.empty())
            notice.Text += "\r\n" + advice;
    }
    // A balloon has room for a few; errorLog.txt and the answers in ERROR hold the rest.
    const TBatchNotice notice = CombineNotices(notices, 5);
    DMI->BatchNotices.clear();
    return notice;
}
