// A program named like the sync daemon that only waits to be ended, for
// tests that look for the daemons of a configuration folder by their "-c".
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
