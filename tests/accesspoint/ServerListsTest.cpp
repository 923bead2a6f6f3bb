/*
 * Checks how the access-point client reads the server's two document lists against the batch
 * fixture's fake server: the undownloaded list through GetUndownloaded and the registered list
 * through GetDocumentList. Each test sets the fake's answer for a path and calls the client. It
 * then checks the returned body, the error text, the items parsed into UndownloadedDocuments or
 * ServerDocuments, the requests the fake recorded, the communication log and any dialog.
 * Table-driven tests run one answer shape per case under SCOPED_TRACE. The last test checks that
 * an error page echoing a token or the password is masked wherever its text is shown or logged.
 */
#include "BatchFixture.h"

#include "accesspoint/SecretMask.h"
#include "platform/DateTime.h"

#include <functional>

namespace {

class ServerLists : public BatchFixture {};

// Builds a fake answer with only status and body set, for the case tables below.
FakeAnswer Json(int status, const std::string& body)
{
    FakeAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

} // namespace

TEST_F(ServerLists, UndownloadedListIsReadItemByItem)
{
    FakeWaitingDocument first;
    first.xml = SmallInvoice("FA1");
    first.sender = "42";
    // The sender "42" is numeric and is expected back unchanged; the second document's sender
    // "somebody" is not, and the list reports it as -1.
    const int firstId = fake.AddWaitingDocument(first);
    FakeWaitingDocument second;
    second.xml = "<Invoice/>";
    second.sender = "somebody";
    second.resolvedDocumentFileType = "FLAT";
    const int secondId = fake.AddWaitingDocument(second);

    // Preset to non-empty so the check below proves that a successful call clears the error text
    // rather than leaving it as it was.
    std::string errorText = "old";
    const std::string answer = dmi->GetUndownloaded(errorText);
    EXPECT_EQ(errorText, "");
    EXPECT_NE(answer.find("\"message\""), std::string::npos);
    ASSERT_EQ(dmi->UndownloadedDocuments.size(), 2u);
    EXPECT_EQ(dmi->UndownloadedDocuments[0].Id, firstId);
    EXPECT_EQ(dmi->UndownloadedDocuments[0].Sender, "42");
    // The first document was added with no file type set, yet the list reports BIS3 along with the
    // invoice's document and process identifiers; the second keeps the FLAT type it was given.
    EXPECT_EQ(dmi->UndownloadedDocuments[0].ResolvedDocumentFileType, "BIS3");
    EXPECT_EQ(dmi->UndownloadedDocuments[0].DocumentTypeIdentifier, "Invoice");
    EXPECT_EQ(dmi->UndownloadedDocuments[0].ProcessTypeIdentifier, "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0");
    EXPECT_EQ(dmi->UndownloadedDocuments[1].Id, secondId);
    EXPECT_EQ(dmi->UndownloadedDocuments[1].Sender, "-1");
    EXPECT_EQ(dmi->UndownloadedDocuments[1].ResolvedDocumentFileType, "FLAT");

    const auto requests = fake.RequestsTo("/api/peppol/undownloaded");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Even this GET carries an XML content type and accepts any type; the fake records each
    // header, so the exact request shape is pinned here.
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/xml");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    EXPECT_TRUE(fake.Violations().empty());
    EXPECT_NE(CommLogText().find(answer), std::string::npos);
}

TEST_F(ServerLists, UndownloadedAnswersAndFailures)
{
    struct Case {
        const char* name;
        FakeAnswer answer;
        bool answerReturned;      // else ""
        std::string errorText;    // "*": any non-empty text
        std::vector<int> ids;
    };
    // Prefix of the error text built when an error answer has no body; the status code and an
    // empty answer follow it.
    const std::string api = "Chyba komunikácie s Peppol API. Kód: ";
    // Parsing stops at the first id that is not a whole number: ids 3, "x", 5 yield only 3, and
    // 1.5 first yields nothing. A message that is not an array gives an empty list with no error,
    // and a body that is not JSON is still returned but sets an error. On an error status the body
    // is not returned, and a 404 body becomes the error text verbatim.
    const Case cases[] = {
        {"empty list", Json(200, R"({"statusCode":200,"message":[]})"), true, "", {}},
        {"id that is not whole ends the list", Json(200, R"({"message":[{"id":3},{"id":"x"},{"id":5}]})"), true, "",
         {3}},
        {"fraction ends the list", Json(200, R"({"message":[{"id":1.5},{"id":5}]})"), true, "", {}},
        {"message is no array", Json(200, R"({"message":"nothing"})"), true, "", {}},
        {"not JSON", Json(200, "<html>"), true, "*", {}},
        {"not found", Json(404, R"({"statusCode":404})"), false, R"({"statusCode":404})", {}},
        {"empty error body", Json(403, ""), false, api + "403, Odpoveď: ", {}},
        {"server error", Json(503, "busy"), false, "*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetAnswer("/api/peppol/undownloaded", c.answer);
        // A stale item is pushed before each call, and no case expects it back, so the call clears
        // the list first, even when it fails.
        dmi->UndownloadedDocuments.push_back({});
        std::string errorText;
        const std::string answer = dmi->GetUndownloaded(errorText);
        EXPECT_EQ(answer, c.answerReturned ? c.answer.body : "");
        if (c.errorText == "*")
            EXPECT_NE(errorText, "");
        else
            EXPECT_EQ(errorText, c.errorText);
        std::vector<int> ids;
        for (const auto& item : dmi->UndownloadedDocuments)
            ids.push_back(item.Id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(ServerLists, UndownloadedWithoutLoginIsAnError)
{
    // A wrong password fails the login: the call returns nothing, the error mentions 401, and the
    // list endpoint is never asked.
    CurrentSender.ApiPassword = "wrong";
    std::string errorText;
    EXPECT_EQ(dmi->GetUndownloaded(errorText), "");
    EXPECT_NE(errorText.find("401"), std::string::npos);
    EXPECT_TRUE(fake.RequestsTo("/api/peppol/undownloaded").empty());
}

TEST_F(ServerLists, DocumentListAsksTheFixedWindowAndCounts)
{
    // Of the four items only the first two are read: the third has no id, which ends the list, so
    // id 10 is never reached.
    const std::string body =
        R"({"statusCode":200,"message":[)"
        R"({"id":7,"documentType":"Invoice","processType":"billing","instanceUuid":"u1",)"
        R"("transmissionMessageUUID":"t1","senderId":"0245:1","receiverId":"0245:2","c1CountryCode":"SK",)"
        R"("c4CountryCode":"CZ","status":"abc","dtCreated":"2025-03-01 10:15:00","dtUpdated":"2025-03-01T10:15:00",)"
        R"("direction":1,"c2seatid":"s2","c3seatid":"s3","subjectId":9},)"
        R"({"id":8,"status":2},)"
        R"({"documentType":"no id"},{"id":10}]})";
    fake.SetAnswer("/api/peppol/documents", Json(200, body));
    std::string errorText = "old";
    const platform::TDateTime now = platform::Now();
    EXPECT_EQ(dmi->GetDocumentList(now, now, errorText), body);
    EXPECT_EQ(errorText, "");
    ASSERT_EQ(dmi->ServerDocuments.size(), 2u);
    const TServerDocument& first = dmi->ServerDocuments[0];
    EXPECT_EQ(first.Id, 7);
    EXPECT_EQ(first.DocumentType, "Invoice");
    EXPECT_EQ(first.ProcessType, "billing");
    EXPECT_EQ(first.InstanceUuid, "u1");
    EXPECT_EQ(first.TransmissionMessageUuid, "t1");
    EXPECT_EQ(first.SenderId, "0245:1");
    EXPECT_EQ(first.ReceiverId, "0245:2");
    EXPECT_EQ(first.C1CountryCode, "SK");
    EXPECT_EQ(first.C4CountryCode, "CZ");
    // The status "abc" is not a number and is read as -1, whereas the second item's numeric status
    // 2 is kept.
    EXPECT_EQ(first.Status, -1);
    EXPECT_EQ(first.Direction, 1);
    EXPECT_EQ(first.SubjectId, 9);
    EXPECT_EQ(first.C2SeatId, "s2");
    EXPECT_EQ(first.C3SeatId, "s3");
    // dtCreated puts a space and dtUpdated a T between date and time; both parse to the same
    // moment.
    EXPECT_DOUBLE_EQ(first.DtCreated, first.DtUpdated);
    EXPECT_EQ(dmi->ServerDocuments[1].Status, 2);
    EXPECT_GE(dmi->ServerDocuments[1].DtCreated, now); // missing: the time of reading
    // The last document id is that of the last item read, 8, not the 10 that follows the item
    // without an id.
    EXPECT_EQ(dmi->GetLastDocumentId(), 8);

    const auto requests = fake.RequestsTo("/api/peppol/documents");
    ASSERT_EQ(requests.size(), 1u);
    // The query window is fixed and does not follow the from and to times passed to the call.
    EXPECT_EQ(requests[0].query, "from=2026-01-01T01:00:00&to=2026-09-15T00:00:00");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/xml");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    EXPECT_TRUE(fake.Violations().empty());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Doklady evidovane na servri.");
    EXPECT_EQ(dialogs.shown[0].text, "Pocet: 2");
    EXPECT_NE(CommLogText().find(body), std::string::npos);
}

TEST_F(ServerLists, DocumentListFailures)
{
    struct Case {
        const char* name;
        FakeAnswer answer;
        bool answerReturned;
        std::string errorText; // "*": any non-empty text
        std::size_t count;
    };
    // Failures mirror the undownloaded list: a 404 body becomes the error text, an empty error
    // body gets the generic prefix with the code, and the body is not returned on any error
    // status. A null dtCreated on the second item stops reading there with an error, keeping the
    // one item before it.
    const Case cases[] = {
        {"not found", Json(404, R"({"statusCode":404})"), false, R"({"statusCode":404})", 0},
        {"empty error body", Json(400, ""), false, "Chyba komunikácie s Peppol API. Kód: 400, Odpoveď: ", 0},
        {"server error", Json(503, "busy"), false, "*", 0},
        {"not JSON", Json(200, "<html>"), true, "*", 0},
        {"null date stops the list", Json(200, R"({"message":[{"id":1},{"id":2,"dtCreated":null},{"id":3}]})"), true,
         "*", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case because the count dialog appears after every call, failed or not,
        // showing the number of items read.
        dialogs.shown.clear();
        fake.SetAnswer("/api/peppol/documents", c.answer);
        std::string errorText;
        EXPECT_EQ(dmi->GetDocumentList(0, 0, errorText), c.answerReturned ? c.answer.body : "");
        if (c.errorText == "*")
            EXPECT_NE(errorText, "");
        else
            EXPECT_EQ(errorText, c.errorText);
        EXPECT_EQ(dmi->ServerDocuments.size(), c.count);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "Pocet: " + std::to_string(c.count));
    }
}

TEST_F(ServerLists, FailedLoginKeepsThePreviousList)
{
    fake.SetAnswer("/api/peppol/documents", Json(200, R"({"message":[{"id":4}]})"));
    std::string errorText;
    dmi->GetDocumentList(0, 0, errorText);
    ASSERT_EQ(dmi->GetLastDocumentId(), 4);
    CurrentSender.ApiPassword = "wrong";
    // Unlike GetUndownloaded, a failed login here throws platform::Exception, and the list read
    // earlier stays, so the last id is still 4.
    EXPECT_THROW(dmi->GetDocumentList(0, 0, errorText), platform::Exception);
    EXPECT_EQ(dmi->GetLastDocumentId(), 4);
}

TEST_F(ServerLists, TokenAndPasswordQuotedByAnErrorPageAreMasked)
{
    // The 401 body quotes a bearer token and the fixture's password, so any text that copied the
    // body unmasked would carry both.
    const std::string quoted = "Bearer {bearer} is not valid for " + std::string(kPassword);
    struct Case {
        const char* name;
        const char* path;
        std::function<void(std::string& errorText)> call;
    };
    const Case cases[] = {
        {"undownloaded list", "/api/peppol/undownloaded", [&](std::string& e) { dmi->GetUndownloaded(e); }},
        {"document list", "/api/peppol/documents", [&](std::string& e) { dmi->GetDocumentList(0, 0, e); }},
        {"receive", "/api/peppol/receive", [&](std::string& e) { dmi->ReceiveDocument(7, e, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that the log read below holds only this case's exchange.
        std::filesystem::remove(CommLogFile());
        fake.SetAnswer(c.path, Json(401, quoted), 1);
        std::string errorText;
        c.call(errorText);
        // The document list's error text is shown by its caller; the others go to the batch's
        // log and notices, which mask what they take.
        const std::string shown = std::string(c.path) == "/api/peppol/documents" ? errorText : "";
        // Neither the shown text nor the log may contain the password or any token the fake
        // issued.
        for (const std::string& text : {shown, CommLogText()}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            for (const std::string& token : fake.IssuedTokens())
                EXPECT_EQ(text.find(token), std::string::npos) << text;
        }
        // The receive call's error text, and the other calls' log, must still carry the message
        // with both secrets replaced by ***.
        const std::string logged = std::string(c.path) == "/api/peppol/receive" ? errorText : CommLogText();
        EXPECT_NE(MaskOutsideText(logged).find("Bearer *** is not valid for ***"), std::string::npos) << logged;
    }
}
