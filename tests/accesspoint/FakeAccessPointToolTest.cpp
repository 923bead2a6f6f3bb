#include "AccessPointFixture.h"
#include "ChildProcess.h"

#include "accesspoint/FlatJsonReader.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using FakeAccessPointTool = AccessPointFixture;

TEST_F(FakeAccessPointTool, ServesSeededDocumentsToALoggedInClient)
{
    const std::string program = std::string(BIN_DIR) + "/fake-accesspoint";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fake-accesspoint is not built at " << program;
    scratch.Write("seed/a.xml", "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>");
    scratch.Write("seed/b.XML", "<Invoice><ID>flat</ID></Invoice>");
    scratch.Write("seed/notes.txt", "not a document");

    ChildProcess process({program, "--user", kUser, "--password", kPassword, "--seed", (scratch / "seed").string()},
                         scratch.Path(), true);
    ASSERT_TRUE(process.Started());
    const std::string portLine = process.ReadLine(std::chrono::seconds(5));
    ASSERT_EQ(portLine.rfind("PORT=", 0), 0u) << portLine;
    const int port = std::atoi(portLine.c_str() + 5);
    ASSERT_GT(port, 0);
    ApiServerUrl = "http://127.0.0.1:" + std::to_string(port) + "/accesspoint";

    std::string log;
    EXPECT_TRUE(dmi->TestServer(log));
    const std::string token = dmi->GetToken();
    dmi->ExecuteRequest("/api/peppol/undownloaded", platform::RestMethod::Get,
                        {{"Content-Type", "application/xml"}, {"Authorization", "Bearer " + token}, {"Accept", "*/*"}});
    ASSERT_EQ(dmi->RestRespToken.StatusCode, 200) << dmi->RestRespToken.Content;
    const TFlatJsonReader list(dmi->RestRespToken.Content);
    EXPECT_EQ(list.GetArrayItemField("message", "id", 0), "1");
    EXPECT_EQ(list.GetArrayItemField("message", "resolvedDocumentFileType", 1), "FLAT");
    EXPECT_EQ(list.GetArrayItemField("message", "id", 2), "");

    // The token served one request: a second use is refused.
    dmi->ExecuteRequest("/api/peppol/undownloaded", platform::RestMethod::Get,
                        {{"Content-Type", "application/xml"}, {"Authorization", "Bearer " + token}, {"Accept", "*/*"}});
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 401);
}
