#include "accesspoint/AwaitingDecision.h"

#include "accesspoint/BatchFiles.h"
#include "accesspoint/ExchangeLog.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"
#include "platform/Exception.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <system_error>

bool IsSetAsideName(const std::string& name)
{
    return EndsWithNoCase(name, ".unclear") || EndsWithNoCase(name, ".sent");
}

std::vector<TAwaitingDocument> ListAwaitingDecision(const std::filesystem::path& inbox, const THeldDocuments* holds)
{
    std::vector<TAwaitingDocument> awaiting;
    for (const char* suffix : {".unclear", ".sent"})
        for (const std::filesystem::path& file : ListDocumentFiles(inbox, suffix))
            awaiting.push_back({file.filename().string(),
                                std::string_view(suffix) == ".sent" ? TAwaitingKind::AcceptedUnfiled : TAwaitingKind::MaybeTaken,
                                {}});
    std::vector<THeldDocument> held;
    try {
        held = holds ? holds->Current(inbox) : THeldDocuments().Current(inbox);
    } catch (const platform::Exception&) {
        // Told by every send batch, which posts nothing until the holds read again.
    }
    for (const THeldDocument& hold : held)
        awaiting.push_back({hold.Name,
                            hold.Reason == THoldReason::Accepted ? TAwaitingKind::HeldAccepted : TAwaitingKind::HeldMaybeTaken,
                            hold.FiledAs});
    std::sort(awaiting.begin(), awaiting.end(),
              [](const TAwaitingDocument& a, const TAwaitingDocument& b) { return a.Name < b.Name; });
    return awaiting;
}

std::string AwaitingLabel(TAwaitingKind kind)
{
    switch (kind) {
    case TAwaitingKind::MaybeTaken:
    case TAwaitingKind::HeldMaybeTaken:
        return "možno prijatá poštárom, čaká na overenie";
    case TAwaitingKind::AcceptedUnfiled:
        return "prijatá poštárom, neuložená v SENT";
    case TAwaitingKind::HeldAccepted:
        return "prijatá poštárom, zostala v INBOX";
    }
    return {};
}

std::string AwaitingAdvice(const TAwaitingDocument& document)
{
    const std::string filed = document.FiledAs.empty() ? std::string() : " Uložená je ako " + ShownPath(document.FiledAs) + ".";
    switch (document.Kind) {
    case TAwaitingKind::MaybeTaken:
        return "Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej prijatie: poštár ju možno "
               "prijal. Sama znova neodíde. Overte u poštára, či ju má: ak áno, presuňte súbor do SENT; ak nie, "
               "premenujte ho späť na .xml a odíde pri ďalšej komunikácii.";
    case TAwaitingKind::AcceptedUnfiled:
        return "Poštár Trelvonu prijal, no SENT ani ERROR ju neprevzali. Sama znova neodíde. Presuňte súbor do SENT.";
    case TAwaitingKind::HeldAccepted:
        return "Poštár Trelvonu prijal, no program nemôže súbor z INBOX odstrániť." + filed +
               " Program ju znova neodošle, ani po novom spustení. Odstráňte súbor z INBOX.";
    case TAwaitingKind::HeldMaybeTaken:
        return "Trelvona odišla celá, no odpoveď poštára nepotvrdila ani neodmietla jej prijatie: poštár ju možno "
               "prijal. Program nemôže súbor v INBOX odložiť ani premenovať, a znova ho neodošle, ani po novom "
               "spustení. Overte u poštára, či ju má: ak áno, odstráňte súbor z INBOX; ak nie, uložte ho do INBOX "
               "pod iným menom a odíde pri ďalšej komunikácii.";
    }
    return {};
}

std::string AwaitingCountText(int count)
{
    const char* what = count == 1 ? " Trelvona čaká" : count >= 2 && count <= 4 ? " Trelvony čakajú" : " Trelvon čaká";
    return platform::FormatInt(static_cast<long long>(count)) + what + " na overenie";
}

std::string AwaitingWhereText()
{
    return "Sú označené v hlavnom okne medzi neodoslanými faktúrami (INBOX): pri každej je, čo treba urobiť.";
}
