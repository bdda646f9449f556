#include "Unit1.h"
#include "Unit3.h"
#include "platform/Application.h"
#include "platform/FileIcon.h"
#include "platform/PortBus.h"
#include "port/access/Privileges.h"

int main(int argc, char* argv[])
{
    // Before anything else: a refusal shows itself later, at the first read. Then
    // nothing more than the ports is needed, so every other privilege goes at once.
    platform::requestPortAccess();
    port::dropPrivileges();

    platform::Application Application(argc, argv);
    Application.setTitle(QStringLiteral("VOLTARIX"));
    Application.setIcon(platform::iconFromFile(QStringLiteral(":/voltarix.png")));
    Application.createForm(Form1);
    Application.createForm(Form3);
    return Application.run();
}
