#pragma once

#include <QIcon>

// The program's icon list, drawn at run time (24 x 24): 0 idle tray, 1 document (2 when
// selected, folded into icon 1's selected mode), 3 to 7 the tree roots, 7 also the busy tray.
// Needs a running QGuiApplication.
const QIcon& PeppolIcon(int index);

// The idle tray icon marked with a red exclamation: the last exchange failed.
const QIcon& FailedTrayIcon();

// Number of icons in the list.
constexpr int PeppolIconCount = 12;

// An eye, for the buttons that show a password while held.
const QIcon& RevealIcon();

// The double chevron of a tool or menu bar that has more than it can show (pointing down when
// vertical), drawn so that no image file has to be decoded at start-up.
QIcon ExtensionIcon(bool vertical);
