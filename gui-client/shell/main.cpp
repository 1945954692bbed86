// The program's entry point, the one file that sees every client area: it
// registers the higher areas' implementations of the interfaces that the
// shell declares, then hands over to the shell (client-main.h), which
// registers its own.
#include "client-applet-services.h"
#include "client-main.h"

int main(int argc, char *argv[])
{
    ClientAppletServices services;
    setAppletServices(&services);
    const int status = clientMain(argc, argv);
    setAppletServices(nullptr);
    return status;
}
