// The fontconfig functions the writer calls, for the lean program only:
// each loads libfontconfig (and with it FreeType, Expat, libpng...) the
// first time a font is looked up, instead of at every start. Loading them
// costs about a millisecond, a good part of converting a photo, which
// never needs a font.
#include <cstdarg>
#include <string>

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include "pdf/core/errors.h"

namespace {

// The library handle is a function-local static, so dlopen runs once, on the first lookup of any
// symbol, and C++ makes that initialisation thread-safe. If the load fails, the null handle is
// kept and every later lookup throws again without trying dlopen a second time. RTLD_LOCAL keeps
// the library's symbols out of the global scope used to resolve libraries loaded later.
void* FontconfigSymbol(const char* name)
{
    static void* const library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw pdf::Error("Fonts cannot be looked up: libfontconfig.so.1 cannot be loaded");
    // dlsym on this handle searches the library and its dependencies. It therefore finds
    // fontconfig's own definition, not the wrapper of the same name that this file defines for the
    // program.
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw pdf::Error(std::string("Fonts cannot be looked up: libfontconfig.so.1 has no ") + name);
    return symbol;
}

}  // namespace

// Defines name with the header's declaration, calling the library's own.
#define ZANDREL_FONTCONFIG(ret, name, params, args)                                     \
    extern "C" ret name params                                                          \
    {                                                                                   \
        static const auto real = reinterpret_cast<decltype(&name)>(FontconfigSymbol(#name)); \
        return real args;                                                               \
    }

// Each wrapper caches its pointer in its own static, so a name is looked up once. If that lookup
// throws, the static stays uninitialised and C++ retries it on the next call. decltype(&name)
// takes the pointer type from the header's declaration, so the call goes through the header's
// exact signature.
ZANDREL_FONTCONFIG(FcBool, FcCharSetAddChar, (FcCharSet * fcs, FcChar32 ucs4), (fcs, ucs4))
ZANDREL_FONTCONFIG(FcCharSet*, FcCharSetCreate, (void), ())
ZANDREL_FONTCONFIG(void, FcCharSetDestroy, (FcCharSet * fcs), (fcs))
ZANDREL_FONTCONFIG(FcBool, FcCharSetHasChar, (const FcCharSet* fcs, FcChar32 ucs4), (fcs, ucs4))
ZANDREL_FONTCONFIG(FcBool, FcConfigSubstitute, (FcConfig * config, FcPattern* p, FcMatchKind kind), (config, p, kind))
ZANDREL_FONTCONFIG(void, FcDefaultSubstitute, (FcPattern * pattern), (pattern))
ZANDREL_FONTCONFIG(FcFontSet*, FcFontList, (FcConfig * config, FcPattern* p, FcObjectSet* os), (config, p, os))
ZANDREL_FONTCONFIG(void, FcFontSetDestroy, (FcFontSet * s), (s))
ZANDREL_FONTCONFIG(FcFontSet*, FcFontSort,
                   (FcConfig * config, FcPattern* p, FcBool trim, FcCharSet** csp, FcResult* result),
                   (config, p, trim, csp, result))
ZANDREL_FONTCONFIG(FcBool, FcLangSetAdd, (FcLangSet * ls, const FcChar8* lang), (ls, lang))
ZANDREL_FONTCONFIG(FcLangSet*, FcLangSetCreate, (void), ())
ZANDREL_FONTCONFIG(void, FcLangSetDestroy, (FcLangSet * ls), (ls))
ZANDREL_FONTCONFIG(FcLangResult, FcLangSetHasLang, (const FcLangSet* ls, const FcChar8* lang), (ls, lang))
ZANDREL_FONTCONFIG(void, FcObjectSetDestroy, (FcObjectSet * os), (os))
ZANDREL_FONTCONFIG(FcBool, FcPatternAddCharSet, (FcPattern * p, const char* object, const FcCharSet* c),
                   (p, object, c))
ZANDREL_FONTCONFIG(FcBool, FcPatternAddInteger, (FcPattern * p, const char* object, int i), (p, object, i))
ZANDREL_FONTCONFIG(FcBool, FcPatternAddLangSet, (FcPattern * p, const char* object, const FcLangSet* ls),
                   (p, object, ls))
ZANDREL_FONTCONFIG(FcBool, FcPatternAddString, (FcPattern * p, const char* object, const FcChar8* s), (p, object, s))
ZANDREL_FONTCONFIG(FcPattern*, FcPatternCreate, (void), ())
ZANDREL_FONTCONFIG(void, FcPatternDestroy, (FcPattern * p), (p))
ZANDREL_FONTCONFIG(FcResult, FcPatternGetCharSet, (const FcPattern* p, const char* object, int n, FcCharSet** c),
                   (p, object, n, c))
ZANDREL_FONTCONFIG(FcResult, FcPatternGetInteger, (const FcPattern* p, const char* object, int n, int* i),
                   (p, object, n, i))
ZANDREL_FONTCONFIG(FcResult, FcPatternGetLangSet, (const FcPattern* p, const char* object, int n, FcLangSet** ls),
                   (p, object, n, ls))
ZANDREL_FONTCONFIG(FcResult, FcPatternGetString, (const FcPattern* p, const char* object, int n, FcChar8** s),
                   (p, object, n, s))

// Variadic: handed on as a va_list.
extern "C" FcObjectSet* FcObjectSetBuild(const char* first, ...)
{
    // A variadic function cannot forward its own arguments, so this one resolves the va_list form,
    // FcObjectSetVaBuild, and hands it the list. The static is initialised before va_start, so a
    // failed lookup throws while no va_list is open.
    static const auto build = reinterpret_cast<decltype(&FcObjectSetVaBuild)>(FontconfigSymbol("FcObjectSetVaBuild"));
    va_list va;
    va_start(va, first);
    // The names are read from va up to the caller's terminating null, following fontconfig's
    // convention for this call; va_end then closes the list before the set is returned.
    FcObjectSet* set = build(first, va);
    va_end(va);
    return set;
}
