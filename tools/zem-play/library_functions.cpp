/*
 * Fills a LibraryFunctions from a library file, leaving the system's own loading calls to the
 * functions of library_system.h. Every lookup runs before the result is judged, so one error can
 * name all that is missing; only then is the loaded file's name recorded.
 */
#include "library.h"

#include "library_system.h"
#include "zem_tamrel_exports.h"

namespace {

// Sets function to the symbol's address, or to null while adding both of its names to missing,
// separated by commas.
template <typename Function>
void Find(void* library, const char* name, const char* plainName, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(FindSymbol(library, name));
    if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + plainName + " (" + name + ")";
}

}  // namespace

bool LoadLibraryFunctions(const std::string& path, LibraryFunctions& functions, std::string& error) {
    std::string reason;
    void* library = OpenLibrary(path, reason);
    if (library == nullptr) {
        error = "cannot load the zem_tamrel library " + path + ": " + reason;
        return false;
    }
    std::string missing;
    Find(library, zem_exports::kInitName, "zem_tamrel_init", functions.init, missing);
    Find(library, zem_exports::kPlayName, "zem_tamrel_play", functions.play, missing);
    Find(library, zem_exports::kReleaseName, "zem_tamrel_release", functions.release, missing);
    Find(library, zem_exports::kGetVersionName, "zem_tamrel_get_version", functions.getVersion, missing);
    if (!missing.empty()) {
        error = path + " is not a usable zem_tamrel library: it lacks " + missing;
        return false;
    }
    // Needs getVersion to be found, hence after the check: its address tells LoadedFile which
    // library is meant. The path asked for may be a bare name that the loader searched for, so it
    // is only the fallback.
    functions.file = LoadedFile(library, reinterpret_cast<const void*>(functions.getVersion));
    if (functions.file.empty()) functions.file = path;
    return true;
}
