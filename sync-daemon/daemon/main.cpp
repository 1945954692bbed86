// Entry point of tindervale-daemon; start-up comes in with the RPC service.
int main (int argc, char **argv)
{
    return 0;
}
