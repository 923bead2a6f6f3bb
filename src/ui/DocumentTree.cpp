/*
 * Lists the five work folders into a TTreeListing, then builds or refreshes a QTreeWidget from
 * that listing with no second look at the disk. ListDocumentTree calls ListFolderNames for each
 * root and ListAwaitingDecision for INBOX, dropping set-aside names the share no longer confirms.
 * FillDocumentTreeWidget creates the roots and file rows and marks INBOX's waiting documents
 * through item data roles. DocumentTreeShows compares a tree with a listing, so
 * RefreshDocumentTreeWidget rebuilds only on a difference and keeps expansion and selection.
 * MarkedAwaiting, MarkedAwaitingCount and MarkedHeldNames read those marks back, so they depend on
 * the role values MarkAwaiting writes.
 */
#include "ui/DocumentTree.h"

#include "platform/ShareAnswers.h"

#include "accesspoint/TDMI.h"
#include "config/WorkFolders.h"
#include "ui/TrayIcons.h"

#include <QApplication>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Icon index given to PeppolIcon for every file row; the roots take theirs from DocumentTreeRoots.
constexpr int FileImage = 1;

bool HasXmlExtension(const std::string& name)
{
    // A name shorter than four bytes cannot end in ".xml", and the guard keeps substr in range.
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast to unsigned char keeps non-ASCII bytes of a UTF-8 name out of tolower's undefined
    // range; "REPORT.XML" yields ".xml" and matches.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".xml";
}

// The root that lists INBOX, where documents wait for a decision.
constexpr std::size_t InboxRoot = 2;

// INBOX lists the documents set aside there; SENT those the user moved there as advised, under the
// same name.
bool ListsSetAside(std::size_t root)
{
    // The indices follow the order of DocumentTreeRoots (1 is GetSentPath, 2 GetInboxPath);
    // reordering that array breaks these constants silently.
    constexpr std::size_t SentRoot = 1;
    return root == InboxRoot || root == SentRoot;
}

// A document that waits for the user's decision stands out, and says what happened and what to do.
// The item data that marks a document waiting for a decision.
QVariant AwaitingMark(TAwaitingKind kind)
{
    // MarkedAwaiting undoes the +1 with mark.toInt() - 1, so both must change together. An
    // unmarked row holds an invalid QVariant, which DocumentTreeShows compares against.
    return static_cast<int>(kind) + 1;
}

// What happened and what to do, under the document's name. A tooltip does not wrap: a long path
// would run off the screen.
QString AwaitingTip(const QString& name, const TAwaitingDocument& document)
{
    // DocumentTreeShows rebuilds this text to decide whether a row is current, so it must depend
    // only on the name and the document. The advice is wrapped at 80 characters.
    return name + QStringLiteral("\n") + QString::fromStdString(AwaitingLabel(document.Kind)) + QStringLiteral("\n") +
           WrappedLines(QString::fromStdString(AwaitingAdvice(document)), 80).join(QLatin1Char('\n'));
}

void MarkAwaiting(QTreeWidgetItem* item, const TAwaitingDocument& document)
{
    item->setData(0, AwaitingRole, AwaitingMark(document.Kind));
    // Rejected, its copy is ErrorCopy (FiledAs is the answer); accepted, FiledAs.
    // As bytes, as the disk names them: a name that is not UTF-8 would not survive a QString.
    item->setData(0, HeldCopyRole,
                  QByteArray::fromStdString(document.Kind == TAwaitingKind::HeldRejected ? document.ErrorCopy : document.FiledAs));
    // SendAsRole is left unset when there is no name, and MarkedAwaiting then reads empty bytes,
    // giving an empty string.
    if (!document.SendAs.empty())
        item->setData(0, SendAsRole, QByteArray::fromStdString(document.SendAs));
    item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setForeground(0, QColor(0xb0, 0, 0));
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    item->setToolTip(0, AwaitingTip(item->text(0), document));
}

