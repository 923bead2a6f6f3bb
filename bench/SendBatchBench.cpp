// A send batch of small invoices to the fake access point on 127.0.0.1, against the same HTTP
// requests (one login, then a login and a send per document) made with bare libcurl, and against
// the data module's send calls alone (what reading, naming, filing and logging add). Each runs
// with the access point answering at once (1,000 documents) and after 50 ms, as a real one
// answers in tens to hundreds of milliseconds (100 documents). Arguments: latency in ms, documents.
// Target: the batch costs at most 1.5 times the bare requests.

#include "FakeAccessPointSetting.h"

#include "config/AccessPointSettings.h"
#include "accesspoint/HeldDocuments.h"
#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "config/WorkFolders.h"
#include "platform/Digest.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDocuments = 1000;
const char* const kUser = FakeAccessPointSetting::kUser;
const char* const kPassword = FakeAccessPointSetting::kPassword;

struct Setting : FakeAccessPointSetting {
    Setting()
    {
        for (int i = 0; i < kDocuments; ++i)
            documents.push_back(SmallInvoice("FA" + std::to_string(100000 + i), std::to_string(36000000 + i)));
    }

    void FillInbox(int count) const
    {
        std::filesystem::remove_all(WorkingPath / "SENT");
        std::filesystem::create_directories(WorkingPath / "SENT");
        for (int i = 0; i < count; ++i)
            std::ofstream(GetInboxPath() / ("FA" + std::to_string(100000 + i) + ".xml"), std::ios::binary)
                << documents[static_cast<std::size_t>(i)];
    }

    std::vector<std::string> documents;
};

Setting& TheSetting()
{
    static Setting setting;
    return setting;
}

// The access point's latency for this run; the number of documents.
int Prepare(Setting& setting, const benchmark::State& state)
{
    setting.fake.SetDelayMs(static_cast<int>(state.range(0)));
    return static_cast<int>(state.range(1));
}

void Latencies(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"latency_ms", "documents"})->Args({0, kDocuments})->Args({50, kDocuments / 10});
}

void BM_SendBatch(benchmark::State& state)
{
    Setting& setting = TheSetting();
    const int documents = Prepare(setting, state);
    TDMI dmi;
    for (auto _ : state) {
        state.PauseTiming();
        setting.FillInbox(documents);
        setting.fake.ClearRecords();
        state.ResumeTiming();
        if (dmi.SendInvoices() != documents)
            state.SkipWithError("the batch did not send every document");
    }
    state.counters["documents"] = documents;
}
BENCHMARK(BM_SendBatch)->Apply(Latencies)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same batch of small invoices, the access point answering at once, while the holds file keeps
// holds of documents elsewhere (an INBOX this installation read before, a share mounted again by
// another path): what the record of each answer costs as the holds grow. Arguments: holds, documents.
// Target: the cost per document about the same at 20 000 holds as at none.
void BM_SendBatchOverHeldDocuments(benchmark::State& state)
{
    Setting& setting = TheSetting();
    setting.fake.SetDelayMs(0);
    const int held = static_cast<int>(state.range(0));
    const int documents = static_cast<int>(state.range(1));
    std::vector<THeldDocument> holds;
    const std::string elsewhere = InboxKey(setting.scratch / "earlier" / "INBOX");
    for (int i = 0; i < held; ++i) {
        THeldDocument hold{"FA-" + std::to_string(i) + ".xml", platform::Sha256Hex(std::to_string(i)),
                           THoldReason::Accepted, {}, elsewhere, THoldStamp{2100, 4000000u + i, 1765000000000000000}};
        hold.ArchiveName = "FA-" + std::to_string(i) + "_2026-12-14.xml";
        holds.push_back(std::move(hold));
    }
    TDMI dmi;
    for (auto _ : state) {
        state.PauseTiming();
        WriteHeldDocuments(HeldDocumentsPath(), holds);
        setting.FillInbox(documents);
        setting.fake.ClearRecords();
        state.ResumeTiming();
        if (dmi.SendInvoices() != documents)
            state.SkipWithError("the batch did not send every document");
    }
    WriteHeldDocuments(HeldDocumentsPath(), {});
    state.counters["documents"] = documents;
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(documents), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendBatchOverHeldDocuments)
    ->ArgNames({"holds", "documents"})
    ->Args({0, 200})
    ->Args({2000, 200})
    ->Args({20000, 200})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The batch's requests through the data module, without INBOX, reading, filing or the lock.
void BM_SendCallsOnly(benchmark::State& state)
{
    Setting& setting = TheSetting();
    const int documents = Prepare(setting, state);
    TDMI dmi;
    for (auto _ : state) {
        state.PauseTiming();
        setting.fake.ClearRecords();
        state.ResumeTiming();
        dmi.GetToken();
        for (int i = 0; i < documents; ++i) {
            bool rejected = false;
            dmi.SendDocument("0245", "1", setting.documents[static_cast<std::size_t>(i)], {}, rejected);
        }
    }
}
BENCHMARK(BM_SendCallsOnly)->Apply(Latencies)->Unit(benchmark::kMillisecond)->Iterations(3);

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One request on a reused handle, as the data module's client makes it; the answer's body.
std::string Post(CURL* curl, const std::string& url, const std::vector<std::string>& headers, const std::string& body)
{
    std::string answer;
    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // The same request as the batch's: it accepts compressed answers, and the server compresses.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(list);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200)
        throw std::runtime_error("request failed");
    return answer;
}

std::string Login(CURL* curl, const std::string& base)
{
    const std::string answer = Post(curl, base + "/api/auth", {"Content-Type: application/json"},
                                    std::string("{\"username\":\"") + kUser + "\",\"password\":\"" + kPassword + "\"}");
    const auto at = answer.find("\"message\":\"") + 11;
    return answer.substr(at, answer.find('"', at) - at);
}

void BM_BareRequests(benchmark::State& state)
{
    Setting& setting = TheSetting();
    const int documents = Prepare(setting, state);
    const std::string base = setting.fake.BaseUrl();
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        state.PauseTiming();
        setting.fake.ClearRecords();
        state.ResumeTiming();
        try {
            Login(curl, base);
            for (int i = 0; i < documents; ++i) {
                const std::string token = Login(curl, base);
                Post(curl, base + "/api/peppol/send",
                     {"X-PEPPOL-RECEIVER: 0245:" + std::to_string(36000000 + i), "X-PEPPOL-DOC-TYPE: Generic.Invoice",
                      "Authorization: Bearer " + token, "Accept: application/json",
                      "Content-Type: application/xml; charset=utf-8"},
                     setting.documents[static_cast<std::size_t>(i)]);
            }
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
    }
    curl_easy_cleanup(curl);
    state.counters["documents"] = documents;
}
BENCHMARK(BM_BareRequests)->Apply(Latencies)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
