#ifndef DUVO_PLATFORM_FILE_EXISTS_H_
#define DUVO_PLATFORM_FILE_EXISTS_H_

#include <string>

namespace duvo {

// Whether a file exists under this name, looked up in the current
// directory; a directory never counts (on POSIX, nor does a FIFO, socket or
// device). A link counts when its target is such a file and may be read;
// on POSIX that is asked without opening it. When the name cannot be
// examined for another reason than its absence (no permission, say), a
// listing of the directory decides. On POSIX, an answer that says nothing
// about the file (too many descriptors open, no memory) throws a Failure.
bool FileExists(const std::wstring& name);

}  // namespace duvo

#endif  // DUVO_PLATFORM_FILE_EXISTS_H_
