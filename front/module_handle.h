// The library's one library-wide value: the module handle stored at attach.
#pragma once

// The handle that DllMain stored on process attach (null before it).
namespace qfax::front {

void* ModuleHandle();

}  // namespace qfax::front
