// A small program that the process tests copy under several names.
//   tool sleep [ARG...] waits until it is ended (the arguments only mark
//                     the copy);
//   tool kill NAME    ends every other process called NAME, then prints the
//                     result and how many are left, itself included.
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main (int argc, char **argv)
{
    if (argc >= 2 && strcmp (argv[1], "sleep") == 0) {
        for (;;)
            pause ();
    }
    if (argc == 3 && strcmp (argv[1], "kill") == 0) {
        int rc = platform::process_kill_all (argv[2]);
        printf ("%d %d\n", rc, platform::process_count (argv[2]));
        return 0;
    }
    fprintf (stderr, "usage: %s sleep [ARG...] | kill NAME\n", argv[0]);
    return 2;
}
