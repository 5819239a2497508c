#ifndef DUVO_PLATFORM_WRITE_ALL_POSIX_H_
#define DUVO_PLATFORM_WRITE_ALL_POSIX_H_

#include <string>

namespace duvo {

// Writes all of data to the descriptor, across short writes and signals.
// Returns 0, or the errno of the write that failed.
int WriteAll(int fd, const std::string& data);

}  // namespace duvo

#endif  // DUVO_PLATFORM_WRITE_ALL_POSIX_H_
