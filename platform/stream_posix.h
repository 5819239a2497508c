#ifndef DUVO_PLATFORM_STREAM_POSIX_H_
#define DUVO_PLATFORM_STREAM_POSIX_H_

#include <string>
#include <string_view>

namespace duvo {

// Reading and writing the launcher's streams and its terminal. Another
// program may share them and leave them in any state, so a stream that is
// not ready (non-blocking) is waited for rather than counted as failed.

// Writes all of data to the descriptor, across short writes and signals.
// Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

// Reads the whole of a small file, such as a listing of /proc, into text,
// across signals. Returns 0, or the errno of the open or read that failed.
int ReadWholeFile(const char* path, std::string* text);

// Reads one line from the descriptor and drops it, in bounded memory.
// Returns 0 at the line's end or at the end of input, or the errno of the
// read that failed. A terminal ends the line at a carriage return too (raw
// mode), and its empty answer while no key was pressed (no minimum set) is
// not the end of input. Input that can seek is left just after the line,
// for whoever reads next.
int ReadAndDiscardLine(int fd);

}  // namespace duvo

#endif  // DUVO_PLATFORM_STREAM_POSIX_H_
