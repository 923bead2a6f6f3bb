/*
 * Resets a line by assigning a value-initialized TInvoiceLine.
 */
#include "model/DocumentRecords.h"

void ResetInvoiceLine(TInvoiceLine& line)
{
    line = TInvoiceLine{};
}