// The root of INBOX says how many documents wait there, and is open while any does.
void MarkAwaitingRoot(QTreeWidgetItem* root, const std::map<std::string, TAwaitingDocument>& awaiting)
{
    // The documents are copied into a vector because CountAwaiting is given one here, as it is in
    // MarkedAwaitingCount.
    std::vector<TAwaitingDocument> documents;
    for (const auto& [name, document] : awaiting)
        documents.push_back(document);
    // An empty QBrush restores the default colour once nothing waits.
    root->setForeground(0, !awaiting.empty() ? QBrush(QColor(0xb0, 0, 0)) : QBrush());
    root->setToolTip(0, QString::fromStdString(AwaitingCountText(CountAwaiting(documents))));
    // The root is only ever expanded here, never collapsed, so a root the user opened stays open.
    if (!awaiting.empty())
        root->setExpanded(true);
}

} // namespace

// Example with width 10 and "aaaa bbbb cccc": "aaaa bbbb" is 9 wide and fits; adding "cccc" would
// make 14, so it starts a new line. A word longer than the width stands alone, since the break
// needs a non-empty line. An empty paragraph yields an empty line, which keeps blank lines.
QStringList WrappedLines(const QString& text, int width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                lines.append(line);
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        lines.append(line);
    }
    return lines;
}

// A function-local static, built once. Position in this array is the root index used by InboxRoot,
// SentRoot, TTreeListing::Names and the top-level item order.
const std::array<TTreeRoot, 5>& DocumentTreeRoots()
{
    static const std::array<TTreeRoot, 5> roots{{
        {"Faktúry prijaté", &GetReceivePath, 3},
        {"Faktúry odoslané", &GetSentPath, 4},
        {"Faktúry neodoslané", &GetInboxPath, 5},
        {"Faktúry nespracované", &GetImportPath, 6},
        {"Faktúry chybné", &GetErrorPath, 7},
    }};
    return roots;
}

QString RootText(const char* label, int count)
{
    // For example "Faktúry prijaté ( 12 )".
    return QString::fromUtf8(label) + QStringLiteral(" ( ") + QString::number(count) + QStringLiteral(" )");
}

int CompareDocumentNames(const QString& first, const QString& second)
{
    // Negated for descending order: "240105_a.xml" comes before "231231_b.xml".
    return -QString::compare(first, second, Qt::CaseInsensitive);
}

std::vector<std::string> ListFolderNames(const std::filesystem::path& folder, bool setAsideToo, bool* failed)
{
    // Sort on case-folded keys computed once: the tree may hold thousands of documents.
    std::vector<std::pair<QString, std::string>> entries;
    // The error_code overloads report failures through ec instead of throwing.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is not there, or may not be read, lists nothing; one cut off (a share gone or
    // failing) is no empty folder.
    bool broken = ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
                  ec != std::errc::permission_denied;
    // A missing, non-directory or forbidden folder leaves broken false and lists nothing.
    if (!ec) {
        // increment(ec) rather than ++ makes a read error partway through end the loop as a
        // failure instead of throwing.
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) {
                broken = true;
                break;
            }
            platform::NoteAnswer();
            std::string name = it->path().filename().string();
            std::error_code typeError;
            // Any entry named ".xml" passes, directories included. A set-aside name passes only as
            // a regular file that is not a symlink. A failed type check makes is_regular_file
            // false, so the entry is skipped.
            if (!HasXmlExtension(name) &&
                !(setAsideToo && IsSetAsideName(name) && it->is_regular_file(typeError) && !it->is_symlink(typeError)))
                continue;
            entries.emplace_back(QString::fromStdString(name).toCaseFolded(), std::move(name));
        }
        broken = broken || static_cast<bool>(ec);
    }
    if (failed)
        *failed = broken;
    // Descending by folded key, with ties broken by the raw bytes. The order is total and
    // repeatable, which DocumentTreeShows needs because it compares rows by position.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second > b.second;
    });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.second));
    return names;
}

