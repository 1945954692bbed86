// The program's entry point, the one file that sees every client area: it
// registers the higher areas' implementations of the interfaces that lower
// areas declare, then hands over to the shell.
#include "client-main.h"

int main(int argc, char *argv[])
{
    return clientMain(argc, argv);
}
