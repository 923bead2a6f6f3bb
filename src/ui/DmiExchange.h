#pragma once

#include "ui/ExchangeRoutine.h"

// The exchange batches of the access point module DMI. What a batch collected for the user is
// handed out once, after the batch has ended and released its lock. Throws when DMI is missing.
class TDmiExchange final : public IExchange {
public:
    int SendInvoices() override;
    int ReceiveInvoices() override;
    TBatchNotice TakeNotice() override;
};
