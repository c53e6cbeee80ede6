// The viewer's forms and their application-wide references.
//
// Each form exists once, from start-up to the end of the program; dialogs are hidden and shown again for
// every use. CreateForms() makes them in a fixed order (the main window first, since the dialogs reach
// the engine, the settings and the recent hosts list through it) and sets each reference before the
// form's own set-up (FormCreate) runs.
#pragma once

class TVornVNCWnd;
class TConnectDlg;
class TVNCLogWnd;
class TVNCPasswordDlg;
class TSettingsDlg;
class TAboutDlg;

extern TVornVNCWnd* VornVNCWnd;
extern TConnectDlg* ConnectDlg;
extern TVNCLogWnd* VNCLogWnd;
extern TVNCPasswordDlg* VNCPasswordDlg;
extern TSettingsDlg* SettingsDlg;
extern TAboutDlg* AboutDlg;

// Creates the six forms in order: main window, connect dialog, log window, password dialog, settings
// dialog, about dialog. The main window is not shown yet.
void CreateForms();
// Destroys them in the reverse order and clears the references; the main window's destruction saves
// the recent hosts list and releases the engine and the settings.
void DestroyForms();
