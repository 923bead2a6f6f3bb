#pragma once

#include "BatchFixture.h"

#include "platform/XmlDocument.h"

#include <string>
#include <vector>

// A receive batch fixture whose waiting documents carry their number in their name:
// "250301_123_<number> (<id>).xml" in RECEIVE and IMPORT.
class ReceivedCopiesFixture : public BatchFixture {
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        savedFormat_ = XmlFormat;
        XmlFormat = 0;
    }
    void TearDown() override
    {
        XmlFormat = savedFormat_;
        BatchFixture::TearDown();
    }

    // Adds documents "<prefix>1" ... "<prefix><count>" to the access point.
    void AddWaiting(const std::string& prefix, int count)
    {
        for (int i = 1; i <= count; ++i) {
            FakeWaitingDocument document;
            document.xml = SmallInvoice(prefix + std::to_string(i), "1", "2025-03-01", "123");
            fake.AddWaitingDocument(document);
        }
    }

    static std::string NameOf(const FakeWaitingDocument& document)
    {
        const std::string number = document.xml.substr(document.xml.find("<cbc:ID>") + 8);
        return "250301_123_" + number.substr(0, number.find('<')) + " (" + std::to_string(document.id) + ").xml";
    }

    int Downloaded() const
    {
        int count = 0;
        for (const FakeWaitingDocument& document : fake.WaitingDocuments())
            count += document.downloaded ? 1 : 0;
        return count;
    }

    // Every document the access point counts as downloaded is filed complete, once in RECEIVE and
    // once in IMPORT, and nothing else is left in either folder.
    void ExpectLedgerAgrees() const
    {
        std::vector<std::string> expected;
        for (const FakeWaitingDocument& document : fake.WaitingDocuments()) {
            if (!document.downloaded)
                continue;
            const std::string name = NameOf(document);
            SCOPED_TRACE(name);
            expected.push_back(name);
            const std::string filed = platform::XmlDocument::Parse(document.xml).SaveToString();
            EXPECT_EQ(Read("RECEIVE", name), filed);
            EXPECT_EQ(Read("IMPORT", name), filed);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Documents("RECEIVE"), expected);
        EXPECT_EQ(Documents("IMPORT"), expected);
    }

    // Names of a folder without the temporary files a killed write leaves (start-up removes them).
    std::vector<std::string> Documents(const char* folder) const
    {
        std::vector<std::string> names = Names(folder);
        std::erase_if(names, [](const std::string& name) { return name.starts_with(".viverada-"); });
        return names;
    }

private:
    std::int32_t savedFormat_ = 0;
};