QStringList ListFolderDocuments(const std::filesystem::path& folder, bool setAsideToo)
{
    QStringList names;
    for (const std::string& name : ListFolderNames(folder, setAsideToo))
        names.append(QString::fromStdString(name));
    return names;
}

std::array<std::filesystem::path, 5> DocumentTreeFolders()
{
    std::array<std::filesystem::path, 5> folders;
    const auto& rootList = DocumentTreeRoots();
    for (std::size_t i = 0; i < rootList.size(); ++i)
        folders[i] = rootList[i].Folder();
    return folders;
}

TTreeListing ListDocumentTree(const std::array<std::filesystem::path, 5>& folders, const THeldDocuments* holds)
{
    TTreeListing listing;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        bool failed = false;
        // Set-aside files are listed only under INBOX and SENT.
        listing.Names[i] = ListFolderNames(folders[i], ListsSetAside(i), &failed);
        listing.Failed = listing.Failed || failed;
    }
    try {
        for (TAwaitingDocument& document : ListAwaitingDecision(folders[InboxRoot], holds)) {
            std::string name = document.Name;
            // emplace keeps the first document when a name repeats.
            listing.Awaiting.emplace(std::move(name), std::move(document));
        }
        // A set-aside file is shown only while the share itself has it, as ListAwaitingDecision
        // confirmed: a listing may come from a cache after it was decided about on the other side.
        std::erase_if(listing.Names[InboxRoot], [&](const std::string& name) {
            // A set-aside name the awaiting list did not confirm is dropped. Example: a cached
            // listing still shows a file that was decided about elsewhere.
            return IsSetAsideName(name) && !listing.Awaiting.contains(name);
        });
    } catch (const std::exception&) {
        // INBOX could not be read: its names could not be either, unless it went meanwhile.
        listing.Failed = listing.Failed || !listing.Names[InboxRoot].empty();
    }
    return listing;
}

// Must give the same names as MarkedHeldNames gives for a tree filled from this listing; the copy
// is chosen by the same kind rule.
std::vector<std::string> HeldNamesOf(const TTreeListing& listing)
{
    std::vector<std::string> names;
    for (const std::string& name : listing.Names[InboxRoot]) {
        const auto found = listing.Awaiting.find(name);
        if (found == listing.Awaiting.end())
            continue;
        const TAwaitingDocument& document = found->second;
        if (document.Kind != TAwaitingKind::HeldAccepted && document.Kind != TAwaitingKind::HeldMaybeTaken &&
            document.Kind != TAwaitingKind::HeldRejected)
            continue;
        names.push_back(name);
        // As MarkAwaiting keeps it: a rejected one's copy is ErrorCopy, an accepted one's FiledAs.
        const std::string& copy = document.Kind == TAwaitingKind::HeldRejected ? document.ErrorCopy : document.FiledAs;
        if (!copy.empty())
            names.push_back(copy);
    }
    return names;
}

std::string RowFileName(const QTreeWidgetItem* item)
{
    const QVariant name = item->data(0, FileNameRole);
    // Rows without FileNameRole, such as roots, fall back to their text.
    return name.isValid() ? name.toByteArray().toStdString() : item->text(0).toStdString();
}

int AddFolderFiles(QTreeWidgetItem* parent, const std::vector<std::string>& names,
                   const std::map<std::string, TAwaitingDocument>& awaiting)
{
    const QIcon& fileIcon = PeppolIcon(FileImage);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names) {
        const QString text = QString::fromStdString(name);
        // Items are created without a parent and added in one addChildren call, which is cheaper
        // for thousands of rows than one insertion each.
        auto* item = new QTreeWidgetItem(QStringList{text});
        item->setIcon(0, fileIcon);
        item->setToolTip(0, text);
        // The text may have lost bytes that are not UTF-8: the file is found by these.
        item->setData(0, FileNameRole, QByteArray::fromStdString(name));
        if (const auto found = awaiting.find(name); found != awaiting.end())
            MarkAwaiting(item, found->second);
        items.append(item);
    }
    parent->addChildren(items);
    return static_cast<int>(items.size());
}

