// The library's one library-wide value: the module handle stored at attach.
#ifndef QFAX_FRONT_MODULE_HANDLE_H
#define QFAX_FRONT_MODULE_HANDLE_H

// The handle that DllMain stored on process attach (null before it).
namespace qfax::front {

void *ModuleHandle();

}  // namespace qfax::front

#endif
