#include "model/TaxCategory.h"

#include <gtest/gtest.h>

TEST(TaxCategory, CodesRoundTrip)
{
    for (int value = tcStandard; value <= tcExport; ++value) {
        const auto category = static_cast<TTaxCategory>(value);
        EXPECT_EQ(TaxCategoryFromCode(TaxCategoryToCode(category)), category) << value;
    }
}
