// The HTTP library is loaded when the first request needs it, not at program start: with its
// TLS, Kerberos and LDAP dependencies it would add several megabytes to a program that mostly
// waits in the tray. These definitions stand in for libcurl's own entry points and forward to
// the library loaded with dlopen. Only the functions the REST client uses are here; a new one
// shows up as a link error.

#define CURL_DISABLE_TYPECHECK
#include "platform/CurlOnDemand.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

// Atomic because a test may set it while a request thread reads it in curl_easy_setopt.
std::atomic<int> refusedOption{0};

// loaded is true only when the library opened and all fourteen names resolved, so each forwarder
// need check nothing else.
struct CurlFunctions {
    bool loaded = false;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    void (*free)(void*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*url_cleanup)(CURLU*) = nullptr;
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
};

// Looks the name up in the opened library and stores it as the pointer type F; false when dlsym
// finds nothing.
template <class F>
bool Resolve(void* library, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

// Opens the library on the first forwarder call. call_once makes concurrent first calls wait for
// that one attempt, and a failure is never retried, so loaded stays false for the rest of the run.
const CurlFunctions& Curl()
{
    static CurlFunctions functions;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW binds libcurl's own symbols at load, so a missing dependency fails dlopen here.
        // dlsym on this handle searches libcurl and its dependencies, finding libcurl's functions
        // rather than the same-named forwarders below.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        CurlFunctions f;
        f.loaded = Resolve(library, "curl_global_init", f.global_init) && Resolve(library, "curl_easy_init", f.easy_init) &&
                   Resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
                   Resolve(library, "curl_easy_perform", f.easy_perform) &&
                   Resolve(library, "curl_easy_setopt", f.easy_setopt) &&
                   Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
                   Resolve(library, "curl_easy_strerror", f.easy_strerror) && Resolve(library, "curl_free", f.free) &&
                   Resolve(library, "curl_slist_append", f.slist_append) &&
                   Resolve(library, "curl_slist_free_all", f.slist_free_all) && Resolve(library, "curl_url", f.url) &&
                   Resolve(library, "curl_url_cleanup", f.url_cleanup) && Resolve(library, "curl_url_set", f.url_set) &&
                   Resolve(library, "curl_url_get", f.url_get);
        // Copied in only when every name was found; the && chain stops at the first miss, so the
        // local set may be half filled.
        if (f.loaded)
            functions = f;
    });
    return functions;
}

} // namespace

void platform::RefuseCurlOptionForTests(int option)
{
    refusedOption = option;
}

extern "C" {

CURLcode curl_global_init(long flags)
{
    // Without the library each forwarder returns libcurl's own failure value instead of calling a
    // null pointer.
    return Curl().loaded ? Curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    return Curl().loaded ? Curl().easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (Curl().loaded)
        Curl().easy_cleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return Curl().loaded ? Curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

// One argument follows the option; its type is given by the option's number range.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...)
{
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    // The refusal comes before the library sees the option, so the handle is left as it was, as an
    // old release would leave it.
    if (option == refusedOption.load())
        return CURLE_UNKNOWN_OPTION;
    va_list args;
    va_start(args, option);
    CURLcode result;
    // A variadic argument must be read with its true type before being passed on, and libcurl
    // numbers options in blocks by type: below CURLOPTTYPE_OBJECTPOINT a long, then data pointers,
    // function pointers, curl_off_t and blob pointers. CURLOPT_URL, for example, lands in the
    // pointer block.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = Curl().easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = Curl().easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = Curl().easy_setopt(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = Curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        result = Curl().easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// The argument after the info is always a pointer to where the answer goes.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...)
{
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Only the first variadic argument is read; what its target holds is left for libcurl to
    // decide by the info number.
    void* out = va_arg(args, void*);
    va_end(args);
    return Curl().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code)
{
    return Curl().loaded ? Curl().easy_strerror(code) : "the HTTP library (libcurl.so.4) could not be loaded";
}

void curl_free(void* pointer)
{
    if (Curl().loaded)
        Curl().free(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return Curl().loaded ? Curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (Curl().loaded)
        Curl().slist_free_all(list);
}

// Null here, as after a failed allocation, matching the CURLUE_OUT_OF_MEMORY the URL setter and
// getter below return when the library is missing.
CURLU* curl_url()
{
    return Curl().loaded ? Curl().url() : nullptr;
}

void curl_url_cleanup(CURLU* handle)
{
    if (Curl().loaded)
        Curl().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags)
{
    return Curl().loaded ? Curl().url_set(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags)
{
    return Curl().loaded ? Curl().url_get(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

} // extern "C"
