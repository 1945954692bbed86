// The program's entry point: everything happens in clientMain
// (client-main.h), over the application root.
#include "client-main.h"

int main(int argc, char *argv[])
{
    return clientMain(argc, argv);
}
