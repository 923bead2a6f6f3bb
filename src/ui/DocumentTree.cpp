#include "ui/DocumentTree.h"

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

constexpr int FileImage = 1;

bool HasXmlExtension(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".xml";
}

// The root that lists INBOX, where documents wait for a decision.
constexpr std::size_t InboxRoot = 2;

// INBOX lists the documents set aside there; SENT those the user moved there as advised, under the
// same name.
bool ListsSetAside(std::size_t root)
{
    constexpr std::size_t SentRoot = 1;
    return root == InboxRoot || root == SentRoot;
}

// A document that waits for the user's decision stands out, and says what happened and what to do.
// The item data that marks a document waiting for a decision.
QVariant AwaitingMark(TAwaitingKind kind)
{
    return static_cast<int>(kind) + 1;
}

// What happened and what to do, under the document's name. A tooltip does not wrap: a long path
// would run off the screen.
QString AwaitingTip(const QString& name, const TAwaitingDocument& document)
{
    return name + QStringLiteral("\n") + QString::fromStdString(AwaitingLabel(document.Kind)) + QStringLiteral("\n") +
           WrappedLines(QString::fromStdString(AwaitingAdvice(document)), 80).join(QLatin1Char('\n'));
}

void MarkAwaiting(QTreeWidgetItem* item, const TAwaitingDocument& document)
{
    item->setData(0, AwaitingRole, AwaitingMark(document.Kind));
    // Rejected, its copy is ErrorCopy (FiledAs is the answer); accepted, FiledAs.
    item->setData(0, HeldCopyRole,
                  QString::fromStdString(document.Kind == TAwaitingKind::HeldRejected ? document.ErrorCopy : document.FiledAs));
    if (!document.SendAs.empty())
        item->setData(0, SendAsRole, QString::fromStdString(document.SendAs));
    item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    item->setForeground(0, QColor(0xb0, 0, 0));
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    item->setToolTip(0, AwaitingTip(item->text(0), document));
}

// The root of INBOX says how many documents wait there, and is open while any does.
void MarkAwaitingRoot(QTreeWidgetItem* root, const std::map<QString, TAwaitingDocument>& awaiting)
{
    std::vector<TAwaitingDocument> documents;
    for (const auto& [name, document] : awaiting)
        documents.push_back(document);
    root->setForeground(0, !awaiting.empty() ? QBrush(QColor(0xb0, 0, 0)) : QBrush());
    root->setToolTip(0, QString::fromStdString(AwaitingCountText(CountAwaiting(documents))));
    if (!awaiting.empty())
        root->setExpanded(true);
}

} // namespace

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
    return QString::fromUtf8(label) + QStringLiteral(" ( ") + QString::number(count) + QStringLiteral(" )");
}

int CompareDocumentNames(const QString& first, const QString& second)
{
    return -QString::compare(first, second, Qt::CaseInsensitive);
}

QStringList ListFolderDocuments(const std::filesystem::path& folder, bool setAsideToo)
{
    // Sort on case-folded keys computed once: the tree may hold thousands of documents.
    std::vector<std::pair<QString, QString>> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (!ec) {
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::string name = it->path().filename().string();
            std::error_code typeError;
            if (!HasXmlExtension(name) &&
                !(setAsideToo && IsSetAsideName(name) && it->is_regular_file(typeError) && !it->is_symlink(typeError)))
                continue;
            QString text = QString::fromStdString(name);
            entries.emplace_back(text.toCaseFolded(), std::move(text));
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second > b.second;
    });
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (auto& entry : entries)
        names.append(std::move(entry.second));
    return names;
}

std::map<QString, TAwaitingDocument> AwaitingByName(const std::filesystem::path& inbox)
{
    std::map<QString, TAwaitingDocument> byName;
    try {
        for (TAwaitingDocument& document : ListAwaitingDecision(inbox, DMI ? &DMI->HeldDocuments : nullptr)) {
            const QString name = QString::fromStdString(document.Name);
            byName.emplace(name, std::move(document));
        }
    } catch (const std::exception&) {
        // INBOX cannot be read: the tree lists nothing of it either.
    }
    return byName;
}

int AddFolderFiles(QTreeWidget* tree, QTreeWidgetItem* parent, const std::filesystem::path& folder,
                   const std::map<QString, TAwaitingDocument>& awaiting, bool setAsideToo)
{
    (void)tree;
    const QStringList names = ListFolderDocuments(folder, setAsideToo);
    const QIcon& fileIcon = PeppolIcon(FileImage);
    QList<QTreeWidgetItem*> items;
    items.reserve(names.size());
    for (const QString& name : names) {
        auto* item = new QTreeWidgetItem(QStringList{name});
        item->setIcon(0, fileIcon);
        item->setToolTip(0, name);
        if (const auto found = awaiting.find(name); found != awaiting.end())
            MarkAwaiting(item, found->second);
        items.append(item);
    }
    parent->addChildren(items);
    return static_cast<int>(items.size());
}

