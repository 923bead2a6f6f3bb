#pragma once

#include "accesspoint/AwaitingDecision.h"

#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// One root of the document tree: its label, its folder and its image in the icon list.
struct TTreeRoot {
    const char* Label;
    std::filesystem::path (*Folder)();
    int Image;
};

// The five roots in their fixed order: received, sent, unsent, unprocessed, faulty.
const std::array<TTreeRoot, 5>& DocumentTreeRoots();

// A root's text after a fill: "label ( n )".
QString RootText(const char* label, int count);

// Order of file nodes: the negative of a case-insensitive comparison, so names run in
// descending order and archive names (yymmdd_...) start with the newest.
int CompareDocumentNames(const QString& first, const QString& second);

// Names of a folder's entries ending in ".xml" (any case; directories too), and with
// `setAsideToo` also the regular files the send batch set aside (IsSetAsideName), in tree order;
// empty for a folder that does not exist.
QStringList ListFolderDocuments(const std::filesystem::path& folder, bool setAsideToo = false);
// The same names as the disk has them (bytes, which need not be UTF-8). `failed`, when given, is
// set when the folder exists but could not be listed whole.
std::vector<std::string> ListFolderNames(const std::filesystem::path& folder, bool setAsideToo = false,
                                         bool* failed = nullptr);

// The five folders of the roots, in their fixed order, as the settings give them now.
std::array<std::filesystem::path, 5> DocumentTreeFolders();

// The work folders' documents as one listing found them: what the tree shows, to be shown without
// another look at the disk.
struct TTreeListing {
    // Each root's names as the disk has them, in tree order.
    std::array<std::vector<std::string>, 5> Names;
    // INBOX's documents that wait for a decision, by name.
    std::map<std::string, TAwaitingDocument> Awaiting;
    // A folder that exists could not be listed whole: the listing is no picture of the disk.
    bool Failed = false;
};
// Lists `folders` (DocumentTreeFolders) and INBOX's waiting documents with the holds of `holds`
// (null: those on the disk). Touches no widget: runs off the window thread.
TTreeListing ListDocumentTree(const std::array<std::filesystem::path, 5>& folders, const THeldDocuments* holds);
// Names of the listing's held documents in INBOX, each followed by the absolute path of its copy
// where it has one, in row order: what MarkedHeldNames gives once the tree shows the listing.
std::vector<std::string> HeldNamesOf(const TTreeListing& listing);

// The name on the disk of a file row (its text may have lost bytes that are not UTF-8).
std::string RowFileName(const QTreeWidgetItem* item);

// The text in lines of at most `width` characters, broken between words (a longer word stands
// alone) and at every line break: for places that do not wrap.
QStringList WrappedLines(const QString& text, int width);

// Item data (Qt::UserRole) of a document that waits for a decision: its TAwaitingKind + 1;
// absent for every other document.
inline constexpr int AwaitingRole = Qt::UserRole;
// Item data of a held document: the path of its copy in SENT or ERROR (bytes), "" when it has none.
inline constexpr int HeldCopyRole = Qt::UserRole + 1;
// Item data of a document that waits to be sent again: the name its advice gives it
// (TAwaitingDocument::SendAs, bytes); absent for every other document.
inline constexpr int SendAsRole = Qt::UserRole + 2;
// Item data of a file row: its name on the disk, as bytes.
inline constexpr int FileNameRole = Qt::UserRole + 3;

// Adds names a folder listed (ListFolderNames) under a root in tree order, those of `awaiting`
// marked (icon, colour, and what happened and what to do as their tooltip), with no look at the
// disk; returns how many were added.
int AddFolderFiles(QTreeWidgetItem* parent, const std::vector<std::string>& names,
                   const std::map<std::string, TAwaitingDocument>& awaiting);

// Rebuilds the whole tree: the five roots and, when the work path is set, their documents, INBOX's
// with the documents that wait for a decision, marked. Roots stay collapsed, but for INBOX while
// a document there waits, and nothing is selected. Returns the roots in their fixed order.
std::array<QTreeWidgetItem*, 5> FillDocumentTreeWidget(QTreeWidget* tree, bool scanFolders);
// The same from a listing (null: the roots alone), with no look at the disk.
std::array<QTreeWidgetItem*, 5> FillDocumentTreeWidget(QTreeWidget* tree, const TTreeListing* listing);

// True when every root of a filled tree lists exactly the listing's documents, in tree order, with
// the marks of those that wait for a decision and what to do with each; no look at the disk.
bool DocumentTreeShows(const QTreeWidget* tree, const TTreeListing& listing);

// The documents of a filled tree's INBOX root marked as waiting for a decision, in row order, with
// what their rows and advice rest on: the name, the kind and the name to send one again under.
std::vector<TAwaitingDocument> MarkedAwaiting(const QTreeWidget* tree);
// How many documents of a filled tree's INBOX root are marked as waiting for a decision, by what
// they wait for.
TAwaitingCount MarkedAwaitingCount(const QTreeWidget* tree);
// Names of the documents of a filled tree's INBOX root marked as held there (TAwaitingKind
// HeldAccepted, HeldMaybeTaken and HeldRejected), each followed by the absolute path of its copy
// in SENT or ERROR where it has one: the files whose change the window follows, since a copy
// gone changes what to do.
std::vector<std::string> MarkedHeldNames(const QTreeWidget* tree);

// Rebuilds the tree like FillDocumentTreeWidget when it does not show the listing, keeping open
// roots open and the selected document selected (without a change signal) when it is still there;
// no look at the disk. Returns the roots, or nothing when the tree was current and left alone.
std::optional<std::array<QTreeWidgetItem*, 5>> RefreshDocumentTreeWidget(QTreeWidget* tree, const TTreeListing& listing);
