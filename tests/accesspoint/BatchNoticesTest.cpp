#include "accesspoint/TDMI.h"

#include <gtest/gtest.h>

TEST(BatchNotices, OneMessageForTheWholeBatch)
{
    EXPECT_EQ(CombineNotices({}).Title, "");
    EXPECT_EQ(CombineNotices({}).Text, "");

    const TBatchNotice single = CombineNotices({{"Chyba vo vstupných XML datách.", "a.xml: zlé XML"}});
    EXPECT_EQ(single.Title, "Chyba vo vstupných XML datách.");
    EXPECT_EQ(single.Text, "a.xml: zlé XML");

    const TBatchNotice plain = CombineNotices({{"", "odpoveď sa nedá zapísať"}});
    EXPECT_EQ(plain.Title, "");
    EXPECT_EQ(plain.Text, "odpoveď sa nedá zapísať");

    const TBatchNotice two = CombineNotices({{"Prvá", "a"}, {"", "b"}});
    EXPECT_EQ(two.Title, "Počas komunikácie s poštárom nastali chyby: 2");
    EXPECT_EQ(two.Text, "Prvá\r\na\r\n\r\nb");
}

TEST(BatchNotices, ManyAreCutWithAPointerToTheLog)
{
    std::vector<TBatchNotice> notices;
    for (int i = 0; i < 12; ++i)
        notices.push_back({"T", std::to_string(i)});
    const TBatchNotice combined = CombineNotices(notices, 10);
    EXPECT_EQ(combined.Title, "Počas komunikácie s poštárom nastali chyby: 12");
    EXPECT_NE(combined.Text.find("T\r\n9"), std::string::npos);
    EXPECT_EQ(combined.Text.find("T\r\n10"), std::string::npos);
    EXPECT_NE(combined.Text.find("… a ďalšie: 2 (errorLog.txt v priečinku ERROR)"), std::string::npos);
}
