#include "ui/ExchangeRoutine.h"

#include "config/WorkFolders.h"
#include "platform/Exception.h"
#include "ui/DocumentTree.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <vector>

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Clears the running flag however the exchange ends.
class TRunningGuard {
public:
    explicit TRunningGuard(bool& flag) : flag(flag) { flag = true; }
    ~TRunningGuard() { flag = false; }
    TRunningGuard(const TRunningGuard&) = delete;
    TRunningGuard& operator=(const TRunningGuard&) = delete;

private:
    bool& flag;
};

std::string MessageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Neočakávaná chyba.";
    }
}

// What the tree shows: the documents of each of its folders, in tree order.
std::vector<QStringList> TreeContents()
{
    std::vector<QStringList> contents;
    for (const TTreeRoot& root : DocumentTreeRoots())
        contents.push_back(ListFolderDocuments(root.Folder()));
    return contents;
}

} // namespace

int CountFiles(const std::filesystem::path& folder, const std::string& extension)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        if (EndsWithNoCase(it->path().filename().string(), extension))
            ++count;
    }
    return count;
}

TExchangeRoutine::TExchangeRoutine(IExchangeView& view, IExchange* exchange) : view(view), exchange(exchange) {}

void TExchangeRoutine::SetExchange(IExchange* newExchange)
{
    exchange = newExchange;
}

IExchange& TExchangeRoutine::Batches()
{
    if (!exchange)
        throw platform::Exception("Komunikácia s poštárom nie je k dispozícii.");
    return *exchange;
}

bool TExchangeRoutine::ProcessMailbox(bool send, bool receive)
{
    if (running)
        return false;
    TRunningGuard guard(running);
    view.StopTimers();
    view.SetTrayBusy(true);
    std::exception_ptr failure;
    try {
        if (receive)
            RunBatchAndNotify(false);
        if (send && CountFiles(GetInboxPath(), ".xml") > 0)
            RunBatchAndNotify(true);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed exchange must not switch automation off for good.
    view.RestartTimers();
    view.SetTrayBusy(false);
    // Still marked running: see RunAlone.
    if (failure)
        view.ShowFailure(MessageOf(failure));
    return true;
}

bool TExchangeRoutine::RunSendAlone()
{
    return RunAlone(true);
}

bool TExchangeRoutine::RunReceiveAlone()
{
    return RunAlone(false);
}

bool TExchangeRoutine::RunAlone(bool send)
{
    if (running)
        return false;
    // The failure is shown while still marked running, so a timer tick during the dialog
    // cannot stack a second exchange and a second dialog on top of it.
    TRunningGuard guard(running);
    try {
        RunBatchAndNotify(send);
    } catch (...) {
        view.ShowFailure(MessageOf(std::current_exception()));
    }
    return true;
}

int TExchangeRoutine::RunBatchAndNotify(bool send)
{
    IExchange& batches = Batches();
    // A batch may file documents it does not count (rejected, unreadable): the folders tell.
    const std::vector<QStringList> before = TreeContents();
    const int n = send ? batches.SendInvoices() : batches.ReceiveInvoices();
    const TBatchNotice notice = batches.TakeNotice();
    if (n > 0 || TreeContents() != before)
        view.FillDocumentTree();
    const std::string title = send ? "Stav odoslania Trelvon" : "Stav príjmu Trelvon";
    const std::string count = (send ? "Počet odoslaných: " : "Počet prijatých: ") + std::to_string(n);
    if (!notice.Title.empty() || !notice.Text.empty()) {
        const std::string what = notice.Title.empty() ? notice.Text : notice.Title + "\r\n" + notice.Text;
        view.ShowBalloon(platform::DialogKind::Warning, title, count + "\r\n\r\n" + what);
    } else if (n > 0) {
        view.ShowBalloon(platform::DialogKind::Information, title, count);
    }
    return n;
}
