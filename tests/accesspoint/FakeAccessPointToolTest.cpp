#include "AccessPointFixture.h"

#include "accesspoint/FlatJsonReader.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The stand-alone fake started as a child process; stopped with SIGTERM (SIGKILL when it
// does not end in time) when the object goes.
class FakeProcess {
public:
    explicit FakeProcess(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        stdout_ = out[0];
    }
    ~FakeProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (stdout_ >= 0)
            close(stdout_);
    }

    // The port from the "PORT=<n>" line; 0 when none came within the time.
    int ReadPort(std::chrono::milliseconds within)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{stdout_, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t read = ::read(stdout_, buffer, sizeof buffer);
            if (read <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(read));
        }
        if (text.rfind("PORT=", 0) != 0)
            return 0;
        return std::atoi(text.c_str() + 5);
    }

    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

} // namespace

using FakeAccessPointTool = AccessPointFixture;

TEST_F(FakeAccessPointTool, ServesSeededDocumentsToALoggedInClient)
{
    const std::string program = std::string(BIN_DIR) + "/fake-accesspoint";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fake-accesspoint is not built at " << program;
    scratch.Write("seed/a.xml", "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"/>");
    scratch.Write("seed/b.XML", "<Invoice><ID>flat</ID></Invoice>");
    scratch.Write("seed/notes.txt", "not a document");

    FakeProcess process({program, "--user", kUser, "--password", kPassword, "--seed", (scratch / "seed").string()});
    ASSERT_TRUE(process.Started());
    const int port = process.ReadPort(std::chrono::seconds(5));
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
