// The build number from the executable's version resource.

#include "base/caption.h"

#include <vector>

#include <windows.h>

namespace marovex::base {

std::optional<unsigned> executable_build_number() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path, 0, size, info.data())) {
        return std::nullopt;
    }
    void* block = nullptr;
    UINT block_size = 0;
    char root[] = "\\"; // the fixed file-version record
    if (!VerQueryValueA(info.data(), root, &block, &block_size) || block == nullptr ||
        block_size < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    // The fourth number of a version a.b.c.d.
    return static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS));
}

} // namespace marovex::base
