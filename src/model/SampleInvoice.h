#pragma once

#include "model/DocumentRecords.h"
#include "model/InvoiceDocument.h"
#include "model/Party.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <string>

// Gives every field of the record its default: numbers 0, not on the price, category standard,
// no reason, tax scheme "VAT".
void ResetAllowanceCharge(TAllowanceCharge& record);

// The built-in company that receives the sample invoice: entry 1 for test user 0, entry 0 for
// any other value. Without its access point credentials: they never belong in a document.
TParty SampleInvoiceCustomer(std::int32_t testUser);

// The sample invoice with its fixed content (two lines, the second with two line allowances),
// numbered `number`, from the own sender profile to SampleInvoiceCustomer(testUser), with every
// date taken from one reading of the clock (platform::Now).
TInvoiceDocument BuildSampleInvoice(const std::string& number, std::int32_t testUser);

// The same sample invoice with every date taken from `now`.
TInvoiceDocument BuildSampleInvoice(const std::string& number, std::int32_t testUser, platform::TDateTime now);