std::array<QTreeWidgetItem*, 5> FillDocumentTreeWidget(QTreeWidget* tree, bool scanFolders)
{
    // Without a scan the tree gets its five roots, each with a count of 0.
    if (!scanFolders)
        return FillDocumentTreeWidget(tree, nullptr);
    // Without DMI no holds are passed, and ListAwaitingDecision relies on what is on the disk.
    const TTreeListing listing = ListDocumentTree(DocumentTreeFolders(), DMI ? &DMI->HeldDocuments : nullptr);
    return FillDocumentTreeWidget(tree, &listing);
}

std::array<QTreeWidgetItem*, 5> FillDocumentTreeWidget(QTreeWidget* tree, const TTreeListing* listing)
{
    std::array<QTreeWidgetItem*, 5> roots{};
    // Sorting stays off so rows keep the listing's order, which DocumentTreeShows and the Marked
    // functions rely on.
    tree->setSortingEnabled(false);
    tree->setUpdatesEnabled(false);
    try {
        // clear deletes every earlier item, so pointers returned by an earlier fill must not be
        // used after this.
        tree->clear();
        const auto& rootList = DocumentTreeRoots();
        for (std::size_t i = 0; i < rootList.size(); ++i) {
            roots[i] = new QTreeWidgetItem(tree, QStringList{QString::fromUtf8(rootList[i].Label)});
            roots[i]->setIcon(0, PeppolIcon(rootList[i].Image));
        }
        // A static empty map gives the non-INBOX roots a reference that outlives the loop.
        static const std::map<std::string, TAwaitingDocument> none;
        for (std::size_t i = 0; i < rootList.size(); ++i) {
            const bool inbox = i == InboxRoot;
            const std::map<std::string, TAwaitingDocument>& awaiting = listing && inbox ? listing->Awaiting : none;
            const int n = listing ? AddFolderFiles(roots[i], listing->Names[i], awaiting) : 0;
            roots[i]->setText(0, RootText(rootList[i].Label, n));
            if (inbox)
                MarkAwaitingRoot(roots[i], awaiting);
        }
    } catch (...) {
        // Updates are turned back on before rethrowing so the widget does not stay frozen.
        tree->setUpdatesEnabled(true);
        throw;
    }
    tree->setUpdatesEnabled(true);
    return roots;
}

bool DocumentTreeShows(const QTreeWidget* tree, const TTreeListing& listing)
{
    const auto& rootList = DocumentTreeRoots();
    // A tree never filled has no top-level items, so it never matches a listing.
    if (tree->topLevelItemCount() != static_cast<int>(rootList.size()))
        return false;
    static const std::map<std::string, TAwaitingDocument> none;
    for (std::size_t i = 0; i < rootList.size(); ++i) {
        const QTreeWidgetItem* root = tree->topLevelItem(static_cast<int>(i));
        const std::vector<std::string>& documents = listing.Names[i];
        if (root->childCount() != static_cast<int>(documents.size()))
            return false;
        const std::map<std::string, TAwaitingDocument>& awaiting = i == InboxRoot ? listing.Awaiting : none;
        for (int k = 0; k < root->childCount(); ++k) {
            const QTreeWidgetItem* child = root->child(k);
            const std::string& name = documents[static_cast<std::size_t>(k)];
            // Names are compared as disk bytes, so a name that is not UTF-8 still matches its row.
            if (RowFileName(child) != name)
                return false;
            const auto found = awaiting.find(name);
            const QVariant mark = found == awaiting.end() ? QVariant() : AwaitingMark(found->second.Kind);
            if (child->data(0, AwaitingRole) != mark)
                return false;
            // What to do changes with the disk too (a copy gone, a name taken), the mark staying.
            if (found != awaiting.end() && child->toolTip(0) != AwaitingTip(child->text(0), found->second))
                return false;
        }
    }
    return true;
}

