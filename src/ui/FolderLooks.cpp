#include "ui/FolderLooks.h"

#include "accesspoint/ExchangeLog.h"
#include "platform/Workers.h"

#include <QMetaObject>
#include <QTimer>

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <mutex>

struct TFolderLooks::TReceiver {
    std::mutex mutex;
    TFolderLooks* looks = nullptr;
};

struct TFolderLooks::TShared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool waitedFor = false; // Run waits for it and applies what it found itself
    TApply apply;
};

namespace {

std::chrono::milliseconds settleForTests{0};

} // namespace

void TFolderLooks::SetSettleForTests(std::chrono::milliseconds wait)
{
    settleForTests = wait;
}

TFolderLooks::TFolderLooks(QObject* parent) : QObject(parent), receiver(std::make_shared<TReceiver>())
{
    receiver->looks = this;
    answers = new QTimer(this);
    // Often enough to tell a share that stopped answering within the bound and a half.
    answers->setInterval(kFolderAnswerBound / 5);
    connect(answers, &QTimer::timeout, this, &TFolderLooks::FollowAnswers);
}

TFolderLooks::~TFolderLooks()
{
    const std::lock_guard lock(receiver->mutex);
    receiver->looks = nullptr;
}

bool TFolderLooks::Run(TLook look)
{
    if (inFlight)
        return false;
    inFlight = true;
    lastAnswer = std::make_shared<platform::TLastAnswer>(platform::SteadyNowNs());
    auto shared = std::make_shared<TShared>();
    shared->waitedFor = settleForTests.count() > 0;
    try {
        // On a kept thread, never waited for: a look held by a share that hangs must not hold the
        // window or the program's end, and holds only its own thread, not the next look.
        platform::Workers().Run([look = std::move(look), receiver = receiver, lastAnswer = lastAnswer, shared] {
            TApply apply;
            try {
                const platform::AnswerWatch watch(lastAnswer);
                apply = look();
            } catch (...) {
                // What a look could not find is found by the next one.
            }
            {
                const std::lock_guard lock(shared->mutex);
                shared->done = true;
                if (shared->waitedFor) {
                    shared->apply = std::move(apply);
                    shared->ended.notify_one();
                    return;
                }
            }
            // Posted only while the window's looks exist: after that, nothing is left to apply it to.
            const std::lock_guard alive(receiver->mutex);
            if (receiver->looks)
                QMetaObject::invokeMethod(
                    receiver->looks, [looks = receiver->looks, apply = std::move(apply)] { looks->Applied(apply); },
                    Qt::QueuedConnection);
        });
    } catch (...) {
        // No thread to look with: the next look tries again.
        inFlight = false;
        throw;
    }
    answers->start();
    if (shared->waitedFor) {
        std::unique_lock lock(shared->mutex);
        if (shared->ended.wait_for(lock, settleForTests, [&] { return shared->done; })) {
            TApply apply = std::move(shared->apply);
            lock.unlock();
            Applied(apply);
            return true;
        }
        shared->waitedFor = false;
    }
    return true;
}

void TFolderLooks::FollowAnswers()
{
    if (!inFlight)
        return;
    const bool now = platform::SteadyNowNs() - lastAnswer->load() >
                     std::chrono::duration_cast<std::chrono::nanoseconds>(kFolderAnswerBound).count();
    if (now == silent)
        return;
    silent = now;
    emit SilenceChanged(silent);
}

void TFolderLooks::Applied(const TApply& apply)
{
    inFlight = false;
    silent = false;
    answers->stop();
    if (apply)
        apply();
    emit Ended();
}

namespace {

bool IsFolder(const std::filesystem::path& folder, std::optional<std::uint64_t>* device)
{
    struct stat info {};
    const bool folderThere = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    platform::NoteAnswer();
    if (device)
        *device = folderThere ? std::optional<std::uint64_t>(info.st_dev) : std::nullopt;
    return folderThere;
}

} // namespace

std::string WorkFolderTrouble(const std::filesystem::path& workFolder, const std::filesystem::path& inbox,
                              std::optional<std::uint64_t>* device)
{
    // Whatever the reason (gone, unmounted, a share cut off), the documents there are out of reach.
    // INBOX inside it answers for the work folder too: one look less on a share.
    if (IsFolder(inbox, device))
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
    case TWorkFolderVerdict::Unread:
        // Choosing the folder again would not mend it: the same file is read again.
        return std::string("Program teraz nemôže prečítať celý súbor, podľa ktorého pozná, kam pracovné priečinky "
                           "patria (workFolders.json pri programe, /etc/fstab alebo jednotku pripojenia systemd). Program "
                           "tam nič nevytvorí ani neuloží a doklady počkajú u poštára; súbor skúsi prečítať znova pri "
                           "každej výmene a keď sa to podarí, pokračuje sám. Ak to trvá, nech správca počítača "
                           "skontroluje, či ho program smie čítať a či je disk, na ktorom leží, v poriadku.");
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

std::string WorkFolderStandInsText(const std::filesystem::path& workFolder, const std::filesystem::path& mountPoint)
{
    if (mountPoint.empty())
        return {};
    const std::string mount = ShownPath(mountPoint);
    return "Pracovné priečinky " + ShownPath(workFolder) + " boli na lokálnom disku, kým na " + mount +
           " nebol pripojený zdieľaný priečinok: čo sa do nich uložilo, leží na lokálnom disku pod ním a na "
           "zdieľanom priečinku to chýba.\r\nOdpojte zdieľaný priečinok " + mount + ", presuňte súbory z tých "
           "priečinkov bokom, pripojte ho znova a presuňte ich do rovnakých priečinkov na ňom. Hlásenie zmizne, keď "
           "program pri odpojenom zdieľanom priečinku nenájde v tých priečinkoch žiadne súbory.";
}
