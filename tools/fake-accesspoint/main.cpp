// fake-accesspoint: serves the access point's REST resources on 127.0.0.1 for trials and
// end-to-end tests. Prints "PORT=<n>" once it listens, then runs until SIGINT or SIGTERM.

#include "FakeAccessPoint.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// Writes the help text to stderr; --help exits 0 after it, while any unknown or malformed option
// exits 2 after it.
void Usage()
{
    std::cerr << "usage: fake-accesspoint [--port N] [--user NAME --password TEXT]... [--seed DIR]\n"
                 "                        [--reject TEXT]... [--delay-ms N] [--whoami-requires-token]\n"
                 "                        [--reusable-tokens]\n"
                 "  --port N                 listen on 127.0.0.1:N (0 or absent: any free port)\n"
                 "  --user/--password        credentials accepted at api/auth (repeatable pairs)\n"
                 "  --seed DIR               every *.xml of DIR waits to be received\n"
                 "  --reject TEXT            reject posted documents that contain TEXT\n"
                 "  --delay-ms N             wait N ms before every answer\n"
                 "  --whoami-requires-token  api/auth/whoami answers 401 without a token\n"
                 "  --reusable-tokens        a token serves more than one request\n";
}

// Accepts only a whole non-negative integer: std::stoi's exceptions for non-numbers and
// out-of-range values become false, so "12x" fails because 2 characters are used of 3, and "-1"
// fails the sign test.
bool ParseInt(const std::string& text, int& value)
{
    try {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0, delayMs = 0;
    std::string seed, pendingUser;
    std::vector<std::pair<std::string, std::string>> users;
    std::vector<std::string> rejects;
    bool whoamiToken = false, reusable = false;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Consumes the following argument by advancing i, so the loop skips it; returns false when
        // the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (option == "--help" || option == "-h") {
            Usage();
            return 0;
        }
        // The empty bodies are deliberate: a known option whose value is missing or unparsable
        // falls through to the final else, printing usage and exiting 2.
        if (option == "--port" && value(text) && ParseInt(text, port)) {
        } else if (option == "--delay-ms" && value(text) && ParseInt(text, delayMs)) {
        } else if (option == "--user" && value(pendingUser)) {
        } else if (option == "--password" && value(text) && !pendingUser.empty()) {
            users.emplace_back(pendingUser, text);
            pendingUser.clear();
        } else if (option == "--seed" && value(seed)) {
        } else if (option == "--reject" && value(text)) {
            rejects.push_back(text);
        } else if (option == "--whoami-requires-token") {
            whoamiToken = true;
        } else if (option == "--reusable-tokens") {
            reusable = true;
        } else {
            Usage();
            return 2;
        }
    }

    // A mistyped folder is the usual slip: name it, before anything listens.
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined is reported the
    // same way as a missing folder.
    if (!seed.empty() && !std::filesystem::is_directory(seed, error)) {
        std::cerr << "fake-accesspoint: no seed folder " << seed << "\n";
        return 2;
    }

    // Block the stop signals before any thread starts, so that sigwait alone receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        FakeAccessPoint fake(port);
        for (const auto& [user, password] : users)
            fake.AddUser(user, password);
        for (const std::string& text : rejects)
            fake.RejectDocumentsContaining(text);
        fake.SetDelayMs(delayMs);
        fake.SetWhoamiRequiresToken(whoamiToken);
        // Tokens are single-use unless --reusable-tokens was given.
        fake.SetSingleUseTokens(!reusable);
        if (!seed.empty()) {
            const int seeded = fake.SeedFromFolder(seed);
            std::cerr << "seeded " << seeded << " documents from " << seed << "\n";
        }
        // std::endl flushes, so a test reading stdout through a pipe sees the port at once; all
        // other messages go to stderr, keeping this the only stdout line.
        std::cout << "PORT=" << fake.Port() << std::endl;
        std::cerr << "listening at " << fake.BaseUrl() << "\n";

        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives; received records which one, but both lead to the
        // same shutdown.
        sigwait(&stopSignals, &received);
        fake.Stop();
        std::cerr << "stopped after " << fake.Requests().size() << " requests\n";
    } catch (const std::exception& failure) {
        // Exit code 1 separates a failure while serving from the code 2 used for bad arguments.
        std::cerr << "fake-accesspoint: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
