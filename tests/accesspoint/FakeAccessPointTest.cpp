/*
 * Tests the fake access point through the fixture: dmi sends requests and leaves each answer in
 * RestRespToken, and fake holds the waiting documents and records what it saw. The tests check
 * three things: documents disappear from the undownloaded list once received; flat and plain
 * receiving return the stored texts; and malformed requests get 400 or 401 and are counted as
 * violations.
 */
#include "AccessPointFixture.h"

#include "accesspoint/FlatJsonReader.h"

#include <string>

namespace {

class FakeAccessPointServes : public AccessPointFixture {
protected:
    // Accept-Charset defaults to utf-8; WrongHeadersAreRecordedAsViolations passes a list with
    // another charset to get a 400.
    void Receive(const std::string& resource, const std::string& id,
                 const std::string& acceptCharset = "utf-8")
    {
        dmi->ExecuteRequest(resource, platform::RestMethod::Get,
                            {{"Authorization", "Bearer " + dmi->GetToken()},
                             {"X-PEPPOL-DOCUMENT-ID", id},
                             {"Accept", "application/xml; charset=utf-8"},
                             {"Accept-Charset", acceptCharset}});
    }
    // Reads "id" from each item of the "message" array until one reads empty, so an empty list
    // gives "" and each id is followed by a space.
    std::string UndownloadedIds()
    {
        dmi->ExecuteRequest("/api/peppol/undownloaded", platform::RestMethod::Get,
                            {{"Content-Type", "application/xml"},
                             {"Authorization", "Bearer " + dmi->GetToken()},
                             {"Accept", "*/*"}});
        const TFlatJsonReader reader(dmi->RestRespToken.Content);
        std::string ids;
        for (int i = 0; !reader.GetArrayItemField("message", "id", i).empty(); ++i)
            ids += reader.GetArrayItemField("message", "id", i) + " ";
        return ids;
    }
};

} // namespace

TEST_F(FakeAccessPointServes, WaitingDocumentsUntilTheyAreReceived)
{
    FakeWaitingDocument flat;
    flat.xml = "<Invoice xmlns=\"urn:x\"/>";
    flat.flatXml = "<Invoice/>";
    flat.timestamp = "2025-03-01 10:15:00";
    const int first = fake.AddWaitingDocument(flat);
    // A document given its own id keeps it, here 77; the first one gets the id that
    // AddWaitingDocument returns.
    const int second = fake.AddWaitingDocument({77, "<CreditNote xmlns=\"urn:y\"/>"});
    EXPECT_EQ(UndownloadedIds(), std::to_string(first) + " 77 ");
    EXPECT_EQ(second, 77);

    // receiveFlat answers with flatXml and the timestamp rather than xml, and the document then
    // drops out of the undownloaded list.
    Receive("/api/peppol/receiveFlat", std::to_string(first));
    ASSERT_EQ(dmi->RestRespToken.StatusCode, 200);
    TFlatJsonReader answer(dmi->RestRespToken.Content);
    ASSERT_GT(answer.Parse(), 0);
    EXPECT_EQ(answer.GetValue("statusCode", true), "200");
    EXPECT_EQ(answer.GetValue("document", true), "<Invoice/>");
    EXPECT_EQ(answer.GetValue("timestamp", true), "2025-03-01 10:15:00");
    EXPECT_EQ(UndownloadedIds(), "77 ");

    Receive("/api/peppol/receive", "77");
    TFlatJsonReader second77(dmi->RestRespToken.Content);
    second77.Parse();
    EXPECT_EQ(second77.GetValue("document", true), "<CreditNote xmlns=\"urn:y\"/>");
    EXPECT_EQ(UndownloadedIds(), "");
    // All requests so far were well formed, so nothing was recorded.
    EXPECT_TRUE(fake.Violations().empty());

    // No document 5 was ever added, so the fake answers 404.
    Receive("/api/peppol/receive", "5");
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 404);
}

TEST_F(FakeAccessPointServes, WrongHeadersAreRecordedAsViolations)
{
    fake.AddWaitingDocument({1, "<a/>"});
    // A charset list beyond utf-8, an id that is not numeric, and a token never issued each count
    // once, giving three violations.
    Receive("/api/peppol/receive", "1", "utf-8, *;q=0.8");
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 400);
    Receive("/api/peppol/receive", "x1");
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 400);
    dmi->ExecuteRequest("/api/peppol/documents?from=a&to=b", platform::RestMethod::Get,
                        {{"Authorization", "Bearer not-issued"}, {"Accept", "*/*"}});
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 401);
    EXPECT_EQ(fake.Violations().size(), 3u);
    // Each request is kept with its query string, read here through RequestsTo.
    EXPECT_EQ(fake.RequestsTo("/api/peppol/documents").back().query, "from=a&to=b");
}
