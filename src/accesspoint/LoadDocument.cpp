#include "accesspoint/TDMI.h"

#include "xml/UblReader.h"

// The reader shows nothing: interactive callers show the failure, batches log it.
TInvoiceDocument TDMI::LoadDocument(const std::filesystem::path& fileName, const std::string& xmlText,
                                    std::string& failure, TEightBitReading reading)
{
    return LoadUblDocument(fileName, xmlText, failure, reading);
}
