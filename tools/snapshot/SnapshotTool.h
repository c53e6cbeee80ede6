// vornvnc-snapshot: connects to a VNC server, prints what it announced and optionally saves its screen.
#pragma once

#include <QStringList>
#include <QTextStream>

enum TSnapshotExit : int {
    ExitOk = 0,
    ExitUsage = 2,
    ExitConnection = 3,
    ExitAuthentication = 4,
    ExitUpdate = 5,
    ExitOutput = 6,
    ExitTunnel = 7,
};

// Runs the tool with the program's arguments (the first one is the program); returns the exit code.
int RunSnapshotTool(const QStringList& arguments, QTextStream& out, QTextStream& err);
