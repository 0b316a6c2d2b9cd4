// The options the test binary runs with when it is built with sanitizers, so that ctest and a run
// by hand behave alike: any finding ends the test that made it, with a stack trace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

#if defined(__SANITIZE_ADDRESS__)
 #include <cstdlib>
 #include <string>
 #include <dlfcn.h>

namespace
{
    // Mesa unloads its software OpenGL driver when JUCE closes the X display, before the leak
    // check at exit: what the driver still held then shows as leaks from an unknown module that
    // no suppression can name. Loaded once more here and never unloaded, it stays to the end.
    [[maybe_unused]] const bool glDriverKept = []
    {
        const char* fromEnvironment = std::getenv ("LIBGL_DRIVERS_PATH");

        for (const char* folder : { fromEnvironment, "/usr/lib/x86_64-linux-gnu/dri" })
            if (folder != nullptr && dlopen ((std::string (folder) + "/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE) != nullptr)
                return true;

        return false;
    }();
}
#endif

extern "C"
{
    const char* __asan_default_options()
    {
        return "halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_invalid_pointer_pairs=0";
    }

    const char* __ubsan_default_options()
    {
        return "halt_on_error=1:print_stacktrace=1";
    }

    // glibc keeps the name it builds for a mixed locale (the decimal-comma tests set one) until
    // the next setlocale: not a leak of ours. JUCE 7.0.5 never frees the X visual it asks for
    // when it makes an OpenGL context (juce_OpenGL_linux_X11.h), 640 bytes per context. Mesa's
    // driver keeps some of its own allocations to the end.
    const char* __lsan_default_suppressions()
    {
        return "leak:__argz_add_sep\n"
               "leak:XGetVisualInfo\n"
               "leak:swrast_dri.so\n";
    }

    const char* __tsan_default_options()
    {
        return "halt_on_error=1:second_deadlock_stack=1";
    }

    // Mesa's software OpenGL driver (llvmpipe, in swrast_dri.so) is not built with ThreadSanitizer,
    // so it sees only part of how the driver's threads hand memory to each other: it reports the
    // driver's own mutexes (one destroyed by the renderer thread while a driver worker had just
    // locked it) as races, and that ends every later screen test of the process. Races with the
    // driver on either side are not reported; our code shares nothing with its threads but what
    // GL calls copy.
    const char* __tsan_default_suppressions()
    {
        return "race:swrast_dri.so\n"
               "mutex:swrast_dri.so\n";
    }
}

#endif
