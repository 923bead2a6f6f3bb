#include "accesspoint/FailureAdvice.h"

#include "accesspoint/TDMI.h"
#include "config/Settings.h"
#include "platform/XmlDocument.h"
#include "config/WorkFolders.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ContainsAny(const std::string& lowerText, std::initializer_list<const char*> parts)
{
    return std::any_of(parts.begin(), parts.end(),
                       [&](const char* part) { return lowerText.find(part) != std::string::npos; });
}

const char* const kNextTry = " Ďalší pokus príde automaticky v najbližšom intervale.";

// The first work folder that is missing or cannot be written, with what is wrong with it.
std::string WorkFolderProblem()
{
    if (WorkingPath.empty())
        return {};
    for (const std::filesystem::path& folder :
         {std::filesystem::path(WorkingPath), GetInboxPath(), GetSentPath(), GetErrorPath(), GetReceivePath(), GetImportPath()}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            return "Pracovný priečinok " + folder.string() +
                   " neexistuje alebo nie je dostupný (napríklad odpojený sieťový disk). Pripojte ho, alebo v okne "
                   "\"Konfigurácia\" nastavte správny pracovný adresár.";
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return "Do pracovného priečinka " + folder.string() +
                   " nie je možné zapisovať. Požiadajte správcu o právo zápisu, alebo v okne \"Konfigurácia\" "
                   "nastavte iný pracovný adresár.";
    }
    return {};
}

// The message with the durations of libcurl's timing phrases left out, their words kept.
std::string WithoutTimings(std::string_view text)
{
    static constexpr std::string_view kAfter = "after ";
    std::string kept;
    std::size_t from = 0;
    for (std::size_t at = text.find(kAfter); at != std::string_view::npos; at = text.find(kAfter, at + 1)) {
        const std::size_t digits = at + kAfter.size();
        std::size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        const auto unitFollows = [&](std::string_view unit) {
            const std::size_t past = end + unit.size();
            return text.substr(end, unit.size()) == unit &&
                   (past == text.size() || !std::isalnum(static_cast<unsigned char>(text[past])));
        };
        if (end > digits && (unitFollows(" ms") || unitFollows(" milliseconds"))) {
            kept.append(text.substr(from, digits - from));
            from = end;
        }
    }
    kept.append(text.substr(from));
    return kept;
}

// A connection the access point dropped, with the server it was for ("http://host:port"): libcurl
// words a reset several ways, after what it was doing when it came and on whichever call met it.
// "" for any other message. (Other failures to reach it say more: which port refused, how much
// came before a time-out; those are told apart.)
std::string DroppedConnection(std::string_view message)
{
    static constexpr std::string_view kFailed = "rest request failed: "; // lower case, as the line is read
    const std::string line = Lower(std::string(message.substr(0, message.find_first_of("\r\n"))));
    const std::size_t open = line.rfind(" (");
    if (!line.starts_with(kFailed) || open == std::string::npos || !line.ends_with(")"))
        return {};
    const std::string what = line.substr(kFailed.size(), open - kFailed.size());
    const std::string url = line.substr(open + 2, line.size() - open - 3);
    const std::size_t host = url.find("://");
    if (host == std::string::npos)
        return {};
    if (!ContainsAny(what, {"connection reset", "recv failure", "send failure", "broken pipe", "empty reply",
                            "server returned nothing", "connection closed before the answer"}))
        return {};
    return url.substr(0, url.find('/', host + 3));
}

// The XML layer tells where a document breaks by line and column; `text` in lower case.
bool TellsBrokenDocument(const std::string& text)
{
    return text.find(" nie je platný xml dokument: ") != std::string::npos && text.find("(riadok ") != std::string::npos;
}

} // namespace

