// Opens an SSH tunnel and keeps it until it is killed: prints ssh's process id and the forward's local
// port on one line, then waits for standard input to close. The test kills it without warning, as a
// crash or `kill -9` would, to see that ssh does not outlive it.
//
//   ssh_tunnel_holder SSH-PROGRAM GATEWAY-PORT TARGET-PORT
#include "engine/SshTunnel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: ssh_tunnel_holder SSH-PROGRAM GATEWAY-PORT TARGET-PORT\n");
        return 2;
    }
    TSshTunnel tunnel;
    tunnel.SetProgram(arguments[1]);
    QString error;
    if (!tunnel.Open({QString(), QStringLiteral("127.0.0.1"), arguments[2].toInt()},
                     QStringLiteral("127.0.0.1"), arguments[3].toInt(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld %d\n", tunnel.ProcessId(), tunnel.LocalPort());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