std::array<QTreeWidgetItem*, 5> FillDocumentTreeWidget(QTreeWidget* tree, bool scanFolders)
{
    std::array<QTreeWidgetItem*, 5> roots{};
    tree->setSortingEnabled(false);
    tree->setUpdatesEnabled(false);
    try {
        tree->clear();
        const auto& rootList = DocumentTreeRoots();
        for (std::size_t i = 0; i < rootList.size(); ++i) {
            roots[i] = new QTreeWidgetItem(tree, QStringList{QString::fromUtf8(rootList[i].Label)});
            roots[i]->setIcon(0, PeppolIcon(rootList[i].Image));
        }
        for (std::size_t i = 0; i < rootList.size(); ++i) {
            const bool inbox = i == InboxRoot;
            const std::map<QString, TAwaitingDocument> awaiting =
                scanFolders && inbox ? AwaitingByName(rootList[i].Folder()) : std::map<QString, TAwaitingDocument>{};
            int n = scanFolders ? AddFolderFiles(tree, roots[i], rootList[i].Folder(), awaiting, ListsSetAside(i)) : 0;
            roots[i]->setText(0, RootText(rootList[i].Label, n));
            if (inbox)
                MarkAwaitingRoot(roots[i], awaiting);
        }
    } catch (...) {
        tree->setUpdatesEnabled(true);
        throw;
    }
    tree->setUpdatesEnabled(true);
    return roots;
}

bool DocumentTreeIsCurrent(const QTreeWidget* tree)
{
    const auto& rootList = DocumentTreeRoots();
    if (tree->topLevelItemCount() != static_cast<int>(rootList.size()))
        return false;
    for (std::size_t i = 0; i < rootList.size(); ++i) {
        const QTreeWidgetItem* root = tree->topLevelItem(static_cast<int>(i));
        const bool inbox = i == InboxRoot;
        const QStringList documents = ListFolderDocuments(rootList[i].Folder(), ListsSetAside(i));
        if (root->childCount() != documents.size())
            return false;
        const std::map<QString, TAwaitingDocument> awaiting =
            inbox ? AwaitingByName(rootList[i].Folder()) : std::map<QString, TAwaitingDocument>{};
        for (int k = 0; k < root->childCount(); ++k) {
            const QTreeWidgetItem* child = root->child(k);
            if (child->text(0) != documents[k])
                return false;
            const auto found = awaiting.find(documents[k]);
            const QVariant mark = found == awaiting.end() ? QVariant() : AwaitingMark(found->second.Kind);
            if (child->data(0, AwaitingRole) != mark)
                return false;
            // What to do changes with the disk too (a copy gone, a name taken), the mark staying.
            if (found != awaiting.end() && child->toolTip(0) != AwaitingTip(documents[k], found->second))
                return false;
        }
    }
    return true;
}

namespace {

// The INBOX root of a filled tree; null before the first fill.
const QTreeWidgetItem* InboxRootOf(const QTreeWidget* tree)
{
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
                marked.push_back({child->text(0).toStdString(), static_cast<TAwaitingKind>(mark.toInt() - 1), {},
                                  child->data(0, SendAsRole).toString().toStdString()});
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
            if (mark == AwaitingMark(TAwaitingKind::HeldAccepted) || mark == AwaitingMark(TAwaitingKind::HeldMaybeTaken) ||
                mark == AwaitingMark(TAwaitingKind::HeldRejected)) {
                names.push_back(root->child(k)->text(0).toStdString());
                if (const QString copy = root->child(k)->data(0, HeldCopyRole).toString(); !copy.isEmpty())
                    names.push_back(copy.toStdString());
            }
        }
    return names;
}

std::optional<std::array<QTreeWidgetItem*, 5>> RefreshDocumentTreeWidget(QTreeWidget* tree)
{
    if (DocumentTreeIsCurrent(tree))
        return std::nullopt;
    std::vector<bool> expanded;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        expanded.push_back(tree->topLevelItem(i)->isExpanded());
    int selectedRoot = -1;
    QString selectedName;
    if (const QTreeWidgetItem* current = tree->currentItem(); current && current->parent()) {
        selectedRoot = tree->indexOfTopLevelItem(current->parent());
        selectedName = current->text(0);
    }
    const QSignalBlocker quiet(tree);
    auto roots = FillDocumentTreeWidget(tree, true);
    for (std::size_t i = 0; i < roots.size() && i < expanded.size(); ++i)
        roots[i]->setExpanded(expanded[i] || roots[i]->isExpanded());
    if (selectedRoot >= 0 && selectedRoot < static_cast<int>(roots.size())) {
        QTreeWidgetItem* root = roots[static_cast<std::size_t>(selectedRoot)];
        for (int k = 0; k < root->childCount(); ++k) {
            if (root->child(k)->text(0) == selectedName) {
                tree->setCurrentItem(root->child(k));
                break;
            }
        }
    }
    return roots;
}