namespace {

// The INBOX root of a filled tree; null before the first fill.
const QTreeWidgetItem* InboxRootOf(const QTreeWidget* tree)
{
    // InboxRoot is an index into the fixed root order, and a count at or below it means no fill
    // has happened yet.
    return tree->topLevelItemCount() > static_cast<int>(InboxRoot) ? tree->topLevelItem(static_cast<int>(InboxRoot)) : nullptr;
}

} // namespace

std::vector<TAwaitingDocument> MarkedAwaiting(const QTreeWidget* tree)
{
    std::vector<TAwaitingDocument> marked;
    if (const QTreeWidgetItem* root = InboxRootOf(tree))
        for (int k = 0; k < root->childCount(); ++k) {
            const QTreeWidgetItem* child = root->child(k);
            if (const QVariant mark = child->data(0, AwaitingRole); mark.isValid())
                marked.push_back({RowFileName(child), static_cast<TAwaitingKind>(mark.toInt() - 1), {},
                                  child->data(0, SendAsRole).toByteArray().toStdString()});
        }
    return marked;
}

TAwaitingCount MarkedAwaitingCount(const QTreeWidget* tree)
{
    return CountAwaiting(MarkedAwaiting(tree));
}

std::vector<std::string> MarkedHeldNames(const QTreeWidget* tree)
{
    std::vector<std::string> names;
    if (const QTreeWidgetItem* root = InboxRootOf(tree))
        for (int k = 0; k < root->childCount(); ++k) {
            const QVariant mark = root->child(k)->data(0, AwaitingRole);
            // Only the three held kinds count here; other awaiting kinds are skipped.
            if (mark == AwaitingMark(TAwaitingKind::HeldAccepted) || mark == AwaitingMark(TAwaitingKind::HeldMaybeTaken) ||
                mark == AwaitingMark(TAwaitingKind::HeldRejected)) {
                names.push_back(RowFileName(root->child(k)));
                if (const QByteArray copy = root->child(k)->data(0, HeldCopyRole).toByteArray(); !copy.isEmpty())
                    names.push_back(copy.toStdString());
            }
        }
    return names;
}

std::optional<std::array<QTreeWidgetItem*, 5>> RefreshDocumentTreeWidget(QTreeWidget* tree, const TTreeListing& listing)
{
    if (DocumentTreeShows(tree, listing))
        return std::nullopt;
    // Expansion and selection are read before the fill deletes the old items.
    std::vector<bool> expanded;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        expanded.push_back(tree->topLevelItem(i)->isExpanded());
    int selectedRoot = -1;
    std::string selectedName;
    // Only file rows, which have a parent, are remembered; a selected root is not restored.
    if (const QTreeWidgetItem* current = tree->currentItem(); current && current->parent()) {
        selectedRoot = tree->indexOfTopLevelItem(current->parent());
        selectedName = RowFileName(current);
    }
    // Blocks the tree's signals for this scope, so neither clear nor setCurrentItem emits a
    // selection change.
    const QSignalBlocker quiet(tree);
    auto roots = FillDocumentTreeWidget(tree, &listing);
    for (std::size_t i = 0; i < roots.size() && i < expanded.size(); ++i)
        roots[i]->setExpanded(expanded[i] || roots[i]->isExpanded());
    if (selectedRoot >= 0 && selectedRoot < static_cast<int>(roots.size())) {
        QTreeWidgetItem* root = roots[static_cast<std::size_t>(selectedRoot)];
        for (int k = 0; k < root->childCount(); ++k) {
            // The first row with the remembered name is selected; if none matches, nothing is.
            if (RowFileName(root->child(k)) == selectedName) {
                tree->setCurrentItem(root->child(k));
                break;
            }
        }
    }
    return roots;
}
