// Built into the program (and the tests with a web view) only in the
// sanitizer build. The web engine's own code deletes some objects with a size
// other than the one they were made with; the address sanitizer would stop the
// program there although no client code is involved.
extern "C" const char *__asan_default_options();

extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
