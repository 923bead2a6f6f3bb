/*
 * Tests the fake access point tool, both through the files it serves and through the built program
 * run as a child process. The seed test checks that each file in the repository's seed folder
 * loads as a UBL document addressed to `BuiltInSenders[1]`. The process tests skip when the
 * program is not executable under `BIN_DIR`. The serving test reads the port from the child's
 * first `PORT=<n>` line and points `ApiServerUrl` at it before the fixture's `dmi` logs in and
 * lists documents.
 */
#include "AccessPointFixture.h"
#include "ChildProcess.h"

#include "accesspoint/FlatJsonReader.h"
#include "model/BuiltInSenders.h"
#include "xml/UblReader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using FakeAccessPointTool = AccessPointFixture;

namespace {

// Runs the command through the shell; its exit status, and what it wrote to both streams.
int RunCapturing(const std::string& command, std::string& output)
{
    // Appending `2>&1` in the shell merges stderr into the pipe, so `output` sees both streams in
    // the order they were written.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // A failed `popen` gives -1, the same value as a run that did not exit normally.
    if (!pipe)
        return -1;
    char buffer[512];
    // Appends whatever each `fread` returns, up to 512 bytes, and stops when it returns 0 at end
    // of stream.
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal gives -1 rather than a status byte, so tests can tell it from an
    // ordinary exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The README's trial seeds the fake from this folder: documents the configured company receives.
TEST(FakeAccessPointSeed, RepositoryFolderHoldsDocumentsForTheReadmeCompany)
{
    const std::filesystem::path folder = std::filesystem::path(SOURCE_DIR) / "tools/fake-accesspoint/seed";
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        // An ASSERT, so the first non-regular entry ends the test before the loader is given a
        // path it cannot read.
        ASSERT_TRUE(entry.is_regular_file()) << "a link whose golden file is gone?";
        std::string failure;
        const TInvoiceDocument document = LoadUblDocument(entry.path(), {}, failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(document.Customer.EndpointId, BuiltInSenders[1].EndpointId);
        EXPECT_EQ(document.Customer.Name, BuiltInSenders[1].Name);
        ++documents;
    }
    // Needs at least two documents, so an empty folder fails the test.
    EXPECT_GE(documents, 2);
}

TEST_F(FakeAccessPointTool, MissingSeedFolderIsAOneLineErrorBeforeListening)
{
    const std::string program = std::string(BIN_DIR) + "/fake-accesspoint";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fake-accesspoint is not built at " << program;
    const std::string missing = (scratch / "no-such-folder").string();
    std::string output;
    // timeout: a fake that listened in spite of the error would otherwise run on.
    EXPECT_EQ(RunCapturing("timeout 10 '" + program + "' --seed '" + missing + "'", output), 2);
    // Compares the whole output exactly, so anything else written on either stream also fails.
    EXPECT_EQ(output, "fake-accesspoint: no seed folder " + missing + "\n");
}

TEST_F(FakeAccessPointTool, ServesSeededDocumentsToALoggedInClient)
{
    const std::string program = std::string(BIN_DIR) + "/fake-accesspoint";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fake-accesspoint is not built at " << program;
    // The three names differ in extension case and kind: the checks below expect only the two
    // `.xml`/`.XML` files to be listed.
    scratch.Write("seed/a.xml", "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>");
    scratch.Write("seed/b.XML", "<Invoice><ID>flat</ID></Invoice>");
    scratch.Write("seed/notes.txt", "not a document");

    ChildProcess process({program, "--user", kUser, "--password", kPassword, "--seed", (scratch / "seed").string()},
                         scratch.Path(), true);
    ASSERT_TRUE(process.Started());
    const std::string portLine = process.ReadLine(std::chrono::seconds(5));
    // `rfind` from position 0 tests only whether the line starts with `PORT=`.
    ASSERT_EQ(portLine.rfind("PORT=", 0), 0u) << portLine;
    // Skips the five-character prefix, so `PORT=43817` gives 43817; text that is not a number
    // gives 0, which the next check rejects.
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
    // Item 1 is `b.XML`, whose root has no UBL namespace, so it is reported as FLAT.
    EXPECT_EQ(list.GetArrayItemField("message", "resolvedDocumentFileType", 1), "FLAT");
    EXPECT_EQ(list.GetArrayItemField("message", "id", 2), "");

    // The token served one request: a second use is refused.
    dmi->ExecuteRequest("/api/peppol/undownloaded", platform::RestMethod::Get,
                        {{"Content-Type", "application/xml"}, {"Authorization", "Bearer " + token}, {"Accept", "*/*"}});
    EXPECT_EQ(dmi->RestRespToken.StatusCode, 401);
}
