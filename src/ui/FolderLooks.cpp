#include "ui/FolderLooks.h"

#include "accesspoint/ExchangeLog.h"

#include <QMetaObject>

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

struct TFolderLooks::TReceiver {
    std::mutex mutex;
    TFolderLooks* looks = nullptr;
};

struct TFolderLooks::TShared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool leftToItself = false;
    TApply apply;
};

TFolderLooks::TFolderLooks(QObject* parent) : QObject(parent), receiver(std::make_shared<TReceiver>())
{
    receiver->looks = this;
}

TFolderLooks::~TFolderLooks()
{
    const std::lock_guard lock(receiver->mutex);
    receiver->looks = nullptr;
}

void TFolderLooks::Look(const std::shared_ptr<TShared>& shared, const TLook& look, const std::shared_ptr<TReceiver>& receiver)
{
    TApply apply;
    try {
        apply = look();
    } catch (...) {
        // What a look could not find is found by the next one.
    }
    std::unique_lock lock(shared->mutex);
    shared->done = true;
    shared->apply = std::move(apply);
    if (!shared->leftToItself) {
        shared->ended.notify_one();
        return;
    }
    lock.unlock();
    // Posted only while the window's looks exist: after that, nothing is left to apply it to.
    const std::lock_guard alive(receiver->mutex);
    if (receiver->looks)
        QMetaObject::invokeMethod(
            receiver->looks, [looks = receiver->looks, shared] { looks->Applied(shared->apply); }, Qt::QueuedConnection);
}

bool TFolderLooks::Run(TLook look, std::chrono::milliseconds wait)
{
    if (inFlight)
        return false;
    inFlight = true;
    auto shared = std::make_shared<TShared>();
    try {
        // Detached: a look held by a share that hangs must not hold the window or the program's end.
        std::thread([shared, look = std::move(look), receiver = receiver] { Look(shared, look, receiver); }).detach();
    } catch (...) {
        // No thread to look with: the next look tries again.
        inFlight = false;
        throw;
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->ended.wait_for(lock, wait, [&] { return shared->done; })) {
        shared->leftToItself = true;
        return false;
    }
    lock.unlock();
    Applied(shared->apply);
    return true;
}

void TFolderLooks::Applied(const TApply& apply)
{
    inFlight = false;
    if (apply)
        apply();
    emit Ended();
}

namespace {

bool IsFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string WorkFolderTrouble(const std::filesystem::path& workFolder, const std::filesystem::path& inbox)
{
    // Whatever the reason (gone, unmounted, a share cut off), the documents there are out of reach.
    // INBOX inside it answers for the work folder too: one look less on a share.
    if (IsFolder(inbox))
        return {};
    return WorkFolderMissingText(workFolder);
}

std::string WorkFolderMissingText(const std::filesystem::path& workFolder)
{
    return "Pracovný priečinok " + ShownPath(workFolder) + " nie je dostupný.";
}

std::string WorkFolderSilentText(const std::filesystem::path& workFolder)
{
    return "Pracovný priečinok " + ShownPath(workFolder) + " neodpovedá.";
}

std::string WorkFolderHeldBackStep(TWorkFolderVerdict verdict)
{
    const char* const wait = " Program tam nič nevytvorí ani neuloží a doklady počkajú u poštára; keď bude zdieľaný "
                             "priečinok pripojený, program pokračuje sám.";
    switch (verdict) {
    case TWorkFolderVerdict::Missing:
        return std::string("Program v ňom mal svoje priečinky a teraz ich tam nenašiel: zdieľaný priečinok asi nie je "
                           "pripojený.") +
               wait + " Ak sa pracovný priečinok presunul, vyberte ho v okne \"Konfigurácia\" tlačidlom \"Nalistuj\" a uložte.";
    case TWorkFolderVerdict::Unsure:
        return std::string("Program v ňom ešte nemal svoje priečinky a nevie, či je zdieľaný priečinok pripojený.") + wait +
               " Ak je pripojený a priečinky majú vzniknúť v ňom, vyberte ho v okne \"Konfigurácia\" tlačidlom "
               "\"Nalistuj\" a uložte.";
    case TWorkFolderVerdict::Make:
        break;
    }
    return {};
}

std::string WorkFolderHeldBackText(const std::filesystem::path& workFolder, TWorkFolderVerdict verdict)
{
    const std::string step = WorkFolderHeldBackStep(verdict);
    return step.empty() ? std::string() : WorkFolderMissingText(workFolder) + "\r\n" + step;
}