std::string FailureAdvice(const std::string& message)
{
    const std::string text = Lower(message);
    // Only the calls made with a login say this; the unauthenticated server test does not.
    if (ContainsAny(text, {"peppol api. kód: 401", "peppol api. kód: 403"}))
        return "Prístupový bod odmietol prihlásenie: API ID alebo heslo nie je správne. Skontrolujte ich v okne "
               "\"Konfigurácia\" a uložte.";
    if (ContainsAny(text, {"ssl", "tls", "certificate", "certifik"}))
        return "Prístupový bod odmietol zabezpečené spojenie (TLS), alebo jeho certifikát nie je platný. Skontrolujte "
               "dátum a čas počítača; ak sú správne, obráťte sa na správcu prístupového bodu." +
               std::string(kNextTry);
    if (ContainsAny(text, {"couldn't connect", "could not connect", "failed to connect", "could not resolve",
                           "couldn't resolve", "timed out", "timeout", "connection refused", "connection reset",
                           "server returned nothing", "empty reply", "connection closed before the answer",
                           "recv failure", "send failure",
                           "network is unreachable", "no route to host", "operation too slow"}))
        return "Prístupový bod nie je dostupný alebo neodpovedá včas. Skontrolujte pripojenie k sieti; ak funguje, "
               "server je mimo prevádzky." +
               std::string(kNextTry);
    if (ContainsAny(text, {"kód: 500", "kód: 502", "kód: 503", "kód: 504", "500 internal server error", "502 bad gateway",
                           "503 service unavailable", "504 gateway timeout"}))
        return "Prístupový bod hlási chybu na svojej strane." + std::string(kNextTry) +
               " Ak sa chyba opakuje, obráťte sa na správcu prístupového bodu.";
    if (ContainsAny(text, {"no space left on device", "disk quota exceeded"}))
        return "Na disku s pracovným priečinkom nie je voľné miesto. Uvoľnite miesto; dokumenty zostali tam, kde boli.";
    if (ContainsAny(text, {"no such file or directory", "permission denied", "read-only file system", "not a directory"})) {
        const std::string folder = WorkFolderProblem();
        return folder.empty() ? "Súbor alebo priečinok chýba, alebo doň nie je možné zapisovať. Skontrolujte pracovný "
                                "adresár v okne \"Konfigurácia\" a práva k nemu."
                              : folder;
    }
    if (TellsBrokenDocument(text))
        return "Súbor nie je platný XML dokument: je poškodený, neúplný alebo nejde o elektronickú faktúru. Požiadajte "
               "jeho odosielateľa o nový.";
    return {};
}

const platform::XmlEncodingConflict* EncodingConflictOf(const std::exception& failure)
{
    if (const auto* refused = dynamic_cast<const EEncodingConflict*>(&failure); refused && refused->Conflict())
        return &*refused->Conflict();
    if (const auto* read = dynamic_cast<const platform::XmlEncodingError*>(&failure))
        return &read->Conflict();
    return nullptr;
}

