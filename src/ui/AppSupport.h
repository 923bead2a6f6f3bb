#pragma once

#include <string>

class QApplication;
class QStyle;

// The program's own style: the platform's style, with the standard icons that Qt would read
// from image files at start-up (loading every image plugin to do so) drawn instead.
QStyle* CreateProgramStyle();

// Makes CreateProgramStyle the application's style. Call before the first window exists.
void UseProgramStyle(QApplication& app);

// Latin, Greek and Cyrillic texts drawn as the Windows controls draw them: glyph by glyph, without
// the font's OpenType ligatures and positioning rules. Scripts that need those to be legible are
// still shaped. Spares the program's own texts the text-shaping engine, which otherwise costs a
// good part of the memory of a window that shows only a few labels. Call before the first window.
void UseSimpleTextShaping(QApplication& app);

// Applies the style sheet of that name from the program's resources. False, with the
// application left in its default look, when it cannot be read.
bool ApplyVisualStyle(QApplication& app, const std::string& name);

// Installs Qt's own Slovak texts (standard buttons, file dialog, edit menus) from Qt's translations
// folder. False when that translation is not installed; Qt's texts then stay in English.
bool LoadQtTranslation(QApplication& app);

// Makes SIGTERM, SIGINT and SIGHUP end the event loop as the tray's end command does, so a
// service manager or a test can stop the program cleanly, also while a dialog is open. A running
// access point request is aborted, no new one starts, no further dialog is shown, and the process
// ends by itself StopDeadlineSeconds after the signal at the latest. Call once, right after the
// application object exists.
void QuitOnTerminationSignals();

// True once such a signal arrived (the event loop may not have been running yet).
bool TerminationRequested();
