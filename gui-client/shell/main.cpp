// The program's entry point, the one file that sees every client area: it
// hands the higher areas' implementation of what the shell declares to the
// shell (client-main.h).
#include "client-applet-services.h"
#include "client-main.h"

int main(int argc, char *argv[])
{
    ClientAppletServices services;
    return clientMain(argc, argv, &services);
}