std::string OwnDocumentStep(const std::string& name, const platform::XmlEncodingConflict* encoding,
                            TOwnDocumentPlace place)
{
    using TKind = platform::XmlEncodingConflict::TKind;
    using TEvidence = platform::XmlEncodingConflict::TEvidence;
    const bool mixed = encoding && encoding->Kind == TKind::MixedWithUtf8;
    const std::string line = encoding ? std::to_string(encoding->Line) : std::string();
    // The word, not one letter: the clerk looks for it and writes it again.
    const std::string asUtf8 = encoding && !encoding->WordAsUtf8.empty() ? encoding->WordAsUtf8
                               : encoding                                ? encoding->AsUtf8
                                                                         : std::string();
    const std::string asDeclared = encoding && !encoding->WordAsDeclared.empty() ? encoding->WordAsDeclared
                                   : encoding                                    ? encoding->AsDeclared
                                                                                 : std::string();
    const bool bothReadings = encoding && encoding->Evidence == TEvidence::HonestWordsToo;
    if (place == TOwnDocumentPlace::Sent) {
        // Saved to INBOX again, it would go out a second time.
        return "Doklad " + name + " už bol odoslaný: neukladajte ho znova do INBOX, odišiel by druhýkrát. " +
               (mixed && !bothReadings ? "Odberateľ mohol na riadku " + line + " dostať '" + asDeclared + "' namiesto '" +
                                             asUtf8 + "'. "
                                       : std::string()) +
               "Či ho odberateľ dostal v poriadku, overte u prístupového bodu alebo u odberateľa; chybu opravte v "
               "programe, ktorý doklad vytvoril, aby sa neopakovala.";
    }
    const bool inInbox = place == TOwnDocumentPlace::Inbox;
    const std::string then = inInbox ? "novou verziou nahraďte súbor v INBOX." : "uložte ho znova do INBOX.";
    if (!encoding)
        return "Opravte súbor " + name + " v programe, ktorý ho vytvoril, a " +
               (inInbox ? "opravenou verziou ho v INBOX nahraďte." : "uložte ho znova do INBOX.");
    // Written again by hand in the declared encoding, a letter it has no byte for cannot be.
    // Typed again where the declared encoding writes the same bytes as a paste, it would be refused again.
    const std::string rewrite =
        !encoding->Unwritable.empty()
            ? "kódovanie '" + encoding->Declared + "' znak '" + encoding->Unwritable +
                  "' nezapíše: nech program, ktorý doklad vytvoril, ho zapíše celý v kódovaní UTF-8, a "
        : encoding->RetypedRefused
            ? "napísané znova v kódovaní '" + encoding->Declared + "' by sa dalo čítať dvojako: nech program, "
              "ktorý doklad vytvoril, ho zapíše celý v kódovaní UTF-8, a "
            : "doklad vytvorte znova v programe, ktorý ho vytvoril (údaj prevzatý z iného programu v ňom napíšte ručne), a ";
    // The honest reading mends where the clerk is, whatever encoding the exporting program writes: the
    // file read as declared and saved in UTF-8 says the same letters.
    const std::string asDeclaredToUtf8 = "otvorte ho v kódovaní '" + encoding->Declared +
                                         "', ako ho deklaruje, uložte ho v kódovaní UTF-8";
    switch (encoding->Kind) {
    case TKind::MixedWithUtf8:
        if (bothReadings)
            // Honest words write these bytes too: the clerk knows which is meant, and each has its step.
            return "Súbor " + name + " mieša kódovania a na riadku " + line + " sa dá čítať dvojako: ako '" + asUtf8 +
                   "' (časť v UTF-8) alebo ako '" + asDeclared + "' (podľa deklarácie '" + encoding->Declared +
                   "'). Ak má byť '" + asDeclared + "', " + asDeclaredToUtf8 + ", zmeňte v jeho deklarácii kódovanie na "
                   "UTF-8 (encoding=\"UTF-8\") a " + then + " Ak má byť '" + asUtf8 + "', " + rewrite + then;
        // Read as declared, the part in UTF-8 is other letters already, and in UTF-8 the rest
        // would be: converting the file or changing its declaration garbles one or the other.
        return "Súbor " + name + " mieša kódovania, preto ho neopraví ani uloženie v inom kódovaní, ani zmena "
               "deklarácie. Na riadku " + line + " má byť '" + asUtf8 + "', podľa deklarácie sa však číta '" +
               asDeclared + "'. " + static_cast<char>(std::toupper(rewrite[0])) + rewrite.substr(1) + then;
    case TKind::Utf8UnderEightBit:
        if (encoding->Evidence == TEvidence::OrdinaryText || bothReadings)
            // Either reading may be meant: each has its own step.
            return "Súbor " + name + " sa dá čítať aj ako UTF-8: na riadku " + line + " ako '" + asUtf8 +
                   "', podľa deklarácie '" + encoding->Declared + "' ako '" + asDeclared + "'. Ak má byť '" +
                   asUtf8 + "', zmeňte v jeho deklarácii kódovanie na UTF-8 (encoding=\"UTF-8\") a text "
                   "nechajte tak, ako je; ak má byť '" + asDeclared + "', " + asDeclaredToUtf8 + " a zmeňte v jeho "
                   "deklarácii kódovanie na UTF-8 (encoding=\"UTF-8\"). " +
                   (inInbox ? "Potom novou verziou nahraďte súbor v INBOX." : "Potom ho uložte znova do INBOX.");
        // Its bytes are UTF-8 as they stand: only the name of their encoding is wrong.
        return "Súbor " + name + " je celý v UTF-8, hoci deklaruje kódovanie '" + encoding->Declared +
               "': zmeňte v jeho deklarácii kódovanie na UTF-8 (encoding=\"UTF-8\"), text nechajte tak, ako je "
               "(neprevádzajte ho), a " + then + " V programe, ktorý ho vytvoril, opravte deklaráciu aj pre ďalšie doklady.";
    case TKind::NotUtf8:
    case TKind::NotUtf8UnderUnicode:
        break;
    }
    // Bytes that are no UTF-8 where UTF-8 is said may be a part in another encoding: written
    // anew whole in UTF-8, by the program that made it, it goes.
    return "V programe, ktorý vytvoril súbor " + name + ", doklad vytvorte znova, celý v kódovaní UTF-8, a " + then;
}

std::string OwnDocumentAdvice(const std::string& message, const platform::XmlEncodingConflict* encoding,
                              const std::string& name, TOwnDocumentPlace place)
{
    const std::string text = Lower(message);
    if (!TellsBrokenDocument(text))
        return FailureAdvice(message);
    // A byte the declared encoding lacks, say: told by the reader without a conflict of its own.
    platform::XmlEncodingConflict otherBytes;
    if (!encoding && text.find("kódovani") != std::string::npos)
        encoding = &otherBytes;
    return OwnDocumentStep(name, encoding, place);
}

std::string WithAdvice(const std::string& message)
{
    const std::string advice = FailureAdvice(message);
    return advice.empty() ? message : message + "\r\n\r\n" + advice;
}

bool SameFailure(std::string_view a, std::string_view b)
{
    if (a == b || WithoutTimings(a) == WithoutTimings(b))
        return true;
    // The same server dropped the connection, and nothing else is told otherwise.
    const std::string server = DroppedConnection(a);
    const auto rest = [](std::string_view text) {
        const std::size_t end = text.find_first_of("\r\n");
        return end == std::string_view::npos ? std::string_view() : text.substr(end);
    };
    return !server.empty() && server == DroppedConnection(b) && rest(a) == rest(b);
}
