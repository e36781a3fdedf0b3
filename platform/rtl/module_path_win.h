#pragma once
// The running executable's full path, as the system reports it (not argv[0]).
#include <string>

namespace rtl {

// Not limited to MAX_PATH. Raises rtl::Exception when the system refuses.
std::wstring ModuleFileName();

}  // namespace rtl
